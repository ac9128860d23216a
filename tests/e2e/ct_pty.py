#!/usr/bin/env python3
"""Runs a program with its standard input and output on a pseudo-terminal,
as a person at a terminal would: types one line, waits for the program to
write a line, types the end-of-file character, then a second line, waits
again, and types a second end of file.

Usage: ct_pty.py OUT_DIR FIRST_LINE SECOND_LINE PROGRAM [ARG...]

Writes what it saw to OUT_DIR: "first" and "second" (the output up to and
including the first line end after each typed line, empty when none came
within the time allowed), "rest" (all output after that, until the program
ended) and "status" (its exit status, or "timeout").
"""

import os
import select
import subprocess
import sys
import termios
import time

WAIT_SECONDS = 20
EOF_CHAR = b"\x04"


def read_line(master, deadline):
    got = b""
    while b"\n" not in got:
        left = deadline - time.monotonic()
        if left <= 0:
            break
        ready, _, _ = select.select([master], [], [], left)
        if not ready:
            break
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the program has ended and closed the terminal
            break
        if not chunk:
            break
        got += chunk
    return got


def main(argv):
    if len(argv) < 5:
        raise SystemExit(__doc__)
    out_dir = argv[1]
    first, second = os.fsencode(argv[2]), os.fsencode(argv[3])
    master, slave = os.openpty()
    attrs = termios.tcgetattr(slave)
    # No echo of the typed lines and no translation of the line ends
    # written, so that only the program's own bytes come back.
    attrs[3] &= ~termios.ECHO
    attrs[1] &= ~termios.OPOST
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    proc = subprocess.Popen(argv[4:], stdin=slave, stdout=slave, close_fds=True)
    os.close(slave)

    results = {}
    os.write(master, first)
    results["first"] = read_line(master, time.monotonic() + WAIT_SECONDS)
    os.write(master, EOF_CHAR)
    os.write(master, second)
    results["second"] = read_line(master, time.monotonic() + WAIT_SECONDS)
    os.write(master, EOF_CHAR)

    rest = b""
    deadline = time.monotonic() + WAIT_SECONDS
    status = None
    closed = False
    while time.monotonic() < deadline:
        if not closed and select.select([master], [], [], 0.05)[0]:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # no program has the terminal open any more
                chunk = b""
            rest += chunk
            closed = not chunk
            continue
        status = proc.poll()
        if status is not None:
            break
        if closed:
            time.sleep(0.05)
    if status is None:
        proc.kill()
        proc.wait()
    results["rest"] = rest
    results["status"] = b"timeout" if status is None else str(status).encode()
    for name, data in results.items():
        with open(os.path.join(out_dir, name), "wb") as fh:
            fh.write(data)


if __name__ == "__main__":
    main(sys.argv)
