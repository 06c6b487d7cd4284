#!/usr/bin/env python3
"""Runs the W3C XML Conformance Test Suite's not-well-formed stand-alone
cases through `quintrel` with a program that has an INVALID-DATA rule, and
checks that none passes the program silently.

The suite is fetched as run_xmlconf.py does. Each selected not-well-formed
case (XML 1.0 fifth edition, no external entities) is read by a
DOWN-TRANSLATE WITH XML program, so that a document with a document type
declaration goes to the SGML kernel in XML mode and one without to the XML
instance parser. The case is refused when the run reports a markup error
(exit status 1) or when the program's INVALID-DATA rule ran; it passes
silently when the run ends with status 0 and the rule never ran. Any other
status, or an internal error, fails the run.

The cases that still pass silently are listed in the known file (`ID  reason`)
and checked exactly: a case that passes silently and is not listed, or is
listed and is now refused, fails the run, so that the list stays exact.

    run_xmlconf_program.py --quintrel BIN/quintrel --cache DIR --known FILE
                           [--write-known FILE] [--only ID...]
"""

import argparse
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_xmlconf  # noqa: E402

MARK = "quintrel-invalid-data"

PROGRAM = f"""down-translate with xml
invalid-data
  put #error "{MARK}%n"
  suppress
element #implied
  suppress
"""


def run_case(quintrel, program, case):
    cid, _, path = case
    try:
        r = subprocess.run([quintrel, "-brief", "-s", program, path], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
    except subprocess.TimeoutExpired:
        return cid, path, "timeout", ""
    return cid, path, r.returncode, r.stderr.decode("utf-8", "replace")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quintrel", required=True)
    ap.add_argument("--cache", required=True)
    ap.add_argument("--known", required=True)
    ap.add_argument("--write-known", help="write the cases that pass silently to this file")
    ap.add_argument("--only", nargs="*")
    args = ap.parse_args()

    root = run_xmlconf.fetch(args.cache)
    known = run_xmlconf.read_gaps(args.known)
    todo = [c for c in run_xmlconf.cases(root) if c[1] == "not-wf"]
    if args.only:
        todo = [c for c in todo if c[0] in args.only]
    if not todo:
        sys.exit("run_xmlconf_program: no cases selected")

    with tempfile.TemporaryDirectory(prefix="xmlconf_program") as work:
        program = os.path.join(work, "prog.qtl")
        with open(program, "w", encoding="utf-8") as f:
            f.write(PROGRAM)
        with ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 2)) as pool:
            results = list(pool.map(lambda c: run_case(args.quintrel, program, c), todo))

    refused, listed, failures, silent = 0, 0, [], []
    for cid, path, status, err in results:
        if status not in (0, 1) or "internal error" in err:
            failures.append(f"{cid}: exit status {status}\n{err[-2000:]}")
            continue
        passes = status == 0 and MARK not in err
        if passes:
            silent.append(cid)
        if cid in known:
            if passes:
                listed += 1
            else:
                failures.append(f"{cid}: listed as passing silently but is now refused; "
                                "remove it from the list")
            continue
        if passes:
            failures.append(f"{cid}: passes the program silently: "
                            f"{os.path.relpath(path, root)}")
        else:
            refused += 1

    if not args.only:
        selected = {c[0] for c in todo}
        for cid in sorted(set(known) - selected):
            failures.append(f"{cid}: in the known list but not a selected case")

    if args.write_known:
        with open(args.write_known, "w", encoding="utf-8") as f:
            for cid in silent:
                f.write(f"{cid}  {known.get(cid, '')}".rstrip() + "\n")

    for line in failures:
        print("FAIL " + line)
    print(f"xmlconf-program: {len(results)} not-well-formed cases: {refused} refused, "
          f"{listed} known to pass silently, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
