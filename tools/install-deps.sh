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
need_arm_pictures=()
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
  # The server's pictures: libjpeg-turbo, libpng and GStreamer with its base
  # libraries, without what they only recommend (plugins, X, sound). GStreamer's
  # RTSP server and the base libraries' headers are not multiarch: they are
  # unpacked apart (arm_unpacked below).
  for lib in libturbojpeg0-dev libpng-dev libgstreamer1.0-dev libgstreamer-plugins-base1.0-0 liborc-0.4-dev; do
    dpkg -s "$lib:armhf" >/dev/null 2>&1 || need_arm_pictures+=("$lib:armhf")
  done
  if [[ " ${need[*]} ${need_arm_pictures[*]} " == *":armhf "* ]] &&
    ! dpkg --print-foreign-architectures | grep -qx armhf; then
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

# GStreamer's RTSP server (libgstrtspserver-1.0-0) and the base libraries'
# -dev package for armhf cannot be installed beside the machine's own, which
# they would remove: they are downloaded and unpacked into
# $SENSOR_ARM_CACHE/gst (default $XDG_CACHE_HOME/sensordll-arm), where the
# toolchain file finds them. The .pc files name the unpacked tree, and the
# unversioned links of the base libraries the installed armhf runtime. So are
# the plugins an RTSP stream of the server uses (app, rtp, rtpmanager, udp):
# installing their packages would upgrade the machine's own D-Bus and more.
arm_unpacked() {
  [ $arm -eq 1 ] || return 0
  dpkg -s libgstreamer-plugins-base1.0-0:armhf >/dev/null 2>&1 || return 0
  local cache_home=${XDG_CACHE_HOME:-${HOME:+$HOME/.cache}}
  local cache=${SENSOR_ARM_CACHE:-${cache_home:-/var/cache}/sensordll-arm}
  local base rtsp good want dir tmp deb link plugin
  base=$(dpkg-query -W -f='${Version}' libgstreamer-plugins-base1.0-0:armhf)
  rtsp=$(apt-cache policy libgstrtspserver-1.0-0:armhf | sed -n 's/^ *Candidate: //p')
  good=$(apt-cache policy gstreamer1.0-plugins-good:armhf | sed -n 's/^ *Candidate: //p')
  if [ -z "$rtsp" ] || [ "$rtsp" = "(none)" ] || [ -z "$good" ] || [ "$good" = "(none)" ]; then
    echo "no armhf GStreamer RTSP server in the package lists: sensorctl serve stays out of the ARM build" >&2
    return 0
  fi
  local pkgs=(libgstrtspserver-1.0-0:armhf="$rtsp" libgstrtspserver-1.0-dev:armhf="$rtsp"
    libgstreamer-plugins-base1.0-dev:armhf="$base" gstreamer1.0-plugins-base:armhf="$base"
    gstreamer1.0-plugins-good:armhf="$good")
  want="${pkgs[*]}"
  dir=$cache/gst
  [ "$(cat "$dir/versions" 2>/dev/null)" = "$want" ] && return 0
  echo "unpacking for the ARM build: $want"
  mkdir -p "$cache"
  tmp=$(mktemp -d "$cache/gst.XXXXXX")
  mkdir "$tmp/deb"
  if ! (cd "$tmp/deb" && apt-get download -q "${pkgs[@]}" >/dev/null); then
    rm -rf "$tmp"
    echo "apt-get download failed: sensorctl serve stays out of the ARM build" >&2
    return 0
  fi
  for deb in "$tmp"/deb/*.deb; do dpkg-deb -x "$deb" "$tmp/root"; done
  rm -rf "$tmp/deb"
  sed -i "s|^prefix=/usr\$|prefix=$dir/root/usr|" "$tmp"/root/usr/lib/arm-linux-gnueabihf/pkgconfig/*.pc
  for link in "$tmp"/root/usr/lib/arm-linux-gnueabihf/*.so; do
    [ -e "$link" ] || ln -sfn "/usr/lib/arm-linux-gnueabihf/$(readlink "$link")" "$link"
  done
  for plugin in "$tmp"/root/usr/lib/arm-linux-gnueabihf/gstreamer-1.0/*; do
    case ${plugin##*/} in
    libgstapp.so | libgstrtp.so | libgstrtpmanager.so | libgstudp.so) ;;
    *) rm -rf "$plugin" ;;
    esac
  done
  echo "$want" >"$tmp/versions"
  rm -rf "$dir"
  mv "$tmp" "$dir"
}

if [ ${#need[@]} -eq 0 ] && [ ${#need_arm_pictures[@]} -eq 0 ]; then
  arm_unpacked
  browser_packages
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "installing: ${need[*]} ${need_arm_pictures[*]}"
export DEBIAN_FRONTEND=noninteractive
if [ $add_arch -eq 1 ]; then
  $sudo dpkg --add-architecture armhf
fi
$sudo apt-get update -qq
if [ ${#need[@]} -gt 0 ]; then
  $sudo apt-get install -y -qq -o DPkg::Lock::Timeout=600 "${need[@]}"
fi
if [ ${#need_arm_pictures[@]} -gt 0 ]; then
  # Only when nothing of the machine's own goes: sensorctl serve stays out of
  # the ARM build otherwise.
  if ! plan=$($sudo apt-get install -s --no-install-recommends -o DPkg::Lock::Timeout=600 \
    "${need_arm_pictures[@]}" 2>&1); then
    echo "not installed (apt-get cannot): ${need_arm_pictures[*]}" >&2
  elif grep -q '^Remv ' <<<"$plan"; then
    echo "not installed (they would remove packages): ${need_arm_pictures[*]}" >&2
  else
    $sudo apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 "${need_arm_pictures[@]}"
  fi
fi
arm_unpacked
browser_packages
