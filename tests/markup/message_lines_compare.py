#!/usr/bin/env python3
"""Compares the lines of the markup errors that a Quintrel program logs with
the lines onsgmls gives for the same documents.

The documents: the HTML 4 pages that Debian packages install under
/usr/share/doc (those whose document type declaration names an HTML 4 DTD),
or the files given. Each is parsed by a program that suppresses every
element, through a library file made from the system catalog (as
program_esis_compare.py makes it). A page is equal when the list of error
lines (warnings left out) is the same for both, in order; the differing
pages are listed with both lists.

    message_lines_compare.py --quintrel BIN/quintrel [--onsgmls onsgmls] [FILE...]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_esis_compare  # noqa: E402

PROGRAM = """global stream doc initial {""}
process
  do sgml-parse document with utf-8 true scan file doc
    output "%c"
  done
element #implied
  suppress
"""


def html4_pages():
    pages = []
    for root, _, files in os.walk("/usr/share/doc"):
        for f in files:
            if not f.endswith((".html", ".htm")):
                continue
            path = os.path.join(root, f)
            try:
                with open(path, "rb") as h:
                    head = h.read(1024)
            except OSError:
                continue
            if re.search(rb"DTD HTML 4", head):
                pages.append(path)
    return sorted(pages)


def onsgmls_lines(onsgmls, path):
    p = subprocess.run([onsgmls, "-s", "-c", program_esis_compare.CATALOG, path],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    lines = []
    for line in p.stderr.decode("latin-1").splitlines():
        parts = line.rsplit(":", 4)
        if len(parts) == 5 and parts[3] == "E":
            lines.append(int(parts[1]))
    return lines


def quintrel_lines(quintrel, program, library, path):
    p = subprocess.run([quintrel, "-brief", "-s", program, "-library", library, "-d", "doc",
                        path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    return [int(m) for m in re.findall(r"Markup Error \(\d+\) on line (\d+)",
                                       p.stderr.decode("latin-1"))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quintrel", required=True)
    ap.add_argument("--onsgmls", default="onsgmls")
    ap.add_argument("files", nargs="*")
    args = ap.parse_args()
    if not shutil.which(args.onsgmls):
        print(f"message-lines: {args.onsgmls} is not installed (Debian package opensp)")
        return 1
    pages = args.files or html4_pages()
    equal = 0
    with tempfile.TemporaryDirectory() as work:
        library = os.path.join(work, "catalog.lib")
        program_esis_compare.write_library(library)
        program = os.path.join(work, "p.qtl")
        with open(program, "w") as f:
            f.write(PROGRAM)
        for page in pages:
            a = onsgmls_lines(args.onsgmls, page)
            b = quintrel_lines(os.path.abspath(args.quintrel), program, library, page)
            if a == b:
                equal += 1
                continue
            print(f"differs {page}: {len(a)} errors from onsgmls, {len(b)} from quintrel")
            print(f"  onsgmls:  {' '.join(map(str, a))}")
            print(f"  quintrel: {' '.join(map(str, b))}")
    print(f"message-lines: {equal} of {len(pages)} pages have the same error lines")
    return 0


if __name__ == "__main__":
    sys.exit(main())
