#!/usr/bin/env bash
# Runs sensor_bench once and prints each benchmark as a ratio to its baseline
# measured in the same run, the memory counters, and the stripped size of
# libsensordll.so.
# Usage: tools/bench-report.sh [BUILD_DIR] [sensor_bench options...]   (default build)
#
# Without options each benchmark runs three times and the medians are shown.
# Baselines: "<Name>Baseline" with the same arguments is the baseline of
# "<Name>"; the pairs in PAIRS below are named otherwise. A benchmark with a
# "ratio" counter measured both sides interleaved and is shown with it.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$top/build}"
[[ $# -gt 0 ]] && shift
bench="$build/bench/sensor_bench"
[[ -x "$bench" ]] || { echo "bench-report: $bench not built (make bench)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Medians of three runs unless other options are given.
[[ $# -gt 0 ]] || set -- --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
# The JSON goes to a file: the library prints some lines on stdout whatever the debug level.
"$bench" --benchmark_out="$work/bench.json" --benchmark_out_format=json "$@" >/dev/null

lib="$(readlink -f "$build/libsensordll.so" 2>/dev/null || true)"
stripped=""
if [[ -f "$lib" ]]; then
    cp "$lib" "$work/lib.so"
    strip --strip-all "$work/lib.so"
    stripped="$(stat -c %s "$work/lib.so") $(stat -c %s "$lib")"
fi

python3 - "$work/bench.json" "$stripped" <<'EOF'
import json, sys

PAIRS = {
    'BM_SetParameterChanged': 'BM_SetParameterBaseline',
    'BM_InitUinit': 'BM_StyleBaseline',
    'BM_DnaStyle': 'BM_BareParsePrint',
}
TO_NS = {'ns': 1.0, 'us': 1e3, 'ms': 1e6, 's': 1e9}
SKIP = {'name', 'family_index', 'per_family_instance_index', 'run_name', 'run_type', 'repetitions',
        'repetition_index', 'threads', 'iterations', 'real_time', 'cpu_time', 'time_unit',
        'aggregate_name', 'aggregate_unit', 'error_occurred', 'error_message'}

data = json.load(open(sys.argv[1]))
runs = [b for b in data['benchmarks'] if b.get('aggregate_name') == 'median']
for b in runs:
    b['name'] = b['run_name']
if not runs:
    runs = [b for b in data['benchmarks'] if b.get('run_type', 'iteration') == 'iteration']
by_name = {b['name']: b for b in runs}

def ns(b):
    return b['real_time'] * TO_NS[b['time_unit']]

def baseline_of(name):
    family, _, args = name.partition('/')
    base = PAIRS.get(family, family + 'Baseline')
    full = base + ('/' + args if args else '')
    return full if full in by_name and full != name else None

baselines = {baseline_of(n) for n in by_name} - {None}
ctx = data.get('context', {})
print('sensor_bench on %s, %s CPUs%s' % (ctx.get('host_name', '?'), ctx.get('num_cpus', '?'),
                                         ', medians of %d runs' % runs[0]['repetitions'] if 'aggregate_name' in runs[0] else ''))
print('%-40s %14s  %-32s %8s' % ('benchmark', 'time', 'baseline', 'ratio'))
memory = []
for b in runs:
    name = b['name']
    counters = {k: v for k, v in b.items() if k not in SKIP and isinstance(v, (int, float))}
    time = '%.3g %s' % (b['real_time'], b['time_unit'])
    base = baseline_of(name)
    if 'above_floor' in counters:
        print('%-40s %14s  %-32s %8.2f' % (name, time, '(interleaved, above its floor)', counters['above_floor']))
    elif 'ratio' in counters:
        print('%-40s %14s  %-32s %8.2f' % (name, time, '(interleaved in one loop)', counters['ratio']))
    elif base:
        print('%-40s %14s  %-32s %8.2f' % (name, time, base, ns(b) / ns(by_name[base])))
    elif name in baselines:
        print('%-40s %14s  %-32s %8s' % (name, time, '(baseline)', '1.00'))
    elif counters:
        memory.append((name, counters))
    else:
        print('%-40s %14s  %-32s %8s' % (name, time, '(no baseline)', '-'))

if memory:
    print()
    print('memory (kB)')
    for name, counters in memory:
        print('  %-38s %s' % (name, '  '.join('%s=%.1f' % kv for kv in counters.items())))

if sys.argv[2]:
    stripped, full = (int(x) for x in sys.argv[2].split())
    print()
    print('libsensordll.so: %d bytes stripped (%.1f KiB), %d bytes as built' % (stripped, stripped / 1024.0, full))
EOF
