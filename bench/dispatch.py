#!/usr/bin/env python3
"""Benchmark: the virtual machine's dispatch loop.

Runs the build's bench_dispatch program, which executes a long loop of
simple counter instructions through the real run entry, and prints the
instructions per second (target: at least 200 million) and the allocations
of a short and a long run (equal counts: nothing is allocated per
instruction).

    bench/dispatch.py --bin BUILD/bin [--iterations N] [--runs N]
"""

import argparse
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--iterations", type=int, default=50000000)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    best = None
    for _ in range(args.runs):
        out = subprocess.run([f"{args.bin}/bench_dispatch", str(args.iterations)],
                             stdout=subprocess.PIPE, text=True, check=True).stdout.split()
        values = dict(zip(out[0::2], out[1::2]))
        rate = float(values["per-second"])
        if best is None or rate > float(best["per-second"]):
            best = values
    rate = float(best["per-second"])
    print(f"dispatch: {rate / 1e6:.0f} million instructions per second "
          f"(target 200), allocations {best['allocations-small']} short / "
          f"{best['allocations-large']} long run")
    if abs(int(best["allocations-large"]) - int(best["allocations-small"])) > 8:
        sys.exit("dispatch: the long run allocated more than the short one")


if __name__ == "__main__":
    main()
