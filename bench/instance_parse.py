#!/usr/bin/env python3
"""Benchmark: the SGML kernel's document instance against `onsgmls -s`.

Parses the generated big-docbook.sgml (DocBook 4.1, omitted end tags) and
big-html4.html (HTML 4.01) -- made by ../shared/bench/gen-inputs.py when
they are not there yet -- with the build's markup-events (messages only, as
`onsgmls -s` gives) and with onsgmls, taking turns, several runs each. It
prints the best wall time and the best CPU time (user + system, the figure
that a loaded machine disturbs least), the peak resident memory, and the
ratios. A second pair of rows writes ESIS on both sides (markup-events
--esis, onsgmls), to /dev/null. Targets: at most half of onsgmls's time,
and a peak under 32 MB.

    bench/instance_parse.py --bin BUILD/bin [--inputs DIR] [--runs N] [--esis]
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CATALOG = "/etc/sgml/catalog"
DOCUMENTS = ["big-docbook.sgml", "big-html4.html"]


def measure(argv, report):
    """Wall seconds, CPU seconds and peak resident MB of one run of argv.

    /usr/bin/time runs the command: a small process forks it, so the peak is
    the command's own and not that of this Python process (a peak survives
    exec)."""
    with open(os.devnull, "wb") as null:
        start = time.monotonic()
        r = subprocess.run(["/usr/bin/time", "-o", report, "-f", "%x %U %S %M"] + argv,
                           stdout=null, stderr=null)
        wall = time.monotonic() - start
    with open(report) as f:
        fields = f.read().split()[-4:]
    code = int(fields[0])
    if code not in (0, 1):  # 1: the document raised an error message
        sys.exit(f"instance_parse: {' '.join(argv)} exited with {code} ({r.returncode})")
    return wall, float(fields[1]) + float(fields[2]), int(fields[3]) / 1024.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True, help="the build's bin directory")
    ap.add_argument("--inputs", help="directory of the generated inputs")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--esis", action="store_true", help="also compare with ESIS written")
    args = ap.parse_args()

    inputs = args.inputs or os.path.join(os.path.dirname(os.path.abspath(args.bin)), "bench-inputs")
    if not all(os.path.exists(os.path.join(inputs, d)) for d in DOCUMENTS):
        gen = os.path.join(HERE, "..", "..", "shared", "bench", "gen-inputs.py")
        if not os.path.exists(gen):
            sys.exit(f"instance_parse: the inputs are missing and {gen} is not there to make them")
        subprocess.run([sys.executable, gen, inputs], check=True)
    events = os.path.join(args.bin, "markup-events")
    if not os.path.exists(events):
        sys.exit(f"instance_parse: {events} is not built (target markup-events)")
    if not os.path.exists("/usr/bin/time"):
        sys.exit("instance_parse: /usr/bin/time is not installed (Debian package time)")
    report = os.path.join(inputs, "instance_parse.time")
    onsgmls = shutil.which("onsgmls")
    if onsgmls is None:
        sys.exit("instance_parse: onsgmls is not installed (Debian package opensp)")

    ours = [events, "--catalog", CATALOG, "--dir", "/usr/share", "--dir", "/etc/sgml"]
    met = True
    for doc in DOCUMENTS:
        path = os.path.join(inputs, doc)
        size = os.path.getsize(path) / 1e6
        rows = [("markup-events", ours + [path]), ("onsgmls -s", [onsgmls, "-s", path])]
        if args.esis:
            rows += [("markup-events --esis", ours[:1] + ["--esis"] + ours[1:] + [path]),
                     ("onsgmls (ESIS)", [onsgmls, path])]
        best = {name: [None, None, 0.0] for name, _ in rows}
        # The commands take turns, so that a change in the machine's load
        # falls on all of them alike.
        for _ in range(args.runs):
            for name, argv in rows:
                wall, cpu, peak = measure(argv, report)
                b = best[name]
                b[0] = wall if b[0] is None else min(b[0], wall)
                b[1] = cpu if b[1] is None else min(b[1], cpu)
                b[2] = max(b[2], peak)
        print(f"{doc} {size:.1f} MB, best of {args.runs} runs")
        print(f"{'':22} {'wall s':>7} {'cpu s':>7} {'MB/s':>7} {'peak MB':>8} {'cpu ratio':>9}")
        pairs = [("markup-events", "onsgmls -s"), ("markup-events --esis", "onsgmls (ESIS)")]
        for name, (wall, cpu, peak) in best.items():
            base = next((b for a, b in pairs if a == name), name)
            ratio = cpu / best[base][1]
            print(f"{name:22} {wall:7.3f} {cpu:7.3f} {size / cpu:7.1f} {peak:8.1f} {ratio:9.2f}")
        ours_cpu, base_cpu = best["markup-events"][1], best["onsgmls -s"][1]
        peak = best["markup-events"][2]
        ok_time, ok_memory = ours_cpu <= base_cpu / 2, peak < 32
        met = met and ok_time and ok_memory
        print(f"target: at most half of onsgmls -s: {'met' if ok_time else 'NOT met'}"
              f" ({ours_cpu / base_cpu:.2f}); peak under 32 MB: {'met' if ok_memory else 'NOT met'}"
              f" ({peak:.1f} MB)")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
