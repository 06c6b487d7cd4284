#!/usr/bin/env python3
"""Checks that a function library's dynamic symbol table defines exactly the
names given after the library's path: everything else must be hidden.

Usage: check_exports.py LIBRARY NAME..."""

import subprocess
import sys


def main():
    library, expected = sys.argv[1], set(sys.argv[2:])
    listing = subprocess.run(["nm", "-D", "--defined-only", library], check=True,
                             capture_output=True, text=True).stdout
    defined = {line.split()[-1] for line in listing.splitlines() if line.strip()}
    for name in sorted(defined - expected):
        print(f"exported but not an entry name: {name}")
    for name in sorted(expected - defined):
        print(f"entry name not exported: {name}")
    return 1 if defined != expected else 0


if __name__ == "__main__":
    sys.exit(main())
