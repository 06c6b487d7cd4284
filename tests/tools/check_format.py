#!/usr/bin/env python3
"""Checks that every C and C++ source of the tree is formatted as
.clang-format says.

    check_format.py --clang-format PATH SOURCE_DIR

The sources are the files git tracks (every *.c, *.cpp and *.h), or, outside
a git checkout, the same files found under the source directory, leaving out
build directories. Each file that clang-format would change is named, and
the exit status is then 1.
"""

import argparse
import concurrent.futures
import os
import subprocess
import sys

SUFFIXES = (".c", ".cpp", ".h")


def sources(root):
    try:
        out = subprocess.run(["git", "-C", root, "ls-files", "-z"], check=True,
                             capture_output=True).stdout
        names = [n for n in out.decode().split("\0") if n]
    except (OSError, subprocess.CalledProcessError):
        names = []
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames[:] = [d for d in dirnames
                           if not d.startswith("build") and not d.startswith(".")]
            for f in filenames:
                names.append(os.path.relpath(os.path.join(dirpath, f), root))
    return sorted(n for n in names if n.endswith(SUFFIXES))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--clang-format", default="clang-format")
    ap.add_argument("root")
    args = ap.parse_args()
    names = sources(args.root)
    def formatted(name):
        r = subprocess.run([args.clang_format, "--dry-run", "-Werror", name], cwd=args.root,
                           capture_output=True)
        return r.returncode == 0

    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        bad = [n for n, ok in zip(names, pool.map(formatted, names)) if not ok]
    for name in bad:
        print(f"not formatted: {name} (clang-format -i {name})")
    print(f"{len(names)} files checked, {len(bad)} not formatted")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
