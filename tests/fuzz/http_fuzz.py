#!/usr/bin/env python3
"""Fuzzes the HTTP server's request reader with damaged requests.

    http_fuzz.py --bin BIN [--seconds N | --iterations N] [--seed S]
                 [--jobs J] [--out DIR]

Each trial damages one of a set of requests (bytes flipped, line ends, NUL
bytes, white space, query marks, slashes and proxy URLs put in, runs long
enough to reach the request line's and the header block's limits, pieces
cut out or repeated, the end cut off) and reads it with http_request_reader
of BIN: once whole and once in pieces of a random size, the client ending
its side or not; some requests are made to end their request line or header
block within a few bytes of its limit. Both reads must agree with each other and with a model of
the reader written from its description (the request line kept exactly as
it came, blank lines before it passed over, header lines ended with CR LF,
a short line ending the block, the bytes after the block kept, the request
line's words, URI parts and protocol number). Every eighth trial also sends
its request to a real server on 127.0.0.1 (http_request_reader --serve),
which must answer it with nothing, with a mapped file, or with the
program's own answer, the program having got exactly the request line, the
header block and what followed.

A finding is a reader that dies on a signal, reports a sanitizer error, a
property that does not hold, or an answer that differs from the model or
between the two reads. Findings go to OUT (default fuzz-findings/http), the
input and what was found, one pair of files per trial. The run is
deterministic for a given --seed and --iterations.
"""

import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ProcessPoolExecutor

LINE_SIZE = 8191
BLOCK_SIZE = 16381
SPACE = b" \t\n\v\f\r"

SEEDS = [
    b"GET / HTTP/1.0\r\n\r\n",
    b"GET /docs/a.html HTTP/1.0\r\nHost: x\r\nUser-Agent: fuzz\r\n\r\n",
    b"HEAD /docs/a.html HTTP/1.1\r\nHost: x\r\n\r\n",
    b"GET /docs/a.html?x=1&y=2 HTTP/1.0\r\n\r\n",
    b"POST /cgi/run?x HTTP/1.0\r\nContent-Length: 9\r\nContent-Type: text/plain\r\n\r\na=1&b=two",
    b"PUT /a/b/c HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc",
    b"DELETE /a HTTP/1.0\r\n\r\n",
    b"TRACE /a?b HTTP/1.0\r\n\r\n",
    b"OPTIONS * HTTP/1.0\r\n\r\n",
    b"GET ftp://host/dir/f?q HTTP/1.0\r\n\r\n",
    b"GET http://host/ HTTP/1.0\r\n\r\n",
    b"get index.html HTTP/1.0\nA: b\nC: dd\n\nbody",
    b"\r\n  \r\n\tGET //docs//a.html/ HTTP/2\r\nX:  y \r\n\r\n",
    b"GET /docs/..\\a.html HTTP/1.0\r\nCookie: a=b; c=d\r\n\r\n",
    b"GET /a.html\r\n\r\n",
    b"GET /docs/a.html HTTP/99999999999.1\r\n\r\n",
]

TOKENS = [b"\r\n", b"\n", b"\r", b"\0", b" ", b"\t", b"\x0b", b"?", b"??", b"/", b"//", b"\\",
          b"..", b"http://", b"HtTp://", b"ftp:", b"HTTP/", b"HTTP/1.", b"HTTP/-1.-2",
          b"HTTP/ 7. 8", b"GET ", b"HEAD ", b"POST ", b"TRACE ", b"/docs/", b"/docs/a.html",
          b": ", b"Content-Length: ", b"\xff", b"\xc3\xa9", b"%", b"%00", b"\r\n\r\n", b"x"]


def is_space(c):
    return c == 0x20 or 9 <= c <= 13


# The model -------------------------------------------------------------------

def head_model(data, close):
    """(state, line, block, after, log) of the reader on data."""
    line = bytearray()
    block = bytearray()
    part = bytearray()
    phase = 0

    def end_header_line():
        nonlocal part, block
        text = bytes(part[:-1]) if part.endswith(b"\r") else bytes(part)
        part = bytearray()
        if len(text) >= 2:
            if len(block) + len(text) + 5 > BLOCK_SIZE:
                return "refused"
            block += text + b"\r\n"
            return "more"
        block += b"\r\n"
        return "complete"

    too_long = b"request failed for 127.0.0.1, reason: header too long\n"
    for i, c in enumerate(data):
        if phase == 0:
            line.append(c)
            if len(line) == LINE_SIZE - 1:
                return ("refused", None, None, None,
                        b"request failed for 127.0.0.1, reason: URI too long\n")
            if c == 0x0A:
                if all(is_space(x) for x in line):
                    line = bytearray()
                else:
                    phase = 1
            continue
        if c == 0x0A:
            state = end_header_line()
            if state == "complete":
                return ("complete", bytes(line), bytes(block), bytes(data[i + 1:]), b"")
            if state == "refused":
                return ("refused", None, None, None, too_long)
            continue
        if len(part) >= 2 and len(block) + len(part) + 5 > BLOCK_SIZE:
            return ("refused", None, None, None, too_long)
        part.append(c)
    if not close:
        return ("more", None, None, None, b"")
    if phase == 0:
        if not line or all(is_space(x) for x in line):
            return ("refused", None, None, None, b"")
    elif part:
        state = end_header_line()
        if state == "complete":
            return ("complete", bytes(line), bytes(block), b"", b"")
        if state == "refused":
            return ("refused", None, None, None, too_long)
    block += b"\r\n"
    return ("complete", bytes(line), bytes(block), b"", b"")


def clamp(v):
    return max(-2**31, min(2**31 - 1, v))


def strtol(text):
    """The number strtol reads at the start of text, and the rest; None when none."""
    m = re.match(rb"[ \t\n\v\f\r]*([+-]?[0-9]+)", text)
    if not m:
        return None, text
    return clamp(int(m.group(1))), text[m.end():]


def normalize(path):
    p = bytearray(path.replace(b"\\", b"/"))
    while len(p) > 1 and is_space(p[-1]):
        p.pop()
    if len(p) > 1 and p[-1] == 0x2F:
        p.pop()
    out = bytearray()
    for c in p:
        if c != 0x2F or not out or out[-1] != 0x2F:
            out.append(c)
    return bytes(out)


METHODS = {b"GET": 0, b"HEAD": 0, b"PUT": 1, b"POST": 2, b"DELETE": 3, b"TRACE": 6}


def request_model(line):
    """The request fields as lines, or None when the request is refused."""
    text = line.split(b"\0", 1)[0]  # the words are read as a C text
    p = 0

    def word():
        nonlocal p
        start = p
        while p < len(text) and not is_space(text[p]):
            p += 1
        w = text[start:p]
        while p < len(text) and is_space(text[p]):
            p += 1
        return w

    method = word()
    uri = word()
    if uri[:7].lower() == b"http://":
        return None, b"request failed for 127.0.0.1, reason: URL contains proxy\n"
    number = METHODS.get(method, 7)
    s = 0
    while s < len(uri) and (chr(uri[s]).isascii() and (chr(uri[s]).isalnum() or uri[s] in b"+-.")):
        s += 1
    query = None
    if (s < len(uri) and uri[s] == 0x3A and s > 0) or number == 6:
        path = uri
    else:
        q = uri.find(b"?")
        if q < 0:
            path = uri
        else:
            path = uri[:q]
            rest = uri[q:].lstrip(b"?")
            if rest:
                query = rest
    slash = path.rfind(b"/")
    if slash >= 0:
        filename, pathinfo = path[slash + 1:], path[:slash]
    else:
        filename, pathinfo = path, b"/"
    protocol = text[p:] if p < len(text) else b"HTTP/0.9"
    major, minor = 1, 0
    if protocol.startswith(b"HTTP/"):
        a, after = strtol(protocol[5:])
        if a is not None:
            major = a
            if after.startswith(b"."):
                b, _ = strtol(after[1:])
                if b is not None:
                    minor = b
    h = lambda b: b.hex() if b is not None else "-"
    fields = [
        "method %s %d" % (h(method), number),
        "uri %s" % h(path),
        "query %s" % h(query),
        "filename %s" % h(filename),
        "pathinfo %s" % h(pathinfo),
        "protocol %s %d" % (h(protocol), clamp(major * 1000 + minor)),
        "headeronly %d" % (1 if method == b"HEAD" else 0),
        "nul %d" % (1 if b"\0" in line else 0),
        "normalized %s" % h(normalize(path)),
    ]
    return fields, b""


STATES = {"more": 0, "complete": 1, "refused": -1}


def expected_output(data, close):
    state, line, block, after, log = head_model(data, close)
    out = ["state %d" % STATES[state]]
    if state == "complete":
        out += ["line %s" % line.hex(), "block %s" % block.hex(), "after %s" % after.hex()]
        fields, more = request_model(line)
        out += fields if fields is not None else ["request refused"]
        log += more
    out.append("log %s" % (log.hex() if log else ""))
    return "\n".join(out) + "\n"


# Trials ----------------------------------------------------------------------

def mutate(rng, data):
    data = bytearray(data)
    for _ in range(rng.choice((1, 1, 2, 3, 5))):
        op = rng.randrange(8)
        pos = rng.randrange(len(data) + 1)
        if op == 0 and data:
            data[min(pos, len(data) - 1)] ^= 1 << rng.randrange(8)
        elif op == 1:
            data[pos:pos] = rng.choice(TOKENS)
        elif op == 2 and data:
            del data[pos:pos + rng.randrange(1, 16)]
        elif op == 3 and data:
            start = rng.randrange(len(data))
            data[pos:pos] = data[start:start + rng.randrange(1, 64)] * rng.choice((1, 2, 8))
        elif op == 4:
            # Runs that reach the request line's and the header block's limits.
            n = rng.choice((LINE_SIZE - 12, LINE_SIZE - 10, LINE_SIZE - 9, LINE_SIZE - 8,
                            BLOCK_SIZE - 30, BLOCK_SIZE - 8, BLOCK_SIZE - 6, BLOCK_SIZE - 5,
                            BLOCK_SIZE, 40000)) + rng.randrange(-3, 4)
            data[pos:pos] = bytes([rng.choice(b"a /?\0\r:")]) * max(n, 0)
        elif op == 5:
            data[pos:pos] = (b"H" + bytes([0x30 + rng.randrange(10)]) + b": v\r\n") * \
                rng.choice((10, 500, 1000, 1500))
        elif op == 6 and len(data) > 1:
            del data[rng.randrange(len(data)):]
        elif op == 7 and data:
            data[min(pos, len(data) - 1)] = rng.randrange(256)
    return bytes(data[:200000])


def at_limits(rng, data):
    """A request whose request line or header block ends within a few bytes
    of its limit, the rest taken from the damaged request."""
    end = rng.choice((b"\r\n", b"\n"))
    if rng.random() < 0.5:
        length = LINE_SIZE - 1 + rng.randrange(-4, 3)  # the line with its end
        line = b"GET /" + bytes([rng.choice(b"a?/\0 ")]) * (length - 5 - len(end)) + end
        return line + data.split(b"\n", 1)[-1]
    lines = [b"H%d: %s" % (i, b"v" * rng.randrange(2, 3000)) for i in range(rng.randrange(1, 8))]
    used = sum(len(x) + 2 for x in lines)
    # The last line takes the block to within a few bytes of its size.
    last = BLOCK_SIZE - 5 - used + rng.randrange(-3, 3)
    if last >= 2:
        lines.append(b"X: " + b"a" * (last - 3))
    tail = rng.choice((b"\r\n", b"\n", b"\r", b"", b"a"))
    return b"GET / HTTP/1.0" + end + b"".join(x + end for x in lines[:-1]) + lines[-1] + tail + \
        rng.choice((b"\r\n", b"", b"body"))


SANITIZER = re.compile(rb"(AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|"
                       rb"ThreadSanitizer|runtime error:)")


def run(command, timeout):
    env = dict(os.environ)
    env.setdefault("ASAN_OPTIONS", "detect_leaks=1")
    try:
        p = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=timeout, env=env)
    except subprocess.TimeoutExpired:
        return None, b"", b"timeout"
    return p.returncode, p.stdout, p.stderr


def fault(rc, err):
    if rc is None:
        return "hang"
    if rc < 0:
        return "signal %d" % -rc
    m = SANITIZER.search(err)
    if m:
        return "sanitizer: " + m.group(1).decode()
    if rc == 3:
        return err.decode("latin-1").strip().splitlines()[0][:200]
    if rc != 0:
        return "exit %d" % rc
    return None


def trial(args):
    reader, number, base_seed, workdir = args
    rng = random.Random(base_seed * 1000003 + number)
    data = mutate(rng, rng.choice(SEEDS))
    if rng.random() < 0.15:
        data = at_limits(rng, data)
    path = os.path.join(workdir, "t%d.in" % number)
    with open(path, "wb") as f:
        f.write(data)
    close = rng.random() < 0.6
    chunk = rng.choice((1, 2, 3, 5, 17, 100, 4096, rng.randrange(1, 20000)))
    base = [reader] + (["--close"] if close else [])
    detail = b""
    why = None
    try:
        rc, whole, err = run(base + [path], 60)
        why = fault(rc, err)
        detail = err
        if not why:
            expected = expected_output(data, close)
            if whole.decode() != expected:
                why = "whole read differs from the model"
                detail = ("read:\n%s\nmodel:\n%s" % (whole.decode(), expected)).encode()
        if not why:
            rc, pieces, err = run(base[:1] + ["--chunk", str(chunk)] + base[1:] + [path], 60)
            why = fault(rc, err)
            detail = err
            if not why and pieces != whole:
                why = "read in pieces of %d differs from the whole read" % chunk
                detail = b"whole:\n" + whole + b"\npieces:\n" + pieces
        if not why and number % 8 == 0:
            rc, _, err = run([reader, "--serve", path], 120)
            why = fault(rc, err)
            detail = err
            if why:
                why = "server: " + why
    finally:
        os.unlink(path)
    return number, why, "chunk %d%s" % (chunk, " close" if close else ""), data, detail


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--iterations", type=int, default=0)
    ap.add_argument("--seconds", type=float, default=0)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--out", default="fuzz-findings/http")
    a = ap.parse_args()
    reader = os.path.join(a.bin, "http_request_reader")
    if not os.access(reader, os.X_OK):
        print("http_fuzz: no %s" % reader, file=sys.stderr)
        return 2
    if not a.iterations and not a.seconds:
        a.iterations = 200
    workdir = tempfile.mkdtemp(prefix="qthttpfuzz-")
    found = done = 0
    start = time.time()
    try:
        with ProcessPoolExecutor(a.jobs) as pool:
            number = 0
            while True:
                if a.iterations and number >= a.iterations:
                    break
                if a.seconds and time.time() - start >= a.seconds:
                    break
                batch = [(reader, number + i, a.seed, workdir) for i in range(a.jobs * 8)]
                if a.iterations:
                    batch = batch[:a.iterations - number]
                number += len(batch)
                for n, why, how, data, detail in pool.map(trial, batch):
                    done += 1
                    if not why:
                        continue
                    found += 1
                    print("trial %d (%s): %s" % (n, how, why))
                    os.makedirs(a.out, exist_ok=True)
                    with open(os.path.join(a.out, "t%d.in" % n), "wb") as f:
                        f.write(data)
                    with open(os.path.join(a.out, "t%d.txt" % n), "wb") as f:
                        f.write(("%s\n%s\n" % (why, how)).encode() + detail)
                    sys.stdout.flush()
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    print("http_fuzz: %d trials in %.0f s, %d findings" % (done, time.time() - start, found))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
