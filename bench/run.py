#!/usr/bin/env python3
"""Measures the login run of quilmark against `cat quilmark.nte`, in pseudo-terminals.

Both read the same pending message of three lines; quilmark's prompt is answered with Enter (keep).
Both start in the same fixed login environment (env -i and the variables of a typical ssh login),
so that the figures are the same on every machine. Reported, each against its goal:

  instructions   valgrind's callgrind, repeatable for the same binary, input and environment; for
                 the bench's message in English and for the same message in Russian (Cyrillic
                 UTF-8), each against cat on the same file
  peak memory    ru_maxrss (bench/peak.c), the median of many runs without valgrind
  wall time      the median of the ratios of interleaved pairs of runs (bench/walltime.c): quilmark
                 against cat, bench/floor.c (the least that any program waiting for the key does)
                 against cat, and quilmark against the floor in pairs of their own
  long line      instructions per byte of a 100 MB first line, beyond the short run's count
  typed form     system calls per typed key while the entry form takes a line in English, in
                 Russian and in Japanese (strace): one read a byte, one write a character
  --count        instructions of quilmark --count against cat on the same message, and per byte
                 of a 100 MB file of messages, beyond the short count's
  --list         on the same 100 MB file, its standard output on /dev/null: instructions per byte
                 beyond the short list's, the readings of the file (bytes read over its size), the
                 writes per MB written and the smallest but the last, and the wall time against
                 cat FILE >/dev/null (the median of the ratios of interleaved pairs)

Usage: bench/run.py [path/to/quilmark] [--pairs N]   (default: build/release/quilmark, 3000)
"""

import argparse
import os
import pty
import re
import select
import shutil
import statistics
import subprocess
import tempfile
import time

MESSAGE = b"Dentist at 4 on Thursday.\r\nBring the blue folder.\r\nCall Sam back.\r\n"
CYRILLIC_MESSAGE = "Зубной врач в 4 в четверг.\r\nВозьми синюю папку.\r\nПерезвони Саше.\r\n".encode()
TYPED_LINES = ["Dentist at 4 on Thursday.", "Зубной врач в 4 в четверг.", "歯医者は木曜日の4時です。"]
PROMPT = b"'D' to delete."
FORM_READY = "\u2593".encode() * 80
QUESTION = b"(Y,N): "
LONG_LINE_BYTES = 100 * 1000 * 1000

GOAL_INSTRUCTIONS = 0.45
GOAL_CYRILLIC_INSTRUCTIONS = 0.47
GOAL_WALL_TIME = 0.80
GOAL_FLOOR_WALL_TIME = 1.05
GOAL_PEAK = 0.70
GOAL_BYTE = 2.0
GOAL_COUNT_INSTRUCTIONS = 0.45
GOAL_COUNT_BYTE = 1.0
COUNT_FILE_BYTES = 100 * 1000 * 1000
GOAL_LIST_BYTE = 6.0
# The check before writing and the reading it writes from; a line that crosses a block's end is
# read again from its start, and the file's last bytes once more at the open.
GOAL_LIST_READINGS = 2.01
GOAL_LIST_WRITE = 64 * 1024
LIST_PAIRS = 21


def login_environment(cwd):
    """The variables of a typical ssh login, and nothing else."""
    return {
        "HOME": cwd,
        "USER": "user",
        "LOGNAME": "user",
        "SHELL": "/bin/bash",
        "PATH": "/usr/local/bin:/usr/bin:/bin",
        "TERM": "xterm-256color",
        "LANG": "C.UTF-8",
        "MAIL": "/var/mail/user",
        "PWD": cwd,
        "SHLVL": "1",
    }


def run_in_pty(argv, cwd, env, answers=()):
    """Runs argv in a new pseudo-terminal. answers: (what to wait for, bytes to type) in order,
    each typed once its text has shown. Returns the exit status."""
    pid, master = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        os.execve(argv[0], argv, env)
    seen = b""
    pending = list(answers)
    deadline = time.monotonic() + 600
    status = None
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                break
            seen += chunk
        # An answer waits for its text, as often as it says (a text, or (text, times)).
        while pending:
            text, times = pending[0][0] if isinstance(pending[0][0], tuple) else (pending[0][0], 1)
            if seen.count(text) < times:
                break
            at = -1
            for _ in range(times):
                at = seen.index(text, at + 1)
            seen = seen[at + len(text) :]
            for key in pending[0][1]:
                os.write(master, bytes([key]))
                time.sleep(0.002)
            pending.pop(0)
        done, wstatus = os.waitpid(pid, os.WNOHANG)
        if done:
            status = wstatus
            break
    else:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        raise SystemExit(f"{argv[0]} did not finish; screen: {seen[-200:]!r}")
    if status is None:
        _, status = os.waitpid(pid, 0)
    os.close(master)
    return os.waitstatus_to_exitcode(status)


def instructions(argv, cwd, env, answers=()):
    out = os.path.join(cwd, "callgrind.out")
    valgrind = shutil.which("valgrind")
    run_in_pty([valgrind, "--tool=callgrind", "--callgrind-out-file=" + out] + argv, cwd, env,
               answers)
    return callgrind_total(out)


def callgrind_total(out):
    """The instructions that callgrind counted in its output file out, which is then removed."""
    with open(out) as f:
        for line in f:
            m = re.match(r"(summary|totals):\s+(\d+)", line)
            if m:
                os.unlink(out)
                return int(m.group(2))
    raise SystemExit("no instruction count in callgrind's output")


def instructions_to_null(argv, cwd, env):
    """The instructions of argv with standard output on /dev/null, as callgrind counts them."""
    out = os.path.join(cwd, "callgrind.out")
    subprocess.run([shutil.which("valgrind"), "--tool=callgrind", "--callgrind-out-file=" + out]
                   + argv, cwd=cwd, env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return callgrind_total(out)


def list_calls(binary, cwd, env, name):
    """The reads and writes of quilmark --list, standard output on /dev/null: returns (bytes read
    from the message file, the sizes of the writes to standard output, in order)."""
    trace = os.path.join(cwd, "list.trace")
    subprocess.run([shutil.which("strace"), "-qq", "-s", "0", "-o", trace, "-e",
                    "trace=openat,read,pread64,write", binary, "--list"], cwd=cwd, env=env,
                   check=True, stdout=subprocess.DEVNULL)
    fd = None
    read = 0
    writes = []
    with open(trace) as f:
        for entry in f:
            m = re.match(r"(\w+)\((\S+?),.*= (-?\d+)", entry)
            if not m:
                continue
            call, first, result = m.group(1), m.group(2), int(m.group(3))
            if call == "openat" and f'"{name}"' in entry:
                fd = str(result)
            elif call in ("read", "pread64") and first == fd and result > 0:
                read += result
            elif call == "write" and first == "1":
                writes.append(result)
    os.unlink(trace)
    return read, writes


def wall_time_ratio(argv, baseline, cwd, env, pairs):
    """The median wall times of argv and baseline, standard output on /dev/null, and the median of
    the ratios of interleaved pairs."""
    def timed(command):
        start = time.perf_counter()
        subprocess.run(command, cwd=cwd, env=env, check=True, stdout=subprocess.DEVNULL)
        return time.perf_counter() - start
    a, b, ratios = [], [], []
    for i in range(pairs):
        if i % 2 == 0:
            x, y = timed(argv), timed(baseline)
        else:
            y, x = timed(baseline), timed(argv)
        a.append(x)
        b.append(y)
        ratios.append(x / y)
    return statistics.median(a), statistics.median(b), statistics.median(ratios)


def peak_kib(launcher, argv, cwd, env, answers, runs=31):
    out = os.path.join(cwd, "peak.out")
    figures = []
    for _ in range(runs):
        run_in_pty([launcher, out] + argv, cwd, env, answers)
        with open(out) as f:
            figures.append(int(f.read()))
        os.unlink(out)
    return statistics.median(figures)


def typed_form_calls(binary, cwd, env, text):
    """System calls of the entry form while text is typed as its first line, a byte at a time, as
    the terminal sends it: returns (bytes typed, reads, writes, polls) from the first read to the
    line's Enter."""
    trace = os.path.join(cwd, "form.trace")
    line = text.encode()
    keys = line + b"\r\r\rn\r"
    strace = shutil.which("strace")
    argv = [strace, "-qq", "-s", "0", "-o", trace, "-e",
            "trace=read,write,poll,ppoll,pselect6,select", binary, "N"]
    run_in_pty(argv, cwd, env, [((FORM_READY, 3), keys)])
    # The form is complete before the first read; each typed character is one read and what the
    # program does before the next read.
    groups = []
    drawing = False
    with open(trace) as f:
        for entry in f:
            call = entry.split("(")[0]
            # Start-up (the loader's reads, the program's first look at its descriptors) ends
            # with the first write to the terminal.
            drawing = drawing or call == "write"
            if not drawing:
                continue
            if call == "read":
                groups.append({"read": 1, "write": 0, "poll": 0})
            elif groups and call == "write":
                groups[-1]["write"] += 1
            elif groups:
                groups[-1]["poll"] += 1
    os.unlink(trace)
    typed = groups[: len(line)]
    return (len(line), sum(g["read"] for g in typed), sum(g["write"] for g in typed),
            sum(g["poll"] for g in typed))


def verdict(ok):
    return "meets the goal" if ok else "MISSES the goal"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?", default="build/release/quilmark")
    parser.add_argument("--pairs", type=int, default=3000)
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    if not os.access(binary, os.X_OK):
        raise SystemExit(f"{binary} is not built; build it first (see README)")
    for tool in ("valgrind", "strace", "cc"):
        if shutil.which(tool) is None:
            raise SystemExit(f"{tool} is needed")
    cat = shutil.which("cat")
    here = os.path.dirname(os.path.abspath(__file__))
    with tempfile.TemporaryDirectory() as cwd:
        env = login_environment(cwd)
        launcher = os.path.join(cwd, "peak")
        timer = os.path.join(cwd, "walltime")
        floor = os.path.join(cwd, "floor")
        subprocess.run(["cc", "-O2", "-o", launcher, os.path.join(here, "peak.c")], check=True)
        subprocess.run(["cc", "-O2", "-o", timer, os.path.join(here, "walltime.c"), "-lutil"],
                       check=True)
        # Built as the program is: position-independent, bound in full at start.
        subprocess.run(["cc", "-O2", "-fPIE", "-pie", "-Wl,-z,relro,-z,now", "-o", floor,
                        os.path.join(here, "floor.c")], check=True)
        message_file = os.path.join(cwd, "quilmark.nte")
        with open(message_file, "wb") as f:
            f.write(MESSAGE)
        kept = [(PROMPT, b"\r")]

        q_ins = instructions([binary], cwd, env, kept)
        c_ins = instructions([cat, "quilmark.nte"], cwd, env)
        q_peak = peak_kib(launcher, [binary], cwd, env, kept)
        c_peak = peak_kib(launcher, [cat, "quilmark.nte"], cwd, env, ())
        timed = subprocess.run(
            [timer, str(args.pairs), PROMPT.decode(), "--", binary, "--", cat, "quilmark.nte"],
            cwd=cwd, env=env, check=True, capture_output=True, text=True)
        q_ns, c_ns, wall_ratio = timed.stdout.split()
        timed = subprocess.run(
            [timer, str(args.pairs), PROMPT.decode(), "--", floor, "--", cat, "quilmark.nte"],
            cwd=cwd, env=env, check=True, capture_output=True, text=True)
        f_ns, fc_ns, floor_ratio = timed.stdout.split()
        # Both wait for the key, which is typed when the prompt shows.
        timed = subprocess.run(
            [timer, str(args.pairs), PROMPT.decode(), "--", binary, "--", floor],
            cwd=cwd, env=env, check=True, capture_output=True, text=True)
        qf_ns, fq_ns, over_floor = timed.stdout.split()
        typed = [(text, typed_form_calls(binary, cwd, env, text)) for text in TYPED_LINES]
        count_ins = instructions([binary, "--count"], cwd, env)
        list_ins = instructions_to_null([binary, "--list"], cwd, env)

        with open(message_file, "wb") as f:
            f.write(CYRILLIC_MESSAGE)
        q_cyr = instructions([binary], cwd, env, kept)
        c_cyr = instructions([cat, "quilmark.nte"], cwd, env)

        with open(message_file, "wb") as f:
            block = bytes(ord("a") + i % 26 for i in range(1 << 20))
            left = LONG_LINE_BYTES
            while left > 0:
                f.write(block[:left])
                left -= len(block)
            f.write(b"\r\n\r\n\r\n")
        long_ins = instructions([binary], cwd, env, kept)

        with open(message_file, "wb") as f:
            messages = COUNT_FILE_BYTES // len(MESSAGE)
            block = MESSAGE * 10000
            while messages > 0:
                f.write(block[: min(messages, 10000) * len(MESSAGE)])
                messages -= 10000
            count_bytes = f.tell()
        count_large_ins = instructions([binary, "--count"], cwd, env)
        list_large_ins = instructions_to_null([binary, "--list"], cwd, env)
        list_read, list_writes = list_calls(binary, cwd, env, "quilmark.nte")
        list_ms, list_cat_ms, list_ratio = wall_time_ratio([binary, "--list"],
                                                           [cat, "quilmark.nte"], cwd, env,
                                                           LIST_PAIRS)

    ins_ratio = q_ins / c_ins
    cyr_ratio = q_cyr / c_cyr
    peak_ratio = q_peak / c_peak
    per_byte = (long_ins - q_ins) / LONG_LINE_BYTES
    count_ratio = count_ins / c_ins
    count_per_byte = (count_large_ins - count_ins) / count_bytes
    list_per_byte = (list_large_ins - list_ins) / count_bytes
    list_readings = list_read / count_bytes
    list_written = sum(list_writes)
    smallest_write = min(list_writes[:-1]) if len(list_writes) > 1 else list_written
    print("The login run (a pending message, kept with Enter) against cat quilmark.nte, in a")
    print("pseudo-terminal, both started with only the variables of a typical ssh login:")
    print(f"{'':28} {'quilmark':>14} {'cat':>14} {'ratio':>7}")
    print(f"{'instructions':28} {q_ins:>14,} {c_ins:>14,} {ins_ratio:>7.3f}  "
          f"{verdict(ins_ratio <= GOAL_INSTRUCTIONS)} (<= {GOAL_INSTRUCTIONS})")
    print(f"{'  the message in Russian':28} {q_cyr:>14,} {c_cyr:>14,} {cyr_ratio:>7.3f}  "
          f"{verdict(cyr_ratio <= GOAL_CYRILLIC_INSTRUCTIONS)} (<= {GOAL_CYRILLIC_INSTRUCTIONS})")
    print(f"{'peak memory, KiB (median)':28} {q_peak:>14,.0f} {c_peak:>14,.0f} {peak_ratio:>7.3f}  "
          f"{verdict(peak_ratio <= GOAL_PEAK)} (<= {GOAL_PEAK})")
    print(f"{'wall time, us (median)':28} {float(q_ns) / 1000:>14,.0f} "
          f"{float(c_ns) / 1000:>14,.0f} {float(wall_ratio):>7.3f}  "
          f"{verdict(float(wall_ratio) <= GOAL_WALL_TIME)} (<= {GOAL_WALL_TIME}, median of "
          f"{args.pairs} interleaved pairs)")
    print(f"{'  the floor (bench/floor.c)':28} {float(f_ns) / 1000:>14,.0f} "
          f"{float(fc_ns) / 1000:>14,.0f} {float(floor_ratio):>7.3f}  "
          f"what any program that waits for the key costs here")
    print(f"{'  quilmark against the floor':28} {float(qf_ns) / 1000:>14,.0f} "
          f"{float(fq_ns) / 1000:>14,.0f} {float(over_floor):>7.3f}  "
          f"{verdict(float(over_floor) <= GOAL_FLOOR_WALL_TIME)} (<= {GOAL_FLOOR_WALL_TIME}, the "
          f"floor in the second column, median of {args.pairs} interleaved pairs)")
    print(f"A 100 MB first line: {long_ins:,} instructions, {per_byte:.3f} per byte  "
          f"{verdict(per_byte <= GOAL_BYTE)} (<= {GOAL_BYTE})")
    for text, (count, reads, writes, polls) in typed:
        characters = len(text)
        ok = reads == count and writes == characters and polls == 0
        print(f"The entry form, {characters} characters ({count} bytes) typed one at a time: "
              f"{reads} reads, {writes} writes, {polls} polls  {verdict(ok)} "
              f"(one read a byte, one write a key, no poll)")
    print(f"quilmark --count against cat on the same message: {count_ins:,} instructions, ratio "
          f"{count_ratio:.3f}  {verdict(count_ratio <= GOAL_COUNT_INSTRUCTIONS)} "
          f"(<= {GOAL_COUNT_INSTRUCTIONS})")
    print(f"quilmark --count on {count_bytes / 1e6:.0f} MB of messages: {count_large_ins:,} "
          f"instructions, {count_per_byte:.3f} per byte  "
          f"{verdict(count_per_byte <= GOAL_COUNT_BYTE)} (<= {GOAL_COUNT_BYTE})")
    print(f"quilmark --list on the same {count_bytes / 1e6:.0f} MB: {list_large_ins:,} "
          f"instructions, {list_per_byte:.3f} per byte  "
          f"{verdict(list_per_byte <= GOAL_LIST_BYTE)} (<= {GOAL_LIST_BYTE})")
    print(f"  the file read {list_readings:.4f} times ({list_read:,} bytes)  "
          f"{verdict(list_readings <= GOAL_LIST_READINGS)} (the check and the list: "
          f"<= {GOAL_LIST_READINGS})")
    print(f"  {len(list_writes):,} writes of {list_written:,} bytes, "
          f"{len(list_writes) / (list_written / 1e6):.1f} per MB, the smallest but the last "
          f"{smallest_write:,} bytes  {verdict(smallest_write >= GOAL_LIST_WRITE)} "
          f"(>= {GOAL_LIST_WRITE:,})")
    print(f"  wall time against cat quilmark.nte, both to /dev/null: {list_ms * 1000:.1f} ms, "
          f"cat {list_cat_ms * 1000:.1f} ms, ratio {list_ratio:.2f} (median of {LIST_PAIRS} "
          f"interleaved pairs)")


if __name__ == "__main__":
    main()
