#!/usr/bin/env python3
"""Random SGML documents: what element rules see of the element context,
checked against onsgmls's ESIS of the same document.

Each trial makes a DTD of two to five element types with mixed content
(any of the types may appear in any other, so every random tree is valid),
some of them with omissible end tags, each with up to four attributes of
the kinds CDATA with a default, NAME and NUMBER #IMPLIED, a name group with
a default and NMTOKENS #IMPLIED, and a random document of nested elements
with data, attribute values given for some attributes (bare name-group
values included) and end tags left out where the DTD allows it and the
parent's end tag closes the element. The program's one ELEMENT #IMPLIED rule writes,
for every element, its name, its parent (by PARENT IS tests over all the
names), its occurrence, every attribute of its attribute set in order with
its value or #IMPLIED, and, after its content, its number of children.

The model reads the ESIS (onsgmls output): attributes in declaration order
with their values (IMPLIED ones as such), elements and data; the parent is
the enclosing element, the occurrence the element's place in the run of
consecutive sibling elements of its type, the children its element
children.

A failing trial prints its seed, DTD, document and the first difference;
--keep DIR writes its files there to run again by hand.
"""

import argparse
import multiprocessing
import os
import random
import shutil
import subprocess
import sys
import tempfile

NAMES = ["DOC", "SEC", "PARA", "EM", "NOTE"]
WORDS = ["alpha", "beta", "x1", "q", "zed"]


def make_dtd(rng):
    count = rng.randint(2, 5)
    names = NAMES[:count]
    types = []
    for i, name in enumerate(names):
        omit_end = i > 0 and rng.random() < 0.5
        attrs = []
        for k in range(rng.randint(0, 4)):
            kind = rng.choice(["cdata", "name", "number", "group", "nmtokens"])
            attrs.append(("A%d%s" % (k, kind[:2].upper()), kind))
        types.append((name, omit_end, attrs))
    lines = []
    others = "|".join(n for n in names[1:])
    for name, omit_end, attrs in types:
        model = "(#PCDATA|%s)*" % others if others else "(#PCDATA)"
        lines.append("<!ELEMENT %s - %s %s>" % (name, "O" if omit_end else "-", model))
        if attrs:
            decl = []
            for attr, kind in attrs:
                if kind == "cdata":
                    decl.append('%s CDATA "dflt"' % attr)
                elif kind == "name":
                    decl.append("%s NAME #IMPLIED" % attr)
                elif kind == "number":
                    decl.append("%s NUMBER #IMPLIED" % attr)
                elif kind == "group":
                    decl.append("%s (g%s1|g%s2|g%s3) g%s2" % (attr, attr, attr, attr, attr))
                else:
                    decl.append("%s NMTOKENS #IMPLIED" % attr)
            lines.append("<!ATTLIST %s %s>" % (name, " ".join(decl)))
    return types, lines


def attribute_value(rng, attr, kind):
    if kind == "cdata":
        return '%s="%s"' % (attr, rng.choice(WORDS) + " " + rng.choice(WORDS))
    if kind == "name":
        return "%s=%s" % (attr, rng.choice(WORDS[:2]))
    if kind == "number":
        return "%s=%d" % (attr, rng.randint(0, 999))
    if kind == "group":
        value = "g%s%d" % (attr, rng.randint(1, 3))
        return value if rng.random() < 0.5 else "%s=%s" % (attr, value)
    return '%s="%s"' % (attr, " ".join(rng.choice(["a", "b1", "22"]) for _ in range(rng.randint(1, 3))))


def make_document(rng, types):
    by_name = {t[0]: t for t in types}
    inner = [t[0] for t in types[1:]]
    out = []

    def element(name, depth, last_child):
        _, omit_end, attrs = by_name[name]
        given = []
        used_group = False
        for attr, kind in attrs:
            if rng.random() < 0.5:
                if kind == "group" and used_group:
                    continue
                used_group = used_group or kind == "group"
                given.append(attribute_value(rng, attr, kind))
        out.append("<%s%s>" % (name.lower() if rng.random() < 0.3 else name,
                               "".join(" " + g for g in given)))
        children = rng.randint(2 if depth == 0 else 0, 4) if depth < 4 and inner else 0
        for i in range(children):
            if rng.random() < 0.4:
                out.append(rng.choice(WORDS))
            element(rng.choice(inner), depth + 1, i == children - 1)
        if rng.random() < 0.5:
            out.append(rng.choice(WORDS))
        # An end tag may be left out where the parent's end tag follows.
        if not (omit_end and last_child and rng.random() < 0.6):
            out.append("</%s>" % name)

    element(types[0][0], 0, True)
    return "".join(out)


def program(names):
    lines = ["down-translate", "element #implied", '  output "(%q p="']
    for n in names:
        lines.append('  output "%s" when parent is %s' % (n, n))
    lines.append('  output " o=" || "d" % occurrence')
    lines.append("  repeat over attributes as a")
    lines.append('    output " " || key of attribute a || "="')
    lines.append("    do when attribute a is implied")
    lines.append('      output "#IMPLIED"')
    lines.append("    else")
    lines.append('      output "%v(a)"')
    lines.append("    done")
    lines.append("  again")
    lines.append('  output ")%c[" || "d" % children || "]"')
    return "\n".join(lines) + "\n"


def model(esis):
    out = []
    stack = []  # per open element: [name, last ended child's name, run length, children]
    pending = []
    for line in esis.splitlines():
        if not line:
            continue
        code, rest = line[0], line[1:]
        if code == "A":
            name, kind_value = rest.split(" ", 1)
            if kind_value == "IMPLIED":
                pending.append((name, "#IMPLIED"))
            else:
                _, value = (kind_value.split(" ", 1) + [""])[:2]
                pending.append((name, value))
        elif code == "(":
            occurrence = 1
            parent = ""
            if stack:
                top = stack[-1]
                parent = top[0]
                occurrence = top[2] + 1 if top[1] == rest else 1
                top[3] += 1
            attrs = "".join(" %s=%s" % (n, v) for n, v in pending)
            pending = []
            out.append("(%s p=%s o=%d%s)" % (rest, parent, occurrence, attrs))
            stack.append([rest, None, 0, 0])
        elif code == ")":
            name, _, _, children = stack.pop()
            out.append("[%d]" % children)
            if stack:
                top = stack[-1]
                top[2] = top[2] + 1 if top[1] == name else 1
                top[1] = name
        elif code == "-":
            out.append(rest)
    return "".join(out)


def trial(args):
    seed, quintrel, keep = args
    rng = random.Random(seed)
    types, dtd = make_dtd(rng)
    doc = make_document(rng, types)
    text = "<!DOCTYPE %s [\n%s\n]>\n%s\n" % (types[0][0], "\n".join(dtd), doc)
    work = tempfile.mkdtemp(prefix="qt-elctx-")
    try:
        with open(os.path.join(work, "d.sgm"), "w") as f:
            f.write(text)
        with open(os.path.join(work, "p.qtl"), "w") as f:
            f.write(program([t[0] for t in types]))
        esis = subprocess.run(["onsgmls", "d.sgm"], cwd=work, capture_output=True, text=True)
        if esis.returncode != 0:
            return seed, "onsgmls refused the document:\n" + esis.stderr + text
        expected = model(esis.stdout)
        got = subprocess.run([quintrel, "-brief", "-s", "p.qtl", "d.sgm"], cwd=work,
                             capture_output=True, text=True)
        if got.returncode != 0 or got.stdout != expected:
            if keep:
                dest = os.path.join(keep, "seed%d" % seed)
                shutil.copytree(work, dest, dirs_exist_ok=True)
            return seed, "document:\n%s\nexpected:\n%s\ngot (status %d):\n%s%s" % (
                text, expected, got.returncode, got.stdout, got.stderr)
        return seed, None
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", required=True, help="directory holding quintrel")
    ap.add_argument("--first", type=int, default=1, help="first seed")
    ap.add_argument("--count", type=int, default=300, help="number of trials")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--keep", help="directory to write failing trials to")
    a = ap.parse_args()
    if shutil.which("onsgmls") is None:
        print("onsgmls is not installed")
        return 1
    quintrel = os.path.abspath(os.path.join(a.bin, "quintrel"))
    work = [(s, quintrel, a.keep) for s in range(a.first, a.first + a.count)]
    failures = 0
    with multiprocessing.Pool(max(1, min(a.jobs, 4))) as pool:
        for seed, problem in pool.imap_unordered(trial, work):
            if problem:
                failures += 1
                if failures <= 3:
                    print("seed %d:\n%s" % (seed, problem))
    print("%d of %d trials differ" % (failures, a.count))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
