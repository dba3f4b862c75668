#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs all of them at once for SECONDS
# each, every target twice: as it is and verbose (SENSOR_FUZZ_VERBOSE=1: error
# log directory present, debug level 7). Then replays the seeds and what the
# run found under valgrind, which also sees reads inside TinyXML (a library
# built without the sanitizers).
# Usage: tests/fuzz/run.sh [SECONDS]        (default 60)
#        tests/fuzz/run.sh --long [RUNS]    (default 10000000) each target and
#            variant in turn to RUNS executions with -fork=JOBS; LONG_SECONDS=n
#            stops each one after n seconds
#   BUILD=dir     build directory (default build-fuzz; the valgrind build is BUILD/valgrind)
#   JOBS=n        build jobs and fork jobs (default nproc)
#   VALGRIND=0    skip the valgrind replay
#   TARGETS="fuzz_parsers ..."  VARIANTS="plain verbose"   a part of the runs
# New inputs go to BUILD/fuzz-corpus/<target>/ (the seeds in corpus/ are only
# read). A crash, leak, time-out or broken property fails the run; the input is
# kept as BUILD/fuzz-findings/<target>/crash-* (or leak-*, timeout-*, oom-*) and
# replays with: BUILD/tests/fuzz/<target> <file>
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
top="$(cd "$here/../.." && pwd)"
long=0
if [[ "${1:-}" == --long ]]; then
    long=1
    shift
fi
seconds="${1:-60}"
runs="${1:-10000000}"
build="${BUILD:-$top/build-fuzz}"
jobs="${JOBS:-$(nproc)}"
targets=(fuzz_parsers fuzz_pair_text fuzz_id_list fuzz_style_merge fuzz_dna_style fuzz_style_diff fuzz_merge_diff
         fuzz_scheme_file)
variants=(plain verbose)
# TARGETS="a b" and VARIANTS="plain" narrow the run.
[[ -z "${TARGETS:-}" ]] || read -r -a targets <<<"$TARGETS"
[[ -z "${VARIANTS:-}" ]] || read -r -a variants <<<"$VARIANTS"

[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "usage: $0 [SECONDS] | --long [RUNS]" >&2; exit 2; }

# The long run leaves a large corpus: its valgrind replay is asked for with VALGRIND=1.
valgrind="${VALGRIND:-$((1 - long))}"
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

# Runs target $1 in variant $2 with the libFuzzer options that follow.
fuzz() {
    local t="$1" v="$2" name="$1"
    shift 2
    [[ "$v" == plain ]] || name="$t-$v"
    mkdir -p "$build/fuzz-corpus/$t" "$build/fuzz-findings/$name"
    # Library messages go to stdout, closed here; libFuzzer reports on stderr.
    SENSOR_FUZZ_VERBOSE="$([[ "$v" == verbose ]] && echo 1 || echo 0)" TMPDIR="$scratch" \
        "$build/tests/fuzz/$t" "$build/fuzz-corpus/$t" "$here/corpus/$t" \
        -timeout=25 -close_fd_mask=1 -print_final_stats=1 \
        -artifact_prefix="$build/fuzz-findings/$name/" "$@" >"$build/fuzz-findings/$name.log" 2>&1
}

# Findings of this run only; older ones stay where they are.
findings() {
    find "$build/fuzz-findings/$1" -newer "$marker" -type f \
        \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \)
}

status=0
names=()
pids=()
if [[ "$long" == 1 ]]; then
    printf '%-26s %12s %8s %8s %8s %8s  %s\n' target executions cov ft corpus seconds result
    for t in "${targets[@]}"; do
        for v in "${variants[@]}"; do
            name="$t"
            [[ "$v" == plain ]] || name="$t-$v"
            start=$SECONDS
            if fuzz "$t" "$v" -fork="$jobs" -runs="$runs" -max_total_time="${LONG_SECONDS:-0}"; then
                result=ok
            else
                result="FAILED (see $build/fuzz-findings/$name.log)"
                status=1
            fi
            # The last progress line of the fork mode: "#N: cov: C ft: F corp: K ...".
            last="$(grep -E '^#[0-9]+: cov:' "$build/fuzz-findings/$name.log" | tail -1)"
            read -r n c f k < <(sed -E 's/^#([0-9]+): cov: ([0-9]+) ft: ([0-9]+) corp: ([0-9]+).*/\1 \2 \3 \4/' \
                <<<"${last:-#? ? ? ?}")
            printf '%-26s %12s %8s %8s %8s %8s  %s\n' "$name" "${n#\#}" "$c" "$f" "$k" "$((SECONDS - start))" "$result"
            while IFS= read -r f; do
                echo "  finding: $f"
                status=1
            done < <(findings "$name")
        done
    done
else
    for t in "${targets[@]}"; do
        for v in "${variants[@]}"; do
            fuzz "$t" "$v" -max_total_time="$seconds" &
            pids+=($!)
            names+=("$([[ "$v" == plain ]] && echo "$t" || echo "$t-$v")")
        done
    done
    printf '%-26s %12s %10s  %s\n' target executions exec/s result
    for i in "${!names[@]}"; do
        name="${names[$i]}"
        log="$build/fuzz-findings/$name.log"
        if wait "${pids[$i]}"; then result=ok; else result="FAILED (see $log)"; status=1; fi
        n="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
        rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)"
        printf '%-26s %12s %10s  %s\n' "$name" "${n:-?}" "${rate:-?}" "$result"
        while IFS= read -r f; do
            echo "  finding: $f"
            status=1
        done < <(findings "$name")
    done
fi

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
