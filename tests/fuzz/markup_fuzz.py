#!/usr/bin/env python3
"""Mutation fuzzer of the SGML and XML parsers, run through markup-events.

Seeds are SGML and XML documents (the edge-case inputs, the documents of
markup-seeds/ that once made a parser fail, the W3C XML suite when its cache
is there, and any --seeds directories). Each trial mutates
one seed (byte flips, inserted markup tokens, deleted, repeated and spliced
ranges, long runs of one byte) and parses it with a random parser kind,
input chunk size and memory block size. A trial fails when markup-events
dies on a signal, exits with a status other than 0 or 1, reports an internal
error or a sanitizer error, or runs past the time limit.

With --differential the same document is also parsed whole with the
default block and the two runs' events and messages must agree: neither
may depend on how the input or the memory arrives.

Failing inputs are written to --out with the command that failed. The run is
deterministic for a given --seed and --iterations.

    markup_fuzz.py --program BIN/markup-events [--seeds DIR]... [--xmlconf DIR]
                   [--iterations N | --seconds S] [--jobs N] [--seed N]
                   [--differential] [--out DIR] [--replay DIR] [-v]
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ProcessPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
EDGE = "/work/shared/testdata/sgml-edge"
FOUND = os.path.join(HERE, "markup-seeds")

TOKENS = [
    b"<", b">", b"</", b"/>", b"&", b";", b"&#", b"&#x", b"%", b"\"", b"'", b"[", b"]",
    b"]]>", b"<![CDATA[", b"<![IGNORE[", b"<![INCLUDE[", b"<!--", b"-->", b"<?", b"?>",
    b"<!DOCTYPE d [", b"<!ELEMENT ", b"<!ATTLIST ", b"<!ENTITY ", b"<!NOTATION ",
    b"<!SHORTREF ", b"<!USEMAP ", b"<!LINKTYPE ", b"<!SGML ", b"#PCDATA", b"CDATA",
    b"#IMPLIED", b"#REQUIRED", b"#FIXED", b"#CURRENT", b"#CONREF", b"ID", b"IDREF",
    b"IDREFS", b"NMTOKENS", b"NAME", b"NUMBER", b"ENTITY", b"NOTATION", b"EMPTY", b"ANY",
    b"RCDATA", b"SDATA", b"NDATA", b"PUBLIC", b"SYSTEM", b"- -", b"- O", b"O O", b"(a|b)*",
    b"(a,b)+", b"(a&b)?", b"&#8217;", b"&#1114111;", b"&#0;", b"&#xFFFFFFFF;", b"\r\n",
    b"\n", b"\r", b"\t", b"\x00", b"\xff", b"\xc3\xa9", b"\xef\xbb\xbf", b"\xf0\x9f\x98\x80",
    b"<a x='1' y=\"2\">", b"xmlns:p=\"u\"", b"<p:a>", b"<!ENTITY % p \"x\">", b"%p;",
    b"<!ENTITY e \"<a>\">", b"&e;", b"encoding=\"UTF-16\"", b"<?xml version=\"1.0\"?>",
]


def load_seeds(dirs):
    seeds = []
    for d in dirs:
        if not os.path.isdir(d):
            continue
        for root, _, files in os.walk(d):
            for f in sorted(files):
                if not f.endswith((".xml", ".sgml", ".sgm", ".dtd", ".ent", ".html")):
                    continue
                path = os.path.join(root, f)
                try:
                    with open(path, "rb") as fh:
                        data = fh.read(65536)
                except OSError:
                    continue
                kind = "sgml" if f.endswith((".sgml", ".sgm", ".html")) else "xml"
                seeds.append((kind, data))
    seeds.sort(key=lambda s: (s[0], s[1]))
    return seeds


def mutate(rng, data, seeds):
    data = bytearray(data)
    for _ in range(rng.choice((1, 1, 2, 3, 5, 8))):
        op = rng.randrange(9)
        pos = rng.randrange(len(data) + 1)
        if op == 0 and data:
            data[min(pos, len(data) - 1)] ^= 1 << rng.randrange(8)
        elif op == 1:
            data[pos:pos] = rng.choice(TOKENS)
        elif op == 2 and data:
            end = min(len(data), pos + rng.randrange(1, 64))
            del data[pos:end]
        elif op == 3 and data:
            start = rng.randrange(len(data))
            piece = data[start:start + rng.randrange(1, 128)]
            data[pos:pos] = piece * rng.choice((1, 2, 16, 256))
        elif op == 4:
            other = rng.choice(seeds)[1]
            if other:
                start = rng.randrange(len(other))
                data[pos:pos] = other[start:start + rng.randrange(1, 512)]
        elif op == 5:
            # Long runs reach the limits of buffers and counts.
            data[pos:pos] = bytes([rng.choice(b"a1 -&<x\n")]) * rng.choice((300, 4100, 16490, 70000))
        elif op == 6 and data:
            data[min(pos, len(data) - 1)] = rng.randrange(256)
        elif op == 7:
            data[pos:pos] = rng.choice(TOKENS) * rng.choice((2, 50, 3000))
        elif op == 8 and len(data) > 2:
            cut = rng.randrange(len(data))
            data = data[:cut]
    if len(data) > 1 << 20:
        del data[1 << 20:]
    return bytes(data)


def options(rng, kind, length):
    if kind == "sgml":
        k = "sgml"
    else:
        k = rng.choice(("xml", "xml", "xml-kernel"))
    opts = ["--kind", k, rng.choice(("--trace", "--esis", "--trace"))]
    if opts[-1] == "--esis" and k == "xml":
        opts[-1] = "--trace"
    r = rng.random()
    if r < 0.3:
        # A token still open at the end of a chunk is scanned again with the
        # next one: tiny chunks of long documents are slow, not stuck.
        chunk = rng.choice((1, 2, 3, 7, 64, 1000))
        while chunk < 1000 and length > chunk * 4000:
            chunk *= 4
        opts += ["--chunk", str(chunk)]
    r = rng.random()
    if r < 0.4:
        opts += ["--block", str(rng.choice((16, 17, 100, 255, 513, 1001, 2253, 4097,
                                            rng.randrange(16, 9000))))]
    return opts


BAD_TEXTS = ("internal error", "AddressSanitizer", "LeakSanitizer", "runtime error:",
             "UndefinedBehaviorSanitizer", "Internal error")


def run(program, opts, path, timeout):
    try:
        p = subprocess.run([program] + opts + [path], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, b"", b"timeout"
    return p.returncode, p.stdout, p.stderr


def fault(rc, err):
    if rc is None:
        return "hang"
    if rc < 0:
        return "signal %d" % -rc
    text = err.decode("latin-1")
    # markup-events refuses an XML document under --kind sgml, with status 2.
    if rc == 2 and "which --kind sgml does not read" in text:
        return None
    if rc not in (0, 1):
        return "exit %d" % rc
    for bad in BAD_TEXTS:
        if bad in text:
            return bad
    return None


def strip_driver(opts):
    out, i = [], 0
    while i < len(opts):
        if opts[i] in ("--chunk", "--block"):
            i += 2
            continue
        out.append(opts[i])
        i += 1
    return out


def check(program, opts, doc, timeout, workdir, differential):
    """The fault of one parse (and its whole-input twin), or None."""
    sgml = "sgml" in opts
    path = os.path.join(workdir, "doc%d.%s" % (os.getpid(), "sgml" if sgml else "xml"))
    with open(path, "wb") as fh:
        fh.write(doc)
    rc, out, err = run(program, opts, path, timeout)
    why = fault(rc, err)
    if not why and differential and ("--chunk" in opts or "--block" in opts):
        plain = strip_driver(opts)
        rc2, out2, err2 = run(program, plain, path, timeout)
        why = fault(rc2, err2)
        if not why and (rc2 != rc or out2 != out or err2 != err):
            why = "differs from %s" % " ".join(plain)
    return why, err


def trial(args):
    program, seed_index, number, base_seed, timeout, workdir, differential = args
    rng = random.Random(base_seed * 1000003 + number)
    kind, data = SEEDS[rng.randrange(len(SEEDS))]
    doc = mutate(rng, data, SEEDS)
    opts = options(rng, kind, len(doc))
    why, err = check(program, opts, doc, timeout, workdir, differential)
    if why:
        return number, why, opts, doc, err[-2000:]
    return number, None, None, None, None


def replay(a, workdir):
    """Runs the failing inputs an earlier run wrote to a directory again."""
    failed = 0
    names = sorted(f[:-3] for f in os.listdir(a.replay) if f.endswith(".in"))
    for name in names:
        with open(os.path.join(a.replay, name + ".txt")) as fh:
            fh.readline()
            opts = fh.readline().split()
        with open(os.path.join(a.replay, name + ".in"), "rb") as fh:
            doc = fh.read()
        why, err = check(a.program, opts, doc, a.timeout, workdir, a.differential)
        if why:
            failed += 1
            print("%s: %s: markup-events %s" % (name, why, " ".join(opts)))
            if a.v:
                sys.stdout.write(err.decode("latin-1")[-2000:])
    print("markup_fuzz: %d inputs replayed, %d faults" % (len(names), failed))
    return 1 if failed else 0


SEEDS = []


def init_worker(seeds):
    global SEEDS
    SEEDS = seeds


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--seeds", action="append", default=[])
    ap.add_argument("--xmlconf", help="W3C suite directory (the unpacked package)")
    ap.add_argument("--iterations", type=int, default=0)
    ap.add_argument("--seconds", type=float, default=0)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--timeout", type=float, default=20)
    ap.add_argument("--differential", action="store_true")
    ap.add_argument("--out", default="")
    ap.add_argument("--replay", help="run the inputs of an earlier --out directory again")
    ap.add_argument("-v", action="store_true")
    a = ap.parse_args()
    dirs = [EDGE, FOUND] + a.seeds
    if a.xmlconf:
        dirs.append(a.xmlconf)
    seeds = load_seeds(dirs)
    if not seeds:
        print("markup_fuzz: no seeds", file=sys.stderr)
        return 2
    if not a.iterations and not a.seconds:
        a.iterations = 200
    workdir = tempfile.mkdtemp(prefix="markup_fuzz")
    if a.replay:
        try:
            return replay(a, workdir)
        finally:
            shutil.rmtree(workdir, ignore_errors=True)
    found = 0
    done = 0
    start = time.time()
    init_worker(seeds)
    try:
        with ProcessPoolExecutor(a.jobs, initializer=init_worker, initargs=(seeds,)) as pool:
            number = 0
            while True:
                if a.iterations and number >= a.iterations:
                    break
                if a.seconds and time.time() - start >= a.seconds:
                    break
                batch = [(a.program, 0, number + i, a.seed, a.timeout, workdir, a.differential)
                         for i in range(a.jobs * 8)]
                if a.iterations:
                    batch = batch[:a.iterations - number]
                number += len(batch)
                for n, why, opts, doc, err in pool.map(trial, batch):
                    done += 1
                    if not why:
                        continue
                    found += 1
                    print("trial %d: %s: markup-events %s" % (n, why, " ".join(opts)))
                    if a.v:
                        sys.stdout.write(err.decode("latin-1"))
                    if a.out:
                        os.makedirs(a.out, exist_ok=True)
                        with open(os.path.join(a.out, "t%d.in" % n), "wb") as fh:
                            fh.write(doc)
                        with open(os.path.join(a.out, "t%d.txt" % n), "w") as fh:
                            fh.write("%s\n%s\n" % (why, " ".join(opts)))
                            fh.write(err.decode("latin-1"))
                    sys.stdout.flush()
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    print("markup_fuzz: %d trials in %.0f s, %d faults" % (done, time.time() - start, found))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
