#!/usr/bin/env python3
"""Random FIND rules checked against a model of how they match.

Each trial makes a cross-translate program of one to six FIND rules from
literals, counted literals, caseless literals, two-way alternatives, class
runs with every kind of count, lookaheads and line and word positions, some
with the whole match or one item captured, and an input of repeated
and single characters (up to 60 KB, so the input buffer is refilled and
compacted), split over one to four input files. Every third trial gives the
rules as the MATCH alternatives of a REPEAT SCAN instead. The program's output must
equal what the model gives: at each position the first rule that matches
text wins and its output replaces the text; a position that no rule starts
on passes one character through unchanged.

The model's matching rules: runs and counted literals take as many characters as they
can and never give any back; an alternative that matched is kept even if
what follows it fails; LINE-END is false at the end of the input.

A failing trial prints its seed, program, input and the first difference;
--keep DIR writes its files there to run again by hand.
"""

import argparse
import multiprocessing
import os
import random
import shutil
import subprocess
import sys
import tempfile

ALPHABET = "ab1@ .\nA"


def quoted(text):
    return '"' + text.replace("%", "%%").replace('"', '%"').replace("\n", "%n") + '"'


def is_word(c):
    return c.isascii() and c.isalnum()


def in_class(c, cls):
    kind, chars = cls
    if kind == "digit":
        return c.isdigit()
    if kind == "letter":
        return c.isascii() and c.isalpha()
    if kind == "in":
        return c in chars
    return c not in chars


def make_class(r):
    k = r.random()
    if k < 0.15:
        return ("digit", ""), "digit"
    if k < 0.3:
        return ("letter", ""), "letter"
    chars = "".join(sorted(set(r.choice(ALPHABET) for _ in range(r.randint(1, 3)))))
    if r.random() < 0.3:
        return ("except", chars), "[any except %s]" % quoted(chars)
    return ("in", chars), "[%s]" % quoted(chars)


def make_count(r, first):
    """A count for a class: (minimum, maximum or None, its text)."""
    kinds = ["", "+", "{n}", "{n to m}"] + ([] if first else ["*", "?", "{0 to m}"])
    kind = r.choice(kinds)
    if kind == "":
        return 1, 1, ""
    if kind == "+":
        return 1, None, "+"
    if kind == "*":
        return 0, None, "*"
    if kind == "?":
        return 0, 1, "?"
    if kind == "{n}":
        n = r.randint(1, 4)
        return n, n, "{%d}" % n
    if kind == "{n to m}":
        lo = r.randint(1, 3)
        hi = lo + r.randint(0, 3)
        return lo, hi, "{%d to %d}" % (lo, hi)
    hi = r.randint(1, 3)
    return 0, hi, "{0 to %d}" % hi


def random_text(r, shortest, longest):
    return "".join(r.choice(ALPHABET) for _ in range(r.randint(shortest, longest)))


def make_item(r, first):
    """One pattern item: (model form, program text). The first item of a rule
    always consumes text, so no rule can match empty text."""
    k = r.random()
    if not first:
        if k < 0.12:
            text = random_text(r, 1, 2)
            negated = r.random() < 0.5
            return ("look", text, negated), "(lookahead %s%s)" % ("not " if negated else "", quoted(text))
        for limit, kind, word in ((0.16, "ls", "line-start"), (0.2, "le", "line-end"),
                                  (0.23, "ws", "word-start"), (0.26, "we", "word-end")):
            if k < limit:
                return (kind,), word
    if k < 0.3:
        text = random_text(r, 1, 3)
        lo, hi, count = make_count(r, first)
        if count == "":
            count = "+"
            lo, hi = 1, None
        return ("repeat", text, lo, hi), "(%s)%s" % (quoted(text), count)
    if k < 0.35:
        text = random_text(r, 1, 3)
        if r.random() < 0.2:
            return ("ul", text.lower()), "ul " + quoted(text)
        return ("literal", text), quoted(text)
    if k < 0.45:
        a, b = random_text(r, 1, 2), random_text(r, 1, 3)
        return ("either", (a, b)), "(%s | %s)" % (quoted(a), quoted(b))
    cls, text = make_class(r)
    lo, hi, count = make_count(r, first)
    return ("run", cls, lo, hi), text + count


POSITIONS = ("ls", "le", "ws", "we")


def match_item(item, t, p):
    """Where the item ends when it matches at p, else None."""
    kind = item[0]
    if kind == "literal":
        return p + len(item[1]) if t.startswith(item[1], p) else None
    if kind == "ul":
        return p + len(item[1]) if t[p:p + len(item[1])].lower() == item[1] else None
    if kind == "either":
        for text in item[1]:
            if t.startswith(text, p):
                return p + len(text)
        return None
    if kind == "look":
        return p if t.startswith(item[1], p) != item[2] else None
    if kind == "ls":
        return p if p == 0 or t[p - 1] == "\n" else None
    if kind == "le":
        return p if p < len(t) and t[p] == "\n" else None
    if kind == "ws":
        return p if p < len(t) and is_word(t[p]) and (p == 0 or not is_word(t[p - 1])) else None
    if kind == "we":
        return p if p > 0 and is_word(t[p - 1]) and (p == len(t) or not is_word(t[p])) else None
    if kind == "repeat":
        _, text, lo, hi = item
        n = 0
        while (hi is None or n < hi) and t.startswith(text, p + n * len(text)):
            n += 1
        return p + n * len(text) if n >= lo else None
    _, cls, lo, hi = item
    n = 0
    while p + n < len(t) and (hi is None or n < hi) and in_class(t[p + n], cls):
        n += 1
    return p + n if n >= lo else None


def translate(rules, t):
    out = []
    p = 0
    while p < len(t):
        for number, (items, captured, inner) in enumerate(rules):
            q = p
            part = ""
            for index, item in enumerate(items):
                start = q
                q = match_item(item, t, q)
                if q is None:
                    break
                if index == inner:
                    part = t[start:q]
            if q is not None and q > p:
                out.append("<%d%s%s>" % (number, ":" + t[p:q] if captured else "",
                                          "=" + part if inner is not None else ""))
                p = q
                break
        else:
            out.append(t[p])
            p += 1
    return "".join(out)


def make_trial(seed):
    r = random.Random(seed)
    rules = []
    # Every third trial runs the rules as the MATCH alternatives of a REPEAT
    # SCAN of the main input, with a last alternative that passes one
    # character on.
    scan = seed % 3 == 0
    program = ["process\n   repeat scan #main-input"] if scan else ["cross-translate"]
    head = "   match" if scan else "find"
    for number in range(r.randint(1, 6)):
        items, texts = [], []
        for position in range(r.randint(1, 3)):
            item, text = make_item(r, position == 0)
            # Positions that cannot follow each other (LINE-END before
            # LINE-START is a compile error) are drawn again.
            while items and items[-1][0] in POSITIONS + ("look",) and item[0] in POSITIONS:
                item, text = make_item(r, position == 0)
            items.append(item)
            texts.append(text)
        captured = r.random() < 0.5
        # One item that consumes text may be captured on its own as well.
        inner = None
        kept = [i for i, item in enumerate(items) if item[0] not in POSITIONS + ("look",)]
        if r.random() < 0.4:
            inner = r.choice(kept)
            texts[inner] = "(%s) => v" % texts[inner]
        pattern = " ".join(texts)
        shown = (":%x(m)" if captured else "") + ("=%x(v)" if inner is not None else "")
        if captured:
            pattern = "(%s) => m" % pattern
        program.append('%s %s\n      output "<%d%s>"' % (head, pattern, number, shown))
        rules.append((items, captured, inner))
    if scan:
        program.append('   match any => c\n      output "%x(c)"\n   again')
    size = r.choice([r.randint(0, 40), r.randint(0, 400), r.randint(2000, 7000), r.randint(20000, 60000)])
    pieces = []
    length = 0
    while length < size:
        piece = r.choice(ALPHABET) * (1 if r.random() < 0.7 else r.randint(2, 12))
        pieces.append(piece)
        length += len(piece)
    text = "".join(pieces)[:size]
    cuts = sorted(r.randint(0, len(text)) for _ in range(r.randint(0, 3)))
    return "\n".join(program) + "\n", rules, text, cuts


def write_trial(directory, program, text, cuts):
    with open(os.path.join(directory, "prog.qtl"), "w") as f:
        f.write(program)
    files = []
    start = 0
    for number, end in enumerate(cuts + [len(text)]):
        name = os.path.join(directory, "in%d.txt" % number)
        with open(name, "w", newline="") as f:
            f.write(text[start:end])
        files.append(name)
        start = end
    return files


def run_trial(job):
    quintrel, seed = job
    program, rules, text, cuts = make_trial(seed)
    directory = tempfile.mkdtemp(prefix="find-rules-")
    try:
        files = write_trial(directory, program, text, cuts)
        result = subprocess.run([quintrel, "-brief", "-s", os.path.join(directory, "prog.qtl")] + files,
                                capture_output=True, timeout=60)
    finally:
        shutil.rmtree(directory)
    want = translate(rules, text)
    got = result.stdout.decode("latin-1")
    if result.returncode == 0 and got == want:
        return None
    return seed, result.returncode, program, text, want, got, result.stderr.decode("latin-1")


def report(failure, keep):
    seed, status, program, text, want, got, log = failure
    at = next((i for i in range(min(len(want), len(got))) if want[i] != got[i]), min(len(want), len(got)))
    print("seed %d: status %d" % (seed, status))
    print(program, end="")
    print("input (%d bytes): %r" % (len(text), text[:200]))
    print("first difference at %d:\n  want %r\n  got  %r" % (at, want[max(0, at - 40):at + 60], got[max(0, at - 40):at + 60]))
    if log.strip():
        print(log[-800:])
    if keep:
        directory = os.path.join(keep, "seed-%d" % seed)
        os.makedirs(directory, exist_ok=True)
        _, _, _, cuts = make_trial(seed)
        write_trial(directory, program, text, cuts)
        print("written to", directory)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", required=True, help="directory holding quintrel")
    ap.add_argument("--first", type=int, default=1, help="first seed")
    ap.add_argument("--count", type=int, default=300, help="number of trials")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--keep", help="directory to write failing trials to")
    args = ap.parse_args()
    quintrel = os.path.join(args.bin, "quintrel")
    jobs = [(quintrel, seed) for seed in range(args.first, args.first + args.count)]
    failures = []
    with multiprocessing.Pool(args.jobs) as pool:
        for failure in pool.imap_unordered(run_trial, jobs):
            if failure is not None:
                failures.append(failure)
    for failure in sorted(failures)[:3]:
        report(failure, args.keep)
    print("%d of %d trials differ from the model" % (len(failures), args.count))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
