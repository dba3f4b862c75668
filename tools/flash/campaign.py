#!/usr/bin/env python3
"""Power cuts on the emulated camera's flash.

Boots the armhf kernel and initramfs of image.sh in qemu's virt machine with
the settings partition in a flash image file of the test, lets the guest
write its settings with the project's sensorctl, cuts the power (SIGKILL of
qemu) at a random moment and boots again from the same image. The guest
dumps what it finds before and after a start; this side checks it against
what the guest acknowledged before the cut.
"""
import argparse
import os
import queue
import random
import signal
import subprocess
import sys
import tempfile
import threading
import time

KEYS = 4  # brightness contrast saturation sharpness, as the guest sets them
KEY_NUMBERS = None  # their key numbers, read from sensorctl's output below
STAMP = "snsversion.cfg"
OLD_STAMP = 1
SCENARIOS = ["flush", "all", "reset", "empty", "upgrade", "import"]
# The settings partition lies in bank 1, the bank with the image file.
MTDPARTS = "mtdparts=0.flash:64m(bank0),%dm(cfg),-(spare)"
FLASH_BYTES = 64 << 20

children = []


def kill_children(*_):
    for proc in children:
        if proc.poll() is None:
            proc.kill()
    if _:
        sys.exit(1)


def val(g, k, s):
    return (g * 7 + k * 13 + s * 29) % 97 + 1


class Guest:
    """One boot of the emulated camera; its console lines as a queue."""

    def __init__(self, args, append):
        cmd = [
            "qemu-system-arm", "-M", "virt", "-cpu", "cortex-a15", "-m", "256",
            "-smp", str(args.smp), "-nographic", "-no-reboot", "-nic", "none",
            "-kernel", args.kernel, "-initrd", args.initrd,
            "-drive", "if=pflash,unit=1,format=raw,file=" + args.image] + args.qemu_args.split() + [
            "-append", "console=ttyAMA0 panic=-1 quiet %s %s flashfs=%s now=%s %s" % (
                args.kernel_args, MTDPARTS % args.part_mib, args.fs,
                time.strftime("%Y-%m-%d_%H:%M:%S", time.gmtime()), append),
        ]
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        children.append(self.proc)
        self.lines = queue.Queue()
        self.log = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            self.log.append(line)
            self.lines.put(line)
        self.lines.put(None)

    def next(self, deadline):
        """The next line, None at the end of the output, False past the deadline."""
        try:
            return self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
        except queue.Empty:
            return False

    def task_states(self):
        """The kernel's task states (magic SysRq t through a serial break)."""
        # Ctrl-a b is qemu's serial break; SysRq 9 lets the task lines reach the console.
        try:
            for key in (b"9", b"t"):
                self.proc.stdin.write(b"\x01b")
                self.proc.stdin.flush()
                time.sleep(0.5)
                self.proc.stdin.write(key)
                self.proc.stdin.flush()
                time.sleep(0.5)
        except OSError:
            pass
        time.sleep(5)

    def cut(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        children.remove(self.proc)


class Dump:
    def __init__(self):
        self.files = {}  # name -> list of 32-bit words


def read_dump(guest, deadline, first_line):
    dump = Dump()
    name = None
    line = first_line
    while True:
        line = guest.next(deadline)
        if line is None or line is False:
            return None
        if line.startswith("@@ FILE "):
            name = line.split()[2]
            dump.files[name] = []
        elif line.startswith("@@ W "):
            dump.files[name] += [int(w) for w in line[5:].split()]
        elif line == "@@ END":
            return dump


class Campaign:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.bad = []
        self.cuts = 0
        self.in_op = 0
        self.leftover_tmp = 0
        self.stalls = 0
        self.per_scenario = {s: 0 for s in SCENARIOS}
        self.gen = 1

    # -- what a file holds ---------------------------------------------------
    def scheme_files(self):
        return ["sensor1_%d.cfg" % s for s in range(self.schemes)]

    def label(self, name, words):
        """'absent', 'factory', ('gen', g mod 97), 'old'/'new' for the stamp, or a fault text."""
        if words is None:
            return "absent"
        if name == STAMP:
            if len(words) != 1:
                return "bad: stamp of %d words" % len(words)
            return {self.stamp: "new", OLD_STAMP: "old"}.get(words[0], "bad: stamp %d" % words[0])
        layouts = [f for f in self.factory[name] if f[0::2] == words[0::2]]
        if not layouts:
            sizes = " or ".join(str(4 * len(f)) for f in self.factory[name])
            return "bad: %d bytes in no layout of the file (whole: %s bytes)" % (4 * len(words), sizes)
        factory = layouts[0]
        values = [self.value_of(words, key) for key in self.key_numbers]
        others = [(k, v) for k, v in zip(words[0::2], words[1::2]) if k not in self.key_numbers]
        if others != [(k, v) for k, v in zip(factory[0::2], factory[1::2]) if k not in self.key_numbers]:
            return "bad: records other than the written keys changed"
        if values == [self.value_of(factory, key) for key in self.key_numbers]:
            return "factory"
        s = int(name.split("_")[1].split(".")[0])
        for g in range(97):
            if values == [val(g, k + 1, s) for k in range(KEYS)]:
                return ("gen", g)
        return "bad: values %s belong to no one write (mixed)" % values

    @staticmethod
    def value_of(words, key):
        for k, v in zip(words[0::2], words[1::2]):
            if k == key:
                return v
        return None

    def labels(self, dump):
        out = {}
        for name in self.scheme_files() + [STAMP]:
            out[name] = self.label(name, dump.files.get(name))
        return out

    # -- the model of what may be on flash -----------------------------------
    def begin(self, op, arg):
        g = ("gen", arg % 97)
        targets = {}
        if op == "flush":
            targets["sensor1_0.cfg"] = ({g}, g)
        elif op in ("all", "import"):
            for f in self.scheme_files():
                targets[f] = ({g}, g)
        elif op == "reset":
            for f in self.scheme_files():
                targets[f] = ({"factory", "absent"}, "factory")
        elif op == "wipe":
            for f in self.scheme_files() + [STAMP]:
                targets[f] = ({"absent"}, "absent")
        elif op == "stamp":
            targets[STAMP] = ({"old"}, "old")
        elif op == "start":
            upgrade = self.acked[STAMP] != "new"
            for f in self.scheme_files():
                if upgrade or self.acked[f] == "absent":
                    targets[f] = ({"absent", "factory"}, "factory")
            if upgrade:
                targets[STAMP] = ({"new"}, "new")
            self.upgrading = upgrade
        self.pending = (op, targets)

    def ack(self):
        for f, (_, final) in self.pending[1].items():
            self.acked[f] = final
        self.pending = None
        self.upgrading = False

    def allowed(self, f):
        allowed = {self.acked[f]}
        if self.pending and f in self.pending[1]:
            allowed |= self.pending[1][f][0]
        return allowed

    # -- one boot --------------------------------------------------------------
    def fail(self, what, guest=None):
        if not self.bad:
            self.first_bad = self.cuts + 1
        self.bad.append("cut %d: %s" % (self.cuts, what))
        print("BAD cut %d (seed %d): %s" % (self.cuts, self.args.seed, what), flush=True)
        if guest is not None and self.args.verbose:
            print("\n".join(guest.log[-60:]))

    def setup(self):
        """The first start on empty flash, uncut; once more on a fresh image after a stall."""
        for attempt in (1, 2):
            with open(self.args.image, "wb") as f:
                f.write(b"\xff" * FLASH_BYTES)
            guest = Guest(self.args, "job=setup")
            deadline = time.monotonic() + self.args.boot_timeout
            dumps = []
            stalled = False
            while True:
                line = guest.next(deadline)
                if line is False:
                    stalled = True
                    print("STALL in the first start: no end in %d s; the kernel's task states:" %
                          self.args.boot_timeout, flush=True)
                    guest.task_states()
                if line is None or line is False:
                    break
                if line.startswith("@@ SCHEMES "):
                    self.schemes = int(line.split()[2]) + 1
                elif line.startswith("@@ KEYS "):
                    self.key_numbers = [int(k) for k in line.split()[2:]]
                elif line.startswith("@@ DUMP"):
                    dumps.append(read_dump(guest, deadline, line))
                elif line.startswith("@@ OFF"):
                    break
            guest.cut()
            if len(dumps) == 2 and None not in dumps and hasattr(self, "schemes") and hasattr(self, "key_numbers"):
                break
            print("\n".join(l for l in guest.log[-400:] if not l.startswith("@@ W")))
            if not stalled or attempt == 2:
                raise SystemExit("flash: the first start on empty flash did not finish")
            self.stalls += 1
        # The factory values in each layout a whole file has: a start's and a reset's.
        self.factory = {f: [d.files[f] for d in dumps] for f in self.scheme_files()}
        self.stamp = dumps[0].files[STAMP][0]
        self.acked = {f: "factory" for f in self.scheme_files()}
        self.acked[STAMP] = "new"
        self.pending = None
        self.upgrading = False

    def check_cut(self, found, guest):
        for f, what in found.items():
            if isinstance(what, str) and what.startswith("bad"):
                self.fail("%s: %s" % (f, what), guest)
            elif what not in self.allowed(f):
                self.fail("%s holds %s; acknowledged %s, in flight %s" %
                          (f, what, self.acked[f], self.pending and self.pending[0]), guest)
        if self.pending and self.pending[0] == "start" and self.upgrading and found[STAMP] == "new":
            for f in self.scheme_files():
                if found[f] != "factory":
                    self.fail("new stamp, but %s holds %s" % (f, found[f]), guest)

    def check_start(self, before, after, guest):
        upgrade = before[STAMP] != "new"
        if after[STAMP] != "new":
            self.fail("after a start the stamp is %s" % after[STAMP], guest)
        for f in self.scheme_files():
            want = "factory" if upgrade or before[f] == "absent" else before[f]
            if after[f] != want:
                self.fail("the start found %s in %s and left %s" % (before[f], f, after[f]), guest)

    def cycle(self):
        scenario = self.rng.choice(SCENARIOS)
        self.per_scenario[scenario] += 1
        delay = self.rng.uniform(0, self.args.span)
        start = time.monotonic()
        guest = Guest(self.args, "job=cycle scenario=%s gen=%d" % (scenario, self.gen))
        deadline = start + self.args.boot_timeout
        before = None
        cut_at = None
        while True:
            line = guest.next(cut_at if cut_at is not None else deadline)
            if line is False and cut_at is not None:
                break  # the moment of the cut
            if line is False:
                # The emulator's stall (docs/power-cuts.md): shown, counted, and cut like any moment.
                print("STALL cut %d: no progress in %d s; the kernel's task states:" %
                      (self.cuts, self.args.boot_timeout), flush=True)
                guest.task_states()
                print("\n".join(l for l in guest.log[-400:] if not l.startswith("@@ W")), flush=True)
                self.stalls += 1
                break
            if line is None:
                print("\n".join(guest.log[-80:]))
                self.fail("the guest ended before writing", None)
                guest.cut()
                return
            if line.startswith("@@ DUMP cut"):
                dump = read_dump(guest, deadline, line)
                if dump is None:
                    continue
                before = self.labels(dump)
                self.leftover_tmp += sum(1 for n in dump.files if n.endswith(".tmp"))
                self.check_cut(before, guest)
                # What the cut left is the truth now; the start that follows may write.
                self.acked = dict(before)
                self.begin("start", 0)
            elif line.startswith("@@ DUMP started"):
                dump = read_dump(guest, deadline, line)
                if dump is None or before is None:
                    continue
                after = self.labels(dump)
                self.check_start(before, after, guest)
                self.acked = after
                self.pending = None
            elif line == "@@ WRITING":
                cut_at = time.monotonic() + delay
            elif line.startswith("@@ BEGIN "):
                _, _, op, arg = line.split()
                self.gen = max(self.gen, int(arg) + 1)
                self.begin(op, int(arg))
            elif line.startswith("@@ ACK "):
                self.ack()
            elif line.startswith("@@ FAIL ") or line.startswith("@@ OFF"):
                print("\n".join(guest.log[-40:]))
                self.fail("guest: " + line[3:], None)
                guest.cut()
                return
        guest.cut()
        # Lines that left the guest before the cut count: their writes are in the image.
        while True:
            line = guest.next(time.monotonic() + 1)
            if line is None or line is False:
                break
            if line.startswith("@@ DUMP started") and before is not None:
                dump = read_dump(guest, time.monotonic() + 1, line)
                if dump is not None:
                    after = self.labels(dump)
                    self.check_start(before, after, guest)
                    self.acked = after
                    self.pending = None
            elif line.startswith("@@ BEGIN "):
                _, _, op, arg = line.split()
                self.begin(op, int(arg))
            elif line.startswith("@@ ACK "):
                self.ack()
        if self.pending:
            self.in_op += 1
        self.cuts += 1

    def run(self):
        t0 = time.monotonic()
        self.setup()
        t1 = time.monotonic()
        while self.cuts < self.args.cuts:
            self.cycle()
            if self.bad and self.args.until_bad:
                break
        elapsed = time.monotonic() - t1
        per = elapsed / max(1, self.cuts)
        print("%s: %d cuts (seed %d), %d during a write operation, %.2f s a cut, %d bad; setup %.1f s; "
              "temp files left by a cut %d; scenarios %s" %
              (self.args.fs, self.cuts, self.args.seed, self.in_op, per, len(self.bad), t1 - t0,
               self.leftover_tmp, " ".join("%s=%d" % kv for kv in self.per_scenario.items())), flush=True)
        if self.bad:
            print("%s: the first bad cut was cut %d (seed %d)" % (self.args.fs, self.first_bad, self.args.seed))
        if self.stalls:
            print("%s: %d boots stalled (task states above)" % (self.args.fs, self.stalls))
        # A stalled boot is cut like any other, but more than one in twenty is a failure.
        if self.stalls * 20 > max(self.cuts, 20):
            return self.bad + ["%d stalls" % self.stalls]
        return self.bad


def suite(args):
    """The armhf suite in the guest, its roots on the flash; a stall is a failure."""
    with open(args.image, "wb") as f:
        f.write(b"\xff" * FLASH_BYTES)
    start = time.monotonic()
    guest = Guest(args, "job=suite")
    result = None
    used = []
    while True:
        line = guest.next(time.monotonic() + args.stall)
        if line is False:
            print("%s: STALL, no output for %d s; the kernel's task states:" % (args.fs, args.stall), flush=True)
            guest.task_states()
            guest.cut()
            print("\n".join(guest.log[-400:]))
            break
        if line is None or line.startswith("@@ OFF"):
            guest.cut()
            break
        if line.startswith("@@ DF "):
            used.append(int(line.split()[2]))
        elif line.startswith("@@ SUITE "):
            result = line[9:]
        if time.monotonic() - start > args.suite_timeout:
            print("%s: the suite took more than %d s" % (args.fs, args.suite_timeout))
            guest.cut()
            break
    failures = [l for l in guest.log if l.startswith("[  FAILED  ]") or l.startswith("@@ PROCESS FAILED")]
    # Each test program ends with "[  PASSED  ] N tests."
    totals = [l.split()[3] for l in guest.log if l.startswith("[  PASSED  ] ")]
    passed = sum(int(n) for n in totals if n.isdigit())
    programs = len(totals)
    processes = sum(1 for l in guest.log if l.startswith("@@ PROCESS passed"))
    summary = failures + ["%d unit tests passed in %d programs, %d process tests passed" % (passed, programs, processes)]
    ok = result is not None and result.startswith("rc=0 ")
    print("%s: suite %s in %.0f s; %s; partition %d MiB, at most %d KiB used" %
          (args.fs, "passed" if ok else "FAILED", time.monotonic() - start, summary[-1],
           args.part_mib, max(used) if used else 0), flush=True)
    if not ok and result is not None:
        print("\n".join(summary))
    return [] if ok else ["suite"]


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--kernel", required=True)
    p.add_argument("--initrd", required=True)
    p.add_argument("--fs", choices=["jffs2", "ubifs"], required=True)
    p.add_argument("--cuts", type=int, default=100)
    p.add_argument("--seed", type=int, default=None)
    p.add_argument("--span", type=float, default=1.2, help="latest cut, seconds after writing starts")
    # Two CPUs on one host thread: qemu's round robin then wakes its main loop
    # every 100 ms, and that loop runs the guest's timers. With one CPU, or a
    # thread per CPU, a timer the loop missed stalls the guest until some other
    # event comes (docs/power-cuts.md, "The stall").
    p.add_argument("--smp", type=int, default=2)
    p.add_argument("--kernel-args", default="", help="more kernel command-line arguments")
    p.add_argument("--qemu-args", default="-accel tcg,thread=single", help="qemu arguments beside the machine's")
    p.add_argument("--boot-timeout", type=int, default=60)
    p.add_argument("--until-bad", action="store_true", help="stop at the first bad cut")
    p.add_argument("--verbose", action="store_true")
    p.add_argument("--workdir", default=None)
    p.add_argument("--part-mib", type=int, default=8, help="size of the settings partition")
    p.add_argument("--suite", action="store_true", help="run the test suite in the guest instead")
    p.add_argument("--stall", type=int, default=180, help="suite: seconds without output that make a stall")
    p.add_argument("--suite-timeout", type=int, default=900)
    args = p.parse_args()
    if args.seed is None:
        args.seed = random.SystemRandom().randrange(1 << 31)
    if not args.suite:
        print("%s: seed %d (replay with --seed %d)" % (args.fs, args.seed, args.seed), flush=True)
    signal.signal(signal.SIGTERM, kill_children)
    signal.signal(signal.SIGINT, kill_children)
    with tempfile.TemporaryDirectory(dir=args.workdir, prefix="flash-%s." % args.fs) as tmp:
        args.image = os.path.join(tmp, "flash.img")
        try:
            bad = suite(args) if args.suite else Campaign(args).run()
        finally:
            kill_children()
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
