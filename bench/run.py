#!/usr/bin/env python3
"""Measures the login run of quilmark against `cat quilmark.nte` in a pseudo-terminal.

Both read the same pending message. quilmark's prompt is answered with Enter (keep). Reported:
instructions counted by valgrind's callgrind (repeatable for the same binary, input and
environment) and peak resident memory (ru_maxrss, without valgrind, measured by bench/peak.c so
that the figure holds none of this script's own memory).

Usage: bench/run.py [path/to/quilmark]   (default: build/release/quilmark)
"""

import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

MESSAGE = b"Dentist at 4 on Thursday.\r\nBring the blue folder.\r\nCall Sam back.\r\n"
PROMPT = b"'D' to delete."


def run_in_pty(argv, cwd, answer):
    """Runs argv in a new pseudo-terminal; types Enter once the prompt shows when answer is set.
    Returns (exit status, rusage)."""
    pid, master = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        os.execvp(argv[0], argv)
    seen = b""
    answered = not answer
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                # The terminal closed: the program has ended.
                _, status, usage = os.wait4(pid, 0)
                os.close(master)
                return os.waitstatus_to_exitcode(status), usage
            seen += chunk
        if not answered and PROMPT in seen:
            os.write(master, b"\r")
            answered = True
        done, status, usage = os.wait4(pid, os.WNOHANG)
        if done:
            os.close(master)
            return os.waitstatus_to_exitcode(status), usage
    os.kill(pid, 9)
    _, status, usage = os.wait4(pid, 0)
    os.close(master)
    raise SystemExit(f"{argv[0]} did not finish; screen: {seen[-200:]!r}")


def instructions(argv, cwd, answer):
    out = os.path.join(cwd, "callgrind.out")
    run_in_pty(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + argv, cwd, answer)
    with open(out) as f:
        for line in f:
            m = re.match(r"(summary|totals):\s+(\d+)", line)
            if m:
                os.unlink(out)
                return int(m.group(2))
    raise SystemExit("no instruction count in callgrind's output")


def peak_kib(launcher, argv, cwd, answer):
    out = os.path.join(cwd, "peak.out")
    run_in_pty([launcher, out] + argv, cwd, answer)
    with open(out) as f:
        kib = int(f.read())
    os.unlink(out)
    return kib


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release/quilmark")
    if not os.access(binary, os.X_OK):
        raise SystemExit(f"{binary} is not built; build it first (see README)")
    if shutil.which("valgrind") is None:
        raise SystemExit("valgrind is needed: apt-get install valgrind")
    cat = shutil.which("cat")
    with tempfile.TemporaryDirectory() as cwd:
        launcher = os.path.join(cwd, "peak")
        here = os.path.dirname(os.path.abspath(__file__))
        subprocess.run(["cc", "-O2", "-o", launcher, os.path.join(here, "peak.c")], check=True)
        with open(os.path.join(cwd, "quilmark.nte"), "wb") as f:
            f.write(MESSAGE)
        rows = [
            ("quilmark (login run, kept)", [binary], True),
            ("cat quilmark.nte", [cat, "quilmark.nte"], False),
        ]
        results = []
        for name, argv, answer in rows:
            results.append(
                (name, instructions(argv, cwd, answer), peak_kib(launcher, argv, cwd, answer))
            )
    print(f"{'run':32} {'instructions':>14} {'peak KiB':>10}")
    for name, count, peak in results:
        print(f"{name:32} {count:>14,} {peak:>10,}")
    q, c = results[0], results[1]
    print(f"quilmark / cat: instructions {q[1] / c[1]:.2f}, peak memory {q[2] / c[2]:.2f}")


if __name__ == "__main__":
    main()
