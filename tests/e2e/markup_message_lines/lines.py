"""Writes doc.xml, a document of 3,004 lines (75 KB) that refers to
undeclared entities, 5,501 times in all: twice or once on each of 3,000
lines, 500 times on one line, once on the line after it; and expected, the
line of each reference in turn ("on line N"):

    python3 lines.py xml-dtd|xml|sgml"""

import sys

kind = sys.argv[1]
head = {
    "xml-dtd": ["<!DOCTYPE a [<!ELEMENT a (#PCDATA)>]>", "<a>"],
    "xml": ["<a>"],
    "sgml": ["<!DOCTYPE a [<!ELEMENT a - - (#PCDATA)>]>", "<a>"],
}[kind]
lines = list(head)
expected = []
for i in range(3000):
    lines.append("text &u; more text &v;" if i % 3 else "&w; and some longer text of the line")
    expected += [len(lines)] * (2 if i % 3 else 1)
lines.append("&x;" * 500)
expected += [len(lines)] * 500
lines.append("tail &y;")
expected.append(len(lines))
lines.append("</a>")
with open("doc.xml", "w") as f:
    f.write("\n".join(lines) + "\n")
with open("expected", "w") as f:
    f.write("".join("on line %d\n" % n for n in expected))
