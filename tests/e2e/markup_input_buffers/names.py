"""Runs a program of the build on documents with long names and prints
what each run gave: its status, its output, and the markup messages of its
log by number (or the first line of a message that is not a markup one).

    python3 names.py BIN PROGRAM KIND LENGTHS...

PROGRAM is quintrel (running prog.qtl) or markup-events. KIND is sgml or
xml; the document declares an element type, an attribute and an entity
whose names are LENGTH characters long, and uses each of them."""

import os
import re
import subprocess
import sys


def document(kind, n):
    e, a, g = "e" * n, "a" * n, "g" * n
    if kind == "sgml":
        return ('<!DOCTYPE d [<!ELEMENT d - - (%s)*><!ELEMENT %s - - (#PCDATA)>'
                '<!ATTLIST %s %s CDATA #IMPLIED><!ENTITY %s "v">]>\n'
                '<d><%s %s="x">&%s;</%s></d>\n' % (e, e, e, a, g, e, a, g, e))
    return ('<!DOCTYPE d [<!ELEMENT d (%s)*><!ELEMENT %s (#PCDATA)>'
            '<!ATTLIST %s %s CDATA #IMPLIED><!ENTITY %s "v">]>\n'
            '<d><%s %s="x">&%s;</%s></d>\n' % (e, e, e, a, g, e, a, g, e))


def main():
    bin_dir, program, kind = sys.argv[1:4]
    for n in map(int, sys.argv[4:]):
        name = "doc.%s" % kind
        with open(name, "w") as f:
            f.write(document(kind, n))
        if program == "quintrel":
            words = [os.path.join(bin_dir, "quintrel"), "-brief", "-s", "prog.qtl", name]
        else:
            words = [os.path.join(bin_dir, "markup-events"), "--esis", name]
        p = subprocess.run(words, capture_output=True, timeout=60)
        log = p.stderr.decode("latin-1")
        numbers = re.findall(r"Markup (?:Error|Warning) \((\d+)\)", log)
        numbers += re.findall(r"^markup-events:[^:]*:\d+: (\d+) ", log, re.M)
        other = [l for l in log.splitlines() if "internal error" in l or "Identification" in l]
        out = p.stdout.decode("latin-1")
        if program != "quintrel":
            out = "%d lines" % len(out.splitlines())
        print("%d: status %d, output %r, messages %s%s" % (
            n, p.returncode, out, " ".join(numbers) or "none",
            "".join("; " + l for l in other)))


main()
