#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs all of them at once for SECONDS each,
# then replays the seeds and what the run found under valgrind, which also sees
# reads inside TinyXML (a library built without the sanitizers).
# Usage: tests/fuzz/run.sh [SECONDS]        (default 60)
#   BUILD=dir     build directory (default build-fuzz; the valgrind build is BUILD/valgrind)
#   JOBS=n        build jobs (default nproc)
#   VALGRIND=0    skip the valgrind replay
# New inputs go to BUILD/fuzz-corpus/<target>/ (the seeds in corpus/ are only
# read). A crash, leak, time-out or broken property fails the run; the input is
# kept as BUILD/fuzz-findings/<target>/crash-* (or leak-*, timeout-*, oom-*) and
# replays with: BUILD/tests/fuzz/<target> <file>
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
top="$(cd "$here/../.." && pwd)"
seconds="${1:-60}"
build="${BUILD:-$top/build-fuzz}"
jobs="${JOBS:-$(nproc)}"
targets=(fuzz_pair_text fuzz_id_list fuzz_style_merge fuzz_dna_style fuzz_style_diff fuzz_scheme_file)

[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "usage: $0 [SECONDS]" >&2; exit 2; }

valgrind="${VALGRIND:-1}"
extra=()
[[ "$valgrind" == 0 ]] || command -v valgrind >/dev/null || extra+=(valgrind)
bash "$top/tools/install-deps.sh" "${extra[@]}"

options=(-DSENSOR_FUZZ=ON -DSENSOR_BUILD_TESTS=OFF -DSENSOR_BUILD_BENCH=OFF -DSENSOR_BUILD_TOOLS=OFF)
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DSENSOR_SANITIZE=fuzzer "${options[@]}" >/dev/null
cmake --build "$build" -j"$jobs" --target "${targets[@]}" >/dev/null
if [[ "$valgrind" != 0 ]]; then
    cmake -S "$top" -B "$build/valgrind" -DSENSOR_SANITIZE= "${options[@]}" >/dev/null
    cmake --build "$build/valgrind" -j"$jobs" --target "${targets[@]}" >/dev/null
fi

# Device roots of the targets: on tmpfs when there is one, removed afterwards.
scratch="$(mktemp -d -p "$([[ -w /dev/shm ]] && echo /dev/shm || echo "${TMPDIR:-/tmp}")" sensor-fuzz-run.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT

marker="$scratch/started"
touch "$marker"
pids=()
for t in "${targets[@]}"; do
    mkdir -p "$build/fuzz-corpus/$t" "$build/fuzz-findings/$t"
    # Library messages go to stdout, closed here; libFuzzer reports on stderr.
    TMPDIR="$scratch" "$build/tests/fuzz/$t" "$build/fuzz-corpus/$t" "$here/corpus/$t" \
        -max_total_time="$seconds" -timeout=25 -close_fd_mask=1 -print_final_stats=1 \
        -artifact_prefix="$build/fuzz-findings/$t/" >"$build/fuzz-findings/$t.log" 2>&1 &
    pids+=($!)
done

status=0
printf '%-18s %12s %10s  %s\n' target executions exec/s result
for i in "${!targets[@]}"; do
    t="${targets[$i]}"
    log="$build/fuzz-findings/$t.log"
    if wait "${pids[$i]}"; then result=ok; else result="FAILED (see $log)"; status=1; fi
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
    rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)"
    printf '%-18s %12s %10s  %s\n' "$t" "${runs:-?}" "${rate:-?}" "$result"
    # Findings of this run only; older ones stay where they are.
    while IFS= read -r f; do
        echo "  finding: $f"
        status=1
    done < <(find "$build/fuzz-findings/$t" -newer "$marker" -type f \
        \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \))
done

if [[ "$valgrind" != 0 ]]; then
    echo "valgrind replay of the seeds and the corpus:"
    pids=()
    for t in "${targets[@]}"; do
        TMPDIR="$scratch" valgrind -q --error-exitcode=99 --log-file="$build/fuzz-findings/$t.valgrind" \
            "$build/valgrind/tests/fuzz/$t" "$here/corpus/$t" "$build/fuzz-corpus/$t" >/dev/null 2>&1 &
        pids+=($!)
    done
    for i in "${!targets[@]}"; do
        t="${targets[$i]}"
        if wait "${pids[$i]}"; then
            printf '  %-18s clean\n' "$t"
        else
            printf '  %-18s FAILED (see %s)\n' "$t" "$build/fuzz-findings/$t.valgrind"
            status=1
        fi
    done
fi
exit $status
