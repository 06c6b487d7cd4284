#!/usr/bin/env python3
"""Benchmark: the cost of a call of a program's own function, and of an
empty loop turn, beside the call of an external function (the peer).

Three programs of extfun_call.py, each a loop of N rounds (ten million by
default): "internal" calls a function written in the language, "external"
calls the test library's xl_increment, "empty" does the loop's own work
without a call. They run as pairs in turns (the order rotates), so a change
in the machine's load falls on all alike. For each pair a call costs its
program's time less the empty loop's, divided by N; the empty loop turn is
the empty program's time divided by N (its start-up included). Prints every
pair's figures and their minimum, median and maximum, and the load, and
the ratio of an internal call to an external one. Every run's output is
checked to be the count of rounds.
Targets: an internal call at most 60 ns. With --callgrind the instructions
of a call and of a loop turn are counted as well (two sizes of each
program under valgrind, so that start-up cancels out).

Pinned, every run on one core:

    bench/function_call.py --bin BUILD/bin --lib BUILD/lib --pin 3

    bench/function_call.py --bin BUILD/bin --lib BUILD/lib [--calls N] [--pairs P]
                           [--pin CORE] [--callgrind]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from extfun_call import HEAD, program  # noqa: E402

KINDS = ("internal", "external", "empty")


def run(binary, lib, directory, source, expected, pin, prefix=()):
    argv = list(prefix) + [binary, "-brief", "-s", source, "-x", os.path.join(lib, "=L.so")]
    if pin is not None:
        argv = ["taskset", "-c", str(pin)] + argv
    start = time.perf_counter()
    result = subprocess.run(argv, capture_output=True, text=True, cwd=directory)
    elapsed = time.perf_counter() - start
    if result.returncode != 0 or result.stdout.strip() != str(expected):
        sys.exit(f"function_call: {source} failed:\n{result.stdout}{result.stderr}")
    return elapsed, result.stderr


def write_program(directory, kind, calls):
    source = os.path.join(directory, f"{kind}-{calls}.qtl")
    with open(source, "w") as f:
        f.write(program(kind, calls))
    return source


def instructions(binary, lib, directory, kind, small, large):
    counts = []
    for n in (small, large):
        source = write_program(directory, kind, n)
        _, err = run(binary, lib, directory, source, n, None,
                     ("valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"))
        m = re.search(r"Collected : (\d+)", err)
        if m is None:
            sys.exit("function_call: no instruction count from valgrind")
        counts.append(int(m.group(1)))
    return (counts[1] - counts[0]) / (large - small)


def median(values):
    ordered = sorted(values)
    n = len(ordered)
    return ordered[n // 2] if n % 2 else (ordered[n // 2 - 1] + ordered[n // 2]) / 2


def spread(values):
    return f"min {min(values):6.1f}  median {median(values):6.1f}  max {max(values):6.1f}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--lib", required=True)
    parser.add_argument("--calls", type=int, default=10000000)
    parser.add_argument("--pairs", type=int, default=7)
    parser.add_argument("--pin", type=int)
    parser.add_argument("--callgrind", action="store_true")
    args = parser.parse_args()
    binary = os.path.join(os.path.abspath(args.bin), "quintrel")
    lib = os.path.abspath(args.lib)
    assert set(HEAD) == set(KINDS)
    figures = {"internal": [], "external": [], "empty": []}
    with tempfile.TemporaryDirectory() as directory:
        sources = {k: write_program(directory, k, args.calls) for k in KINDS}
        for p in range(args.pairs):
            order = KINDS[p % 3:] + KINDS[:p % 3]
            times = {k: run(binary, lib, directory, sources[k], args.calls, args.pin)[0]
                     for k in order}
            for k in ("internal", "external"):
                figures[k].append((times[k] - times["empty"]) / args.calls * 1e9)
            figures["empty"].append(times["empty"] / args.calls * 1e9)
            print(f"  pair {p + 1}: internal call {figures['internal'][-1]:6.1f} ns, "
                  f"external call {figures['external'][-1]:6.1f} ns, "
                  f"empty loop turn {figures['empty'][-1]:6.1f} ns")
        print(f"{args.calls} rounds, {args.pairs} pairs in turns"
              + ("" if args.pin is None else f", on core {args.pin}")
              + f", load {os.getloadavg()[0]:.1f}")
        print(f"  internal call    ns: {spread(figures['internal'])}")
        print(f"  external call    ns: {spread(figures['external'])}")
        print(f"  empty loop turn  ns: {spread(figures['empty'])}")
        ratios = [i / e if e > 0 else float("inf")
                  for i, e in zip(figures["internal"], figures["external"])]
        print(f"ratio call internal/external: min {min(ratios):.3f} median {median(ratios):.3f} "
              f"max {max(ratios):.3f}")
        ok = median(figures["internal"]) <= 60
        print(f"  target: an internal call at most 60 ns: {'met' if ok else 'NOT met'}")
        if args.callgrind:
            if shutil.which("valgrind") is None:
                sys.exit("function_call: valgrind is not installed")
            for k in KINDS:
                per = instructions(binary, lib, directory, k, 10000, 110000)
                what = "loop turn" if k == "empty" else "call and loop turn"
                print(f"  {k:9} instructions a {what}: {per:7.0f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
