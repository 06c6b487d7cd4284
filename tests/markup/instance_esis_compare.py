#!/usr/bin/env python3
"""Compares the ESIS of the SGML kernel (markup-events --esis) with onsgmls's.

Every document of the set is parsed by both under the same catalog (and SGML
declaration, where one is given); the ESIS lines that both write the same
way -- ( ) - A ? & C -- must be equal. The set: the examples and
documentation of linuxdoc-tools, the HTML 4.01 pages of sgml-data, the
DocBook examples, the small fixtures under fixtures/sgml/esis/ (each with
its DTD in the document) and the edge-case inputs of the shared test data.

A document listed in the known-differences file (name, a colon, the reason)
must differ; one that is listed but now agrees is reported, so the list stays
true. A document whose file is not installed is skipped with a note.

    instance_esis_compare.py --program BIN/markup-events [--onsgmls onsgmls]
                             [--known FILE] [--verbose] [NAME...]
"""

import argparse
import gzip
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures", "sgml", "esis")
EDGE = "/work/shared/testdata/sgml-edge"
CATALOG = "/etc/sgml/catalog"
ESIS_KINDS = set("()-A?&C")

# (name, path, SGML declaration or None). Compressed files are unpacked.
INSTALLED = [
    ("linuxdoc-example", "/usr/share/doc/linuxdoc-tools/example/example.sgml.gz", None),
    ("linuxdoc-example-tr", "/usr/share/doc/linuxdoc-tools/example/example-tr.sgml", None),
    ("linuxdoc-guide", "/usr/share/doc/linuxdoc-tools/guide.sgml.gz", None),
    ("html401-strict", "/usr/share/doc/sgml-data/examples/html-4.01.html", None),
    ("html401-loose", "/usr/share/doc/sgml-data/examples/html-4.01-transitional.html", None),
    ("html401-frameset", "/usr/share/doc/sgml-data/examples/html-4.01-frameset.html", None),
    ("docbook-example", "/usr/share/doc/docbook/examples/docbk.sgml", None),
    ("docbook42-example", "/usr/share/doc/docbook/examples/docbk42.sgml", None),
    ("docbook43-example", "/usr/share/doc/docbook/examples/docbk43.sgml", None),
    ("docbook44-example", "/usr/share/doc/docbook/examples/docbk44.sgml", None),
    ("docbook45-example", "/usr/share/doc/docbook/examples/docbk45.sgml", None),
]


def documents():
    docs = list(INSTALLED)
    if os.path.isdir(FIXTURES):
        for f in sorted(os.listdir(FIXTURES)):
            if f.endswith((".sgm", ".sgml", ".html")):
                decl = None
                dcl = os.path.join(FIXTURES, os.path.splitext(f)[0] + ".dcl")
                if os.path.exists(dcl):
                    decl = dcl
                docs.append(("fixture-" + os.path.splitext(f)[0], os.path.join(FIXTURES, f), decl))
    if os.path.isdir(EDGE):
        for f in sorted(os.listdir(EDGE)):
            if f.endswith(".sgml"):
                docs.append(("edge-" + os.path.splitext(f)[0], os.path.join(EDGE, f), None))
    return docs


def esis(text):
    return [l for l in text.splitlines() if l[:1] in ESIS_KINDS]


def read_known(path):
    known = {}
    if path and os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if not line or line.startswith("#"):
                    continue
                name, _, reason = line.partition(":")
                known[name.strip()] = reason.strip()
    return known


def run(argv, cwd):
    p = subprocess.run(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=300)
    return p.stdout.decode("latin-1"), p.stderr.decode("latin-1")


def compare(args, name, path, decl, work):
    src = path
    if path.endswith(".gz"):
        src = os.path.join(work, os.path.basename(path)[:-3])
        with gzip.open(path, "rb") as f, open(src, "wb") as g:
            g.write(f.read())
    elif not path.startswith(FIXTURES):
        # Installed documents are read from a copy: relative references stay
        # where the original was, through the catalog and --dir.
        src = path
    cwd = os.path.dirname(src)
    catalog = ["-c", CATALOG] if os.path.exists(CATALOG) else []
    ons = [args.onsgmls] + catalog + ([decl] if decl else []) + [src]
    ours = [args.program, "--esis"] + (["--catalog", CATALOG] if catalog else [])
    ours += ["--dir", "/usr/share", "--dir", "/etc/sgml", "--dir", os.path.dirname(path)]
    if decl:
        ours += ["--decl", decl, "--dir", os.path.dirname(decl)]
    ours += [src]
    expected, _ = run(ons, cwd)
    got, log = run(ours, cwd)
    a, b = esis(expected), esis(got)
    if a == b:
        return None
    for i in range(max(len(a), len(b))):
        x = a[i] if i < len(a) else "<end>"
        y = b[i] if i < len(b) else "<end>"
        if x != y:
            return f"line {i + 1}: onsgmls {x!r}, markup-events {y!r}" + (
                f"\n    log: {log.strip().splitlines()[-1]}" if log.strip() else "")
    return "differs"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--onsgmls", default="onsgmls")
    ap.add_argument("--known", default=os.path.join(HERE, "instance_esis_known.txt"))
    ap.add_argument("--verbose", action="store_true")
    ap.add_argument("names", nargs="*")
    args = ap.parse_args()
    args.program = os.path.abspath(args.program)
    if not shutil.which(args.onsgmls):
        print(f"esis-compare: {args.onsgmls} is not installed (Debian package opensp)")
        return 1
    known = read_known(args.known)
    failures = 0
    counts = {"equal": 0, "known": 0, "skipped": 0}
    with tempfile.TemporaryDirectory() as work:
        for name, path, decl in documents():
            if args.names and name not in args.names:
                continue
            if not os.path.exists(path):
                counts["skipped"] += 1
                print(f"skip {name}: {path} is not installed")
                continue
            diff = compare(args, name, path, decl, work)
            if diff is None:
                if name in known:
                    failures += 1
                    print(f"FAIL {name}: listed as differing ({known[name]}) but now equal")
                else:
                    counts["equal"] += 1
                    if args.verbose:
                        print(f"ok   {name}")
            elif name in known:
                counts["known"] += 1
                if args.verbose:
                    print(f"known {name}: {known[name]}\n    {diff}")
            else:
                failures += 1
                print(f"FAIL {name}: {diff}")
    print(f"{counts['equal']} equal, {counts['known']} known differences, "
          f"{counts['skipped']} skipped, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
