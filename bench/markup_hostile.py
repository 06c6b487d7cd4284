#!/usr/bin/env python3
"""Benchmark: hostile documents that once took the markup parsers quadratic time.

Each case is generated at two sizes, the second twice the first, and parsed
with markup-events; the table gives both processor times and their ratio, which stays
near 2 when the time grows linearly (near 4 when it grows with the square).
With --peers, xmllint (libxml2) parses the XML cases beside it (it is itself
quadratic in the attribute count, so that run is long).

Then programs run through quintrel as size series (time and peak memory at
each size, see size_series.py): documents nested 50k to 1M deep whose every
element is written back with its specified attributes after its content
("<%q", REPEAT OVER SPECIFIED ATTRIBUTES, ">%c</%q>"), in XML and SGML, and
with text after the content alone ("%cx"); each deep series ends with the
memory an open level holds: (peak at the deepest - peak at the shallowest) /
(the difference of their depths). Then one element with 10k to 160k
attributes read the same way and counted (in XML, and in SGML with every
attribute declared).
--no-series leaves them out, --series-only runs them alone.

    bench/markup_hostile.py --bin BUILD/bin [--scale F] [--peers] [--only NAME...]
                            [--no-series | --series-only]
"""

import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile

from size_series import series

# Every element written back after its content, with its specified attributes.
WRITE_BACK = """down-translate with %s
element #implied
  output "<%%q"
  repeat over specified attributes as s
    output " " || key of attribute s || "=%%v(s)"
  again
  output " " || "d" %% number of specified attributes || ">%%c</%%q>"
"""

# Text written after the content and nothing else.
TEXT_AFTER = """down-translate with %s
element #implied
  output "%%cx"
"""


def deep_document(n, kind):
    text = "<a>" * n + "t" + "</a>" * n + "\n"
    if kind == "sgml":
        text = "<!DOCTYPE a [<!ELEMENT a - - (#PCDATA|a)*>]>\n" + text
    return text


def wide_document(n):
    return "<d " + " ".join("a%d='v'" % i for i in range(n)) + "/>\n"


def declared_wide_document(n):
    # One SGML element type declaring n attributes, and a start tag that
    # specifies every one of them.
    return ("<!DOCTYPE d [<!ELEMENT d - - (#PCDATA)>\n<!ATTLIST d"
            + "".join(" a%d CDATA #IMPLIED" % i for i in range(n)) + ">]>\n<d "
            + " ".join("a%d='v'" % i for i in range(n)) + ">x</d>\n")


def program_series(bin_dir, work, scale):
    quintrel = os.path.join(bin_dir, "quintrel")
    programs = {}
    for kind in ("xml", "sgml"):
        programs[kind] = os.path.join(work, "write_back_%s.qtl" % kind)
        with open(programs[kind], "w") as f:
            f.write(WRITE_BACK % kind)
    text_after = os.path.join(work, "text_after.qtl")
    with open(text_after, "w") as f:
        f.write(TEXT_AFTER % "xml")

    def deep(kind, program=None):
        def prepare(n):
            path = os.path.join(work, "deep.%s" % kind)
            with open(path, "w") as f:
                f.write(deep_document(n, kind))
            return [quintrel, "-brief", "-s", program or programs[kind], path], None
        return prepare

    def per_level(rows):
        (first, _, low, _), (last, _, high, _) = rows[0], rows[-1]
        print("  bytes per open level: %.0f" % ((high - low) * 1024.0 / (last - first)))

    def wide(n):
        path = os.path.join(work, "wide.xml")
        with open(path, "w") as f:
            f.write(wide_document(n))
        return [quintrel, "-brief", "-s", programs["xml"], path], None

    def declared_wide(n):
        path = os.path.join(work, "wide.sgml")
        with open(path, "w") as f:
            f.write(declared_wide_document(n))
        return [quintrel, "-brief", "-s", programs["sgml"], path], None

    depths = [max(2, int(n * scale)) for n in (50000, 100000, 200000, 1000000)]
    widths = [max(2, int(n * scale)) for n in (10000, 20000, 40000, 160000)]
    per_level(series("quintrel: XML nested N deep, written back after %c", "level", depths,
                     deep("xml")))
    per_level(series("quintrel: SGML nested N deep, written back after %c", "level", depths,
                     deep("sgml")))
    per_level(series('quintrel: XML nested N deep, output "%cx"', "level", depths,
                     deep("xml", text_after)))
    series("quintrel: one XML element with N attributes, read in order and counted",
           "attribute", widths, wide)
    series("quintrel: one SGML element with N declared attributes, all specified, read and counted",
           "attribute", widths, declared_wide)


def attributes(n):
    # One start tag with n distinct attributes, for the XML instance parser.
    return "xml", "<d " + " ".join("a%d='v'" % i for i in range(n)) + "/>\n"


def entities(n):
    # n general entity declarations, for the kernel.
    decls = "".join('<!ENTITY e%d "t">\n' % i for i in range(n))
    return "sgml", "<!DOCTYPE d [\n<!ELEMENT d - - (#PCDATA)>\n%s]>\n<d>x</d>\n" % decls


def model(n):
    # A content model of n tokens over ten element types, each occurring
    # many times (only such a model is checked for ambiguity).
    tokens = ",".join("e%d" % (i % 10) for i in range(n))
    decls = "".join("<!ELEMENT e%d - O EMPTY>\n" % i for i in range(10))
    return "sgml", "<!DOCTYPE d [\n<!ELEMENT d - - (%s)>\n%s]>\n<d></d>\n" % (tokens, decls)


def declared_attributes(n):
    # One start tag specifying each of the n attributes its element type declares, for the kernel.
    return "sgml", declared_wide_document(n)


def ids(n):
    # n elements, each with an ID and an IDREF to it, for the kernel.
    body = "".join('<e id="i%d" r="i%d">' % (i, i) for i in range(n))
    return "sgml", ("<!DOCTYPE d [\n<!ELEMENT d - - (e*)>\n<!ELEMENT e - O EMPTY>\n"
                    "<!ATTLIST e id ID #IMPLIED r IDREF #IMPLIED>\n]>\n<d>%s</d>\n" % body)


def open_elements(n):
    # n open elements, parsed with small memory blocks.
    return "sgml", ("<!DOCTYPE d [\n<!ELEMENT d - - (d?)>\n]>\n" + "<d>" * n + "</d>" * n + "\n")


def token_group(n):
    # An attribute whose name-token group has n tokens.
    group = "|".join("t%d" % i for i in range(n))
    return "sgml", ("<!DOCTYPE d [\n<!ELEMENT d - - (#PCDATA)>\n<!ATTLIST d a (%s) #IMPLIED>\n]>\n"
                    "<d>x</d>\n" % group)


CASES = [
    ("attributes", attributes, 100000, []),
    ("entities", entities, 100000, []),
    ("model", model, 40000, []),
    ("declared-attrs", declared_attributes, 20000, []),
    ("ids", ids, 150000, []),
    ("open-elements", open_elements, 50000, ["--block", "64"]),
    ("token-group", token_group, 40000, []),
]


def timed(cmd):
    # Processor time (user and system) of the child: on a loaded machine the
    # wall-clock time says little.
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    p = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    used = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return used, p.returncode


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--only", nargs="*")
    ap.add_argument("--peers", action="store_true")
    ap.add_argument("--no-series", action="store_true")
    ap.add_argument("--series-only", action="store_true")
    a = ap.parse_args()
    program = os.path.join(a.bin, "markup-events")
    xmllint = shutil.which("xmllint") if a.peers else None
    work = tempfile.mkdtemp(prefix="markup_hostile")
    if a.series_only:
        try:
            program_series(a.bin, work, a.scale)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        return 0
    print("%-14s %9s %9s %9s %9s %6s  %s" % ("case", "n", "time", "2n", "time", "ratio", "peer"))
    try:
        for name, make, n, extra in CASES:
            if a.only and name not in a.only:
                continue
            n = max(2, int(n * a.scale))
            times = []
            peer = ""
            for size in (n, 2 * n):
                kind, text = make(size)
                path = os.path.join(work, "%s.%s" % (name, kind))
                with open(path, "w") as f:
                    f.write(text)
                t, rc = timed([program, "--kind", kind] + extra + [path])
                times.append(t)
                if kind == "xml" and xmllint:
                    pt, _ = timed([xmllint, "--noout", path])
                    peer += "xmllint %.3f s  " % pt
            print("%-14s %9d %8.3fs %9d %8.3fs %6.2f  %s" %
                  (name, n, times[0], 2 * n, times[1], times[1] / max(times[0], 1e-6), peer))
            sys.stdout.flush()
        if not a.no_series:
            print()
            program_series(a.bin, work, a.scale)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
