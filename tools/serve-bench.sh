#!/usr/bin/env bash
# The figures of sensorctl serve: the page model against one getUIStyleFile
# plus one getParameter per item (interleaved in one loop, medians of three),
# then a bounded loopback load (LOAD_CLIENTS clients for LOAD_SECONDS s), then
# request rates as ratios to a bare libmicrohttpd server of the same run
# (RATE_SECONDS a round) and ONVIF throughput over ONVIF_SECONDS, then the
# time from a change to the first preview frame that shows it (PREVIEW_CHANGES
# changes of each kind).
# Usage: tools/serve-bench.sh [BUILD_DIR [JOBS]]   (nothing when the build has no server)
set -euo pipefail
build="${1:-build}"
jobs="${2:-$(nproc)}"
targets="$(cmake --build "$build" --target help)"
if ! grep -q serve_bench <<<"$targets"; then
    echo "serve-bench: this build has no sensorctl serve"
    exit 0
fi
cmake --build "$build" -j"$jobs" --target serve_bench serve_load serve_rates serve_preview sensorctl >/dev/null
echo
"$build/tools/serve_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>&1 |
    grep -E '^(BM_|Benchmark|-)' | grep -vE '_(mean|stddev|cv) '
echo
"$build/tools/serve_load" "${LOAD_CLIENTS:-32}" "${LOAD_SECONDS:-10}"
echo
"$build/tools/serve_rates" "${LOAD_CLIENTS:-32}" "${RATE_SECONDS:-5}" "${ONVIF_SECONDS:-120}"
echo
"$build/tools/serve_preview" "${PREVIEW_CHANGES:-24}"
