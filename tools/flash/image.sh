#!/usr/bin/env bash
# The emulated camera's kernel and initramfs.
#   image.sh kernel            prints the path of the cached zImage, built first when missing
#   image.sh initrd BUILD OUT  packs OUT (initrd.cpio) from the armhf build tree BUILD
#                              (libraries of $FLASH_LIBS first; with $FLASH_SUITE set, the suite too)
# The kernel is Debian's linux-source-6.1 built with allnoconfig plus
# kernel.config; it is cached outside the clone ($SENSOR_FLASH_CACHE, default
# $XDG_CACHE_HOME/sensordll-flash, ~/.cache or /var/cache without it), keyed by the fragment and the versions of
# the kernel source and the cross compiler.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$here/../..
cache_home=${XDG_CACHE_HOME:-${HOME:+$HOME/.cache}}
cache=${SENSOR_FLASH_CACHE:-${cache_home:-/var/cache}/sensordll-flash}
jobs=${JOBS:-$(nproc)}

version() { dpkg-query -W -f='${Version}' "$1"; }

kernel() {
    local key dir
    key=$({
        cat "$here/kernel.config"
        version linux-source-6.1
        version gcc-arm-linux-gnueabihf
    } | sha256sum | cut -c1-16)
    dir=$cache/kernel-$key
    if [ -s "$dir/zImage" ]; then
        echo "$dir/zImage"
        return
    fi
    mkdir -p "$cache"
    exec 9>"$cache/kernel.lock"
    flock 9
    if [ ! -s "$dir/zImage" ]; then
        echo "== flash: building the kernel (linux-source-6.1 $(version linux-source-6.1), key $key)" >&2
        local start=$SECONDS
        tmp=$(mktemp -d "$cache/build.XXXXXX")
        trap 'rm -rf "$tmp"' EXIT
        tar -xJf /usr/src/linux-source-6.1.tar.xz -C "$tmp"
        local kmake=(make -C "$tmp/linux-source-6.1" O="$tmp/out" ARCH=arm CROSS_COMPILE=arm-linux-gnueabihf-)
        "${kmake[@]}" KCONFIG_ALLCONFIG="$here/kernel.config" allnoconfig >"$tmp/config.log" 2>&1
        # Every option of the fragment must have taken.
        local missing=0 opt
        while IFS= read -r opt; do
            case "$opt" in
            CONFIG_*=n) grep -q "^${opt%=n}=" "$tmp/out/.config" && { echo "kernel option not off: $opt" >&2; missing=1; } ;;
            CONFIG_*) grep -qx "$opt" "$tmp/out/.config" || { echo "kernel option not taken: $opt" >&2; missing=1; } ;;
            esac
        done <"$here/kernel.config"
        [ $missing -eq 0 ] || exit 1
        "${kmake[@]}" -j"$jobs" zImage >"$tmp/build.log" 2>&1 || {
            tail -30 "$tmp/build.log" >&2
            exit 1
        }
        mkdir -p "$dir.part"
        cp "$tmp/out/arch/arm/boot/zImage" "$tmp/out/.config" "$dir.part/"
        mv "$dir.part" "$dir"
        rm -rf "$tmp"
        trap - EXIT
        echo "== flash: kernel built in $((SECONDS - start)) s" >&2
    fi
    echo "$dir/zImage"
}

# The armhf libraries a program needs, found in the build tree and the
# machine's armhf library directories (libc6:armhf and the -dev packages).
libdirs=(/lib/arm-linux-gnueabihf /usr/lib/arm-linux-gnueabihf)
declare -A copied
copy_needed() {  # elf, destination
    local lib dir
    for lib in $(arm-linux-gnueabihf-readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        [ -n "${copied[$lib]:-}" ] && continue
        copied[$lib]=1
        for dir in ${FLASH_LIBS:+"$FLASH_LIBS"} "$build" "${libdirs[@]}"; do
            if [ -e "$dir/$lib" ]; then
                cp -L "$dir/$lib" "$2/$lib"
                arm-linux-gnueabihf-strip --strip-unneeded "$2/$lib"
                copy_needed "$dir/$lib" "$2"
                continue 2
            fi
        done
        echo "armhf library not found: $lib (needed by $1)" >&2
        exit 1
    done
}

# bash and python3 for the process tests of sensorctl in the guest: Debian's
# armhf packages, downloaded (not installed) and unpacked into the cache.
guest_packages=(bash:armhf python3.11-minimal:armhf libpython3.11-minimal:armhf libpython3.11-stdlib:armhf
    libexpat1:armhf)
unpacked_packages() {  # prints the unpacked trees
    local pkg ver dir
    for pkg in "${guest_packages[@]}"; do
        ver=$(apt-cache policy "$pkg" | sed -n 's/^ *Candidate: //p')
        [ -n "$ver" ] && [ "$ver" != "(none)" ] || { echo "no candidate for $pkg" >&2; exit 1; }
        dir=$cache/debs/${pkg%:armhf}_$ver
        if [ ! -d "$dir" ]; then
            rm -rf "$dir.part"
            mkdir -p "$dir.part/deb"
            (cd "$dir.part/deb" && apt-get download -q "$pkg=$ver" >/dev/null 2>&1) || {
                echo "apt-get download $pkg=$ver failed" >&2
                exit 1
            }
            dpkg-deb -x "$dir.part"/deb/*.deb "$dir.part/root"
            rm -rf "$dir.part/deb"
            mv "$dir.part" "$dir"
        fi
        echo "$dir/root"
    done
}

# The process tests: bash, python3 with the modules they use, the scripts.
process_tests() {  # stage, source tree of the build
    local stage=$1 srcdir=$2 tree
    local trees=()
    mapfile -t trees < <(unpacked_packages)
    for tree in "${trees[@]}"; do
        libdirs+=("$tree/lib/arm-linux-gnueabihf" "$tree/usr/lib/arm-linux-gnueabihf")
        [ -e "$tree/bin/bash" ] && cp "$tree/bin/bash" "$stage/bin/bash"
        [ -e "$tree/usr/bin/python3.11" ] && mkdir -p "$stage/usr/bin" && cp "$tree/usr/bin/python3.11" "$stage/usr/bin/python3"
        [ -d "$tree/usr/lib/python3.11" ] && mkdir -p "$stage/usr/lib" && cp -r "$tree/usr/lib/python3.11" "$stage/usr/lib/"
    done
    copy_needed "$stage/bin/bash" "$stage/opt/lib"
    copy_needed "$stage/usr/bin/python3" "$stage/opt/lib"
    local py=$stage/usr/lib/python3.11 mod
    rm -rf "$py"/{test,idlelib,tkinter,lib2to3,ensurepip,pydoc_data,unittest,distutils,asyncio,email,xml,sqlite3}
    find "$py" -name __pycache__ -prune -exec rm -rf {} +
    for mod in "$py"/lib-dynload/*.so; do
        case "${mod##*/}" in
        termios.* | select.* | _json.* | fcntl.* | _posixsubprocess.* | math.* | array.*) copy_needed "$mod" "$stage/opt/lib" ;;
        *) rm -f "$mod" ;;
        esac
    done
    mkdir -p "$stage$srcdir/tools"
    cp -r "$src/tools/tests" "$stage$srcdir/tools/"
    # Not those of the server, nor snapshot's, which reads its pictures with ffmpeg.
    rm -rf "$stage$srcdir/tools/tests"/{browser,onvif,serve} "$stage$srcdir/tools/tests/cli/test_snapshot.sh"
    echo "$srcdir/tools/tests" >"$stage/opt/process-tests"
}

initrd() {
    build=$1
    local out=$2 unpacked
    # Besides, the armhf packages the build found unpacked apart (its server's GStreamer).
    unpacked=$(sed -n 's/^SENSOR_ARM_UNPACKED:INTERNAL=//p' "$build/CMakeCache.txt")
    [ -z "$unpacked" ] || libdirs+=("$unpacked/usr/lib/arm-linux-gnueabihf")
    stage=$(mktemp -d)
    trap 'rm -rf "$stage"' EXIT
    mkdir -p "$stage"/{bin,lib,usr/sbin,opt/bin,opt/lib,opt/tests}
    cp "$(dpkg -L busybox-static:armhf | grep '/bin/busybox$')" "$stage/bin/busybox"
    cp /lib/ld-linux-armhf.so.3 "$stage/lib/"
    local prog
    for prog in ubiattach ubimkvol; do
        cp "$(dpkg -L mtd-utils:armhf | grep "/sbin/$prog\$")" "$stage/usr/sbin/"
        copy_needed "$stage/usr/sbin/$prog" "$stage/opt/lib"
    done
    cp "$build/tools/sensorctl" "$stage/opt/bin/"
    arm-linux-gnueabihf-strip "$stage/opt/bin/sensorctl"
    copy_needed "$build/tools/sensorctl" "$stage/opt/lib"
    ln -s /opt/bin/sensorctl "$stage/bin/sensorctl"
    if [ -n "${FLASH_SUITE:-}" ]; then
        # The tests copy the demo device from the source tree the build names.
        local srcdir
        srcdir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
        mkdir -p "$stage$srcdir/demo"
        cp -r "$src/demo/device" "$stage$srcdir/demo/"
        process_tests "$stage" "$srcdir"
        local t
        for t in "$build"/tests/sensor_tests_*; do
            [ -f "$t" ] && [ -x "$t" ] || continue
            cp "$t" "$stage/opt/tests/"
            arm-linux-gnueabihf-strip "$stage/opt/tests/${t##*/}"
            copy_needed "$t" "$stage/opt/lib"
        done
    fi
    cp -r "$src/demo/device" "$stage/opt/device"
    cp "$here/init" "$stage/init"
    cp "$here/suite.sh" "$stage/opt/suite.sh" 2>/dev/null || true
    chmod +x "$stage/init"
    mkdir -p "$(dirname "$out")"
    # Not compressed: the guest unpacks it at every boot, faster without gzip.
    (cd "$stage" && find . | cpio -o -H newc --quiet) >"$out"
}

case "${1:-}" in
kernel) kernel ;;
initrd) initrd "$2" "$3" ;;
*)
    echo "usage: $0 kernel | initrd BUILD OUT" >&2
    exit 2
    ;;
esac
