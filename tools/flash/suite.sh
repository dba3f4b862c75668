# The armhf test suite on the emulated camera, every device root it makes
# on the flash ($flash, the settings partition's mount point; sourced by
# init). Every 5 s a line with the partition's use, to tell a filling
# partition from a stall.
# The tests make their roots under /tmp: it moves onto the flash.
mkdir -p "$flash/suite"
mount --bind "$flash/suite" /tmp
(
    while :; do
        say "DF $(df -k "$flash" | awk 'NR == 2 { print $3 " KiB used of " $2 }')"
        sleep 5
    done
) &
watch=$!
start=$(date +%s)
rc=0
for t in /opt/tests/sensor_tests_*; do
    "$t" --gtest_color=no 2>&1 || rc=1
done
say "UNIT rc=$rc $(($(date +%s) - start)) s"
# sensorctl's process tests (tools/tests/<part>/test_*.sh), with bash and
# python3 from Debian's armhf packages.
failed=0
for t in "$(cat /opt/process-tests)"/*/test_*.sh; do
    if bash "$t" /opt/bin/sensorctl >/tmp/process.log 2>&1; then
        say "PROCESS passed ${t##*/}"
    else
        cat /tmp/process.log
        say "PROCESS FAILED ${t##*/}"
        failed=$((failed + 1))
    fi
done
[ $failed -eq 0 ] || rc=1
kill "$watch"
say "SUITE rc=$rc $(($(date +%s) - start)) s"
umount /tmp
rm -rf "$flash/suite"
