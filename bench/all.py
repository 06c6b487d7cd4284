#!/usr/bin/env python3
"""Runs every row of the speed table in bench/README.md in turn, each bench
beside its peer as pairs taken in turns, and prints one summary table.

Each bench runs with a small default size (SCALE 0.1 of the standard
inputs, a tenth of the calls, rows and seconds) and prints a line
"ratio LABEL: min X median Y max Z", which is collected here. The machine's
load (os.getloadavg()) is printed at the start and at the end. The exit
status is non-zero when a bench's output check failed or a bench failed.

    bench/all.py [--bin BUILD/bin] [--lib BUILD/lib] [--pairs N] [--pin CORE]
                 [--scale S] [--only NAME,...] [--log FILE]

--pairs N   pairs in turns for every bench (default 5)
--pin CORE  pinned: each side on CORE (taskset); the two servers of the
            HTTP and CGI rows on CORE and CORE+1
--scale S   SCALE of the generated inputs (default 0.1); the calls, rows
            and load seconds are scaled the same way (at least 1 second)
--only      the rows to run, by name: translate, markup, function_call,
            httpd_static, httpd_route, zqdb, compile, cgirelay
--log FILE  every bench's own output (default: BUILD/bench-all.log)

Pinned on cores 2 and 3, the machine otherwise quiet:

    bench/all.py --pairs 7 --pin 2 --scale 1
"""

import argparse
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RATIO = re.compile(r"^ratio (.+?): min ([\d.]+|inf) median ([\d.]+|inf) max ([\d.]+|inf)", re.M)


def rows(args, inputs):
    """(name, command, {ratio label: (row, peer, what the ratio is, target)})."""
    b, lib = args.bin, args.lib
    pin1 = [] if args.pin is None else ["--pin", str(args.pin)]
    pin2 = [] if args.pin is None else ["--pin", "%d,%d" % (args.pin, args.pin + 1)]
    pairs = ["--pairs", str(args.pairs)]
    seconds = str(max(1, round(5 * args.scale)))
    return [
        ("translate", [os.path.join(HERE, "translate.py"), "--bin", b, "--inputs", inputs] + pairs + pin1, {
            "(a) to file": ("(a) text, 3 FIND rules, to a file", "perl -pe", "cpu time", "<= 0.20"),
            "(a) to null": ("(a) text, 3 FIND rules, to /dev/null", "perl -pe", "cpu time", "<= 0.20"),
        }),
        ("markup", [os.path.join(HERE, "markup_rules.py"), "--bin", b, "--inputs", inputs,
                    "--scale", "%g" % args.scale] + pairs + pin1, {
            "(b)": ("(b) XML count", "xmllint --stream", "cpu time", "<= 0.50"),
            "(c)": ("(c) DocBook parse alone", "onsgmls -s", "cpu time", "<= 0.30"),
            "(d)": ("(d) XML to HTML", "xsltproc", "cpu time", "<= 0.12 every pair"),
            "(b-suppress)": ("(b) written with SUPPRESS rules", "xmllint --stream", "cpu time",
                             "<= 0.45"),
            "(d-attributes)": ("(d) with %v(name) and > escaped", "xsltproc", "cpu time",
                               "<= 0.12 every pair"),
            "(d-attributes-dtd)": ("(d) with %v(name), XML with a DTD", "xsltproc", "cpu time",
                                   "<= 0.12 every pair"),
            "(d-specified)": ("(d) REPEAT OVER SPECIFIED ATTRIBUTES", "xsltproc", "cpu time",
                              "<= 0.12 every pair"),
            "(d-referent)": ("(d) %c into an output with a referent", "xsltproc", "cpu time",
                             "<= 0.12 every pair"),
        }),
        ("function_call", [os.path.join(HERE, "function_call.py"), "--bin", b, "--lib", lib,
                           "--calls", str(max(10000, int(10_000_000 * args.scale)))] + pairs + pin1, {
            "call": ("own function call", "external call", "call time", "<= 60 ns a call"),
        }),
        ("httpd_static", [os.path.join(HERE, "httpd.py"), "--bin", b, "--runs", str(args.pairs),
                          "--seconds", seconds] + pin2, {
            "static c=20": ("HTTP static 4 KB, c=20", "lighttpd", "rate", ">= 0.5"),
            "static c=60": ("HTTP static 4 KB, c=60", "lighttpd", "rate", ">= 0.5"),
        }),
        ("httpd_route", [os.path.join(HERE, "httpd.py"), "--bin", b, "--route", "--runs", str(args.pairs),
                         "--seconds", seconds] + pin2, {
            "route c=20": ("HTTP route, c=20", "lighttpd static", "rate", ">= 0.3"),
            "route c=60": ("HTTP route, c=60", "lighttpd static", "rate", ">= 0.3"),
        }),
        ("zqdb", [os.path.join(HERE, "zqdb_fetch.py"), "--bin", b, "--lib", lib,
                  "--rows", str(max(1000, int(1_000_000 * args.scale)))] + pairs + pin1, {
            "zqDB/sqlite3 rate by wall": ("zqDB rows to CSV", "sqlite3 -csv", "rate, wall", ">= 0.5"),
        }),
        ("compile", [os.path.join(HERE, "compile_functions.py"), "--bin", b, "--lib", lib,
                     "--functions", str(max(5000, int(50_000 * args.scale)))] + pairs + pin1, {
            "compile chain": ("compile, functions calling the one before", "-", "lines/s", ">= 250000"),
            "compile calls": ("compile, functions called from a rule", "-", "lines/s", ">= 250000"),
            "compile external": ("compile, external functions", "-", "lines/s", ">= 250000"),
        }),
        ("cgirelay", [os.path.join(HERE, "cgirelay.py"), "--bin", b, "--rounds", str(args.pairs),
                      "--seconds", str(max(1, round(10 * args.scale)))] + pin2, {
            "relay/C CGI rate": ("CGI relay behind lighttpd", "a C CGI", "rate", ">= 0.9 every pair"),
        }),
    ]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bin"))
    ap.add_argument("--lib", help="default: the lib directory beside --bin")
    ap.add_argument("--pairs", type=int, default=5)
    ap.add_argument("--pin", type=int)
    ap.add_argument("--scale", type=float, default=0.1)
    ap.add_argument("--only", help="comma-separated row names")
    ap.add_argument("--log")
    args = ap.parse_args()
    args.bin = os.path.abspath(args.bin)
    args.lib = os.path.abspath(args.lib or os.path.join(os.path.dirname(args.bin), "lib"))
    build = os.path.dirname(args.bin)
    if not os.path.exists(os.path.join(args.bin, "quintrel")):
        sys.exit("all: %s is not built" % os.path.join(args.bin, "quintrel"))
    inputs = os.path.join(build, "bench-inputs" + ("" if args.scale == 1 else "-%g" % args.scale))
    log_path = args.log or os.path.join(build, "bench-all.log")
    env = dict(os.environ, SCALE="%g" % args.scale)  # for the inputs translate.py makes

    table = rows(args, inputs)
    if args.only:
        wanted = args.only.split(",")
        unknown = set(wanted) - {name for name, _, _ in table}
        if unknown:
            sys.exit("all: no row named %s" % ", ".join(sorted(unknown)))
        table = [r for r in table if r[0] in wanted]

    load_start = os.getloadavg()
    started = time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime())
    print("bench/all.py: %s, scale %g, %d pairs%s; load at start %.1f %.1f %.1f"
          % (started, args.scale, args.pairs,
             "" if args.pin is None else ", pinned from core %d" % args.pin, *load_start))
    summary, failed = [], []
    with open(log_path, "w") as log:
        for name, command, labels in table:
            print("  running %s ..." % name, flush=True)
            log.write("== %s: %s\n" % (name, " ".join(command)))
            log.flush()
            t0 = time.monotonic()
            r = subprocess.run([sys.executable] + command, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, env=env)
            log.write(r.stdout)
            log.write("== %s: exit %d, %.0f s\n\n" % (name, r.returncode, time.monotonic() - t0))
            log.flush()
            found = {}
            for m in RATIO.finditer(r.stdout):
                label = next((k for k in labels if m.group(1).startswith(k)), None)
                if label:
                    found[label] = tuple(float(g) for g in m.groups()[1:])
            if r.returncode != 0:
                differ = "DIFFER" in r.stdout or "differs" in r.stdout
                check = "DIFFER" if differ else "FAILED (exit %d)" % r.returncode
                failed.append(name)
                tail = r.stdout.strip().splitlines()[-3:]
                print("    %s: %s" % (name, check) + "".join("\n      " + t for t in tail))
            else:
                check = "same"
            extra = ""
            if name == "function_call":
                m = re.search(r"internal call\s+ns: min\s+([\d.]+)\s+median\s+([\d.]+)\s+max\s+([\d.]+)",
                              r.stdout)
                if m:
                    extra = "internal call median %s ns" % m.group(2)
            for label, (row, peer, what, target) in labels.items():
                summary.append((row, peer, what, found.get(label), target, check, extra))
    load_end = os.getloadavg()

    print()
    head = ("row", "peer", "ratio of", "min", "median", "max", "target", "outputs")
    widths = (38, 18, 11, 7, 7, 7, 20, 8)
    line = lambda cells: "  ".join(str(c).ljust(w) for c, w in zip(cells, widths)).rstrip()
    print(line(head))
    print(line(["-" * w for w in widths]))
    for row, peer, what, found, target, check, extra in summary:
        figures = ["%.3f" % v for v in found] if found else ["-", "-", "-"]
        print(line([row, peer, what] + figures + [target, check]) + ("  (%s)" % extra if extra else ""))
    print()
    print("ratios: quintrel / peer for cpu time (lower is better), quintrel / peer for rate "
          "(higher is better), own / external for a call's ns")
    print("load at start %.1f %.1f %.1f, at end %.1f %.1f %.1f; every bench's output in %s"
          % (*load_start, *load_end, log_path))
    if failed:
        print("output checks or runs failed: %s" % ", ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
