#!/usr/bin/env python3
"""Compares the element structure that a Quintrel program's element rules see
with onsgmls's ESIS.

Every document of the set is processed by a DOWN-TRANSLATE program whose only
ELEMENT rule, ELEMENT #IMPLIED, writes "(NAME", its content and ")NAME", each
on a line of its own, and whose DATA-CONTENT rule suppresses the data; the
HTML pages, and the documents with character references above 255, are
parsed WITH UTF-8 (a parse without it refuses such characters). The lines must equal the ( and ) lines of onsgmls's ESIS under the same
catalog. The program finds external text entities through a library file
made from the catalog's PUBLIC and DOCTYPE entries.

The set: the examples and documentation of linuxdoc-tools, the HTML 4.01
pages of sgml-data, the DocBook examples and the fixtures under
fixtures/sgml/esis/ that need no SGML declaration of their own. A document
whose file is not installed is skipped with a note.

    program_esis_compare.py --quintrel BIN/quintrel [--onsgmls onsgmls]
                            [--verbose] [NAME...]
"""

import argparse
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures", "sgml", "esis")
CATALOG = "/etc/sgml/catalog"

INSTALLED = [
    ("linuxdoc-example", "/usr/share/doc/linuxdoc-tools/example/example.sgml.gz"),
    ("linuxdoc-example-tr", "/usr/share/doc/linuxdoc-tools/example/example-tr.sgml"),
    ("linuxdoc-guide", "/usr/share/doc/linuxdoc-tools/guide.sgml.gz"),
    ("html401-strict", "/usr/share/doc/sgml-data/examples/html-4.01.html"),
    ("html401-loose", "/usr/share/doc/sgml-data/examples/html-4.01-transitional.html"),
    ("html401-frameset", "/usr/share/doc/sgml-data/examples/html-4.01-frameset.html"),
    ("docbook-example", "/usr/share/doc/docbook/examples/docbk.sgml"),
    ("docbook42-example", "/usr/share/doc/docbook/examples/docbk42.sgml"),
    ("docbook43-example", "/usr/share/doc/docbook/examples/docbk43.sgml"),
    ("docbook44-example", "/usr/share/doc/docbook/examples/docbk44.sgml"),
    ("docbook45-example", "/usr/share/doc/docbook/examples/docbk45.sgml"),
]

PROGRAM = """global stream doc initial {""}
process
  do sgml-parse document%s scan file doc
    output "%%c"
  done
element #implied
  output "(%%q%%n%%c)%%q%%n"
data-content
  suppress
"""


def catalog_tokens(text):
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c.isspace():
            i += 1
        elif text.startswith("--", i):
            j = text.find("--", i + 2)
            i = n if j < 0 else j + 2
        elif c in "\"'":
            j = text.find(c, i + 1)
            if j < 0:
                return
            yield text[i + 1:j]
            i = j + 1
        else:
            j = i
            while j < n and not text[j].isspace():
                j += 1
            yield text[i:j]
            i = j


# The catalog's PUBLIC and DOCTYPE entries, with the catalogs it names.
def read_catalog(path, entries, seen):
    if path in seen or not os.path.exists(path):
        return
    seen.add(path)
    base = os.path.dirname(path)
    with open(path, encoding="latin-1") as f:
        t = list(catalog_tokens(f.read()))
    two = {"SGMLDECL", "DOCUMENT", "BASE", "OVERRIDE"}
    three = {"SYSTEM", "DTDDECL", "DELEGATE", "ENTITY", "LINKTYPE", "NOTATION"}
    i = 0
    while i < len(t):
        k = t[i].upper()
        if k in ("PUBLIC", "DOCTYPE") and i + 2 < len(t):
            key = re.sub(r"\s+", " ", t[i + 1]).strip()
            if k == "DOCTYPE":
                key = key.upper()
            entries.setdefault(key, os.path.join(base, t[i + 2]))
            i += 3
        elif k == "CATALOG" and i + 1 < len(t):
            read_catalog(os.path.join(base, t[i + 1]), entries, seen)
            i += 2
        elif k in three:
            i += 3
        elif k in two:
            i += 2
        else:
            i += 1


def write_library(path):
    entries = {}
    read_catalog(CATALOG, entries, set())
    with open(path, "w", encoding="latin-1") as f:
        for key, file in entries.items():
            if '"' not in key + file:
                f.write('library "%s" "%s"\n' % (key, file))


def documents():
    docs = list(INSTALLED)
    if os.path.isdir(FIXTURES):
        for f in sorted(os.listdir(FIXTURES)):
            stem, ext = os.path.splitext(f)
            if ext in (".sgm", ".sgml") and not os.path.exists(
                    os.path.join(FIXTURES, stem + ".dcl")):
                docs.append(("fixture-" + stem, os.path.join(FIXTURES, f)))
    return docs


def refers_above_255(path):
    """Whether the document has a character reference above 255, which a
    parse without UTF-8 refuses (onsgmls takes it)."""
    with open(path, "rb") as f:
        text = f.read()
    return any(int(m.group(1)) > 255 for m in re.finditer(rb"&#([0-9]+)", text))


def run(argv, cwd):
    p = subprocess.run(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=300)
    return p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1")


def compare(args, name, path, work):
    src = path
    if path.endswith(".gz"):
        src = os.path.join(work, os.path.basename(path)[:-3])
        with gzip.open(path, "rb") as f, open(src, "wb") as g:
            g.write(f.read())
    cwd = os.path.dirname(src)
    wide = name.startswith("html") or refers_above_255(src)
    prog = os.path.join(work, "html.qtl" if wide else "sgml.qtl")
    _, expected, _ = run([args.onsgmls, "-c", CATALOG, src], cwd)
    status, got, log = run([args.quintrel, "-brief", "-s", prog, "-library", args.library,
                            "-d", "doc", src], cwd)
    a = [l for l in expected.splitlines() if l[:1] in "()"]
    b = got.splitlines()
    if a == b and status == 0:
        return None
    if a == b:
        return f"status {status}" + (f"\n    log: {log.strip().splitlines()[-1]}"
                                     if log.strip() else "")
    for i in range(max(len(a), len(b))):
        x = a[i] if i < len(a) else "<end>"
        y = b[i] if i < len(b) else "<end>"
        if x != y:
            return f"line {i + 1}: onsgmls {x!r}, quintrel {y!r}" + (
                f"\n    log: {log.strip().splitlines()[-1]}" if log.strip() else "")
    return "differs"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quintrel", required=True)
    ap.add_argument("--onsgmls", default="onsgmls")
    ap.add_argument("--verbose", action="store_true")
    ap.add_argument("names", nargs="*")
    args = ap.parse_args()
    args.quintrel = os.path.abspath(args.quintrel)
    if not shutil.which(args.onsgmls):
        print(f"program-esis: {args.onsgmls} is not installed (Debian package opensp)")
        return 1
    failures = 0
    counts = {"equal": 0, "skipped": 0}
    with tempfile.TemporaryDirectory() as work:
        args.library = os.path.join(work, "catalog.lib")
        write_library(args.library)
        with open(os.path.join(work, "sgml.qtl"), "w") as f:
            f.write(PROGRAM % "")
        with open(os.path.join(work, "html.qtl"), "w") as f:
            f.write(PROGRAM % " with utf-8 true")
        for name, path in documents():
            if args.names and name not in args.names:
                continue
            if not os.path.exists(path):
                counts["skipped"] += 1
                print(f"skip {name}: {path} is not installed")
                continue
            diff = compare(args, name, path, work)
            if diff is None:
                counts["equal"] += 1
                if args.verbose:
                    print(f"ok   {name}")
            else:
                failures += 1
                print(f"FAIL {name}: {diff}")
    print(f"{counts['equal']} equal, {counts['skipped']} skipped, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
