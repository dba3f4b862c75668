#!/usr/bin/env bash
# A scripted session: values survive a restart only when flushed, the scheme
# follows day and night, and the ways of giving commands agree.
source "$(dirname "$0")/../lib.sh"

# set + flush survives a restart; set without flush does not.
ctl -c "set brightness 61; flush" >/dev/null
ctl set contrast 70 >/dev/null
expect_eq "brightness after restart" "brightness (34) = 61" "$(ctl get brightness)"
expect_eq "unflushed contrast after restart" "contrast (2353) = 50" "$(ctl get contrast)"
out=$(ctl dump 0 brightness)
expect_contains "scheme file holds the flushed value" "brightness     61" "$out"

# --no-save applies without recording.
out=$(ctl -c "set saturation 80 --no-save; get saturation")
expect_contains "--no-save reported" "applied, not stored" "$out"
expect_contains "--no-save leaves the scheme" "saturation (2337) = 50" "$out"

# A value outside the settings page reaches the library only with --raw.
expect_eq "--raw passes it on" "brightness (34) = 200" "$(ctl -c "set brightness 200 --raw; get brightness" 2>/dev/null | tail -n 1)"
expect_contains "the factory value passes" "max_shutter (49) = 100 in scheme 0" "$(ctl set max_shutter 100 2>/dev/null)"

# Day/night scheme mode: the sensor thread switches to scheme 1 at night and back.
out=$(ctl -c "set scheme_mode 2; sim night; wait 2; status; sim day; wait 2; status")
night=$(sed -n '/^day\/night *night/=' <<<"$out")
[ -n "$night" ] || fail "status never showed night: $out"
schemes=$(grep '^scheme  ' <<<"$out" | awk '{print $2}' | tr '\n' ' ')
expect_eq "scheme at night, then by day" "1 0 " "$schemes"

# Manual selection holds the scheme whatever the sensor sees.
out=$(ctl -c "set scheme_mode 2; mode manual; scheme 2; sim night; wait 2; scheme")
expect_contains "manual keeps scheme 2" "scheme 2 in force" "$(tail -n 1 <<<"$out")"

# The same command from arguments, -c, -f and standard input.
echo "get brightness # comment" >"$WORK/script"
a=$(ctl get brightness)
b=$(ctl -c "get brightness")
c=$(ctl -f "$WORK/script")
d=$(echo "get brightness" | ctl)
expect_eq "-c like arguments" "$a" "$b"
expect_eq "-f like arguments" "$a" "$c"
expect_eq "stdin like arguments" "$a" "$d"

# Library output is kept apart from the tool's.
out=$(ctl params get "(34,2353)")
expect_contains "library line prefixed" "| @@ out_Parameters = (34,61)(2353,50) @@" "$out"
expect_eq "tool answer first line" "(34,61)(2353,50)" "$(grep -v '^|' <<<"$out" | head -n 1)"

# Without --root: a state copy of the demo device, recopied by --reset-state.
"$SENSORCTL" -c "set brightness 33; flush" >/dev/null
[ -d "$XDG_STATE_HOME/sensorctl/device/hd1" ] || fail "no state copy under XDG_STATE_HOME"
expect_eq "state copy keeps values" "brightness (34) = 33" "$("$SENSORCTL" get brightness)"
expect_eq "reset-state recopies" "brightness (34) = 50" "$("$SENSORCTL" --reset-state get brightness 2>/dev/null)"

# The tour (what 'make run' shows without a terminal) runs through.
out=$(ctl --tour)
expect_contains "tour steps echoed" "sensorctl> sim night" "$out"
expect_contains "tour shows the style" "brightness (34) \"Brightness\"" "$out"

finish
