#!/usr/bin/env bash
# snapshot: the channel's picture as JPEG or PNG, from scripts and standard
# input; its mean luma follows a brightness change; bad requests change nothing.
source "$(dirname "$0")/../lib.sh"

if ! ctl -q help snapshot >/dev/null 2>&1; then
    echo "sensorctl built without the simulated picture: nothing to test"
    exit 0
fi

ctl -q -c "snapshot $WORK/a.jpg; snapshot --channel 1 $WORK/b.PNG" >"$WORK/out"
expect_contains "JPEG line" "snapshot of channel 1 written to $WORK/a.jpg (1280x720 JPEG)" "$(cat "$WORK/out")"
expect_eq "JPEG magic" "ffd8ff" "$(head -c 3 "$WORK/a.jpg" | od -An -tx1 | tr -d ' \n')"
expect_eq "PNG magic" "89504e47" "$(head -c 4 "$WORK/b.PNG" | od -An -tx1 | tr -d ' \n')"

# From standard input, as JSON.
echo "snapshot $WORK/c.png" | ctl -q --json >"$WORK/out"
python3 - "$WORK/out" <<'PY' || fail "JSON reply"
import json, sys
o = json.loads(open(sys.argv[1]).read())
assert o["ok"] and o["command"] == "snapshot" and o["channel"] == 1, o
assert o["width"] == 1280 and o["height"] == 720 and o["format"] == "png", o
PY

# The picture follows the values the library sent: mean luma up with brightness.
mean_luma() {
    ffmpeg -v error -i "$1" -f rawvideo -pix_fmt gray - | python3 -c 'import sys; d = sys.stdin.buffer.read(); print(sum(d) // len(d))'
}
ctl -q -c "set brightness 20; snapshot $WORK/dark.png; set brightness 80; snapshot $WORK/bright.png" >/dev/null
dark=$(mean_luma "$WORK/dark.png")
bright=$(mean_luma "$WORK/bright.png")
[ "$bright" -gt $((dark + 40)) ] || fail "brightness 20 -> 80: mean luma $dark -> $bright"

# Bad requests: a clear line, status 1, no file, the schemes untouched.
before=$(snapshot)
for bad in "snapshot $WORK/x.gif|names no picture file" "snapshot|usage: snapshot" \
           "snapshot --channel 5 $WORK/x.jpg|channel" "snapshot $WORK/none/x.jpg|cannot write $WORK/none/x.jpg" \
           "snapshot --channel|--channel needs"; do
    set +e
    err=$(ctl -q -c "${bad%%|*}" 2>&1 >/dev/null)
    rc=$?
    set -e
    expect_eq "status of '${bad%%|*}'" 1 "$rc"
    expect_contains "error of '${bad%%|*}'" "${bad#*|}" "$err"
done
[ ! -e "$WORK/x.gif" ] && [ ! -e "$WORK/x.jpg" ] || fail "a refused snapshot left a file"
ls "$WORK" | grep -q '\.part$' && fail "a half-written picture was left"
expect_eq "schemes untouched" "$before" "$(snapshot)"
finish
