#!/usr/bin/env bash
# Seeing what is going on: diff, list, watch (at the real pace), the
# simulation's state, and export/import of all schemes of a channel.
source "$(dirname "$0")/../lib.sh"

# diff: memory against file, a scheme against the factory values, two schemes.
out=$(ctl -c "set brightness 61; diff; flush; diff; scheme 2; set contrast 33; flush; diff 2; diff 0 2")
expect_contains "memory against file" "   34  brightness      61    50" "$out"
expect_contains "after the flush" "scheme 0: memory against its file: no difference" "$out"
expect_contains "against the factory values" "scheme 2 against the factory values: " "$out"
expect_contains "two schemes" "scheme 0 against scheme 2: 2 keys differ" "$out"
expect_contains "two schemes, contrast" "  2353  contrast          50        33" "$out"

# list: every control with its flags.
out=$(ctl list)
for want in "max_shutter .* served-range" "dn_mode .* day/night-shared" "scheme_start_hour .* stored-only" \
    "^ *161  ir_mode .* twin:ir_mode_intell"; do
    grep -Eq "$want" <<<"$out" || fail "list: no line matching '$want'"
done
ctl --json list | python3 -c '
import json, sys
o = json.loads(sys.stdin.read())
c = {i["key"]: i for i in o["controls"]}
assert c[34]["allowed"] == {"min": 0, "max": 100} and c[34]["flags"] == [] and c[34]["kind"] == "slider"
assert c[16]["allowed"][3] == {"index": 3, "name": "manual"}
assert c[144]["flags"] == ["day/night-shared"]
' || fail "list as JSON"

# sim alone and sim get.
out=$(ctl -c "sim night; sim fail brightness -1; sim time 07:30; set contrast 70 --no-save; sim; sim get contrast")
expect_contains "sim: day/night" "day/night  night" "$out"
expect_contains "sim: clock" "clock      07:30 (fixed)" "$out"
expect_contains "sim: failures" "failures   brightness (34) fails with -1" "$out"
expect_contains "sim get" "contrast (2353): the image-adjust layer holds 70, scheme 0 holds 50 (they differ)" "$out"

# watch at the real pace: the switch, its cause and the values it applies.
out=$(ctl --realtime -c "set scheme_mode 2; mode manual; scheme 1; set brightness 70; scheme 0; sim night; mode auto; watch 2; sim" 2>/dev/null)
expect_contains "watch sees the switch" "scheme 0 -> 1  (day/night: night): brightness 61 -> 70" "$out"
expect_contains "watch counts" "watched 2 passes, 1 switch" "$out"
expect_contains "--realtime pace" "a sensor-thread pass every 1000 ms" "$out"

# export, import into a fresh device: the same scheme files.
ctl export "$WORK/schemes.json" >/dev/null
rm -rf "$WORK/other"
cp -r "$DEMO" "$WORK/other"
out=$("$SENSORCTL" --root "$WORK/other" import "$WORK/schemes.json")
expect_contains "import reports" "scheme 2: 1 value changed, written to" "$out"
for n in 0 1 2 3; do
    cmp -s "$CFG/sensor1_$n.cfg" "$WORK/other/mnt/mtd/code/config_file/sensor1_$n.cfg" || fail "scheme $n differs after import"
done
# A bad import is refused whole: nothing changes.
before=$(snapshot)
python3 - "$WORK/schemes.json" "$WORK" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
bad = json.loads(json.dumps(d)); bad["schemes"][3]["values"][5]["value"] = 300; bad["schemes"][0]["values"][5]["value"] = 7
json.dump(bad, open(sys.argv[2] + "/range.json", "w"))
bad = json.loads(json.dumps(d)); bad["schemes"][1]["values"].append({"key": 9999, "value": 1})
json.dump(bad, open(sys.argv[2] + "/key.json", "w"))
bad = json.loads(json.dumps(d)); bad["schemes"].pop()
json.dump(bad, open(sys.argv[2] + "/count.json", "w"))
open(sys.argv[2] + "/text.json", "w").write("not json")
PY
for c in "range|scheme 3: brightness (34) takes 0 to 100, not 300" "key|scheme 1: key 9999 is not a key of this channel" \
    "count|3 schemes, the channel has 4" "text|is not JSON"; do
    set +e
    err=$(ctl import "$WORK/${c%%|*}.json" 2>&1 >/dev/null)
    set -e
    expect_contains "import ${c%%|*} refused" "sensorctl: import: " "$err"
    expect_contains "import ${c%%|*} says why" "${c#*|}" "$err"
done
expect_eq "files after the bad imports" "$before" "$(snapshot)"

# Files that cannot be read or written: a line naming them, status 1, nothing changed.
for c in "export $WORK/nodir/x.json|cannot write '$WORK/nodir/x.json'" \
    "import $WORK/missing.json|cannot read '$WORK/missing.json'"; do
    set +e
    err=$(ctl ${c%%|*} 2>&1 >/dev/null)
    rc=$?
    set -e
    expect_eq "${c%%|*}: status" 1 "$rc"
    expect_eq "${c%%|*}: says why" "sensorctl: ${c#*|}" "$err"
done
[ ! -e "$WORK/nodir/x.json.new" ] || fail "export left its temporary file"
expect_eq "files after the file errors" "$before" "$(snapshot)"

# A scheme the library refuses while importing: the others are written, that one is not.
python3 - "$WORK/schemes.json" "$WORK/apply.json" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
for s in d["schemes"]:
    for v in s["values"]:
        if v["key"] == 2353 and s["scheme"] == 1: v["value"] = 44   # contrast: refused below
        if v["key"] == 34 and s["scheme"] == 2: v["value"] = 12     # brightness
json.dump(d, open(sys.argv[2], "w"))
PY
scheme1=$(sha256sum <"$CFG/sensor1_1.cfg")
set +e
err=$(ctl -c "sim fail contrast -5; import $WORK/apply.json" 2>&1 >/dev/null)
rc=$?
set -e
expect_eq "import refused by the library: status" 1 "$rc"
expect_eq "import refused by the library: says which" \
    "sensorctl: import: schemes 1 were not applied whole; the others were written" "$(head -1 <<<"$err")"
expect_eq "the refused scheme's file" "$scheme1" "$(sha256sum <"$CFG/sensor1_1.cfg")"
expect_contains "the others written" "   34  brightness     12" "$(ctl dump 2 brightness)"

# The simulation's busy answers and a held value as JSON.
ctl --json -c "sim busy 3; sim; sim get brightness; export $WORK/again.json" >"$WORK/out"
python3 - "$WORK/out" "$WORK/again.json" <<'PY' || fail "sim and export as JSON"
import json, sys
busy, state, held, exp = [json.loads(l) for l in open(sys.argv[1]).read().splitlines()]
assert busy["action"] == "busy" and busy["count"] == 3, busy
assert state["busy_left"] == 3, state
assert held["key"] == 34 and held["goes_to"] == "layer" and held["scheme"] == 61 and held["differs"] is False, held
assert exp["file"] == sys.argv[2] and exp["schemes"] == 4, exp
doc = json.load(open(sys.argv[2]))
assert doc["format"] == "sensorctl schemes" and [s["scheme"] for s in doc["schemes"]] == [0, 1, 2, 3]
PY

finish
