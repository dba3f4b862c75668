#!/usr/bin/env bash
# Bad input: one clear line on stderr, a non-zero status, and no file changed.
source "$(dirname "$0")/../lib.sh"

ctl get brightness >/dev/null  # creates the scheme files
before=$(snapshot)

# status | expected stderr line | arguments (one word each, split on '|')
cases=(
    "1|unknown key 'x'|get|x"
    "1|unknown key '12'|get|12"
    "1|invalid value 'x' for brightness (34): not a number|set|brightness|x"
    "1|invalid value '99999999999' for brightness (34): out of the 32-bit range|set|brightness|99999999999"
    "1|unknown value 'foo' for expose_mode (16) (options: 0 auto, 1 shutter priority, 2 gain priority, 3 manual)|set|expose_mode|foo"
    "1|usage: set KEY VALUE [--no-save]|set|brightness"
    "1|unknown command 'frobnicate' (try 'help')|frobnicate"
    "1|reset: every scheme file of channel 1 rewritten with the factory values; outside the prompt it needs --yes|reset"
    "1|scheme must be 0 to 4, not 9|scheme|9"
    "1|malformed number 'two' for scheme|scheme|two"
    "1|unknown value 'sometimes' for mode (auto or manual)|mode|sometimes"
    "1|malformed pair text '(34,x)' (expected \"(key,value)(key,value)...\")|params|set|(34,x)"
    "1|unknown key '9999'|params|set|(34,70)(9999,1)"
    "1|malformed id list '(34,' (expected \"(id,id,...)\")|params|get|(34,"
    "1|malformed check request '(7,2)' (expected three numbers \"(a,mode,c)\")|check|(7,2)"
    "1|malformed time '25:00' (HH:MM, 00:00 to 23:59)|sim|time|25:00"
    "1|set: brightness (34) takes 0 to 100, not 200; nothing was stored (--raw passes it to the library)|set|brightness|200"
    "1|set: expose_mode (16) takes one of 0 auto, 1 shutter priority, 2 gain priority, 3 manual, not 7; nothing was stored|set|expose_mode|7"
    "1|set: scheme_mode (8000) takes one of 0 manual, 1 by time, 2 by day/night, not 5|-c|set scheme_mode 5 --no-save; flush"
    "1|set: scheme_start_min (8002) takes 0 to 59, not 75|set|scheme_start_min|75"
    "1|set: max_shutter (49) takes one of 1 1/2, 2 1/3, 3 1/6, 4 1/12, 5 1/25, 6 1/30, 7 1/50, 8 1/60, 9 1/100, 10 1/120, 12 1/200, 13 1/250, 14 1/500, 16 1/1000, 17 1/2000, 18 1/4000, 19 1/10000 or its factory value 100, not 11|set|max_shutter|11"
    "1|params set: brightness (34) takes 0 to 100, not -1; nothing was applied|-c|params set (2353,70)(34,-1); flush"
    "1|set brightness (34) 70: refused by the library (result -34); nothing was stored|-c|sim fail brightness -1; set brightness 70"
    "1|unknown key 'nosuch'|-c|set brightness 70 --no-save; get nosuch; flush"
    "2|-c: unterminated quote (\")|-c|get \"brightness"
    "1|device root '$WORK/missing' does not exist or is not a directory|--root|$WORK/missing|get|brightness"
    "1|device root '/' is this machine's own file system; give the directory of a device tree|--root|/|status"
    "2|option --channels needs a number from 1 to 16, not '0'|--channels|0|status"
    "2|--channel 3: there is 1 channel|--channel|3|status"
    "2|unknown option '--bogus' (see --help)|--bogus"
    "2|--channels 2: device type 13 runs every channel as camera 2, so the controllers would share one set of scheme files|--device-type|13|--channels|2|status"
    "2|--device-type 3: the library knows no such device type ('devices' lists them)|--device-type|3|status"
)
for c in "${cases[@]}"; do
    IFS='|' read -r -a parts <<<"$c"
    want_rc=${parts[0]}
    want_err=${parts[1]}
    args=("${parts[@]:2}")
    set +e
    "$SENSORCTL" --root "$ROOT" "${args[@]}" >"$WORK/out" 2>"$WORK/err"
    rc=$?
    set -e
    err=$(cat "$WORK/err")
    expect_eq "status of ${args[*]}" "$want_rc" "$rc"
    expect_eq "one stderr line for ${args[*]}" 1 "$(wc -l <"$WORK/err")"
    expect_contains "message of ${args[*]}" "sensorctl: $want_err" "$err"
    expect_eq "files after ${args[*]}" "$before" "$(snapshot)"
done
[ ! -e "$WORK/missing" ] || fail "a missing root was created"

finish
