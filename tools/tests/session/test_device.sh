#!/usr/bin/env bash
# The device tree a run works on: trial options run in copies of their own,
# --scratch in a throw-away one, and a tree that is no device is refused.
source "$(dirname "$0")/../lib.sh"

tree() { (cd "$ROOT" && find . -type f -exec sha256sum {} + | sort); }
ctl get brightness >/dev/null
before=$(tree)

# Device type 13 runs one channel, camera 2; 14 has two, the second thermal.
expect_contains "type 13: one channel" "1 of 1 (camera 2, thermal)" "$(ctl --device-type 13 status)"
out=$(ctl --device-type 14 -c "status; channel 2; status")
expect_contains "type 14: camera 1" "1 of 2 (camera 1)" "$out"
expect_contains "type 14: camera 2 thermal" "2 of 2 (camera 2, thermal)" "$out"

# A trial keeps its own files from run to run; the tree is not touched.
out=$(ctl --device-type 4 -c "set brightness 44; flush; status")
expect_contains "status names the trial copy" "the trial copy of $ROOT for device type 4" "$out"
trial=$(sed -n 's/^root *//p' <<<"$out")
case "$trial" in "$XDG_STATE_HOME"/sensorctl/trials/*) ;; *) fail "trial copy not in the state directory: $trial" ;; esac
expect_eq "trial keeps its value" "brightness (34) = 44" "$(ctl --device-type 4 get brightness)"
expect_eq "detail trial is another copy" "brightness (34) = 50" "$(ctl --device-type 4 --detail "(max_scheme=2)" get brightness)"
expect_contains "detail trial: two schemes" "the factory values (2) in force" "$(ctl --detail "(max_scheme=2)(lensId=0)" scheme 2)"
expect_eq "--reset-state recopies the trial" "brightness (34) = 50" "$(ctl --device-type 4 --reset-state get brightness)"
expect_eq "the tree after the trials" "$before" "$(tree)"
expect_contains "plain run: device type 1" "device type  1 " "$(ctl status)"
expect_contains "plain run: 105 records" "840 bytes, 105 records" "$(ctl dump 0)"

# --scratch: a copy removed at the end.
mkdir "$WORK/tmp"
out=$(TMPDIR=$WORK/tmp ctl --scratch -c "set brightness 45; flush; get brightness")
expect_contains "scratch run" "brightness (34) = 45" "$out"
expect_eq "scratch copy removed" "" "$(ls -A "$WORK/tmp")"
expect_eq "the tree after --scratch" "$before" "$(tree)"

# A tree that is no device: one line naming what is missing, nothing created.
mkdir "$WORK/empty"
set +e
err=$("$SENSORCTL" --root "$WORK/empty" status 2>&1 >/dev/null)
rc=$?
set -e
expect_eq "empty root refused" 1 "$rc"
expect_contains "names the machine information" "no machine information (mnt/mtd/code/factory_setting/machineinfo.ini)" "$err"
expect_contains "names the module configuration" "no module configuration (hd1/moduleConfig/moduleConfig.xml)" "$err"
expect_contains "names the style documents" "no style documents (hd1/moduleConfig/sensorConfig/style/Style_dome.xml" "$err"
expect_eq "one line" 1 "$(wc -l <<<"$err")"
expect_eq "nothing created" "" "$(ls -A "$WORK/empty")"
rm "$ROOT/hd1/moduleConfig/sensorConfig/style/Style.xml"
set +e
err=$(ctl status 2>&1 >/dev/null)
set -e
expect_eq "missing page" "sensorctl: device root '$ROOT' is incomplete: no style documents (hd1/moduleConfig/sensorConfig/style/Style.xml) (--allow-incomplete runs anyway)" "$err"
expect_contains "--allow-incomplete runs" "initialized  yes" "$("$SENSORCTL" --root "$WORK/empty" --allow-incomplete -q status 2>/dev/null)"

finish
