#!/usr/bin/env bash
# Runs the same sensorctl sessions with two builds and compares what they
# leave: standard output and error, exit status, the settings page, the error
# log and every file of the device tree, per device type and channel at debug
# levels 0 and 9. Both builds run in the same directories, one after the other,
# so that the paths they print are the same. The source line numbers in the
# library's messages ("line:N") are masked: they move with any edit.
# Usage: tools/compare-builds.sh OLD_BUILD_DIR NEW_BUILD_DIR
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
old="$(cd "$1" && pwd)"
new="$(cd "$2" && pwd)"
work="$(mktemp -d)"
trap '[[ -n "${KEEP:-}" ]] || rm -rf "$work"' EXIT
[[ -z "${KEEP:-}" ]] || echo "compare-builds: kept in $work"

# The sessions, one sensorctl run each on the same tree: the page before and
# after the layer publishes its ranges, sets that go through, repeat a value or
# fail in the layer (a failing command ends its run), a flush, the switch by
# day/night and the page of the night scheme, a restore and a reset.
sessions=(
    'style --xml; sim ranges; style --xml; set brightness 60; set brightness 60; set contrast 70;
     set expose_mode manual; set --raw brightness 200; sim fail contrast -1; set contrast 71'
    'params get (34,16,2353); flush; set scheme_mode 2; sim night; wait 2; style --xml; scheme; flush --all'
    'set saturation 20; restore saturation; get saturation contrast; reset --yes; style --xml'
)

run() {  # build type channel level -> $work/out/<build>
    local build=$1 type=$2 chan=$3 level=$4 out=$work/out/$1
    rm -rf "$work/run"
    mkdir -p "$work/run/state" "$out"
    cp -r "$top/demo/device" "$work/run/root"
    local tag="t${type}c${chan}l${level}" session
    : >"$out/$tag.stdout"
    : >"$out/$tag.stderr"
    : >"$out/$tag.status"
    for session in "${sessions[@]}"; do
        set +e
        XDG_STATE_HOME="$work/run/state" HOME="$work/run" "${!build}/tools/sensorctl" --root "$work/run/root" \
            --device-type "$type" --channel "$chan" -c "debug $level; $session" \
            >>"$out/$tag.stdout" 2>>"$out/$tag.stderr"
        echo "$?" >>"$out/$tag.status"
        set -e
    done
    sed -i -E 's/line:[0-9]+/line:N/g' "$out/$tag.stdout" "$out/$tag.stderr"
    find "$work/run" -name 'SensorError.log*' -print0 | sort -z | xargs -0 -r cat |
        sed -E 's/line:[0-9]+/line:N/g' >"$out/$tag.errorlog"
    (cd "$work/run" && find . -type f ! -name '*.lock' ! -name 'history' ! -name 'SensorError.log*' -print0 |
        sort -z | xargs -0 sha256sum) >"$out/$tag.files"
}

pairs=$("$new/tools/sensorctl" --scratch --json devices |
    python3 -c 'import json, sys
for d in json.load(sys.stdin)["devices"]:
    print(d["type"], d["channels"])')
runs=0
while read -r type channels; do
    for chan in $(seq 1 "$channels"); do
        for level in 0 9; do
            run old "$type" "$chan" "$level"
            run new "$type" "$chan" "$level"
            runs=$((runs + 1))
        done
    done
done <<<"$pairs"

lines=$(cat "$work"/out/old/*.stdout "$work"/out/old/*.stderr | wc -l)
if diff -r "$work/out/old" "$work/out/new" >"$work/diff"; then
    echo "compare-builds: $runs device types × channels × debug levels 0 and 9, ${#sessions[@]} runs each, $lines lines of output: identical"
else
    head -50 "$work/diff"
    echo "compare-builds: the builds differ (above)" >&2
    exit 1
fi
