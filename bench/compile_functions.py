#!/usr/bin/env python3
"""Benchmark: compiling a program of many functions, in lines a second.

A program of N functions (50,000 by default) is written the ways a user
writes one:
  chain     each function calls the one defined before it
  calls     independent functions, all called from one process rule
  external  external-function definitions of one function library, each
            called from the process rule
The program runs with quintrel (compiled and run at once; what the process
rule does is small beside the compile), and its output is checked. Each
shape runs --runs times in turns; the figure is the program's lines divided
by the CPU time (user + system) of the run. Prints min/median/max of every
shape and the load. There is no peer: the target is at least 250,000
lines a second for every shape.

    bench/compile_functions.py --bin BUILD/bin [--functions N] [--runs R] [--pin CORE]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile

SHAPES = ("chain", "calls", "external")


def program(shape, n):
    lines = []
    if shape == "chain":
        for i in range(n):
            lines.append("define counter function f%d (value counter n) as" % i)
            lines.append("   return n + 1" if i == 0 else "   return f%d (n) + 1" % (i - 1))
            lines.append("")
        lines += ["process", '   output "d" % f{} (0) || "%n"'.format(min(n - 1, 1000))]
        expected = "%d\n" % (min(n - 1, 1000) + 1)
    elif shape == "calls":
        for i in range(n):
            lines.append("define stream function f%d (value counter n) as" % i)
            lines.append('   return "d" %% (n + %d)' % i)
            lines.append("")
        lines.append("process")
        lines.append("   local counter total")
        for i in range(n):
            lines.append("   increment total by length of f%d (0)" % i)
        lines.append('   output "d" % total || "%n"')
        expected = "%d\n" % sum(len(str(i)) for i in range(n))
    else:
        for i in range(n):
            lines.append('define external counter function x%d (value counter n) as "xl_increment"'
                         % i)
            lines.append('   in function-library "qtextlib"')
            lines.append("")
        lines.append("process")
        lines.append("   local counter total")
        for i in range(0, n, max(1, n // 100)):
            lines.append("   increment total by x%d (0)" % i)
        lines.append('   output "d" % total || "%n"')
        expected = "%d\n" % len(range(0, n, max(1, n // 100)))
    return "\n".join(lines) + "\n", expected


def timed(binary, lib, source, expected, pin):
    argv = [binary, "-brief", "-s", source, "-x", os.path.join(lib, "=L.so")]
    if pin is not None:
        argv = ["taskset", "-c", str(pin)] + argv
    before = os.times()
    r = subprocess.run(argv, capture_output=True, text=True)
    after = os.times()
    if r.returncode != 0 or r.stdout != expected:
        sys.exit("compile_functions: %s failed (exit %d):\n%s%s"
                 % (source, r.returncode, r.stdout, r.stderr[-2000:]))
    return (after.children_user - before.children_user) + (after.children_system - before.children_system)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.path.join(os.path.dirname(__file__), "..", "build", "bin"))
    ap.add_argument("--lib", help="default: the lib directory beside --bin")
    ap.add_argument("--functions", type=int, default=50000)
    ap.add_argument("--runs", "--pairs", type=int, default=7, dest="runs")
    ap.add_argument("--pin", type=int)
    args = ap.parse_args()
    binary = os.path.join(os.path.abspath(args.bin), "quintrel")
    lib = os.path.abspath(args.lib or os.path.join(os.path.dirname(os.path.abspath(args.bin)), "lib"))
    print("compile_functions: %d functions, %d runs, load %.1f %.1f %.1f"
          % (args.functions, args.runs, *os.getloadavg()))
    with tempfile.TemporaryDirectory() as d:
        sources = {}
        for shape in SHAPES:
            text, expected = program(shape, args.functions)
            path = os.path.join(d, shape + ".qtl")
            with open(path, "w") as f:
                f.write(text)
            sources[shape] = (path, expected, text.count("\n"))
        rates = {s: [] for s in SHAPES}
        for i in range(args.runs):
            order = SHAPES[i % len(SHAPES):] + SHAPES[:i % len(SHAPES)]
            for shape in order:
                path, expected, lines = sources[shape]
                seconds = timed(binary, lib, path, expected, args.pin)
                rates[shape].append(lines / max(seconds, 1e-6))
        for shape in SHAPES:
            r = sorted(rates[shape])
            print("ratio compile %s, lines/s (target >= 250000): min %.0f median %.0f max %.0f"
                  % (shape, r[0], statistics.median(r), r[-1]))
    print("load at end %.1f %.1f %.1f" % os.getloadavg())


if __name__ == "__main__":
    main()
