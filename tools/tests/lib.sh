# Shared pieces of the sensorctl process tests: a temporary device root made
# from the demo device, and small checks. Source it with the binary as $1.
set -euo pipefail

SENSORCTL=${1:?usage: $0 path/to/sensorctl}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
DEMO=$HERE/../../demo/device

WORK=$(mktemp -d "${TMPDIR:-/tmp}/sensorctl-test.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
ROOT=$WORK/device
cp -r "$DEMO" "$ROOT"
# Nothing of the user's: state and history stay inside the test directory.
export HOME=$WORK/home XDG_STATE_HOME=$WORK/state
CFG=$ROOT/mnt/mtd/code/config_file

ctl() { "$SENSORCTL" --root "$ROOT" "$@"; }

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
expect_eq() {  # what expected actual
    [ "$2" = "$3" ] || fail "$1: expected '$2', got '$3'"
}
expect_contains() {  # what needle haystack
    case "$3" in *"$2"*) ;; *) fail "$1: '$2' not in: $3" ;; esac
}
# Contents of the scheme and version files, to show that nothing changed.
snapshot() { (cd "$CFG" && sha256sum -- * 2>/dev/null | sort); }

finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "all checks passed"
}
