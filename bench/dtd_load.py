#!/usr/bin/env python3
"""Benchmark: the ambiguity check and finalisation of the DocBook 4.1 DTD
against the time to read it.

Runs the build's bench_dtd_load program on a document that names the DocBook
4.1 SGML DTD (from the installed docbook package) and prints its line: the
read time, the time of the ambiguity check of every content model and of the
DTD finalisation, and their sum as a multiple of the read. Target: a small
multiple (well under 1x is expected).

Then size series (time and peak memory at each size, see size_series.py) of
markup-events loading generated DTDs: a chain of N declarations
<!ELEMENT eI - O (eI+1?)>, and a DTD of N element types in rings, each with
a model of eight types, a few exclusions and inclusions, and an attribute
list (the N = 1000 one is about 300 KB).

    bench/dtd_load.py --bin BUILD/bin [--runs N] [--no-series]
"""

import argparse
import os
import subprocess
import sys
import tempfile

from size_series import series


def chain_dtd(n):
    decls = "".join("<!ELEMENT e%d - O (e%d?)>\n" % (i, i + 1) for i in range(n))
    return "<!DOCTYPE e0 [\n%s<!ELEMENT e%d - O EMPTY>\n]>\n<e0></e0>\n" % (decls, n)


def wide_dtd(n):
    out = []
    for i in range(n):
        members = "|".join("e%d" % ((i * 7 + k * 13 + 1) % n) for k in range(8))
        exceptions = ""
        if i % 5 == 0:
            exceptions += " -(e%d|e%d)" % ((i + 3) % n, (i + 11) % n)
        if i % 7 == 0:
            exceptions += " +(e%d)" % ((i + 5) % n)
        out.append("<!ELEMENT e%d - O (#PCDATA|%s)*%s>\n" % (i, members, exceptions))
        out.append("<!ATTLIST e%d id ID #IMPLIED class CDATA #IMPLIED "
                   "kind (one|two|three) one title CDATA #IMPLIED lang NAME #IMPLIED>\n" % i)
    return "<!DOCTYPE e0 [\n%s]>\n<e0></e0>\n" % "".join(out)


def dtd_series(bin_dir, work):
    events = os.path.join(bin_dir, "markup-events")

    def made(make):
        def prepare(n):
            path = os.path.join(work, "dtd.sgm")
            with open(path, "w") as f:
                f.write(make(n))
            return [events, path], None
        return prepare

    series("markup-events: a chain of N element declarations", "element",
           [5000, 10000, 20000, 40000, 160000], made(chain_dtd))
    series("markup-events: N element types with models, exceptions and attributes", "element",
           [1000, 2000, 4000, 16000], made(wide_dtd))

CATALOGS = ["/usr/share/sgml/docbook/dtd/4.1/catalog",
            "/usr/share/sgml/entities/sgml-iso-entities-8879.1986/catalog"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--runs", type=int, default=20)
    ap.add_argument("--no-series", action="store_true")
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
        if not args.no_series:
            dtd_series(args.bin, d)
        return r.returncode


if __name__ == "__main__":
    sys.exit(main())
