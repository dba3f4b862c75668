#!/usr/bin/env bash
# Installs a build tree into a temporary prefix, checks the installed files and
# builds a small host program against them, once with find_package(sensordll)
# and once with pkg-config, and runs it. A tree configured with the ARM
# toolchain file builds the program for ARM and runs it under qemu.
# usage: tools/install-check.sh BUILD_DIR   (configured here when it is new)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: install-check.sh BUILD_DIR}
jobs=${JOBS:-$(nproc)}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$src" -B "$build" -DSENSOR_BUILD_TESTS=OFF -DSENSOR_BUILD_BENCH=OFF -DSENSOR_BUILD_TOOLS=OFF >/dev/null
fi
cmake --build "$build" -j"$jobs" >/dev/null

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
toolchain=$(cache CMAKE_TOOLCHAIN_FILE)
libdir=$(cache CMAKE_INSTALL_LIBDIR)
cxx=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake | head -n 1)
emu=()
pc_libdir=""
if [ -n "$toolchain" ]; then
  IFS=';' read -r -a emu <<<"$(cache SENSOR_ARM_EMULATOR)"
  pc_libdir=/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
export SENSOR_ROOT=$tmp/root
mkdir -p "$SENSOR_ROOT"

fail() {
  echo "install-check: $*" >&2
  exit 1
}
must_exist() {
  for f in "$@"; do [ -e "$prefix/$f" ] || fail "missing $f"; done
}

cmake --install "$build" --prefix "$prefix" >/dev/null
version=$(cache CMAKE_PROJECT_VERSION)
major=${version%%.*}
lib=$libdir/libsensordll.so
must_exist "$lib.$version" include/sensordll/ISensorController.h \
  "$libdir/cmake/sensordll/sensordllConfig.cmake" "$libdir/cmake/sensordll/sensordllConfigVersion.cmake" \
  "$libdir/pkgconfig/sensordll.pc"
[ "$(readlink "$prefix/$lib.$major")" = "libsensordll.so.$version" ] || fail "$lib.$major is not a link to the library"
[ "$(readlink "$prefix/$lib")" = "libsensordll.so.$major" ] || fail "$lib is not a link to the soname"
soname=$(readelf -d "$prefix/$lib.$version" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = "libsensordll.so.$major" ] || fail "soname is '$soname'"
[ ! -e "$prefix/$libdir/libkthost.so" ] || fail "the host stand-ins were installed without their component"

cmake --install "$build" --prefix "$prefix" --component host >/dev/null
must_exist "$libdir/libkthost.so" "$libdir/libiasim.so" "$libdir/libvideosim.so" \
  include/sensordll/host/HostControl.h "$libdir/cmake/sensordll/sensordllHostTargets.cmake" \
  "$libdir/pkgconfig/sensordll-host.pc"

# find_package: configure, build and run through CTest (which uses the emulator).
cmake -S "$src/tools/install-check" -B "$tmp/cmake-consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$toolchain"} >/dev/null
cmake --build "$tmp/cmake-consumer" >/dev/null
ctest --test-dir "$tmp/cmake-consumer" --output-on-failure >/dev/null || fail "the find_package consumer failed"

# pkg-config: a plain compiler line.
pc_path=$prefix/$libdir/pkgconfig
flags=$(PKG_CONFIG_PATH=$pc_path PKG_CONFIG_LIBDIR=${pc_libdir:-$(pkg-config --variable pc_path pkg-config)} \
  pkg-config --cflags --libs sensordll-host) || fail "pkg-config does not find sensordll-host"
# shellcheck disable=SC2086
"$cxx" -std=c++17 "$src/tools/install-check/consumer.cpp" -o "$tmp/pc-consumer" $flags -pthread \
  -Wl,-rpath,"$prefix/$libdir"
out=$("${emu[@]}" "$tmp/pc-consumer") || fail "the pkg-config consumer failed"
echo "install-check ($build): installed and consumed with find_package and pkg-config: $out"
