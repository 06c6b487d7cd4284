#!/usr/bin/env python3
"""Benchmark: deferred output waiting for referents.

Generates a program that writes about 200 MB to #MAIN-OUTPUT with 100000
referents whose values are given after they are written (so that all of the
output is deferred until the end of the run), runs it through the build's
quintrel under /usr/bin/time -v, and prints the time and the peak resident
set size. A second run writes a tenth of the output with the same referents:
the peak must not grow with the output (the deferred output goes to a
resolution file, memory holds only the referents and their values).

As a peer, awk does the same job the way a text tool would: it writes the
lines with a marker for each referent to a temporary file while it keeps the
values in an array, then reads the file back and fills the markers in.

    bench/referents.py --bin BUILD/bin [--referents N] [--megabytes M] [--keep DIR]
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile


def program(referents, line_bytes):
    pad = "x" * max(line_bytes - 20, 1)
    return f'''global integer i
process
   repeat
      increment i
      output "%d(i) " || referent "r%d(i)" || " {pad}%n"
      set referent "r%d(i)" to "value %d(i)"
      exit when i = {referents}
   again
'''


def run(binary, directory, referents, megabytes):
    line_bytes = megabytes * 1000000 // referents
    source = os.path.join(directory, "prog.qtl")
    output = os.path.join(directory, "out.txt")
    with open(source, "w") as f:
        f.write(program(referents, line_bytes))
    env = dict(os.environ, QUINTREL_TEMPPFX=os.path.join(directory, ""))
    result = subprocess.run(["/usr/bin/time", "-v", binary, "-brief", "-s", source, "-of", output],
                            stderr=subprocess.PIPE, text=True, env=env, cwd=directory)
    if result.returncode != 0:
        sys.exit(f"referents: the run failed:\n{result.stderr}")
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", result.stderr).group(1))
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", result.stderr).group(1)
    size = os.path.getsize(output)
    with open(output, "rb") as f:
        f.seek(max(size - 2 * line_bytes, 0))
        tail = f.read()
    if f"value {referents} ".encode() not in tail:
        sys.exit("referents: the last referent's value is missing from the output")
    left = [n for n in os.listdir(directory) if n.endswith(".tmp")]
    if left:
        sys.exit(f"referents: resolution files left behind: {left}")
    os.remove(output)
    return size, rss, wall


PEER = r'''BEGIN {
   for (i = 1; i <= n; i++) {
      printf "%d \001r%d\001 %s\n", i, i, pad > tmp
      value["r" i] = "value " i
   }
   close(tmp)
   while ((getline line < tmp) > 0) {
      k = split(line, part, "\001")
      out = part[1]
      for (j = 2; j <= k; j += 2) out = out value[part[j]] part[j + 1]
      print out
   }
}'''


def run_peer(directory, referents, megabytes):
    line_bytes = megabytes * 1000000 // referents
    pad = "x" * max(line_bytes - 20, 1)
    output = os.path.join(directory, "peer.txt")
    deferred = os.path.join(directory, "peer.deferred")
    with open(output, "w") as out:
        result = subprocess.run(["/usr/bin/time", "-v", "awk", "-v", f"n={referents}", "-v", f"pad={pad}",
                                 "-v", f"tmp={deferred}", PEER], stdout=out, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        sys.exit(f"referents: the awk peer failed:\n{result.stderr}")
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", result.stderr).group(1))
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", result.stderr).group(1)
    size = os.path.getsize(output)
    os.remove(output)
    os.remove(deferred)
    return size, rss, wall


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--referents", type=int, default=100000)
    parser.add_argument("--megabytes", type=int, default=200)
    parser.add_argument("--keep", help="directory for the runs (default: a temporary one)")
    args = parser.parse_args()
    binary = os.path.join(os.path.abspath(args.bin), "quintrel")
    with tempfile.TemporaryDirectory() as scratch:
        directory = args.keep or scratch
        os.makedirs(directory, exist_ok=True)
        big = run(binary, directory, args.referents, args.megabytes)
        small = run(binary, directory, args.referents, max(args.megabytes // 10, 1))
        peer = run_peer(directory, args.referents, args.megabytes)
    for label, (size, rss, wall) in (("large", big), ("small", small), ("awk peer", peer)):
        print(f"referents: {label} run {size / 1e6:.0f} MB of output, {args.referents} referents, "
              f"{wall} wall, peak {rss / 1024:.1f} MiB")
    if big[1] > small[1] * 1.5 + 4096:
        sys.exit("referents: the peak memory grows with the deferred output")


if __name__ == "__main__":
    main()
