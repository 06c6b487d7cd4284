#!/usr/bin/env python3
"""Checks the manual page docs/quintrel.1.

The page must render with man-db's `man -l` without a warning, have the
sections a manual page has, and name every option (and every other name of
an option) that `quintrel -help` lists, both in its source (as \\-name) and
in the rendered text.
"""

import argparse
import os
import re
import subprocess
import sys

SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "FILES",
            "EXIT STATUS", "EXAMPLES", "SEE ALSO"]


def help_options(quintrel):
    p = subprocess.run([quintrel, "-help"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       env=dict(os.environ, LC_ALL="C"))
    options = []
    for line in p.stdout.decode("utf-8", "replace").split("\n"):
        m = re.match(r"^\s*(-[A-Za-z]+)\b", line)
        if m and m.group(1) not in options:
            options.append(m.group(1))
    return options


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quintrel", required=True)
    ap.add_argument("--page", required=True)
    args = ap.parse_args()
    problems = []
    options = help_options(args.quintrel)
    if len(options) < 20:
        problems.append(f"quintrel -help listed only {len(options)} options: {options}")
    with open(args.page, encoding="utf-8") as f:
        source = f.read()
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80", MANPAGER="cat", PAGER="cat")
    p = subprocess.run(["man", "--warnings", "-l", args.page], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, env=env)
    rendered = p.stdout.decode("utf-8", "replace")
    if p.returncode != 0:
        problems.append(f"man -l exited with {p.returncode}")
    if p.stderr.strip():
        problems.append("man -l warned:\n" + p.stderr.decode("utf-8", "replace"))
    for s in SECTIONS:
        if not re.search(r"^" + re.escape(s) + r"$", rendered, re.M):
            problems.append(f"no section {s}")
    for o in options:
        if not re.search(r"\\" + re.escape(o) + r"(?![A-Za-z])", source):
            problems.append(f"the option {o} is not in the page")
        elif not re.search(r"(?<![A-Za-z-])" + re.escape(o) + r"(?![A-Za-z])", rendered):
            problems.append(f"the option {o} is not in the rendered page")
    for p_ in problems:
        print(p_)
    print(f"{len(options)} options, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
