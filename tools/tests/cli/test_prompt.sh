#!/usr/bin/env bash
# The prompt on a terminal: unsaved changes are never dropped silently, Ctrl-C
# interrupts without ending the session, Tab completes.
source "$(dirname "$0")/../lib.sh"

prompt() { python3 "$HERE/prompt.py" "$SENSORCTL" --root "$ROOT" -q "$@"; }
ctl get brightness >/dev/null
before=$(snapshot)

# quit and Ctrl-D with unsaved changes ask once; asked again, they leave.
for leave in "> quit" "^D"; do
    out=$(printf '> set brightness 61\n%s\n%s\n' "$leave" "$leave" | prompt)
    expect_contains "$leave asks" "unsaved changes: scheme 0. 'flush --all' writes them" "$out"
    expect_eq "$leave asks once" 1 "$(grep -c 'unsaved changes:' <<<"$out")"
    expect_contains "$leave leaves the second time" "exit status 0" "$out"
done
out=$(printf '> set brightness 61\n> quit!\n' | prompt)
expect_eq "quit! does not ask" "" "$(grep 'unsaved changes:' <<<"$out" || true)"
expect_contains "quit! leaves" "exit status 0" "$out"
out=$(printf '> set brightness 61\n> flush\n> quit\n' | prompt)
expect_eq "nothing to ask after a flush" "" "$(grep 'unsaved changes:' <<<"$out" || true)"
expect_eq "that flush wrote" "brightness (34) = 61" "$(ctl get brightness)"
cp -r "$DEMO/." "$ROOT"
rm -f "$CFG"/*
ctl get brightness >/dev/null

# Ctrl-C stops a wait and clears a line; the session goes on. Tab completes.
out=$(python3 "$HERE/prompt.py" "$SENSORCTL" --root "$ROOT" -q <<'STEPS'
run wait 1000
^C
> set brightness 99 --no-save
> set brightness 200
tab set brightness 7
^C
tab get brigh
> 
> quit!
STEPS
)
expect_contains "wait interrupted" "wait: interrupted (Ctrl-C)" "$out"
expect_contains "session goes on" "brightness (34) = 99 applied, not stored" "$out"
expect_contains "outside the page" "set: brightness (34) takes 0 to 100, not 200; nothing was stored" "$out"
expect_contains "Tab completed, the cancelled line did not run" "brightness (34) = 50" "$out"
expect_contains "left" "exit status 0" "$out"
expect_eq "files after the prompt sessions" "$before" "$(snapshot)"

# A script that ends with unsaved changes says so on stderr.
ctl -c "set brightness 62; set contrast 40 --no-save" 2>"$WORK/err" >/dev/null
expect_eq "script note" "sensorctl: note: unsaved changes were dropped: scheme 0 ('flush --all' writes them)" "$(cat "$WORK/err")"
ctl -c "set brightness 62; flush; quit!" 2>"$WORK/err" >/dev/null
expect_eq "no note after a flush" "" "$(cat "$WORK/err")"

# flush --all: every changed scheme, the scheme in force and selection kept.
out=$(ctl -c "scheme 2; set saturation 70; scheme 0; set scheme_mode 1; flush --all; status; mode")
for n in 0 1 2 3; do
    expect_contains "scheme $n written" "scheme $n written to $CFG/sensor1_$n.cfg" "$out"
done
expect_contains "says how" "automatic selection held off; scheme 0 is in force again" "$out"
expect_contains "nothing unsaved" "unsaved      none" "$out"
expect_contains "selection back on" "scheme selection: auto" "$out"
expect_contains "scheme 1 file holds the mode" "scheme_mode      1" "$(ctl dump 1 scheme_mode)"
expect_contains "scheme 2 file holds saturation" "saturation     70" "$(ctl dump 2 saturation)"
expect_contains "scheme 0 file keeps saturation" "saturation     50" "$(ctl dump 0 saturation)"

finish
