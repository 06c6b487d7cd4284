#!/usr/bin/env python3
"""Compiles the program of every end-to-end case and saves its image, so
that two builds can be compared image by image.

    image_snapshot.py --bin build/bin OUTDIR
    diff -r OUTDIR-before OUTDIR-after

Each image is OUTDIR/<cases file>/<case number>.img, written by
vm_save_image; a program that does not compile leaves the compiler's log in
<case number>.log instead.
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import run_cases  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("out")
    args = ap.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    saver = os.path.join(os.path.abspath(args.bin), "vm_save_image")
    count = 0
    for path in sorted(glob.glob(os.path.join(root, "**", "*.cases"), recursive=True)):
        rel = os.path.relpath(path, root)
        for n, case in enumerate(run_cases.parse(path)):
            if not any(b.kind == "program" for b in case.blocks):
                continue
            work = tempfile.mkdtemp(prefix="qtimg-")
            try:
                for b in case.blocks:
                    if b.kind in ("program", "file"):
                        target = os.path.join(work, "prog.qtl" if b.kind == "program" else b.name)
                        os.makedirs(os.path.dirname(target), exist_ok=True)
                        with open(target, "wb") as f:
                            f.write(b.content())
                dest = os.path.join(args.out, rel)
                os.makedirs(dest, exist_ok=True)
                p = subprocess.run([saver, "prog.qtl", "image"], cwd=work, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, timeout=60)
                image = os.path.join(work, "image")
                if p.returncode == 0 and os.path.exists(image):
                    shutil.copy(image, os.path.join(dest, f"{n}.img"))
                else:
                    with open(os.path.join(dest, f"{n}.log"), "wb") as f:
                        f.write(p.stdout)
                count += 1
            finally:
                shutil.rmtree(work, ignore_errors=True)
    print(f"{count} programs")


if __name__ == "__main__":
    main()
