#!/usr/bin/env bash
# The 32-bit ARM build: installs what is missing, cross-builds with the armhf
# preset, runs the suite under qemu through CTest, checks that the ARM and x86
# builds write and read the same scheme and version bytes, and checks the
# installed package of both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
arm=build-armhf
x86=build-arm-x86

bash tools/install-deps.sh --arm

echo "== ARM: cross build ($arm)"
# shellcheck disable=SC2086
cmake --preset armhf ${CMAKE_FLAGS:-}
cmake --build --preset armhf -j"$jobs"

echo "== ARM: test suite under qemu"
start=$(date +%s)
ctest --preset armhf -j"$jobs"
echo "ARM suite: $(($(date +%s) - start)) s under emulation"

echo "== ARM and x86: on-flash bytes"
cmake -S . -B "$x86" -DSENSOR_BUILD_BENCH=OFF -DSENSOR_BUILD_TOOLS=OFF >/dev/null
cmake --build "$x86" -j"$jobs" --target format-check >/dev/null
IFS=';' read -r -a emu <<<"$(sed -n 's/^SENSOR_ARM_EMULATOR:INTERNAL=//p' "$arm/CMakeCache.txt")"
arm_check=("${emu[@]}" "$arm/tools/format-check/format-check")
x86_check=("$x86/tools/format-check/format-check")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"${arm_check[@]}" write "$tmp/arm"
"${x86_check[@]}" read "$tmp/arm"
"${x86_check[@]}" write "$tmp/x86"
"${arm_check[@]}" read "$tmp/x86"
for f in sensor1_0.cfg snsversion.cfg; do
  cmp "$tmp/arm/mnt/mtd/code/config_file/$f" "$tmp/x86/mnt/mtd/code/config_file/$f"
done
echo "ARM and x86 builds agree on the scheme and version files"

echo "== install: x86 and ARM packages"
bash tools/install-check.sh build-inst
bash tools/install-check.sh "$arm"
