"""Runs quintrel on a series of documents of one shape and says for each
shape whether every document came out as expected.

    python3 series.py BIN SHAPE COUNTS...

COUNTS are line counts (or, for one shape, name lengths) or ranges
FIRST-LAST (every count in between). The
program (prog.qtl in the working directory) writes the content of every
element; each document's expected output is given by its shape."""

import concurrent.futures
import os
import subprocess
import sys

XML_DTD = '<!DOCTYPE d [<!ELEMENT d (#PCDATA)><!ATTLIST d a CDATA #IMPLIED>]>\n'
SGML_DTD = '<!DOCTYPE d [<!ELEMENT d - - (#PCDATA)><!ATTLIST d a CDATA #IMPLIED>]>\n'

# shape: (file extension, document of n lines, expected output)
SHAPES = {
    "xml-content": ("xml", lambda n: "<d>" + "x\n" * n + "</d>", lambda n: "x\n" * n),
    "xml-blank-lines": ("xml", lambda n: "<d>" + "\n" * n + "</d>", lambda n: "\n" * n),
    "xml-crlf-lines": ("xml", lambda n: "<d>" + "xy\r\n" * n + "</d>", lambda n: "xy\n" * n),
    "xml-comment": ("xml", lambda n: "<d><!--" + "x\n" * n + "--></d>", lambda n: ""),
    "xml-cdata": ("xml", lambda n: "<d><![CDATA[" + "x\n" * n + "]]></d>", lambda n: "x\n" * n),
    "xml-attribute": ("xml", lambda n: '<d a="' + "x\n" * n + '">t</d>', lambda n: "t"),
    "xml-pi": ("xml", lambda n: "<d><?p " + "x\n" * n + "?></d>", lambda n: ""),
    "xml-prolog": ("xml", lambda n: '<?xml version="1.0"?>' + "\n" * n + "<d>t</d>",
                   lambda n: "t"),
    "xml-dtd-content": ("xml", lambda n: XML_DTD + "<d>" + "x\n" * n + "</d>",
                        lambda n: "x\n" * n),
    "xml-dtd-comment": ("xml", lambda n: XML_DTD + "<d><!--" + "x\n" * n + "--></d>",
                        lambda n: ""),
    "xml-dtd-attribute": ("xml", lambda n: XML_DTD + '<d a="' + "x\n" * n + '">t</d>',
                          lambda n: "t"),
    # Here n is the length of the element's name; the element holds 12,000
    # lines, read on in the bigger buffer that the name made.
    "xml-long-name": ("xml", lambda n: "<%s>" % ("n" * n) + "x\n" * 12000 + "</%s>" % ("n" * n),
                      lambda n: "x\n" * 12000),
    "sgml-content": ("sgml", lambda n: SGML_DTD + "<d>" + "x\n" * n + "</d>",
                     lambda n: "x\n" * (n - 1) + "x"),
    "sgml-comment": ("sgml", lambda n: SGML_DTD + "<d><!--" + "x\n" * n + "--></d>",
                     lambda n: ""),
    "sgml-attribute": ("sgml", lambda n: SGML_DTD + '<d a="' + "x\n" * n + '">t</d>',
                       lambda n: "t"),
}


def counts(args):
    for a in args:
        if "-" in a:
            first, last = a.split("-")
            yield from range(int(first), int(last) + 1)
        else:
            yield int(a)


def run(bin_dir, shape, n):
    ext, document, expected = SHAPES[shape]
    name = "%s-%d.%s" % (shape, n, ext)
    with open(name, "w", newline="") as f:
        f.write(document(n))
    try:
        p = subprocess.run([os.path.join(bin_dir, "quintrel"), "-brief", "-s", "prog.qtl", name],
                           capture_output=True, timeout=60)
    except subprocess.TimeoutExpired:
        return "%s with %d lines: no end" % (shape, n)
    finally:
        os.remove(name)
    if p.returncode != 0 or p.stderr or p.stdout.decode() != expected(n):
        return "%s with %d lines: status %d, %d bytes out of %d, log %r" % (
            shape, n, p.returncode, len(p.stdout), len(expected(n)), p.stderr[:300])
    return None


def main():
    bin_dir, shape = sys.argv[1], sys.argv[2]
    ns = list(counts(sys.argv[3:]))
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        faults = [f for f in pool.map(lambda n: run(bin_dir, shape, n), ns) if f]
    for f in faults:
        print(f)
    print("%s: %d of %d documents read whole" % (shape, len(ns) - len(faults), len(ns)))
    return 1 if faults else 0


sys.exit(main())
