#!/usr/bin/env python3
"""Benchmark: FIND rules that read a run or a repeated group and fail after
it, over one long line, at several sizes, beside perl doing the same scan.

A rule such as `FIND ANY-TEXT+ "!"` over a line without "!" reads the run to
the end of the line and fails; started again at the next byte it would read
the same run again, so a scan that retried from every byte would take time
growing with the square of the line's length. Each job is run on a line of
SIZE bytes and on lines that many times as long as --factors gives (by
default one ten times as long); the ratio of the times should stay near
the ratio of the sizes (linear), not near its square.

  any-text   FIND ANY-TEXT+ "!" over a line of letters (the run swallows
             what must follow it, so the rule can never match);
  follower   FIND LETTER+ DIGIT "!" over letters and one digit (the run is
             followed by what the rule wants, the text after it is absent);
  alternatives  FIND (LETTER | DIGIT)+ "!" over letters and digits (a run
             of alternatives of one character each);
  line-at-end   FIND ANY-TEXT+ => line "%n" over a line that the input's
             end ends, with no line end (the run reaches the end of the data).
  caseless   FIND UL (LETTER+ "x") over letters (a caseless pattern);
  literal-head  FIND "a" LETTER+ DIGIT "!" over letters and a "!" (a
             character before a run of its class);
  optional-run  FIND BLANK* LETTER+ "x" over letters (a run that may take
             nothing before the run);
  group      FIND (LETTER | "12")+ "!" over "a12" repeated (a repeated
             group that is not one character).
  The last four run over a line with a line end and over one without.
  optional-follower  FIND BLANK* LETTER+ DIGIT "!" over "aaa " repeated and
             a digit (the head check passes at every start, the pattern
             fails after its first word);
  group-follower  FIND (LETTER | "12")+ DIGIT "!" over "a1" repeated and a
             "3" (likewise for a repeated group);
  group-guarded  the same rule with a guard, which has no head check, over
             "a12" repeated and a "3" (the group reads the whole line from
             every start, and fails after it);
  nested-group  FIND ((LETTER | "12")+ " ")+ "!" over "a12 " repeated (a
             repeated group inside a repeated group);
  alternation  FIND ("ab" | LETTER+ "!") over letters (a whole pattern
             that is an alternation);
  lookahead-rest  FIND LETTER+ LOOKAHEAD "!" over letters (a rest that
             begins with a lookahead).

Perl's `s/\\w+\\d!/x/g` and `s/.+!/x/g` scan the same lines, with the peer
shown for scale only (none for literal-head and alternation: perl's
backtracking tries the line again from every start there). The output of quintrel is checked to be its input
unchanged.

    bench/find_runs.py --bin BUILD/bin [--size BYTES] [--runs N] [--factors 1,4,16]
                       [--only JOB,...]
"""

import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

JOBS = {
    "any-text": ('find any-text+ "!"\n   output "x"\n', "s/.+!/x/g", lambda n: "a" * n),
    "follower": ('find letter+ digit "!"\n   output "x"\n', "s/[A-Za-z]+[0-9]!/x/g",
                 lambda n: "a" * (n - 1) + "1"),
    "alternatives": ('find (letter | digit)+ "!"\n   output "x"\n', "s/[A-Za-z0-9]+!/x/g",
                     lambda n: "a1" * (n // 2)),
    # The run reaches the end of the input: the line has no line end.
    "line-at-end": ('find any-text+ => line "%n"\n   output line || "%n"\n', "s/.+\\n/$&/g",
                    lambda n: "a" * n),
    "caseless": ('find ul (letter+ "x")\n   output "x"\n', "s/[A-Za-z]+x/x/gi",
                 lambda n: "a" * n),
    "literal-head": ('find "a" letter+ digit "!"\n   output "x"\n', None,
                     lambda n: "a" * (n - 1) + "!"),
    "optional-run": ('find blank* letter+ "x"\n   output "x"\n', "s/[ \\t]*[A-Za-z]+x/x/g",
                     lambda n: "a" * n),
    "group": ('find (letter | "12")+ "!"\n   output "x"\n', "s/(?:[A-Za-z]|12)+!/x/g",
              lambda n: "a12" * (n // 3)),
    "optional-follower": ('find blank* letter+ digit "!"\n   output "x"\n',
                          "s/[ \\t]*[A-Za-z]+[0-9]!/x/g", lambda n: "aaa " * (n // 4) + "1"),
    "group-follower": ('find (letter | "12")+ digit "!"\n   output "x"\n',
                       "s/(?:[A-Za-z]|12)+[0-9]!/x/g", lambda n: "a1" * (n // 2) + "3"),
    "group-guarded": ('global switch on initial {true}\n'
                      'find (letter | "12")+ digit "!" when on\n   output "x"\n',
                      "s/(?:[A-Za-z]|12)+[0-9]!/x/g", lambda n: "a12" * (n // 3) + "3"),
    "nested-group": ('find ((letter | "12")+ " ")+ "!"\n   output "x"\n',
                     "s/(?:(?:[A-Za-z]|12)+ )+!/x/g", lambda n: "a12 " * (n // 4)),
    "alternation": ('find ("ab" | letter+ "!")\n   output "x"\n', None, lambda n: "a" * n),
    "lookahead-rest": ('find letter+ lookahead "!"\n   output "x"\n', "s/[A-Za-z]+(?=!)/x/g",
                       lambda n: "a" * n),
}
NO_LINE_END = {"line-at-end"}
# Jobs run a second time over the same line without its line end.
BOTH_ENDS = {"caseless", "literal-head", "optional-run", "group"}


def cpu_time(command, stdin_path, out_path):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.time()
    with open(stdin_path, "rb") as i, open(out_path, "wb") as o:
        subprocess.run(command, stdin=i, stdout=o, check=True)
    wall = time.time() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return cpu, wall


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--size", type=int, default=2_000_000)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--factors", default="1,10",
                    help="the sizes run, as multiples of --size (comma-separated)")
    ap.add_argument("--only", default="", help="the jobs run (comma-separated; default all)")
    args = ap.parse_args()
    quintrel = os.path.join(os.path.abspath(args.bin), "quintrel")
    perl = shutil.which("perl")
    work = tempfile.mkdtemp(prefix="qtbench-")
    try:
        print(f"{'job':20} {'bytes':>10} {'quintrel s':>11} {'perl s':>8}")
        jobs = [(name, job, name in NO_LINE_END) for name, job in JOBS.items()]
        jobs += [(name + "/no-eol", JOBS[name], True) for name in JOBS if name in BOTH_ENDS]
        if args.only:
            wanted = set(args.only.split(","))
            jobs = [j for j in jobs if j[0] in wanted]
        factors = [int(f) for f in args.factors.split(",")]
        for name, (program, perl_script, line), no_line_end in jobs:
            prog = os.path.join(work, "prog.qtl")
            with open(prog, "w") as f:
                f.write("cross-translate\n" + program)
            times = []
            for size in (args.size * f for f in factors):
                data = os.path.join(work, "in.txt")
                with open(data, "w") as f:
                    f.write(line(size) + ("" if no_line_end else "\n"))
                out = os.path.join(work, "out.txt")
                best = min(cpu_time([quintrel, "-brief", "-s", prog], data, out)[0]
                           for _ in range(args.runs))
                with open(data, "rb") as a, open(out, "rb") as b:
                    if a.read() != b.read():
                        sys.exit(f"{name}: quintrel changed its input")
                peer = (min(cpu_time([perl, "-pe", perl_script], data, out)[0]
                            for _ in range(args.runs)) if perl and perl_script else float("nan"))
                times.append(best)
                print(f"{name:20} {size:>10} {best:>11.3f} {peer:>8.3f}")
            ratio = times[-1] / times[0] if times[0] > 0 else float("inf")
            print(f"{name:20} {factors[-1] // factors[0]} times the input takes {ratio:.1f} "
                  "times as long")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
