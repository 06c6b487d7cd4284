#!/usr/bin/env python3
"""Benchmark: reusing a kept DocBook 4.1 DTD for many small instances
against parsing each instance as a whole document.

Two programs process the same N small DocBook instances (default 1000),
each an article with a title and a paragraph: one keeps the DTD once
(DO SGML-PARSE DOCUMENT CREATING SGML-DTDS) and parses every instance WITH
SGML-DTDS; the other parses each instance as a document with its document
type declaration, so that the DTD is read every time. The outputs must be
equal. The best CPU time of the runs of each, the ratio and the peak memory
are printed. Target: the kept DTD at least 20 times faster.

    bench/kept_dtds.py --bin BUILD/bin [--count N] [--runs N]
"""

import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "markup"))
from program_esis_compare import write_library  # noqa: E402
TIME = "/usr/bin/time"

DOCTYPE = '<!DOCTYPE article PUBLIC %"-//OASIS//DTD DocBook V4.1//EN%">'
INSTANCE = ('<article><title>Doc %d(i)</title>'
            '<para>Text <emphasis>%d(i)</emphasis>.</para></article>')

KEPT = """process
  do sgml-parse document creating sgml-dtds {"db"} scan "%(doctype)s<article>"
    output "%%c"
  done
  repeat for integer i from 1 to %(count)d
    do sgml-parse instance with sgml-dtds {"db"} scan "%(instance)s"
      output "%%c"
    done
  again
element #implied
  output "<%%q>%%c"
"""

WHOLE = """process
  repeat for integer i from 1 to %(count)d
    do sgml-parse document scan "%(doctype)s%(instance)s"
      output "%%c"
    done
  again
element #implied
  output "<%%q>%%c"
"""


def run(argv):
    p = subprocess.run([TIME, "-f", "%U %S %M"] + argv, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
    if p.returncode != 0:
        sys.exit(f"kept-dtds: {' '.join(argv)} failed:\n{p.stderr.decode(errors='replace')}")
    user, system, peak = p.stderr.decode().strip().splitlines()[-1].split()
    return float(user) + float(system), int(peak), p.stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--count", type=int, default=1000)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    quintrel = os.path.join(os.path.abspath(args.bin), "quintrel")
    with tempfile.TemporaryDirectory() as work:
        library = os.path.join(work, "catalog.lib")
        write_library(library)
        words = {"doctype": DOCTYPE, "instance": INSTANCE, "count": args.count}
        programs = {}
        for name, text in (("kept", KEPT), ("whole", WHOLE)):
            programs[name] = os.path.join(work, name + ".qtl")
            with open(programs[name], "w") as f:
                f.write(text % words)
        best = {}
        outputs = {}
        for _ in range(args.runs):
            for name, program in programs.items():
                cpu, peak, out = run([quintrel, "-brief", "-s", program, "-library", library])
                old = best.get(name)
                best[name] = (min(cpu, old[0]) if old else cpu, max(peak, old[1]) if old else peak)
                outputs[name] = out
        if outputs["kept"] != outputs["whole"]:
            sys.exit("kept-dtds: the two programs' outputs differ")
        for name in programs:
            print(f"{name:6} {best[name][0]:8.3f} s cpu  {best[name][1] / 1024:7.1f} MB peak")
        ratio = best["whole"][0] / max(best["kept"][0], 1e-6)
        print(f"kept DTD is {ratio:.1f} times faster for {args.count} instances (target 20)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
