#!/usr/bin/env bash
# Figures of the build: stripped size and exported symbols of the ARM library,
# the ARM suite under qemu, and callgrind instruction counts (x86) of one
# setParameter and one getUIStyleFile on a controller of the demo device.
# Runs tools/arm-build.sh first when the ARM build is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
arm=build-armhf
x86=build-arm-x86

bash tools/install-deps.sh --arm valgrind
[ -f "$arm/CMakeCache.txt" ] && [ -f "$x86/CMakeCache.txt" ] || bash tools/arm-build.sh
cmake --build "$arm" -j"$jobs" >/dev/null
cmake --build "$x86" -j"$jobs" >/dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
lib=$(readlink -f "$arm/libsensordll.so")
cp "$lib" "$tmp/lib.so"
arm-linux-gnueabihf-strip "$tmp/lib.so"
echo "ARM library, stripped: $(stat -c %s "$tmp/lib.so") bytes ($(basename "$lib"))"
echo "exported symbols: $(nm -D --defined-only "$lib" | wc -l)"

start=$(date +%s%N)
summary=$(ctest --preset armhf -j"$jobs" | grep -E 'tests passed')
ms=$((($(date +%s%N) - start) / 1000000))
echo "ARM suite under qemu: $summary, $ms ms wall clock with -j$jobs"

g++ -std=c++17 -O2 -g tools/figures/callgrind_ops.cpp -o "$tmp/ops" \
  -Iinclude -Iinclude/base -Iinclude/storage -Iinclude/style -Iinclude/config -Ihost/kthost -Ihost/iasim -Ihost/videosim \
  -L"$x86" -lsensordll -lvideosim -lkthost -liasim -ltinyxml -pthread -Wl,-rpath,"$(pwd)/$x86"
for fn in measureSetParameter measureStyleFile; do
  rm -rf "$tmp/root"
  cp -r demo/device "$tmp/root"
  SENSOR_ROOT=$tmp/root LD_BIND_NOW=1 valgrind -q --tool=callgrind --collect-atstart=no --toggle-collect="$fn" \
    --callgrind-out-file="$tmp/cg.$fn" "$tmp/ops" >/dev/null
  echo "callgrind, $fn: $(sed -n 's/^summary: //p' "$tmp/cg.$fn") instructions"
done
