#!/usr/bin/env python3
"""Benchmark: one FIND rule over a long log, read through each form that
hands the input to the find rules, as size series of time and peak memory
(see size_series.py).

  submit-main     PROCESS with SUBMIT #MAIN-INPUT (the log named on the command line)
  submit-file     PROCESS with SUBMIT FILE "log"
  submit-process  PROCESS with SUBMIT #PROCESS-INPUT (the log on standard input)
  submit-joined   PROCESS with SUBMIT FILE "log.1" || FILE "log.2" (the log in two halves)
  cross           CROSS-TRANSLATE with the same rule, for scale

Each form reads its input in a bounded buffer: peak memory stays flat down
a series while time grows with the size. The output of every form is
checked to be the same.

    bench/submit_input.py --bin BUILD/bin [--sizes MB...]
"""

import argparse
import filecmp
import os
import shutil
import sys
import tempfile

from size_series import print_series, run_measured

RULE = 'find "ERROR" => e\n  output "E"\n'
FORMS = {
    "submit-main": ("process\n  submit #main-input\n" + RULE, True, False),
    "submit-file": ('process\n  submit file "%(log)s"\n' + RULE, False, False),
    "submit-process": ("process\n  submit #process-input\n" + RULE, False, True),
    "submit-joined": ('process\n  submit file "%(log)s.1" || file "%(log)s.2"\n' + RULE, False,
                      False),
    "cross": ("cross-translate\n" + RULE, True, False),
}


def write_log(path, megabytes):
    line = "2026-12-18 05:00:00 host service[1234]: request %08d served in 12 ms%s\n"
    with open(path, "w") as f:
        written = 0
        i = 0
        while written < megabytes * 1000000:
            text = line % (i, " ERROR" if i % 97 == 0 else "")
            f.write(text)
            written += len(text)
            i += 1


def split_log(path):
    # The log in two halves, cut at a line end.
    with open(path, "rb") as f:
        text = f.read()
    half = text.index(b"\n", len(text) // 2) + 1
    for suffix, part in ((".1", text[:half]), (".2", text[half:])):
        with open(path + suffix, "wb") as f:
            f.write(part)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--sizes", type=int, nargs="*", default=[12, 24, 47, 94])
    a = ap.parse_args()
    quintrel = os.path.join(a.bin, "quintrel")
    work = tempfile.mkdtemp(prefix="submit_input")
    try:
        rows = {form: [] for form in FORMS}
        for size in a.sizes:
            log = os.path.join(work, "log")
            write_log(log, size)
            split_log(log)
            reference = None
            for form, (program, names_log, on_stdin) in FORMS.items():
                path = os.path.join(work, form + ".qtl")
                with open(path, "w") as f:
                    f.write(program % {"log": log})
                out = os.path.join(work, form + ".out")
                argv = [quintrel, "-brief", "-s", path] + ([log] if names_log else [])
                seconds, peak, status = run_measured(argv, log if on_stdin else None, out)
                rows[form].append((size, seconds, peak, status))
                if reference is None:
                    reference = out
                elif not filecmp.cmp(reference, out, shallow=False):
                    print("%s: output differs from %s's at %d MB" % (form, "submit-main", size))
        for form in FORMS:
            print_series("quintrel %s: one FIND rule over a log of N MB" % form, "MB", rows[form])
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
