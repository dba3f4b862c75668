#!/usr/bin/env bash
# --json: one object per command on stdout, library lines on stderr.
source "$(dirname "$0")/../lib.sh"

ctl --json -c "set brightness 64; get brightness contrast; params get (34,16); set scheme_mode 2; sim night; wait 2; status; flush" \
    >"$WORK/out" 2>"$WORK/err"
python3 - "$WORK/out" <<'PY' || fail "JSON output"
import json, sys
lines = open(sys.argv[1]).read().splitlines()
objs = [json.loads(l) for l in lines]          # every stdout line is one object
assert [o["command"] for o in objs] == ["set", "get", "params", "set", "sim", "wait", "status", "flush"], objs
assert all(o["ok"] and o["channel"] == 1 for o in objs)
s, g, p, _, _, _, st, fl = objs
assert s["key"] == 34 and s["value"] == 64 and s["saved"] and s["stored"] == 64
assert [(v["name"], v["value"]) for v in g["values"]] == [("brightness", 64), ("contrast", 50)]
assert p["text"] == "(34,64)(16,0)" and [v["key"] for v in p["values"]] == [34, 16]
assert st["scheme"] == 1 and st["day_night"] == "night" and st["scheme_mode"] == 2 and st["schemes"] == 4
assert fl["written"] is False or fl["file"].endswith("sensor1_1.cfg")
PY
# The library's own line went to stderr, prefixed.
expect_contains "library line on stderr" "| @@ out_Parameters = (34,64)(16,0) @@" "$(cat "$WORK/err")"

# An error is an object too, and a line on stderr; the run stops there.
set +e
ctl --json -c "get brightness; get nosuch; get contrast" >"$WORK/out" 2>"$WORK/err"
rc=$?
set -e
expect_eq "error status" 1 "$rc"
python3 - "$WORK/out" <<'PY' || fail "JSON error object"
import json, sys
objs = [json.loads(l) for l in open(sys.argv[1]).read().splitlines()]
assert len(objs) == 2, objs
assert objs[0]["ok"] is True
assert objs[1] == {"command": "get", "channel": 1, "ok": False, "error": "unknown key 'nosuch'"}, objs[1]
PY
expect_eq "stderr line" "sensorctl: unknown key 'nosuch'" "$(cat "$WORK/err")"

# Tables and texts that carry odd bytes stay valid JSON.
printf 'bad \377 byte "quoted" \t tab\n' >>"$ROOT/mnt/mtd/log/SensorError.log"
ctl --json -c "show; style; keys; files; dump 0; log 5; range max_shutter" >"$WORK/out" 2>/dev/null || true
python3 - "$WORK/out" <<'PY' || fail "JSON of the listing commands"
import json, sys
objs = {o["command"]: o for o in map(json.loads, open(sys.argv[1], encoding="utf-8").read().splitlines())}
assert len(objs["show"]["values"]) == 105 and objs["show"]["values"][0]["key"] == 8000
assert all(isinstance(v["differs"], bool) for v in objs["show"]["values"])
assert [i["range"] for i in objs["style"]["items"] if i["key"] in (34, 16)] == [{"min": 0, "max": 100}, None]
assert all(k["handler"] is None or isinstance(k["handler"], str) for k in objs["keys"]["keys"])
assert [f["records"] for f in objs["files"]["files"]] == [105, 105, 105, 105, None]
assert "image" in objs["style"]["tabs"] and any(i["key"] == 34 for i in objs["style"]["items"])
assert any(k["name"] == "ir_switch" and k["key"] == 160 for k in objs["keys"]["keys"])
assert objs["files"]["version"] == 8
assert objs["dump"]["bytes"] == 840 and len(objs["dump"]["records"]) == 105
assert objs["log"]["lines"][-1] == 'bad \ufffd byte "quoted" \t tab'
assert objs["range"]["ok"] is False
PY

finish
