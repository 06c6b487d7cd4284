#!/usr/bin/env python3
"""Checks that a function library's dynamic symbol table defines exactly its
entry names and hooks: everything else must have hidden visibility."""

import subprocess
import sys

EXPECTED = {
    "zq_flib_start", "zq_flib_end", "ZQBCD_Create", "ZQBCD_LibraryVersion",
    "ZQBCD_IsVersionCompatible", "ZQBCD_Throw", "ZQBCD_Add", "ZQBCD_Subtract",
    "ZQBCD_Multiply", "ZQBCD_Divide", "ZQBCD_Compare", "ZQBCD_BcdDebug",
    "ZQBCD_BcdToStream", "ZQBCD_CounterToBcd", "ZQBCD_PutBcd",
    "ZQBCD_StreamToBcd", "ZQBCD_Truncate",
}


def main():
    library = sys.argv[1]
    listing = subprocess.run(["nm", "-D", "--defined-only", library], check=True,
                             capture_output=True, text=True).stdout
    defined = {line.split()[-1] for line in listing.splitlines() if line.strip()}
    extra = sorted(defined - EXPECTED)
    missing = sorted(EXPECTED - defined)
    for name in extra:
        print(f"exported but not an entry name: {name}")
    for name in missing:
        print(f"entry name not exported: {name}")
    return 1 if extra or missing else 0


if __name__ == "__main__":
    sys.exit(main())
