#!/usr/bin/env python3
"""Benchmark: the cost of a call of an external function.

Runs three programs through the build's quintrel, each a loop of N rounds
(a million by default): one calls the test library's xl_increment (one
counter argument, one counter result), one calls the same function written
in the language, and one does the loop's own work without a call. The cost
of a call is the time of its program less the time of the empty loop,
divided by N; each program runs several times and the fastest run counts.
The target is an external call costing at most three times an internal one.

    bench/extfun_call.py --bin BUILD/bin --lib BUILD/lib [--calls N] [--runs R]
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

HEAD = {
    "external": '''declare function-library "qtextlib"
define external counter function plus-one (value counter n) as "xl_increment"
''',
    "internal": '''define counter function plus-one (value counter n) as
   return n + 1
''',
    "empty": "",
}

BODY = {
    "external": "set c to plus-one (c)",
    "internal": "set c to plus-one (c)",
    "empty": "set c to c + 1",
}


def program(kind, calls):
    return HEAD[kind] + f'''
process
   local counter c
   local counter i
   repeat
      {BODY[kind]}
      increment i
      exit when i = {calls}
   again
   output "d" % c || "%n"
'''


def timed(binary, lib, directory, kind, calls, runs):
    source = os.path.join(directory, kind + ".qtl")
    with open(source, "w") as f:
        f.write(program(kind, calls))
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        result = subprocess.run([binary, "-brief", "-s", source, "-x", os.path.join(lib, "=L.so")],
                                capture_output=True, text=True, cwd=directory)
        elapsed = time.perf_counter() - start
        if result.returncode != 0 or result.stdout.strip() != str(calls):
            sys.exit(f"extfun_call: the {kind} run failed:\n{result.stdout}{result.stderr}")
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--lib", required=True)
    parser.add_argument("--calls", type=int, default=1000000)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    binary = os.path.join(os.path.abspath(args.bin), "quintrel")
    lib = os.path.abspath(args.lib)
    with tempfile.TemporaryDirectory() as directory:
        times = {k: timed(binary, lib, directory, k, args.calls, args.runs) for k in HEAD}
    per_call = {k: (times[k] - times["empty"]) / args.calls * 1e9 for k in ("external", "internal")}
    print(f"{args.calls} calls, fastest of {args.runs} runs")
    for k in HEAD:
        print(f"  {k:9} {times[k]:7.3f} s")
    for k in ("external", "internal"):
        print(f"  {k} call: {per_call[k]:7.1f} ns")
    if per_call["internal"] > 0:
        ratio = per_call["external"] / per_call["internal"]
        print(f"  external / internal: {ratio:.2f} (target at most 3)")


if __name__ == "__main__":
    main()
