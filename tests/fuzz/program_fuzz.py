#!/usr/bin/env python3
"""Fuzzes the compiler with mutated programs taken from the project's own
end-to-end cases, and runs what still compiles.

    program_fuzz.py --bin build/bin [--seconds N | --iterations N] [--seed S]
                    [--jobs J] [--out DIR]

Each attempt takes one case's program (with the case's files beside it),
applies a few mutations (a span deleted, doubled or spliced in from another
program, a word swapped for one seen elsewhere, a line moved, a stray
character), compiles it with vm_save_image and, when it compiles, runs the
program with the case's arguments. A finding is a compile that does not end
in time, a process killed by a signal, an internal error ("Identification
code") or a sanitizer report. A run that does not end in time is not a
finding: a mutated program may loop for ever.

Findings go to OUT (default fuzz-findings/program), one directory per kind of
finding, with the program and the log. The exit status is 1 when anything
was found.
"""

import argparse
import concurrent.futures
import glob
import os
import random
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import run_cases  # noqa: E402

SANITIZER_MARKS = (b"AddressSanitizer", b"LeakSanitizer", b"UndefinedBehaviorSanitizer",
                   b"runtime error:")
ALLOCATOR_FRAMES = ("__interceptor_", "__asan", "__lsan", "__sanitizer", "operator", "malloc",
                    "calloc", "realloc", "VHsys_PlainAllocate", "VHsys_PlainReallocate",
                    "slotAllocate", "slotReallocate", "VHmpa_")
IDENTIFICATION = re.compile(rb"Identification code: '(-?\d+)-(-?\d+)'")


def case_programs():
    """Every case with a program: (label, program bytes, {file: bytes}, args)."""
    root = os.path.dirname(HERE)
    found = []
    for path in sorted(glob.glob(os.path.join(root, "**", "*.cases"), recursive=True)):
        rel = os.path.relpath(path, root)
        for n, case in enumerate(run_cases.parse(path)):
            program = [b for b in case.blocks if b.kind == "program"]
            if not program or "run" in case.headers:
                continue
            files = {b.name: b.content() for b in case.blocks if b.kind == "file"}
            stdin = b"".join(b.content() for b in case.blocks if b.kind == "stdin")
            found.append((f"{rel}#{n}", program[0].content(), files,
                          case.headers.get("args", "-s prog.qtl"), stdin))
    return found


def run_arguments(args):
    """The case's quintrel arguments, without those that need the case's setting."""
    try:
        words = shlex.split(args)
    except ValueError:
        return ["-s", "prog.qtl"]
    return [w for w in words if "{" not in w] or ["-s", "prog.qtl"]


def classify(returncode, log, timed_out, hang_is_finding):
    """A short signature of what went wrong, or None."""
    if timed_out:
        return "hang" if hang_is_finding else None
    marks = [log.find(mark) for mark in SANITIZER_MARKS if mark in log]
    if marks:
        # The first report names the kind; the first frame of the program's
        # own code in it (not the allocator's) tells one finding from another.
        for m in re.finditer(rb"#\d+ 0x[0-9a-f]+ in (\S+)", log[min(marks):]):
            name = m.group(1).decode(errors="replace")
            if not name.startswith(ALLOCATOR_FRAMES):
                return "sanitizer-" + name[:60]
        # An undefined-behaviour report has no stack: its source place tells
        # one from another.
        m = re.search(rb"([A-Za-z0-9_.-]+:\d+):\d+: runtime error", log)
        if m:
            return "sanitizer-" + m.group(1).decode(errors="replace")
        return "sanitizer-report"
    m = IDENTIFICATION.search(log)
    if m:
        return f"internal-{m.group(1).decode()}-{m.group(2).decode()}"
    # A program may end with any status of its own (HALT WITH n): only a
    # signal is a crash.
    if returncode < 0:
        return f"signal-{-returncode}"
    return None


def run(command, cwd, timeout, stdin=b""):
    env = dict(os.environ)
    for k in list(env):
        if k.startswith("QUINTREL_"):
            del env[k]
    env.setdefault("ASAN_OPTIONS", "detect_leaks=1")
    try:
        p = subprocess.run(command, cwd=cwd, input=stdin, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=timeout, env=env)
        return p.returncode, p.stdout, False
    except subprocess.TimeoutExpired as e:
        return 0, e.stdout or b"", True


class Recorder:
    """Keeps the first example of each kind of finding."""

    def __init__(self, out):
        self.out = out
        self.lock = threading.Lock()
        self.seen = {}

    def record(self, signature, files, log, note):
        with self.lock:
            count = self.seen.get(signature, 0)
            self.seen[signature] = count + 1
            if count:
                return
        dest = os.path.join(self.out, re.sub(r"[^A-Za-z0-9_.-]", "_", signature))
        os.makedirs(dest, exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(dest, os.path.basename(name)), "wb") as f:
                f.write(data)
        with open(os.path.join(dest, "log"), "wb") as f:
            f.write(note.encode() + b"\n" + log)
        print(f"finding {signature}: {note}", flush=True)


def words_of(programs):
    words = set()
    for _, text, _, _, _ in programs:
        words.update(re.findall(rb"[#%A-Za-z][-A-Za-z0-9_]*|\d+|\"[^\"\n]*\"", text))
    return sorted(words)


STRAYS = [b"(", b")", b"{", b"}", b"\"", b"'", b"%", b"%n", b"#", b"|", b"=>", b"+", b"*",
          b"\n", b" ", b"\x00", b"\xff", b"999999999999", b"-2147483648", b"%d(", b"%g(",
          b"%@(", b"%v(", b"%x(", b"done", b"do", b"repeat", b"again", b"else"]


def mutate(rng, text, programs, words):
    data = bytearray(text)
    for _ in range(rng.randint(1, 4)):
        choice = rng.randrange(7)
        n = len(data)
        if n == 0:
            data += rng.choice(words)
            continue
        a = rng.randrange(n)
        b = min(n, a + rng.choice((1, 2, 4, 8, 16, 64)))
        if choice == 0:
            del data[a:b]
        elif choice == 1:
            data[a:a] = data[a:b]
        elif choice == 2:
            other = rng.choice(programs)[1]
            if other:
                c = rng.randrange(len(other))
                data[a:a] = other[c:c + rng.choice((8, 32, 128))]
        elif choice == 3:
            m = list(re.finditer(rb"[#%A-Za-z][-A-Za-z0-9_]*|\d+", bytes(data)))
            if m:
                w = rng.choice(m)
                data[w.start():w.end()] = rng.choice(words)
        elif choice == 4:
            lines = bytes(data).split(b"\n")
            i, j = rng.randrange(len(lines)), rng.randrange(len(lines))
            lines.insert(j, lines.pop(i))
            data = bytearray(b"\n".join(lines))
        elif choice == 5:
            data[a:a] = rng.choice(STRAYS)
        else:
            data[a] = rng.randrange(256)
    return bytes(data)


def attempt(bindir, rng, programs, words, recorder):
    label, text, files, args, stdin = rng.choice(programs)
    program = mutate(rng, text, programs, words)
    work = tempfile.mkdtemp(prefix="qtfuzz-")
    try:
        written = {"prog.qtl": program}
        for name, data in files.items():
            target = os.path.join(work, name)
            if os.path.dirname(name):
                os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(data)
            written[name] = data
        with open(os.path.join(work, "prog.qtl"), "wb") as f:
            f.write(program)
        rc, log, timed_out = run([os.path.join(bindir, "vm_save_image"), "prog.qtl", "image"],
                                 work, 30)
        sig = classify(rc, log, timed_out, True)
        if sig:
            recorder.record("compile-" + sig, written, log, f"compiling a mutation of {label}")
            return
        if rc != 0 or not os.path.exists(os.path.join(work, "image")):
            return
        # The run compiles again in memory: an internal error of a program
        # read with -load is reported as a damaged image instead.
        command = [os.path.join(bindir, "quintrel")] + run_arguments(args)
        rc, log, timed_out = run(command, work, 10, stdin)
        sig = classify(rc, log, timed_out, False)
        if sig:
            recorder.record("run-" + sig, written, log,
                            f"running a mutation of {label}: {shlex.join(command[1:])}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def fuzz(description, attempt_fn, default_out):
    ap = argparse.ArgumentParser(description=description)
    ap.add_argument("--bin", required=True)
    ap.add_argument("--seconds", type=float, default=0)
    ap.add_argument("--iterations", type=int, default=0)
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("--out", default=default_out)
    args = ap.parse_args()
    if not args.seconds and not args.iterations:
        args.iterations = 100
    seed = args.seed if args.seed is not None else int(time.time())
    bindir = os.path.abspath(args.bin)
    programs = case_programs()
    context = attempt_fn.prepare(bindir, programs) if hasattr(attempt_fn, "prepare") else None
    recorder = Recorder(os.path.abspath(args.out))
    deadline = time.time() + args.seconds if args.seconds else None
    counter = {"n": 0}
    lock = threading.Lock()

    def worker(k):
        rng = random.Random(seed * 1000 + k)
        while True:
            with lock:
                if args.iterations and counter["n"] >= args.iterations:
                    return
                if deadline and time.time() >= deadline:
                    return
                counter["n"] += 1
            attempt_fn(bindir, rng, programs, context, recorder)

    started = time.time()
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for f in [pool.submit(worker, k) for k in range(args.jobs)]:
            f.result()
    total = sum(recorder.seen.values())
    print(f"{counter['n']} attempts in {time.time() - started:.0f} s (seed {seed}); "
          f"{total} findings of {len(recorder.seen)} kinds", flush=True)
    for signature, count in sorted(recorder.seen.items()):
        print(f"  {signature}: {count}")
    return 1 if recorder.seen else 0


def program_attempt(bindir, rng, programs, words, recorder):
    attempt(bindir, rng, programs, words, recorder)


program_attempt.prepare = lambda bindir, programs: words_of(programs)

if __name__ == "__main__":
    sys.exit(fuzz(__doc__, program_attempt, "fuzz-findings/program"))
