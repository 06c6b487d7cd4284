#!/usr/bin/env python3
"""Benchmark: text translation with FIND rules against sed, awk and perl.

Two jobs, each run by quintrel and by the peers in one run, the commands
taking turns so that a change in the machine's load falls on all alike:

  rules     a generated text file (100 MB by default) translated by 20 FIND
            rules, literal words and class sets (tags, numbers, prices,
            dates, e-mail addresses, hexadecimal numbers, percentages, `&`),
            against the same job in sed, awk and perl;
  text.txt  the standard workload (a) of ../shared/bench: dates, e-mail
            addresses and `&` in text.txt, against its perl and sed commands.

Every output is compared with quintrel's: they must be byte-identical. For
each command the best CPU time (user + system) and wall time of the runs
and the largest peak resident memory are printed, with the time ratios to
perl. Quintrel's peak is also measured on a tenth of the rules input, to
show that memory stays flat as the input grows. Targets: at most a third
of perl's time on both jobs, and a peak under 16 MB.

    bench/translate.py --bin BUILD/bin [--inputs DIR] [--size MB] [--runs N]
                       [--text FILE]

With --pairs N only workload (a) runs, as N pairs of quintrel and perl
taken in turns (the one that goes first alternates), each side writing to
a file and then to /dev/null; the file outputs are checked equal to
perl's. For each sink it prints every pair's CPU ratio (quintrel / perl,
user + system time) and wall ratio, their minimum, median and maximum, and
the machine's load; the target is at most 0.20 of perl on both sinks.
Pinned, each side gets one core of its own:

    taskset -c 2 bench/translate.py --bin BUILD/bin --pairs 7
    bench/translate.py --bin BUILD/bin --pairs 7 --pin 2
"""

import argparse
import hashlib
import os
import random
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from bench_inputs import find_generator  # noqa: E402
TIME = "/usr/bin/time"

# The rules job. Every rule's matches are separated from every other rule's
# in the generated text, and no replacement contains anything a rule
# matches, so that the peers' one pass per rule gives what the single pass
# of the FIND rules gives.
LITERALS = ["quintrel", "pattern", "stream", "markup", "shelf", "output",
            "referent", "element", "attribute", "scanner", "buffer", "widget"]

RULES_PROGRAM = """cross-translate
find "<" [any except ">"]+ ">"
   output "[T]"
find "#" digit+
   output "[N]"
find "$" digit+ "." digit{2}
   output "[P]"
find digit{4} "-" digit{2} "-" digit{2}
   output "[D]"
find ["a" to "z"]+ "@" ["a" to "z"]+ "." ["a" to "z"]+
   output "[E]"
find "0x" ["0" to "9" | "a" to "f"]+
   output "[H]"
find digit+ "%%"
   output "[R]"
find "&"
   output "&amp;"
""" + "".join('find "%s"\n   output "%s"\n' % (w, w.upper()) for w in LITERALS)

# Workload (a) in the language.
TEXT_PROGRAM = """cross-translate
find digit{4} => y "-" digit{2} => m "-" digit{2} => d
   output "%x(d)/%x(m)/%x(y)"
find ["a" to "z" | digit]+ "@" ["a" to "z" | "."]+
   output "<EMAIL>"
find "&"
   output "&amp;"
"""
# ... and its peer, perl's command of the standard workload.
TEXT_PERL = (r"s/(\d{4})-(\d\d)-(\d\d)/$3\/$2\/$1/g; "
             r"s/[a-z0-9]+\@[a-z.]+/<EMAIL>/g; s/&/&amp;/g")

CLASS_RULES = [  # (POSIX extended pattern, replacement), in the order of the FIND rules
    (r"<[^>]+>", "[T]"),
    (r"#[0-9]+", "[N]"),
    (r"\$[0-9]+\.[0-9]{2}", "[P]"),
    (r"[0-9]{4}-[0-9]{2}-[0-9]{2}", "[D]"),
    (r"[a-z]+@[a-z]+\.[a-z]+", "[E]"),
    (r"0x[0-9a-f]+", "[H]"),
    (r"[0-9]+%", "[R]"),
]


def rules_sed():
    parts = ["s/%s/%s/g" % (p, r) for p, r in CLASS_RULES]
    parts.append(r"s/&/\&amp;/g")
    parts += ["s/%s/%s/g" % (w, w.upper()) for w in LITERALS]
    return ["sed", "-E", "; ".join(parts)]


def rules_perl():
    parts = ["s/%s/%s/g" % (p.replace("@", r"\@"), r) for p, r in CLASS_RULES]
    parts.append("s/&/&amp;/g")
    parts += ["s/%s/%s/g" % (w, w.upper()) for w in LITERALS]
    return ["perl", "-pe", "; ".join(parts)]


def rules_awk():
    # awk (mawk) has no counted repetitions: they are written out.
    def expand(p):
        return (p.replace("[0-9]{4}", "[0-9][0-9][0-9][0-9]")
                 .replace("[0-9]{2}", "[0-9][0-9]"))
    parts = ['gsub(/%s/, "%s")' % (expand(p), r) for p, r in CLASS_RULES]
    parts.append('gsub(/&/, "\\\\&amp;")')
    parts += ['gsub(/%s/, "%s")' % (w, w.upper()) for w in LITERALS]
    return ["awk", "{ " + "; ".join(parts) + "; print }"]


FILLER = ("alpha beta gamma delta epsilon zeta theta iota kappa lambda sigma omega "
          "data value index token record field table column upstream shelving").split()


def rules_line(rng, i):
    words = []
    for _ in range(rng.randint(6, 14)):
        k = rng.random()
        if k < 0.55:
            words.append(rng.choice(FILLER))
        elif k < 0.75:
            words.append(rng.choice(LITERALS))
        elif k < 0.78:
            words.append("<%s %s>" % (rng.choice(FILLER), rng.choice(LITERALS)))
        elif k < 0.81:
            words.append("#%d" % rng.randint(1, 99999))
        elif k < 0.84:
            words.append("$%d.%02d" % (rng.randint(1, 9999), rng.randint(0, 99)))
        elif k < 0.87:
            words.append("%04d-%02d-%02d" % (rng.randint(1990, 2030), rng.randint(1, 12), rng.randint(1, 28)))
        elif k < 0.90:
            words.append("%s@%s.org" % (rng.choice(FILLER + LITERALS), rng.choice(FILLER)))
        elif k < 0.92:
            words.append("0x%x" % rng.randint(0, 1 << 32))
        elif k < 0.94:
            words.append("%d%%" % rng.randint(0, 100))
        elif k < 0.96:
            words.append("&")
        else:
            words.append(str(rng.randint(0, 1000000)))
    return "%d: %s.\n" % (i, " ".join(words))


def make_rules_input(path, megabytes):
    """The rules job's input, made once: lines from a pool of random lines,
    each behind its own line number."""
    size = int(megabytes * 1_000_000)
    if os.path.exists(path) and os.path.getsize(path) >= size:
        return
    rng = random.Random(9)
    pool = [rules_line(rng, 0).split(": ", 1)[1] for _ in range(4096)]
    with open(path + ".tmp", "w", newline="\n") as f:
        written, i, chunk = 0, 0, []
        while written < size:
            line = "%d: %s" % (i, pool[(i * 2654435761) % len(pool)])
            chunk.append(line)
            written += len(line)
            i += 1
            if len(chunk) == 10000:
                f.write("".join(chunk))
                chunk = []
        f.write("".join(chunk))
    os.replace(path + ".tmp", path)


def measure(argv, out_path):
    """CPU seconds (user + system), wall seconds and peak resident MB of one
    run of argv with stdout to out_path, as GNU time reports them (a child
    of this script would count the script's own memory in its peak)."""
    env = dict(os.environ, LC_ALL="C")
    stats = out_path + ".time"
    with open(out_path, "wb") as out:
        r = subprocess.run([TIME, "-o", stats, "-f", "%U %S %e %M"] + argv, stdout=out,
                           stderr=subprocess.PIPE, env=env)
    if r.returncode != 0:
        sys.exit("translate: %s exited with %d: %s" % (argv[0], r.returncode, r.stderr.decode(errors="replace")))
    with open(stats) as f:
        user, system, wall, peak = f.read().split()[-4:]
    os.remove(stats)
    return float(user) + float(system), float(wall), int(peak) / 1024.0


def measure_to(argv, sink, pin):
    """As measure, with stdout to sink (a path, or /dev/null), pinned to one
    core when pin is given."""
    if pin is not None:
        argv = ["taskset", "-c", str(pin)] + argv
    return measure(argv, sink)


def median(values):
    ordered = sorted(values)
    n = len(ordered)
    return ordered[n // 2] if n % 2 else (ordered[n // 2 - 1] + ordered[n // 2]) / 2


def run_pairs(quintrel, program, text, pairs, pin, work):
    """Workload (a) as pairs in turns; returns 1 when an output differs."""
    perl = ["perl", "-pe", TEXT_PERL, text]
    sides = {"quintrel": [quintrel, "-sb", program, text], "perl": perl}
    size = os.path.getsize(text) / 1e6
    print("text.txt: %.0f MB, workload (a), %d pairs in turns%s" %
          (size, pairs, "" if pin is None else ", each side on core %d" % pin))
    bad = False
    peaks = []
    for sink in ("file", "/dev/null"):
        cpu_ratios, wall_ratios = [], []
        for k in range(pairs):
            order = ["quintrel", "perl"] if k % 2 == 0 else ["perl", "quintrel"]
            got = {}
            for name in order:
                out = os.path.join(work, "out-pair-%s.txt" % name) if sink == "file" else os.devnull
                got[name] = measure_to(sides[name], out, pin)
            if sink == "file":
                a = digest(os.path.join(work, "out-pair-quintrel.txt"))
                b = digest(os.path.join(work, "out-pair-perl.txt"))
                if a != b:
                    bad = True
            peaks.append(got["quintrel"][2])
            # A time counts as at least 0.01 s, the resolution of GNU time.
            cpu_ratios.append(got["quintrel"][0] / max(got["perl"][0], 0.01))
            wall_ratios.append(got["quintrel"][1] / max(got["perl"][1], 0.01))
        print("  to %-9s cpu ratios %s" % (sink, " ".join("%.3f" % r for r in cpu_ratios)))
        print("  %12s min %.3f median %.3f max %.3f" % ("", min(cpu_ratios), median(cpu_ratios),
                                                       max(cpu_ratios)))
        print("  %12s wall ratios min %.3f median %.3f max %.3f" %
              ("", min(wall_ratios), median(wall_ratios), max(wall_ratios)))
        print("ratio (a) to %s, quintrel/perl cpu: min %.3f median %.3f max %.3f" %
              ("file" if sink == "file" else "null", min(cpu_ratios), median(cpu_ratios),
               max(cpu_ratios)))
        print("  %12s target at most 0.20 of perl (median cpu): %s" %
              ("", "met" if median(cpu_ratios) <= 0.20 else "NOT met"))
    for name in ("quintrel", "perl"):
        path = os.path.join(work, "out-pair-%s.txt" % name)
        if os.path.exists(path):
            os.remove(path)
    print("  quintrel peak memory %.1f MB; outputs %s; load %s" %
          (max(peaks), "DIFFER" if bad else "same", os.getloadavg()[0]))
    return 1 if bad else 0


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def run_job(title, rows, runs, work):
    """Runs each (name, argv) of rows runs times in turn; checks the outputs
    against the first row's; prints the table. Returns the results."""
    results = {name: [None, None, 0.0] for name, _ in rows}
    digests = {}
    for _ in range(runs):
        for name, argv in rows:
            out = os.path.join(work, "out-" + name.split()[0] + ".txt")
            cpu, wall, peak = measure(argv, out)
            r = results[name]
            r[0] = cpu if r[0] is None else min(r[0], cpu)
            r[1] = wall if r[1] is None else min(r[1], wall)
            r[2] = max(r[2], peak)
            if name not in digests:
                digests[name] = digest(out)
            os.remove(out)
    first = rows[0][0]
    perl_cpu = results["perl"][0]
    print(title)
    print("%-10s %8s %8s %8s %12s  %s" % ("", "cpu s", "wall s", "peak MB", "cpu vs perl", "output"))
    for name, _ in rows:
        cpu, wall, peak = results[name]
        same = "same" if digests[name] == digests[first] else "DIFFERS"
        print("%-10s %8.2f %8.2f %8.1f %12.2f  %s" % (name, cpu, wall, peak, cpu / perl_cpu, same))
    bad = [name for name, _ in rows if digests[name] != digests[first]]
    return results, bad


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True, help="the build's bin directory")
    ap.add_argument("--inputs", help="directory for the generated inputs (default: BUILD/bench-inputs)")
    ap.add_argument("--size", type=float, default=100, help="size of the rules input in MB")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--text", help="text.txt of the standard workload (default: generated in the inputs directory)")
    ap.add_argument("--pairs", type=int, help="run only workload (a), as this many pairs in turns")
    ap.add_argument("--pin", type=int, help="with --pairs: run each side on this core (taskset)")
    args = ap.parse_args()

    quintrel = os.path.join(args.bin, "quintrel")
    if not os.path.exists(quintrel):
        sys.exit("translate: %s is not built" % quintrel)
    for tool in ("perl", "sed", "awk"):
        if shutil.which(tool) is None:
            sys.exit("translate: %s is not installed" % tool)
    if not os.access(TIME, os.X_OK):
        sys.exit("translate: %s (GNU time) is not installed" % TIME)
    inputs = args.inputs or os.path.join(os.path.dirname(os.path.abspath(args.bin)), "bench-inputs")
    os.makedirs(inputs, exist_ok=True)

    text = args.text or os.path.join(inputs, "text.txt")
    if not os.path.exists(text):
        gen = find_generator()
        if not os.path.exists(gen):
            sys.exit("translate: %s is missing and %s is not there to make it" % (text, gen))
        subprocess.run([sys.executable, gen, inputs], check=True)
    if args.pairs:
        program = os.path.join(inputs, "text.qtl")
        with open(program, "w") as f:
            f.write(TEXT_PROGRAM)
        return run_pairs(quintrel, program, text, args.pairs, args.pin, inputs)
    big = os.path.join(inputs, "rules-%g.txt" % args.size)
    small = os.path.join(inputs, "rules-%g.txt" % (args.size / 10))
    make_rules_input(big, args.size)
    make_rules_input(small, args.size / 10)

    program = os.path.join(inputs, "rules.qtl")
    with open(program, "w") as f:
        f.write(RULES_PROGRAM)
    standard = os.path.join(inputs, "text.qtl")
    with open(standard, "w") as f:
        f.write(TEXT_PROGRAM)

    failed = []
    targets = []
    rows = [("quintrel", [quintrel, "-sb", program, big]),
            ("perl", rules_perl() + [big]),
            ("sed", rules_sed() + [big]),
            ("awk", rules_awk() + [big])]
    size = os.path.getsize(big) / 1e6
    results, bad = run_job("rules: %.0f MB, 20 FIND rules, best of %d runs" % (size, args.runs),
                           rows, args.runs, inputs)
    failed += ["rules: " + b for b in bad]
    targets.append(("rules", results["quintrel"], results["perl"]))
    out = os.path.join(inputs, "out-small.txt")
    _, _, small_peak = measure([quintrel, "-sb", program, small], out)
    os.remove(out)
    print("quintrel peak memory: %.1f MB on %.0f MB, %.1f MB on %.0f MB" %
          (small_peak, os.path.getsize(small) / 1e6, results["quintrel"][2], size))
    print()

    rows = [("quintrel", [quintrel, "-sb", standard, text]),
            ("perl", ["perl", "-pe", TEXT_PERL, text]),
            ("sed", ["sed", "-E", r"s/([0-9]{4})-([0-9]{2})-([0-9]{2})/\3\/\2\/\1/g; "
                     r"s/[a-z0-9]+@[a-z.]+/<EMAIL>/g; s/&/\&amp;/g", text])]
    size = os.path.getsize(text) / 1e6
    results, bad = run_job("text.txt: %.0f MB, workload (a), best of %d runs" % (size, args.runs),
                           rows, args.runs, inputs)
    failed += ["text.txt: " + b for b in bad]
    targets.append(("text.txt", results["quintrel"], results["perl"]))
    print()

    for job, (cpu, _, peak), (perl_cpu, _, _) in targets:
        print("target %-9s at most a third of perl's time: %s (%.2f); peak under 16 MB: %s (%.1f MB)" %
              (job + ":", "met" if cpu * 3 <= perl_cpu else "NOT met", cpu / perl_cpu,
               "met" if peak < 16 else "NOT met", peak))
    for f in failed:
        print("output of %s differs from quintrel's" % f)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
