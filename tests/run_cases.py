#!/usr/bin/env python3
"""Runs a table of end-to-end cases against the built programs.

A .cases file holds many cases. Lines before the first case that start
with '#' are comments.

    === name of the case
    args: -brief -s prog.qtl          (the arguments of quintrel, shell-split)
    run: markup-events --esis d.sgml  (or: any program of the build's bin dir,
                                      or sh -c '...' for a shell command line)
    env: NAME=VALUE                   (may repeat; QUINTREL_* are cleared first)
    status: 1                         (expected exit status; default 0)
    timeout: 60                       (seconds; default 60)
    --- program                       (written to prog.qtl)
    process
       output "Hello%n"
    --- file data/in.txt              (an input file, relative to the case dir)
    --- stdin
    --- stdout                        (expected standard output)
    --- log                           (expected standard error)
    --- expect-file out.txt           (expected content of a file after the run)
    --- expect-absent out.txt         (the file must not exist after the run)

Header lines (key: value) come right after the '===' line. Without 'args:'
and 'run:', a case with a program runs 'quintrel -s prog.qtl'. Expected
standard output and log are empty unless given.

A block holds the lines up to the next line that starts with '--- ' or
'=== '. Its content is those lines, each ended by a newline; blank lines
at the end of a block are dropped. A line starting with a backslash loses
that backslash (so '\\--- x' is the text '--- x'). Flags after the block
head change this:
    noeol     the last line has no newline
    esc       backslash escapes in the lines are decoded: \\n \\r \\t \\0 \\\\
              \\xHH; use them for trailing blank lines and unprintable bytes
    contains  (stdout, log) the expected text need only occur in the output
    lines     (stdout, log) every expected line must occur, in order
    regex     (stdout, log) the expected text is a regular expression
              that must match the whole output

Every case runs in a fresh temporary directory, which is its working
directory. The text {dir} in args, run and env is replaced by that path,
{bin} by the build's bin directory, {lib} by its lib directory and {here}
by the directory of the .cases file (for fixtures that several cases share).
"""

import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

BLOCK_KINDS = {"program", "file", "stdin", "stdout", "log", "expect-file",
               "expect-absent"}
FLAGS = {"noeol", "esc", "contains", "lines", "regex"}


class CaseError(Exception):
    pass


def decode_escapes(text):
    out = bytearray()
    i = 0
    raw = text.encode("utf-8")
    while i < len(raw):
        c = raw[i]
        if c == 0x5C and i + 1 < len(raw):
            n = chr(raw[i + 1])
            if n == "n":
                out.append(10); i += 2; continue
            if n == "r":
                out.append(13); i += 2; continue
            if n == "t":
                out.append(9); i += 2; continue
            if n == "0":
                out.append(0); i += 2; continue
            if n == "\\":
                out.append(0x5C); i += 2; continue
            if n == "x" and i + 3 < len(raw):
                out.append(int(raw[i + 2:i + 4], 16)); i += 4; continue
        out.append(c)
        i += 1
    return bytes(out)


class Block:
    def __init__(self, kind, name, flags, lineno):
        self.kind = kind
        self.name = name
        self.flags = flags
        self.lineno = lineno
        self.lines = []

    def content(self):
        lines = list(self.lines)
        while lines and lines[-1].strip() == "":
            lines.pop()
        lines = [l[1:] if l.startswith("\\") else l for l in lines]
        if "esc" in self.flags:
            data = b"".join(decode_escapes(l) + b"\n" for l in lines)
        else:
            data = "".join(l + "\n" for l in lines).encode("utf-8")
        if "noeol" in self.flags and data.endswith(b"\n"):
            data = data[:-1]
        return data


class Case:
    def __init__(self, name, lineno):
        self.name = name
        self.lineno = lineno
        self.headers = {}
        self.env = []
        self.blocks = []


def parse(path):
    cases = []
    case = None
    block = None
    with open(path, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if line.startswith("=== "):
                case = Case(line[4:].strip(), lineno)
                cases.append(case)
                block = None
                continue
            if case is None:
                if line.strip() == "" or line.startswith("#"):
                    continue
                raise CaseError(f"{path}:{lineno}: text before the first case")
            if line.startswith("--- "):
                words = line[4:].split()
                if not words or words[0] not in BLOCK_KINDS:
                    raise CaseError(f"{path}:{lineno}: unknown block '{line}'")
                kind = words[0]
                name = None
                rest = words[1:]
                if kind in ("file", "expect-file", "expect-absent"):
                    if not rest:
                        raise CaseError(f"{path}:{lineno}: {kind} needs a name")
                    name, rest = rest[0], rest[1:]
                bad = [w for w in rest if w not in FLAGS]
                if bad:
                    raise CaseError(f"{path}:{lineno}: unknown flags {bad}")
                block = Block(kind, name, set(rest), lineno)
                case.blocks.append(block)
                continue
            if block is None:
                if line.strip() == "" or line.startswith("#"):
                    continue
                m = re.match(r"^([a-z]+):\s?(.*)$", line)
                if not m:
                    raise CaseError(f"{path}:{lineno}: expected 'key: value'")
                key, value = m.group(1), m.group(2)
                if key == "env":
                    case.env.append(value)
                elif key in ("args", "run", "status", "timeout"):
                    case.headers[key] = value
                else:
                    raise CaseError(f"{path}:{lineno}: unknown key '{key}'")
                continue
            block.lines.append(line)
    return cases


def show(data):
    text = data.decode("utf-8", "backslashreplace")
    return "\n".join("    | " + l for l in text.split("\n"))


def compare(block, actual, what):
    expected = block.content() if block else b""
    flags = block.flags if block else set()
    if "regex" in flags:
        ok = re.fullmatch(expected.decode("utf-8"), actual.decode("utf-8", "replace"),
                          re.S) is not None
    elif "contains" in flags:
        ok = expected in actual
    elif "lines" in flags:
        pos = 0
        ok = True
        for want in expected.split(b"\n"):
            if not want:
                continue
            at = actual.find(want, pos)
            if at < 0:
                ok = False
                break
            pos = at + len(want)
    else:
        ok = expected == actual
    if ok:
        return None
    return f"  {what} differs\n  expected:\n{show(expected)}\n  actual:\n{show(actual)}"


def run_case(case, args):
    work = tempfile.mkdtemp(prefix="qtcase-")
    try:
        subst = lambda s: s.replace("{dir}", work).replace("{bin}", args.bin) \
                           .replace("{lib}", args.lib).replace("{here}", getattr(args, "here", ""))
        stdin = b""
        program = None
        for b in case.blocks:
            if b.kind in ("program", "file"):
                name = "prog.qtl" if b.kind == "program" else b.name
                target = os.path.join(work, name)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "wb") as f:
                    f.write(b.content())
                if b.kind == "program":
                    program = name
            elif b.kind == "stdin":
                stdin = b.content()
        if "run" in case.headers:
            words = shlex.split(subst(case.headers["run"]))
        elif "args" in case.headers:
            words = ["quintrel"] + shlex.split(subst(case.headers["args"]))
        elif program:
            words = ["quintrel", "-s", program]
        else:
            words = ["quintrel"]
        # 'sh' runs a shell command line (pipelines that feed input in pieces).
        exe = "/bin/sh" if words[0] == "sh" else os.path.join(args.bin, words[0])
        if not os.path.exists(exe):
            return f"  program '{words[0]}' is not in {args.bin}"
        env = {k: v for k, v in os.environ.items() if not k.startswith("QUINTREL_")}
        env["LC_ALL"] = "C"
        for e in case.env:
            k, _, v = subst(e).partition("=")
            env[k] = v
        timeout = float(case.headers.get("timeout", "60"))
        try:
            p = subprocess.run([exe] + words[1:], input=stdin, cwd=work, env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               timeout=timeout)
        except subprocess.TimeoutExpired:
            return f"  timed out after {timeout} s: {shlex.join(words)}"
        problems = []
        want_status = int(case.headers.get("status", "0"))
        if p.returncode != want_status:
            problems.append(f"  exit status {p.returncode}, expected {want_status}")
        blocks = {b.kind: b for b in case.blocks if b.kind in ("stdout", "log")}
        for kind, actual in (("stdout", p.stdout), ("log", p.stderr)):
            msg = compare(blocks.get(kind), actual, "standard output" if kind == "stdout"
                          else "log (standard error)")
            if msg:
                problems.append(msg)
        for b in case.blocks:
            if b.kind == "expect-file":
                path = os.path.join(work, b.name)
                if not os.path.exists(path):
                    problems.append(f"  file {b.name} was not written")
                    continue
                with open(path, "rb") as f:
                    msg = compare(b, f.read(), f"file {b.name}")
                if msg:
                    problems.append(msg)
            elif b.kind == "expect-absent":
                if os.path.exists(os.path.join(work, b.name)):
                    problems.append(f"  file {b.name} exists and should not")
        if problems:
            return f"  command: {shlex.join(words)}\n" + "\n".join(problems)
        return None
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--lib", default="")
    ap.add_argument("--filter", default="", help="run only cases whose name contains this")
    ap.add_argument("files", nargs="+")
    args = ap.parse_args()
    args.bin = os.path.abspath(args.bin)
    args.lib = os.path.abspath(args.lib) if args.lib else ""
    failed = total = 0
    for path in args.files:
        args.here = os.path.dirname(os.path.abspath(path))
        try:
            cases = parse(path)
        except CaseError as e:
            print(e)
            return 2
        for case in cases:
            if args.filter and args.filter not in case.name:
                continue
            total += 1
            msg = run_case(case, args)
            if msg:
                failed += 1
                print(f"FAIL {os.path.basename(path)}:{case.lineno}: {case.name}\n{msg}")
    print(f"{total - failed} of {total} cases passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
