#!/usr/bin/env python3
"""Runs the examples of Markdown pages through the built programs.

An example is a run of fenced blocks, told apart by their info strings:

    ```qtl [input files...]      the program, written to prog.qtl and run as
                                 quintrel -brief -s prog.qtl [input files...]
    ```run <command line>        a command line, as the 'run:' header of
                                 tests/run_cases.py takes it: after a 'qtl'
                                 block it runs that program (written to
                                 prog.qtl) instead of the default command;
                                 alone it starts an example without one
    ```file <name>               a file beside the program
    ```stdin                     standard input
    ```out                       the exact standard output
    ```log [status=N]            the exact log (standard error) and the exit
                                 status (default 0)
    The 'out' and 'log' blocks take the flags of run_cases.py's blocks as
    well (noeol, esc, contains, lines, regex).

A 'qtl' block (or a 'run' block not after one) starts a new example; the 'file' and 'stdin' blocks
of an example may come before it. Every example needs an 'out' or a 'log'
block, so none goes unrun. Other fenced blocks (syntax, shell commands) are
left alone. Each example runs in a fresh directory, as the cases of
run_cases.py do; {bin}, {lib}, {dir} and {here} are replaced as there
({here} is the directory of the page).
"""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import run_cases  # noqa: E402

FENCE = re.compile(r"^(\s*)```(\S*)\s*(.*)$")


class Example:
    def __init__(self, path, lineno):
        self.path = path
        self.lineno = lineno
        self.case = run_cases.Case(f"{os.path.basename(path)}:{lineno}", lineno)
        self.checked = False
        self.has_program = False


def blocks(path):
    """(info word, rest of the info string, line number, text) of every fenced block."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        indent, word, rest = m.group(1), m.group(2), m.group(3)
        start = i + 1
        body = []
        i += 1
        while i < len(lines) and lines[i].strip() != "```":
            line = lines[i]
            body.append(line[len(indent):] if line.startswith(indent) else line.lstrip())
            i += 1
        i += 1
        yield word, rest.strip(), start, body


def block(kind, name, lineno, body, flags=()):
    b = run_cases.Block(kind, name, set(flags), lineno)
    # run_cases.py takes a leading backslash away; a page has no use for it.
    b.lines = ["\\" + l if l.startswith("\\") else l for l in body]
    return b


def parse(path):
    examples = []
    current = None
    pending = []  # file and stdin blocks before the program
    for word, rest, lineno, body in blocks(path):
        if word == "run" and current is not None and current.has_program \
                and not current.checked and "run" not in current.case.headers:
            # The command line of the program just given.
            current.case.headers.pop("args", None)
            current.case.headers["run"] = rest
            continue
        if word in ("qtl", "run"):
            current = Example(path, lineno)
            current.case.blocks.extend(pending)
            pending = []
            if word == "qtl":
                current.case.blocks.append(block("program", None, lineno, body))
                current.case.headers["args"] = "-brief -s prog.qtl " + rest
                current.has_program = True
            else:
                current.case.headers["run"] = rest
                if body:
                    raise run_cases.CaseError(f"{path}:{lineno}: a run block holds no text")
            examples.append(current)
        elif word in ("file", "stdin"):
            if word == "file" and not rest:
                raise run_cases.CaseError(f"{path}:{lineno}: a file block needs a name")
            b = block(word, rest or None, lineno, body)
            (current.case.blocks if current and not current.checked else pending).append(b)
        elif word in ("out", "log"):
            if current is None:
                raise run_cases.CaseError(f"{path}:{lineno}: '{word}' before any example")
            kind = "stdout" if word == "out" else "log"
            flags = []
            for w in rest.split():
                if w.startswith("status=") and w[7:].isdigit():
                    current.case.headers["status"] = w[7:]
                elif w in run_cases.FLAGS:
                    flags.append(w)
                else:
                    raise run_cases.CaseError(f"{path}:{lineno}: unknown '{w}'")
            current.case.blocks.append(block(kind, None, lineno, body, flags))
            current.checked = True
    for e in examples:
        if not e.checked:
            raise run_cases.CaseError(f"{e.path}:{e.lineno}: an example without 'out' or 'log'")
    if pending:
        raise run_cases.CaseError(f"{path}: a file or stdin block after the last example")
    return examples


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--lib", default="")
    ap.add_argument("--filter", default="", help="run only the examples of lines containing this")
    ap.add_argument("files", nargs="+")
    args = ap.parse_args()
    args.bin = os.path.abspath(args.bin)
    args.lib = os.path.abspath(args.lib) if args.lib else ""
    failed = total = 0
    for path in args.files:
        args.here = os.path.dirname(os.path.abspath(path))
        try:
            examples = parse(path)
        except run_cases.CaseError as e:
            print(e)
            return 2
        for e in examples:
            if args.filter and args.filter not in e.case.name:
                continue
            total += 1
            msg = run_cases.run_case(e.case, args)
            if msg:
                failed += 1
                print(f"FAIL {e.case.name}\n{msg}")
    print(f"{total - failed} of {total} examples passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
