#!/usr/bin/env python3
"""Drives sensorctl's prompt on a pseudo-terminal.

usage: prompt.py SENSORCTL [ARG...] < STEPS

Each line of STEPS is one step:
  > TEXT     type TEXT and Enter, then wait for the next prompt
  run TEXT   type TEXT and Enter, give it half a second (a command that runs on)
  tab TEXT   type TEXT and Tab, then wait for the screen to settle
  ^C         Ctrl-C, then wait for the next prompt
  ^D         Ctrl-D, then wait for the next prompt or the end
  sleep S    wait S seconds
Prints everything the terminal showed, then "exit status N".
"""
import os, pty, re, select, sys, termios, time

PROMPT = re.compile(rb"sensorctl(:\d+)?> $")


def main():
    steps = sys.stdin.read().splitlines()
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(sys.argv[1], sys.argv[1:])
    out = bytearray()

    def read_until(done, timeout=20.0):
        end = time.time() + timeout
        while time.time() < end:
            if done():
                return True
            r, _, _ = select.select([fd], [], [], 0.05)
            if r:
                try:
                    data = os.read(fd, 4096)
                except OSError:
                    return False
                if not data:
                    return False
                out.extend(data)
        return done()

    # Keys the line editor reads itself go once it has the terminal in raw
    # mode: typed earlier, a busy machine can let them be lost.
    def wait_raw(timeout=10.0):
        end = time.time() + timeout
        while time.time() < end:
            try:
                if not termios.tcgetattr(fd)[3] & termios.ICANON:
                    return
            except termios.error:
                return
            read_until(lambda: False, 0.02)

    def prompt_after(mark):
        return lambda: PROMPT.search(bytes(out[mark:])) is not None

    read_until(prompt_after(0))
    for step in steps:
        mark = len(out)
        if step.startswith("> "):
            wait_raw()
            os.write(fd, step[2:].encode() + b"\r")
            read_until(prompt_after(mark + len(step)))
        elif step.startswith("run "):
            os.write(fd, step[4:].encode() + b"\r")
            read_until(lambda: False, 0.5)
        elif step.startswith("tab "):
            wait_raw()
            os.write(fd, step[4:].encode() + b"\t")
            time.sleep(0.3)
            read_until(lambda: False, 0.3)
        elif step in ("^C", "^D"):
            if step == "^D":
                wait_raw()
            os.write(fd, b"\x03" if step == "^C" else b"\x04")
            read_until(prompt_after(mark))
        elif step.startswith("sleep "):
            time.sleep(float(step[6:]))
            read_until(lambda: False, 0.1)
    # Until the terminal closes (the process ended) or 30 s have passed.
    read_until(lambda: False, 30.0)
    status = "still running"
    for _ in range(50):
        done, st = os.waitpid(pid, os.WNOHANG)
        if done:
            status = os.waitstatus_to_exitcode(st)
            break
        time.sleep(0.1)
    if status == "still running":
        os.kill(pid, 9)
        os.waitpid(pid, 0)
    sys.stdout.write(out.decode("utf-8", "replace").replace("\r\n", "\n"))
    print(f"\nexit status {status}")


main()
