#!/usr/bin/env python3
"""Runs the markup-events cases of .cases files again, fed one byte at a time.

Every case whose command is markup-events is run a second time with
`--chunk 1` added, and must give exactly the output, log and exit status that
the case expects of the whole-input run: a parser's events must not depend on
how its input is cut into buffers.

    run_chunked_cases.py --bin BUILD/bin FILE.cases...
"""

import argparse
import os
import shlex
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import run_cases  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--lib", default="")
    ap.add_argument("files", nargs="+")
    args = ap.parse_args()
    args.bin = os.path.abspath(args.bin)
    args.lib = os.path.abspath(args.lib) if args.lib else ""
    total = failed = 0
    for path in args.files:
        for case in run_cases.parse(path):
            words = shlex.split(case.headers.get("run", ""))
            if not words or words[0] != "markup-events" or "--chunk" in words:
                continue
            case.headers["run"] = shlex.join([words[0], "--chunk", "1"] + words[1:])
            total += 1
            msg = run_cases.run_case(case, args)
            if msg:
                failed += 1
                print(f"FAIL {os.path.basename(path)}:{case.lineno}: {case.name} "
                      f"(fed one byte at a time)\n{msg}")
    print(f"{total - failed} of {total} cases passed fed one byte at a time")
    return 1 if failed or total == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
