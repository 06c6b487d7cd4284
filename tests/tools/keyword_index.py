#!/usr/bin/env python3
"""Checks that the keyword index of the reference names every keyword.

Every keyword of the compiler's keyword table (compiler/frontend/
keyword_data.h, one comment per entry: "// K NAME") must have exactly one
line in docs/reference/index.md, either

    - `NAME`: [heading](page.md#anchor)     an entry of the reference
    - `NAME`: reserved: ...                 a keyword with no meaning

The anchor must be that of a heading of the page (as Markdown renderers
make them: lower case, punctuation dropped, spaces as hyphens), and the
heading must name the keyword. The index names nothing that is not a
keyword, and its sections come in alphabetical order.
"""

import argparse
import os
import re
import sys


def keywords(path):
    names = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.search(r"//\s*(\d+)\s+(\S+)\s*$", line)
            if m:
                names.append((int(m.group(1)), m.group(2)))
    numbers = [n for n, _ in names]
    if numbers != list(range(1, len(names) + 1)):
        raise SystemExit(f"{path}: the keyword numbers do not run from 1 without gaps")
    return [name for _, name in names]


def anchor(heading):
    a = re.sub(r"[^a-z0-9 _-]", "", heading.strip().lower())
    return a.replace(" ", "-")


def headings(path):
    found = {}
    seen = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"^#{1,6} (.*)$", line.rstrip("\n"))
            if not m:
                continue
            a = anchor(m.group(1))
            n = seen.get(a, 0)
            seen[a] = n + 1
            found[f"{a}-{n}" if n else a] = m.group(1)
    return found


def names_keyword(heading, keyword):
    return re.search(r"(?<![A-Za-z0-9#-])" + re.escape(keyword) + r"(?![A-Za-z0-9-])",
                     heading) is not None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--keywords", required=True, help="compiler/frontend/keyword_data.h")
    ap.add_argument("--index", required=True, help="docs/reference/index.md")
    args = ap.parse_args()
    table = keywords(args.keywords)
    here = os.path.dirname(os.path.abspath(args.index))
    problems = []
    listed = {}
    pages = {}
    line_re = re.compile(r"^- `([^`]+)`: (.*)$")
    link_re = re.compile(r"^\[([^\]]+)\]\(([^)#]+)#([^)]+)\)$")
    with open(args.index, encoding="utf-8") as f:
        lines = f.read().split("\n")
    letters = []
    for lineno, line in enumerate(lines, 1):
        m = re.match(r"^## (\S)$", line)
        if m:
            letters.append(m.group(1))
            continue
        m = line_re.match(line)
        if not m:
            continue
        name, rest = m.group(1), m.group(2)
        if name in listed:
            problems.append(f"line {lineno}: `{name}` is listed twice")
            continue
        listed[name] = lineno
        if name not in table:
            problems.append(f"line {lineno}: `{name}` is not a keyword")
            continue
        if letters and name.lstrip("#")[0] != letters[-1]:
            problems.append(f"line {lineno}: `{name}` is under {letters[-1]}")
        if rest.startswith("reserved"):
            continue
        link = link_re.match(rest)
        if not link:
            problems.append(f"line {lineno}: `{name}` has neither an entry nor 'reserved'")
            continue
        page, target = link.group(2), link.group(3)
        if page not in pages:
            path = os.path.join(here, page)
            pages[page] = headings(path) if os.path.exists(path) else None
        if pages[page] is None:
            problems.append(f"line {lineno}: `{name}` links to {page}, which does not exist")
        elif target not in pages[page]:
            problems.append(f"line {lineno}: `{name}` links to #{target}, no heading of {page}")
        elif not names_keyword(pages[page][target], name):
            problems.append(f"line {lineno}: the heading '{pages[page][target]}' of {page} "
                            f"does not name `{name}`")
    if letters != sorted(letters):
        problems.append(f"the letters are not in order: {' '.join(letters)}")
    for name in table:
        if name not in listed:
            problems.append(f"`{name}` is not in the index")
    for p in problems:
        print(p)
    print(f"{len(table)} keywords, {len(listed)} listed, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
