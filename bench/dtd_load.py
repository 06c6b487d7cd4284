#!/usr/bin/env python3
"""Benchmark: the ambiguity check and finalisation of the DocBook 4.1 DTD
against the time to read it.

Runs the build's bench_dtd_load program on a document that names the DocBook
4.1 SGML DTD (from the installed docbook package) and prints its line: the
read time, the time of the ambiguity check of every content model and of the
DTD finalisation, and their sum as a multiple of the read. Target: a small
multiple (well under 1x is expected).

    bench/dtd_load.py --bin BUILD/bin [--runs N]
"""

import argparse
import os
import subprocess
import sys
import tempfile

CATALOGS = ["/usr/share/sgml/docbook/dtd/4.1/catalog",
            "/usr/share/sgml/entities/sgml-iso-entities-8879.1986/catalog"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--runs", type=int, default=20)
    args = ap.parse_args()
    for c in CATALOGS:
        if not os.path.exists(c):
            sys.exit(f"dtd_load: {c} is not installed")
    with tempfile.TemporaryDirectory() as d:
        doc = os.path.join(d, "book.sgm")
        with open(doc, "w") as f:
            f.write('<!DOCTYPE book PUBLIC "-//OASIS//DTD DocBook V4.1//EN">\n')
        argv = [os.path.join(args.bin, "bench_dtd_load"), "--runs", str(args.runs)]
        for c in CATALOGS:
            argv += ["--catalog", c]
        r = subprocess.run(argv + [doc], stdout=subprocess.PIPE, text=True)
        print(r.stdout.strip().replace(doc, "DocBook 4.1"))
        return r.returncode


if __name__ == "__main__":
    sys.exit(main())
