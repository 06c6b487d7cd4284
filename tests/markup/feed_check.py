#!/usr/bin/env python3
"""Checks that markup processing does not depend on how its input arrives.

Two checks:

1. Byte by byte: every case of the markup end-to-end tables (tests/e2e/
   markup_*.cases and the programs of tests/markup/*.cases) whose document is a
   translation's input file, the main input of a program that reads
   #MAIN-INPUT, or comes from standard input, is run again with that
   document on standard input, written one byte at a time into a pipe; the
   output and the exit status must be those the case expects.

2. Buffer edges: documents whose text puts a record end at every offset
   around the edges of the input buffers (the input source's reads, the
   parser's SGML-IN buffer and 32 KB), as a line feed and, for XML, as a
   carriage return and line feed split across the edge. Three programs
   write each element's content: a DOWN-TRANSLATE, whose parser reads the
   document itself, and a CONTEXT-TRANSLATE whose FIND rule and a parse
   action whose INPUT function copy the main input, so that the parser reads
   what program code wrote. The output must equal the
   data of onsgmls's ESIS (SGML) or the data with its line ends normalised
   (XML), and, for the DOWN-TRANSLATE, be the same when the document comes
   from a file and from a pipe.

3. Tokens at buffer edges: documents with a markup error whose message names
   the text of a token (a declaration's name, a tag's name, an unrecognized
   delimiter, an unquoted attribute value), that token starting at every
   offset around the edges of the input buffers, so that it is cut by the
   end of a buffer. The same three programs read each; the log must hold the
   message with the whole token, and the output, the log (line for line,
   file names aside) and the exit status must be those of the document read
   from a file by the DOWN-TRANSLATE.

    feed_check.py --bin BIN [--onsgmls onsgmls] [--verbose]
"""

import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(os.path.dirname(HERE), "e2e")
sys.path.insert(0, os.path.dirname(HERE))
import run_cases  # noqa: E402

TRANSLATIONS = ("down-translate", "up-translate", "context-translate")
# The input source reads 2048 bytes into 2304-byte chunks; the SGML-IN buffer
# holds 16484 bytes; 32768 is the edge the documents of the issue name.
EDGES = (2048, 2304, 16484, 32768, 65536)
OFFSETS = range(-3, 4)


def env():
    e = {k: v for k, v in os.environ.items() if not k.startswith("QUINTREL_")}
    e["LC_ALL"] = "C"
    return e


def run_piped(argv, data, cwd, delay):
    """Runs argv with data written to its standard input one byte at a time."""
    p = subprocess.Popen(argv, cwd=cwd, env=env(), stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = {}

    def reader(name, stream):
        out[name] = stream.read()

    threads = [threading.Thread(target=reader, args=("out", p.stdout)),
               threading.Thread(target=reader, args=("err", p.stderr))]
    for t in threads:
        t.start()
    try:
        for i in range(len(data)):
            p.stdin.write(data[i:i + 1])
            p.stdin.flush()
            if delay:
                time.sleep(delay)
        p.stdin.close()
    except BrokenPipeError:
        pass
    for t in threads:
        t.join()
    return p.wait(timeout=120), out.get("out", b""), out.get("err", b"")


def case_files():
    for name in sorted(os.listdir(E2E)):
        if name.startswith("markup_") and name.endswith(".cases"):
            yield os.path.join(E2E, name)
    for name in sorted(os.listdir(HERE)):
        if name.endswith(".cases"):
            yield os.path.join(HERE, name)


def byte_by_byte(args):
    failures = 0
    count = 0
    for path in case_files():
        name = os.path.basename(path)
        for case in run_cases.parse(path):
            words = shlex.split(case.headers.get("args", ""))
            program = next((b for b in case.blocks if b.kind == "program"), None)
            if program is None or not words or "run" in case.headers:
                continue
            files = {b.name: b for b in case.blocks if b.kind == "file"}
            stdin = next((b for b in case.blocks if b.kind == "stdin"), None)
            if stdin is not None:
                # The case reads its document from standard input already.
                document = stdin.content()
            else:
                text = program.content().decode("utf-8", "replace").lower()
                first = text.split()
                if not first or (first[0] not in TRANSLATIONS and "#main-input" not in text):
                    continue
                if words[-1] not in files or os.path.dirname(words[-1]):
                    continue
                # Only documents with no relative references of their own,
                # and outputs that do not name the file (a pipe has no name).
                document = files[words[-1]].content()
                if b"SYSTEM" in document and len(files) > 1:
                    continue
                stdout = next((b.content() for b in case.blocks if b.kind == "stdout"), b"")
                if words[-1].encode() in stdout:
                    continue
                words = words[:-1]
            work = tempfile.mkdtemp(prefix="qtfeed-")
            try:
                for b in case.blocks:
                    if b.kind in ("program", "file"):
                        target = os.path.join(work, "prog.qtl" if b.kind == "program" else b.name)
                        os.makedirs(os.path.dirname(target), exist_ok=True)
                        with open(target, "wb") as f:
                            f.write(b.content())
                argv = [os.path.join(args.bin, "quintrel")] + words
                status, out, _ = run_piped(argv, document, work, 0.0005)
            finally:
                shutil.rmtree(work, ignore_errors=True)
            count += 1
            want = next((b.content() for b in case.blocks if b.kind == "stdout"), b"")
            want_status = int(case.headers.get("status", "0"))
            if out != want or status != want_status:
                failures += 1
                print(f"FAIL {name}: {case.name}: one byte at a time gives status {status} "
                      f"and {out!r}, expected status {want_status} and {want!r}")
            elif args.verbose:
                print(f"ok   {name}: {case.name}")
    return count, failures


PROGRAMS = {
    "direct": """down-translate%(xml)s
%(newline)s
element #implied
  output "%%c"
""",
    "find rules": """context-translate%(xml)s
%(newline)s
find any+ => t
  output "%%x(t)"
element #implied
  output "%%c"
""",
    "input function": """%(newline)s
define function copy as
  repeat scan #main-input
  match any+ => t
    output "%%x(t)"
  again
process
  do %(parse)s document scan input copy
    output "%%c"
  done
element #implied
  output "%%c"
""",
}


def filler(n):
    text = "abcdefghijklmnopqrstuvwxyz0123456789 "
    return (text * (n // len(text) + 1))[:n]


# A document whose record end (a line feed, or the line feed of a carriage
# return and line feed) is the byte at position edge + offset.
def document(kind, edge, offset):
    crlf = kind.endswith("crlf")
    nl = "\r\n" if crlf else "\n"
    if kind.startswith("sgml"):
        head = ("<!DOCTYPE d [<!ELEMENT d - - (#PCDATA|p)*><!ELEMENT p - O (#PCDATA)>]>"
                + nl + "<d>" + nl)
        close = ""
    else:
        head = "<d>" + nl
        close = "</p>"
    lf_at = edge + offset
    n = lf_at - len(head) - len("<p>") - len(close) - (1 if crlf else 0)
    text = head + "<p>" + filler(n) + close + nl
    text += "".join("<p>line %d%s%s" % (i, close, nl) for i in range(40)) + "</d>" + nl
    data = text.encode()
    assert data.index(b"\n", len(head)) == lf_at, (kind, edge, offset)
    return data


def expected_xml(data):
    text = data.decode()
    return re.sub(r"<[^>]*>", "", text[text.index("<d>"):text.rindex("</d>")]).encode()


def expected_sgml(args, path, nl):
    p = subprocess.run([args.onsgmls, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = []
    for line in p.stdout.decode().splitlines():
        if line.startswith("-"):
            out.append(line[1:].replace("\\n", nl).replace("\\\\", "\\"))
    return "".join(out).encode()


def buffer_edges(args):
    failures = 0
    count = 0
    work = tempfile.mkdtemp(prefix="qtedge-")
    try:
        for kind in ("sgml-lf", "sgml-crlf", "xml-lf", "xml-crlf"):
            sgml = kind.startswith("sgml")
            crlf = kind.endswith("crlf")
            progs = {}
            for reader, text in PROGRAMS.items():
                progs[reader] = os.path.join(work, "%s-%s.qtl" % (kind, reader.replace(" ", "-")))
                with open(progs[reader], "w") as f:
                    f.write(text % {"xml": "" if sgml else " with xml",
                                    "parse": "sgml-parse" if sgml else "xml-parse",
                                    "newline": 'newline "%13#%10#"' if crlf else ""})
            for edge in EDGES:
                for offset in OFFSETS:
                    data = document(kind, edge, offset)
                    path = os.path.join(work, "doc")
                    with open(path, "wb") as f:
                        f.write(data)
                    want = (expected_sgml(args, path, "\r\n" if crlf else "\n") if sgml
                            else expected_xml(data))
                    for reader, prog in progs.items():
                        argv = [os.path.join(args.bin, "quintrel"), "-brief", "-s", prog]
                        p = subprocess.run(argv + [path], cwd=work, env=env(),
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                        results = [("a file", p.returncode, p.stdout)]
                        # A pipe's short reads reach the parser itself only
                        # in the direct reader; program code reads them the
                        # same way for all (the byte-by-byte check).
                        if edge <= 16484 and reader == "direct":
                            status, out, _ = run_piped(argv, data, work, 0)
                            results.append(("a pipe", status, out))
                        for how, status, out in results:
                            count += 1
                            what = f"{kind} ({reader}), record end at {edge}{offset:+d}, from {how}"
                            if status != 0 or out != want:
                                failures += 1
                                at = next((i for i in range(min(len(out), len(want)))
                                           if out[i] != want[i]), min(len(out), len(want)))
                                print(f"FAIL {what}: status {status}, output differs at byte "
                                      f"{at}: {out[max(at - 10, 0):at + 10]!r} for "
                                      f"{want[max(at - 10, 0):at + 10]!r}")
                            elif args.verbose:
                                print(f"ok   {what}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return count, failures


# Documents with a markup error that names a token: the language, the text
# before the token, the token, the text after it, and the lines the log
# must hold; the run ends with status 1. The token starts where the filler
# before it ends.
TOKEN_DOCUMENTS = (
    ("sgml", "<!", "ENTITY", ' e "t"> x</d>', ('Markup Error (0034):',
                                                 'The declaration is for "ENTITY".')),
    ("sgml", "<", "itme", ">z</item></d>", ('Markup Error (0113):',
                                            'The found name is "itme", the element is "ITEM".')),
    ("sgml", "<item>z</", "itme", "></d>", ('Markup Error (0114):',
                                            'The found name is "itme", the element is "ITEM".')),
    ("sgml", "<", "xylophone", ">v</xylophone></d>", ('Markup Error (0238):',
                                                      'The name is "xylophone".')),
    ("sgml", "</d>", "]>", "", ('Markup Error (0257):',
                                'The unrecognized text is "]>".')),
    ("xml", "<a b=", "xyzzy", ">q</a></d>",
     ('Markup Error (0271):', 'The attribute value should be quoted like: "xyzzy".')),
)
TOKEN_EDGES = (2048, 2304, 16484)
TOKEN_OFFSETS = range(-8, 3)


def token_document(language, before, token, after, at):
    if language == "sgml":
        head = ("<!DOCTYPE d [<!ELEMENT d - - (#PCDATA|item|xylophone)*>"
                "<!ELEMENT item - - (#PCDATA)>]>\n<d>")
    else:
        head = "<?xml version='1.0'?>\n<d>"
    text = head + filler(at - len(head) - len(before)) + before
    assert len(text) == at
    return (text + token + after + "\n").encode()


def log_lines(log):
    """The lines of a log, with the place a message header names dropped: a
    document that program code writes to the parser has no file and no lines."""
    lines = log.decode("utf-8", "replace").splitlines()
    return [re.sub(r"^(Markup \w+ \(\d+\)) on line .*:$", r"\1:", line) for line in lines]


def token_edges(args):
    failures = 0
    count = 0
    work = tempfile.mkdtemp(prefix="qttoken-")
    try:
        progs = {}
        for language in ("sgml", "xml"):
            for reader, text in PROGRAMS.items():
                path = os.path.join(work, "%s-%s.qtl" % (language, reader.replace(" ", "-")))
                with open(path, "w") as f:
                    f.write(text % {"xml": "" if language == "sgml" else " with xml",
                                    "parse": language + "-parse", "newline": ""})
                progs[language, reader] = path
        for language, before, token, after, wanted in TOKEN_DOCUMENTS:
            for edge in TOKEN_EDGES:
                for offset in TOKEN_OFFSETS:
                    data = token_document(language, before, token, after, edge + offset)
                    path = os.path.join(work, "doc")
                    with open(path, "wb") as f:
                        f.write(data)
                    results = []
                    for reader in PROGRAMS:
                        argv = [os.path.join(args.bin, "quintrel"), "-brief", "-s",
                                progs[language, reader]]
                        p = subprocess.run(argv + [path], cwd=work, env=env(),
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                        named = re.search(rb" on line 2 in file \S*doc:", p.stderr)
                        if reader == "direct" and not named:
                            failures += 1
                            print(f"FAIL {token!r} of {language} at {edge}{offset:+d}: the "
                                  f"message does not name line 2 of doc: {p.stderr!r}")
                        results.append((reader + " from a file", p.returncode, p.stdout,
                                        log_lines(p.stderr)))
                        if reader == "direct":
                            status, out, err = run_piped(argv, data, work, 0)
                            results.append(("direct through a pipe", status, out, log_lines(err)))
                    first = results[0][1:]
                    for how, status, out, log in results:
                        count += 1
                        what = f"{token!r} of {language} at {edge}{offset:+d}, {how}"
                        missing = [w for w in wanted if w not in log]
                        if missing or status != 1:
                            failures += 1
                            print(f"FAIL {what}: status {status}, the log lacks {missing}: {log}")
                        elif (status, out, log) != first:
                            failures += 1
                            print(f"FAIL {what}: status {status}, output {out[-40:]!r} and log "
                                  f"{log}, not status {first[0]}, output {first[1][-40:]!r} "
                                  f"and log {first[2]}")
                        elif args.verbose:
                            print(f"ok   {what}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return count, failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--onsgmls", default="onsgmls")
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args()
    args.bin = os.path.abspath(args.bin)
    if not shutil.which(args.onsgmls):
        print(f"feed-check: {args.onsgmls} is not installed (Debian package opensp)")
        return 1
    n1, f1 = byte_by_byte(args)
    n2, f2 = buffer_edges(args)
    n3, f3 = token_edges(args)
    print(f"{n1} cases one byte at a time, {n2} buffer-edge runs, {n3} token-edge runs, "
          f"{f1 + f2 + f3} failed")
    return 1 if f1 + f2 + f3 else 0


if __name__ == "__main__":
    sys.exit(main())
