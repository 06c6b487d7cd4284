#!/usr/bin/env python3
"""Fuzzes the image loader and the machine with damaged saved programs.

    image_fuzz.py --bin build/bin [--seconds N | --iterations N] [--seed S]
                  [--jobs J] [--out DIR]

The programs of the project's end-to-end cases are compiled and saved once;
each attempt takes one saved image's plain words (image_codec decode),
damages a few of them (a byte flipped, a word set to an edge value or to
another word of the image), compresses the result again and runs it with
`quintrel -load`. A loader must refuse what it cannot run (5004) and the run
of what it accepts must end in an ordinary message: a finding is a process
killed by a signal, an internal error ("Identification code") or a
sanitizer report. A run that does not end in time is not a finding, since a
damaged jump may make a loop.

Findings go to OUT (default fuzz-findings/image), one directory per kind,
with the damaged image and the log.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading

import program_fuzz

EDGE_WORDS = (0, 1, 2, 3, 4, 5, 7, 8, 16, 31, 32, 255, 256, 498, 499, 0xFFFF, 0x10000,
              0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE, 0x08000000, 0x40000000)


class SavedImages:
    """The plain words of each case program's saved image, made when first wanted."""

    def __init__(self, bindir):
        self.bindir = bindir
        self.lock = threading.Lock()
        self.plain = {}

    def get(self, program):
        label, text, files, _, stdin = program
        with self.lock:
            if label in self.plain:
                return self.plain[label]
        plain = None
        work = tempfile.mkdtemp(prefix="qtimgfuzz-")
        try:
            for name, data in files.items():
                target = os.path.join(work, name)
                os.makedirs(os.path.dirname(target) or work, exist_ok=True)
                with open(target, "wb") as f:
                    f.write(data)
            with open(os.path.join(work, "prog.qtl"), "wb") as f:
                f.write(text)
            quiet = {"cwd": work, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
            if (subprocess.run([os.path.join(self.bindir, "vm_save_image"), "prog.qtl", "saved"],
                               **quiet).returncode == 0 and
                    subprocess.run([os.path.join(self.bindir, "image_codec"), "decode", "saved",
                                    "plain"], **quiet).returncode == 0):
                with open(os.path.join(work, "plain"), "rb") as f:
                    plain = f.read()
        finally:
            shutil.rmtree(work, ignore_errors=True)
        with self.lock:
            self.plain[label] = plain
        return plain


def damage(rng, plain):
    data = bytearray(plain)
    words = len(data) // 4
    for _ in range(rng.choice((1, 1, 1, 2, 3))):
        k = rng.randrange(words) * 4
        choice = rng.randrange(5)
        if choice == 0:
            data[k + rng.randrange(4)] ^= 1 << rng.randrange(8)
        elif choice == 1:
            data[k + rng.randrange(4)] = rng.randrange(256)
        elif choice == 2:
            data[k:k + 4] = struct.pack("<I", rng.choice(EDGE_WORDS))
        elif choice == 3:
            old = struct.unpack_from("<I", data, k)[0]
            data[k:k + 4] = struct.pack("<I", (old + rng.choice((-2, -1, 1, 2, 256))) & 0xFFFFFFFF)
        else:
            j = rng.randrange(words) * 4
            data[k:k + 4] = data[j:j + 4]
    return bytes(data)


def image_attempt(bindir, rng, programs, images, recorder):
    program = rng.choice(programs)
    label, stdin = program[0], program[4]
    plain = images.get(program)
    if not plain:
        return
    damaged = damage(rng, plain)
    work = tempfile.mkdtemp(prefix="qtimgfuzz-")
    try:
        with open(os.path.join(work, "plain"), "wb") as f:
            f.write(damaged)
        p = subprocess.run([os.path.join(bindir, "image_codec"), "encode", "plain", "saved"],
                           cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if p.returncode != 0:
            return
        rc, log, timed_out = program_fuzz.run(
            [os.path.join(bindir, "quintrel"), "-load", "saved"], work, 10, stdin)
        sig = program_fuzz.classify(rc, log, timed_out, False)
        if sig:
            with open(os.path.join(work, "saved"), "rb") as f:
                saved = f.read()
            recorder.record(sig, {"saved": saved, "plain": damaged}, log,
                            f"a damaged image of {label}: quintrel -load saved")
    finally:
        shutil.rmtree(work, ignore_errors=True)


image_attempt.prepare = lambda bindir, programs: SavedImages(bindir)

if __name__ == "__main__":
    sys.exit(program_fuzz.fuzz(__doc__, image_attempt, "fuzz-findings/image"))
