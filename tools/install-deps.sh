#!/usr/bin/env bash
# Installs what the build needs when it is missing (Debian packages).
# --arm also installs the 32-bit ARM cross compiler, qemu-user and the armhf
# libraries; --flash the pieces of the emulated camera of make flash (the
# kernel source, qemu-system-arm, the armhf busybox, mtd-utils and C library,
# and the kernel's build tools); --browser installs Chromium and node for the browser and ONVIF
# client tests of sensorctl serve and their npm packages (npm ci); other
# arguments are further package names.
set -euo pipefail

arm=0
browser=0
flash=0
while [ $# -gt 0 ]; do
  case "$1" in
    --arm) arm=1 ;;
    --browser) browser=1 ;;
    --flash) flash=1 ;;
    *) break ;;
  esac
  shift
done

need=()
pkg-config --exists tinyxml 2>/dev/null || need+=(libtinyxml-dev)
command -v pkg-config >/dev/null || need+=(pkg-config)
command -v cmake >/dev/null || need+=(cmake)
command -v python3 >/dev/null || need+=(python3)
command -v g++ >/dev/null || need+=(g++)
[ -e /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -e /usr/include/gmock/gmock.h ] || need+=(libgmock-dev)
[ -e /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
# The armhf package brings the headers too: ask for the native library.
pkg-config --exists libedit 2>/dev/null || need+=(libedit-dev)
[ -e /usr/include/microhttpd.h ] || need+=(libmicrohttpd-dev)
[ -e /usr/include/httplib.h ] || need+=(libcpp-httplib-dev)
[ -e /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
[ -e /usr/include/openssl/evp.h ] || need+=(libssl-dev)
[ -e /usr/include/turbojpeg.h ] || need+=(libturbojpeg0-dev)
pkg-config --exists libpng 2>/dev/null || need+=(libpng-dev)
command -v ffmpeg >/dev/null || need+=(ffmpeg)
pkg-config --exists gstreamer-rtsp-server-1.0 2>/dev/null || need+=(libgstrtspserver-1.0-dev)
dpkg -s gstreamer1.0-plugins-good >/dev/null 2>&1 || need+=(gstreamer1.0-plugins-good)
command -v ctags-universal >/dev/null || need+=(universal-ctags)
command -v clang-tidy >/dev/null || need+=(clang-tidy)
if [ $browser -eq 1 ]; then
  command -v chromium >/dev/null || need+=(chromium)
  command -v node >/dev/null || need+=(nodejs)
  command -v npm >/dev/null || need+=(npm)
  # The ONVIF face's other real clients and checks: onvif-util (discovery in a
  # network namespace made with ip), ffprobe on the stream, xmllint for the
  # official schemas.
  command -v onvif-util >/dev/null || need+=(onvif-tools)
  command -v ip >/dev/null || need+=(iproute2)
  command -v ffprobe >/dev/null || need+=(ffmpeg)
  command -v xmllint >/dev/null || need+=(libxml2-utils)
fi
add_arch=0
if [ $flash -eq 1 ]; then
  arm=1
  [ -e /usr/src/linux-source-6.1.tar.xz ] || need+=(linux-source-6.1)
  command -v qemu-system-arm >/dev/null || need+=(qemu-system-arm)
  for tool in make flex bison bc cpio; do
    command -v $tool >/dev/null || need+=("$tool")
  done
  command -v xz >/dev/null || need+=(xz-utils)
  for pkg in busybox-static:armhf mtd-utils:armhf libc6:armhf; do
    dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
  done
  command -v arm-linux-gnueabihf-gcc >/dev/null || need+=(gcc-arm-linux-gnueabihf)
fi
if [ $arm -eq 1 ]; then
  command -v arm-linux-gnueabihf-g++ >/dev/null || need+=(g++-arm-linux-gnueabihf)
  command -v qemu-arm >/dev/null || need+=(qemu-user)
  # The server (libmicrohttpd, libcrypto) and its tests' HTTP client too.
  for lib in libtinyxml-dev libgtest-dev libgmock-dev libedit-dev libmicrohttpd-dev libssl-dev libcpp-httplib-dev; do
    dpkg -s "$lib:armhf" >/dev/null 2>&1 || need+=("$lib:armhf")
  done
  if [[ " ${need[*]} " == *":armhf "* ]] && ! dpkg --print-foreign-architectures | grep -qx armhf; then
    add_arch=1
  fi
fi
for extra in "$@"; do
  dpkg -s "$extra" >/dev/null 2>&1 || need+=("$extra")
done

browser_packages() {
  if [ $browser -eq 1 ]; then
    # puppeteer-core as the lock file pins it; it downloads no browser. The
    # ONVIF client of the ONVIF tests likewise.
    for dir in browser onvif; do
      (cd "$(dirname "$0")/tests/$dir" && npm ci --no-audit --no-fund --ignore-scripts)
    done
  fi
}

if [ ${#need[@]} -eq 0 ]; then
  browser_packages
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "installing: ${need[*]}"
export DEBIAN_FRONTEND=noninteractive
if [ $add_arch -eq 1 ]; then
  $sudo dpkg --add-architecture armhf
fi
$sudo apt-get update -qq
$sudo apt-get install -y -qq -o DPkg::Lock::Timeout=600 "${need[@]}"
browser_packages
