#!/usr/bin/env python3
"""velm convert's progress line on terminals of several widths: every
redraw fits one column short of the width (a full line would wrap, and each
redraw would start a line of its own), and the line is there to see.

Usage: progress_width.py VELM"""
import os
import pty
import re
import struct
import subprocess
import sys
import tempfile
import fcntl
import termios


def run_on_terminal(argv, columns, cwd):
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    out = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the terminal's other end closed
            break
        if not chunk:
            break
        out += chunk
    os.close(master)
    return proc.wait(), out.decode()


def main():
    velm = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        names = [f"p{i}.pbm" for i in range(6)]
        for name in names:
            subprocess.run([velm, "sample", "--width", "600", "--height", "400", name], cwd=work, check=True)
        for columns in (40, 64, 132):
            status, text = run_on_terminal([velm, "convert", "--to", "velm", "-j", "1", "--force", *names],
                                           columns, work)
            if status != 0:
                failures.append(f"{columns} columns: velm convert exited {status}: {text!r}")
                continue
            segments = [s for s in re.split(r"[\r\n]", text) if s.strip()]
            drawn = [s for s in segments if "files" in s]
            if not drawn:
                failures.append(f"{columns} columns: no progress line in {text!r}")
            for s in segments:
                if len(s) > columns - 1:
                    failures.append(f"{columns} columns: a line of {len(s)}: {s!r}")
            if columns >= 64 and not any(s.startswith("[") for s in drawn):
                failures.append(f"{columns} columns: no bar: {drawn!r}")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
