#!/usr/bin/env bash
# The camera's own flash filesystems: the armhf build, the kernel (cached) and
# the initramfs, then on an emulated NOR flash with JFFS2 and with UBIFS:
#   run.sh           (make flash) the cut campaigns and a campaign with the
#                    data fsync taken out of the library, which must fail;
#   run.sh --suite   (make flash-suite) the armhf suite and sensorctl's
#                    process tests with their device roots on the flash;
#   run.sh --long    (make flash-long) both, 1000 cuts per filesystem.
#   FLASH_CUTS   cuts per filesystem (100; --long: 1000)
#   FLASH_SEED   seed of the campaigns (default: a random one, printed)
set -euo pipefail
cd "$(dirname "$0")/../.."
long=0 cuts_on=1 suite_on=0
case "${1:-}" in
--long) long=1 suite_on=1 ;;
--suite) cuts_on=0 suite_on=1 ;;
esac
jobs=${JOBS:-$(nproc)}
cuts=${FLASH_CUTS:-$([ $long -eq 1 ] && echo 1000 || echo 100)}
seed=${FLASH_SEED:-$(od -An -N3 -tu4 /dev/urandom | tr -d ' ')}
here=tools/flash
started=$SECONDS

bash tools/install-deps.sh --arm --flash

echo "== flash: armhf build"
# shellcheck disable=SC2086
cmake --preset armhf ${CMAKE_FLAGS:-} >/dev/null
# shellcheck disable=SC2046
cmake --build --preset armhf -j"$jobs" $([ $suite_on -eq 1 ] || echo --target sensorctl)
kernel=$(JOBS=$jobs bash $here/image.sh kernel)

tmp=$(mktemp -d)
pids=()
cleanup() {
    # The campaigns end their own qemu on SIGTERM.
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
FLASH_SUITE=$([ $suite_on -eq 1 ] && echo 1) bash $here/image.sh initrd build-armhf "$tmp/initrd.cpio"
run() {  # log name, campaign arguments...
    local log=$1
    shift
    python3 $here/campaign.py --kernel "$kernel" --initrd "$tmp/initrd.cpio" --workdir "$tmp" "$@" \
        >"$tmp/$log.log" 2>&1 &
    pids+=($!)
}
# Waits for the runs started, prints their logs; false when one failed.
finish() {
    local ok=0 pid
    for pid in "${pids[@]}"; do wait "$pid" || ok=1; done
    pids=()
    for log in "$@"; do cat "$tmp/$log.log"; done
    return $ok
}

if [ $cuts_on -eq 1 ]; then
    echo "== flash: power cuts, $cuts per filesystem, seed $seed (FLASH_SEED=$seed replays them)"
    t=$SECONDS
    for fs in jffs2 ubifs; do run "cuts-$fs" --fs $fs --cuts "$cuts" --seed "$seed"; done
    finish cuts-jffs2 cuts-ubifs
    echo "flash: power cuts took $((SECONDS - t)) s"

    echo "== flash: the same campaign without the data fsync must fail"
    t=$SECONDS
    scratch=$tmp/nosync
    mkdir -p "$scratch"
    git ls-files -co --exclude-standard -z | xargs -0 cp --parents -t "$scratch"
    sed -i 's/(m_bDurable && fsync(fileno(fp)) != 0)/(m_bDurable \&\& false)/' "$scratch/storage/SchemeFiles.cpp"
    if ! grep -q '(m_bDurable && false)' "$scratch/storage/SchemeFiles.cpp"; then
        echo "flash: the data fsync of storage/SchemeFiles.cpp was not found; update run.sh" >&2
        exit 1
    fi
    cmake -S "$scratch" -B "$scratch/build" --toolchain "$PWD/cmake/armhf.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DSENSOR_BUILD_TESTS=OFF -DSENSOR_BUILD_BENCH=OFF -DSENSOR_BUILD_TOOLS=OFF >/dev/null
    cmake --build "$scratch/build" -j"$jobs" --target sensordll >/dev/null
    FLASH_LIBS=$scratch/build bash $here/image.sh initrd build-armhf "$tmp/nosync.cpio"
    python3 $here/campaign.py --kernel "$kernel" --initrd "$tmp/nosync.cpio" --workdir "$tmp" --fs ubifs \
        --cuts "$cuts" --seed "$seed" --until-bad >"$tmp/nosync.log" 2>&1 && {
        cat "$tmp/nosync.log"
        echo "flash: without the data fsync $cuts cuts found nothing: the campaign cannot tell" >&2
        exit 1
    }
    grep -v '^@@' "$tmp/nosync.log" | tail -4
    echo "flash: without the data fsync the campaign failed (above; $((SECONDS - t)) s)"
fi

if [ $suite_on -eq 1 ]; then
    echo "== flash: the armhf suite with its device roots on the flash"
    t=$SECONDS
    for fs in jffs2 ubifs; do
        run "suite-$fs" --fs $fs --suite --part-mib "${FLASH_SUITE_MIB:-8}"
    done
    finish suite-jffs2 suite-ubifs
    echo "flash: suite took $((SECONDS - t)) s"
fi
echo "flash: all done in $((SECONDS - started)) s"
