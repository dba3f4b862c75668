#!/usr/bin/env bash
# What the tool tells about what the camera does: the scheme mode that
# counts, why a scheme is in force, the factory values, keys without a
# factory value, where a thermal key goes, and one writer per device tree.
source "$(dirname "$0")/../lib.sh"

# The scheme mode counts in scheme 0 only: set in scheme 1 it is stored
# there, said to be unread, and status goes by scheme 0's.
out=$(ctl -c "mode manual; scheme 1; set scheme_mode 2; mode auto; sim day; wait 3; status; flush; dump 0 scheme_mode; dump 1 scheme_mode")
expect_contains "set names the mode that counts" "note: the controller reads the scheme mode of scheme 0 only, which holds 0" "$out"
expect_contains "status: scheme 0's mode" "scheme mode  0 (by the host), scheme 0's: the one the controller reads; scheme 1 holds 2, not read" "$out"
expect_contains "status: why scheme 1" "in force by  the host's choice (scheme mode 0: the sensor thread does not switch)" "$out"
expect_contains "scheme 0's file: mode 0" "scheme_mode      0" "$(ctl dump 0 scheme_mode)"
expect_contains "scheme 1's file: mode 2" "scheme_mode      2" "$(ctl dump 1 scheme_mode)"

# Why a scheme is in force: day/night, a time window, or a choice the thread undoes.
out=$(ctl -c "scheme 0; set scheme_mode 2; sim night; wait 2; status; mode manual; scheme 0; status; mode auto; sim day; wait 2")
expect_contains "by night" "in force by  day/night: night (scheme 1 is the night scheme)" "$out"
expect_contains "manual, and what auto would do" "selection manual: the host's choice (automatic selection would take scheme 1: day/night: night" "$out"
out=$(ctl --json -c "set scheme_mode 1; set scheme_start_hour 9; sim time 07:30; mode manual; scheme 2; set scheme_start_hour 7; set scheme_end_hour 9; scheme 0; mode auto; wait 2; status")
python3 - "$out" <<'EOF' || fail "time windows in status and the scheme note"
import json, sys
lines = [json.loads(l) for l in sys.argv[1].splitlines()]
st = next(l for l in lines if l.get("command") == "status")
# Scheme 0 from 09:00, scheme 1 all day: the first window holding the time wins.
assert st["scheme"] == 1 and st["scheme_mode"] == 1 and st["due"] == 1, st
assert [w["window"] for w in st["windows"]] == ["09:00-24:00", "00:00-24:00", "07:00-09:00", "00:00-24:00"], st
assert st["in_force_by"] == "time window 00:00-24:00 of scheme 1 holds 07:30", st["in_force_by"]
EOF

# The factory values (the last scheme) record nothing: the layer has the value, the row keeps its own.
out=$(ctl -c "scheme 4; set brightness 51; sim get brightness")
expect_contains "factory: applied, not recorded" "brightness (34) = 51 applied, not recorded: the factory values (4) keep 50" "$out"
expect_contains "the layer holds it" "the image-adjust layer holds 51" "$out"

# Keys the page leaves out have no factory value: diff does not count them, show says why.
out=$(ctl -c "scheme 1; set brightness 52; flush; diff 1; show")
expect_contains "diff counts the change only" "scheme 1 against the factory values: 1 key differs" "$out"
expect_contains "diff names the keys left out" "ldc_switch (2048), ldc_strg (2064) (left out when lens distortion correction is not offered)" "$out"
expect_contains "show explains its blank factory cells" "factory '-': not on the channel's page" "$out"

# Thermal: columns counted in characters; a key for the video stream module says so.
out=$(ctl --device-type 13 -c "list")
kind_at=$(python3 -c 'import sys; print(*{l.index("number") for l in sys.argv[1].splitlines() if "auto_t" in l})' "$out")
expect_eq "list: the kind column lines up after (°C)" "1" "$(wc -w <<<"$kind_at")"
out=$(ctl --device-type 13 -c "set none_color_mode iron_red; sim get none_color_mode")
expect_contains "thermal key: the video module" "none_color_mode (8201): goes to the video stream module (not the image-adjust layer), which was last told 2" "$out"

# watch only counts what it sees: a switch before it is named as the scheme in force.
out=$(ctl -c "set scheme_mode 2; sim night; wait 2; watch 2")
expect_contains "watch: switched before" "watched 2 passes, 0 switches; scheme 1 in force throughout" "$out"

# The tour flushes: it says so, and on a scratch copy ('make run') the tree keeps its values.
expect_contains "tour says it writes" "Its flush writes brightness 60 into that tree" "$(ctl --tour 2>/dev/null | head -3)"
ctl -c "reset --yes" >/dev/null
before=$(snapshot)
ctl --scratch --tour >/dev/null 2>&1
expect_eq "scratch tour: the tree is kept" "$before" "$(snapshot)"

# One writer per tree: a second writer is refused naming the holder, a reader goes on with a note.
"$SENSORCTL" --root "$ROOT" -q -c "flush; wait 1000" >/dev/null 2>&1 &
holder=$!
for _ in $(seq 200); do
    [ "$(cat "$ROOT/tmp/sensorctl.lock" 2>/dev/null)" = "$holder" ] && break
    sleep 0.05
done
set +e
err=$(ctl -c "set brightness 40; flush" 2>&1 >/dev/null)
rc=$?
set -e
expect_eq "second writer: status 1" "1" "$rc"
expect_contains "second writer: names the holder" "is in use by another sensorctl (PID $holder); a second run that may write it is refused" "$err"
expect_contains "second writer: nothing written" "brightness     50" "$(ctl dump 0 brightness 2>/dev/null)"
err=$(ctl dump 0 brightness 2>&1 >/dev/null)
expect_contains "reader: a note" "is in use by another sensorctl (PID $holder); these commands only read it" "$err"
kill "$holder"
wait "$holder" 2>/dev/null || true
expect_contains "free again" "scheme 0 written" "$(ctl -c flush 2>&1)"

finish
