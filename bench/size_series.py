"""Size series for the benchmarks: a command run at growing sizes, with its
processor time and peak resident memory at each, printed as one table.

A series grows linearly when time per unit and memory per unit stay flat
down the table; the last column gives the time ratio to the row above over
the size ratio (near 1 when linear, near the size ratio when quadratic).
"""

import os
import subprocess
import tempfile

# GNU time (the time package), not the shell keyword.
TIME = "/usr/bin/time"


def run_measured(argv, stdin_path=None, stdout_path=os.devnull, cwd=None):
    """Runs argv; returns (processor seconds, peak resident KB, exit status).

    GNU time starts the command, so that the peak is the command's own and
    not that of this interpreter, whose memory a forked child starts with.
    """
    fd, report = tempfile.mkstemp(prefix="size_series")
    os.close(fd)
    try:
        stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
        with open(stdout_path, "wb") as out:
            p = subprocess.run([TIME, "-q", "-f", "%U %S %M %x", "-o", report] + list(argv),
                               stdin=stdin, stdout=out, stderr=subprocess.DEVNULL, cwd=cwd)
        if stdin_path:
            stdin.close()
        with open(report) as f:
            fields = f.read().split()[-4:]
    finally:
        os.unlink(report)
    user, system, peak, status = fields
    return float(user) + float(system), int(peak), int(status) if p.returncode == 0 else p.returncode


def print_series(title, unit, rows):
    """rows: (size, seconds, peak KB, status). Prints the table of a series."""
    print("%s" % title)
    print("  %10s %9s %10s %12s %12s %6s" %
          (unit, "time", "peak", "us/" + unit, "bytes/" + unit, "growth"))
    previous = None
    for size, seconds, peak, status in rows:
        growth = ""
        if previous is not None and previous[1] > 0.005:
            growth = "%.2f" % ((seconds / previous[1]) / (size / previous[0]))
        mark = "" if status == 0 else "  (exit %d)" % status
        print("  %10d %8.3fs %8.1fMB %12.3f %12.1f %6s%s" %
              (size, seconds, peak / 1024.0, seconds * 1e6 / size, peak * 1024.0 / size,
               growth, mark))
        previous = (size, seconds)


def series(title, unit, sizes, prepare):
    """prepare(size) gives (argv, stdin path or None); runs and prints the series."""
    rows = []
    for size in sizes:
        argv, stdin_path = prepare(size)
        seconds, peak, status = run_measured(argv, stdin_path)
        rows.append((size, seconds, peak, status))
    print_series(title, unit, rows)
    return rows
