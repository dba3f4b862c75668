#!/usr/bin/env bash
# Finding one's way: shutter stepping and ranges after 'sim ranges', key
# search, examples, hex numbers, device types, names of every key, reset that
# asks, completion of option names.
source "$(dirname "$0")/../lib.sh"

# Shutter stepping right after 'sim ranges', with the page's labels and limits.
out=$(ctl -q -c "range max_shutter" 2>&1 || true)
expect_contains "range before sim ranges" "range: no range for max_shutter (49); no key has one now (see 'sim ranges')" "$out"
out=$(ctl -q -c "sim ranges; shutter get; shutter down; shutter up; shutter set 16; shutter up; range max_shutter; range iris_position" 2>&1 || true)
expect_contains "shutter get" "shutter index 0 of 0..16: max_shutter = 1 (1/2) (the first allowed value)" "$out"
expect_contains "at the first" "shutter index 0 of 0..16: max_shutter = 1 (1/2) (already the first allowed value)" "$out"
expect_contains "one up" "shutter index 1 of 0..16: max_shutter = 2 (1/3)" "$out"
expect_contains "at the last" "shutter index 16 of 0..16: max_shutter = 19 (1/10000) (already the last allowed value)" "$out"
expect_contains "range after" "max_shutter (49): default 1, values 1 2 3 4 5 6 7 8 9 10 12 13 14 16 17 18 19" "$out"
expect_contains "range names the keys it serves" "range: no range for iris_position (82); keys with one now: max_shutter, fix_shutter, min_shutter, min_shutter_night, max_shutter_night" "$out"

# Hex numbers, key search by caption, examples, names of keys outside the table.
expect_eq "hex key and value" "brightness (34) = 32" "$(ctl -c "set 0x22 0x20; get brightness" 2>/dev/null | tail -n 1)"
out=$(ctl keys "night threshold")
expect_contains "keys finds captions" "dtn_thr" "$out"
expect_contains "captions shown" "Day to night threshold" "$out"
expect_contains "help has an example" "example: set expose_mode manual" "$(ctl help set)"
expect_eq "a key without a table row has a name" "ir_manual_strg_medium_intell (201) = 50" "$(ctl get ir_manual_strg_medium_intell)"
expect_contains "device types listed" "    19  thermal IP dome" "$(ctl devices)"
expect_contains "with documents and channels" "2  1, 2 (thermal)  Style_dome.xml" "$(ctl devices)"

# Errors of a script file name its line.
printf 'get brightness\n\n# nothing\nget nosuch\n' >"$WORK/script"
set +e
err=$(ctl -f "$WORK/script" 2>&1 >/dev/null)
set -e
expect_eq "FILE:LINE" "sensorctl: $WORK/script:4: unknown key 'nosuch'" "$err"

# reset: --yes in scripts, a question at the prompt.
ctl -c "set brightness 61; flush" >/dev/null
out=$(python3 "$HERE/prompt.py" "$SENSORCTL" --root "$ROOT" -q <<'STEPS'
run reset
> n
tab set expose_mode shut
> 
> quit!
STEPS
)
expect_contains "reset asks" "rewriting every scheme file? [y/N] n" "$out"
expect_contains "no: nothing reset" "nothing was reset" "$out"
expect_contains "option names complete" "expose_mode (16) = 1 in scheme 0" "$out"
expect_eq "brightness kept" "brightness (34) = 61" "$(ctl get brightness)"
ctl reset --yes >/dev/null
# The reset's re-initialisation draws a shorter table: the next starts report its files.
expect_eq "reset --yes" "brightness (34) = 50" "$(ctl get brightness | tail -n 1)"

# reset on flash that refuses every change (an immutable directory: root can
# still write a read-only one): each file is named and nothing changes.
ctl -c "set brightness 61; flush" >/dev/null
if chattr +i "$CFG" 2>/dev/null; then
    trap 'chattr -i "$CFG" 2>/dev/null; rm -rf "$WORK"' EXIT
    before=$(snapshot)
    set +e
    err=$(ctl reset --yes 2>&1 >/dev/null)
    rc=$?
    set -e
    chattr -i "$CFG"
    expect_eq "refused reset: status" 1 "$rc"
    expect_contains "refused reset: the files" "sensorctl: reset: the scheme files could not all be deleted and rewritten: $CFG/sensor1_0.cfg (unchanged), $CFG/sensor1_1.cfg (unchanged)" "$err"
    expect_contains "refused reset: the cause" "; the error log names the cause" "$err"
    expect_eq "refused reset: files unchanged" "$before" "$(snapshot)"
    expect_eq "refused reset: value kept" "brightness (34) = 61" "$(ctl get brightness | tail -n 1)"
else
    echo "refused reset: skipped (no immutable attribute on $CFG)"
fi

finish
