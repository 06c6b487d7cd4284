#!/usr/bin/env python3
"""Benchmark: rows fetched from SQLite through zqDB and written as CSV.

Makes a SQLite database of N rows (a million by default) of 5 columns, then
writes the same query's result as CSV three ways: a Quintrel program reading
every field through zqDB, `sqlite3 -csv`, and unixODBC's `isql` through the
same ODBC driver. Each runs several times; the fastest run counts. Reports
rows per second by wall time and by CPU time (user + system, the measure
that holds on a loaded machine) and zqDB's rate against sqlite3's (target:
at least 0.5).

    bench/zqdb_fetch.py --bin BUILD/bin --lib BUILD/lib [--rows N] [--runs R]
                        [--pairs N] [--pin CORE]

With --pairs N only zqDB and sqlite3 -csv run, as N pairs taken in turns
(the one that goes first alternates), both writing to a file; in every
pair zqDB's output is checked equal to sqlite3's, read as CSV (sqlite3
ends its rows with CR LF, and zqDB writes the timestamp column in its own
form, YYYYMMDDhhmmss+0000, which is read as sqlite3's YYYY-MM-DD hh:mm:ss). It prints every pair's rate ratio (zqDB rate /
sqlite3 rate) by wall time and by CPU time, their minimum, median and
maximum, and the load. With --pin each side runs on that core (taskset):

    bench/zqdb_fetch.py --bin BUILD/bin --lib BUILD/lib --pairs 7 --pin 2

With --phases the pairs are followed by a split of zqDB's time: the
program cut before its loop (the query alone: the driver reads the whole
result for the static cursor at execution, and frees it at the end) runs
in turns with the whole program, and the best of each is printed with the
share of the whole that the query alone takes. It logs more and changes
none of the figures above.
"""

import argparse
import csv
import os
import re
import resource
import subprocess
import sys
import tempfile
import time

DRIVER = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so"
QUERY = "select id, name, amount, created, note from t order by id"

PROGRAM = '''declare function-library "zqDB"
declare opaque dbDatabase created by "dbDatabase"
declare opaque dbField created by "dbField"
define external dbDatabase function db-open (value stream dsn, value stream user,
   value stream password) as "dbOpenODBC"
define external function db-query (value dbDatabase db, value stream sql,
   modifiable dbField fields) as "dbQuery"
define external function db-move value dbField f by value counter relative optional
   at value counter absolute optional as "dbRecordMove"
define external switch function db-exists (value dbField f) as "dbRecordExists"
define external source function db-value (value dbField f, value stream null) as "dbFieldValue"

process
   local dbDatabase db
   local dbField fields variable initial-size 1
   set db to db-open ("bench", "", "")
   db-query (db, "%s", fields)
   repeat
      exit unless db-exists (fields)
      output db-value (fields @ 1, "") || "," || db-value (fields @ 2, "") || ","
          || db-value (fields @ 3, "") || "," || db-value (fields @ 4, "") || ","
          || db-value (fields @ 5, "") || "%%n"
      db-move (fields)
   again
''' % QUERY


def best(runs, command, env, stdout):
    """The fastest run's wall time and CPU time (user + system, the
    command's and its children's) in seconds."""
    walls, cpus = [], []
    for _ in range(runs):
        with open(stdout, "wb") as out:
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            start = time.perf_counter()
            subprocess.run(command, env=env, stdout=out, check=True)
            walls.append(time.perf_counter() - start)
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            cpus.append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
    return min(walls), min(cpus)


def rows_of(path):
    """The rows of a CSV file, a timestamp written by zqDB's
    (YYYYMMDDhhmmss+0000) written as sqlite3 writes it."""
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    for row in rows:
        if len(row) == 5:
            m = re.fullmatch(r"(\d{4})(\d\d)(\d\d)(\d\d)(\d\d)(\d\d)\+0000", row[3])
            if m:
                row[3] = "%s-%s-%s %s:%s:%s" % m.groups()
    return rows


def run_pairs(args, quintrel, db, env, work):
    pin = [] if args.pin is None else ["taskset", "-c", str(args.pin)]
    sides = {"zqDB": pin + quintrel, "sqlite3": pin + ["sqlite3", "-csv", db, QUERY]}
    walls, cpus, good = [], [], True
    for k in range(args.pairs):
        order = ["zqDB", "sqlite3"] if k % 2 == 0 else ["sqlite3", "zqDB"]
        got = {}
        for name in order:
            got[name] = best(1, sides[name], env, os.path.join(work, name + ".csv"))
        a, b = rows_of(os.path.join(work, "zqDB.csv")), rows_of(os.path.join(work, "sqlite3.csv"))
        if a != b or len(a) != args.rows:
            if good:
                first = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
                print(f"  zqDB's row {first + 1} {a[first:first + 1]} (of {len(a)}) differs from "
                      f"sqlite3's {b[first:first + 1]} (of {len(b)})", file=sys.stderr)
            good = False
        walls.append(got["sqlite3"][0] / got["zqDB"][0])
        cpus.append(got["sqlite3"][1] / max(got["zqDB"][1], 1e-3))
    print(f"{args.rows} rows, {args.pairs} pairs in turns"
          + ("" if args.pin is None else f", each side on core {args.pin}"))
    print("  wall rate ratios " + " ".join(f"{r:.3f}" for r in walls))
    for label, r in (("wall", walls), ("cpu", cpus)):
        r = sorted(r)
        m = r[len(r) // 2] if len(r) % 2 else (r[len(r) // 2 - 1] + r[len(r) // 2]) / 2
        print(f"ratio zqDB/sqlite3 rate by {label}: min {r[0]:.3f} median {m:.3f} max {r[-1]:.3f}")
    print(f"  target at least 0.5 by wall time; outputs {'same' if good else 'DIFFER'}; "
          f"load {os.getloadavg()[0]:.1f}")
    if args.phases:
        split_phases(args, sides["zqDB"], env, work)
    return 0 if good else 1


def split_phases(args, whole, env, work):
    """Times the program without its row loop beside the whole program, in
    turns, and prints the best of each."""
    cut = os.path.join(work, "query_only.qtl")
    with open(cut, "w") as f:
        f.write(PROGRAM[:PROGRAM.index("   repeat")])
    query_only = [cut if part.endswith("fetch.qtl") else part for part in whole]
    best_of = {"query alone": [], "whole program": []}
    for k in range(args.pairs):
        order = ["query alone", "whole program"] if k % 2 == 0 else ["whole program", "query alone"]
        for name in order:
            command = query_only if name == "query alone" else whole
            best_of[name].append(best(1, command, env, os.path.join(work, "phase.out")))
    (q_wall, q_cpu), (w_wall, w_cpu) = (min(best_of[n]) for n in ("query alone", "whole program"))
    print(f"  zqDB's phases, best of {args.pairs}: query alone {q_wall:.2f} s wall {q_cpu:.2f} s CPU, "
          f"whole program {w_wall:.2f} s wall {w_cpu:.2f} s CPU; the query alone is "
          f"{q_wall / w_wall:.0%} of the whole by wall time; load {os.getloadavg()[0]:.1f}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--lib", required=True)
    ap.add_argument("--rows", type=int, default=1000000)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--pairs", type=int, help="run zqDB and sqlite3 -csv as this many pairs in turns")
    ap.add_argument("--pin", type=int, help="with --pairs: run each side on this core (taskset)")
    ap.add_argument("--phases", action="store_true",
                    help="with --pairs: also time the query alone beside the whole program")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as work:
        db = os.path.join(work, "bench.db")
        subprocess.run(["sqlite3", db], check=True, text=True, input=f"""
create table t (id integer, name varchar(20), amount double, created timestamp, note text);
with recursive n(i) as (select 1 union all select i + 1 from n where i < {args.rows})
insert into t select i, 'name ' || i, i * 0.25, '2026-01-02 03:04:05', 'note ' || (i % 97) from n;
""")
        with open(os.path.join(work, "odbcinst.ini"), "w") as f:
            f.write(f"[SQLite3]\nDriver={DRIVER}\n")
        with open(os.path.join(work, "odbc.ini"), "w") as f:
            f.write(f"[bench]\nDriver=SQLite3\nDatabase={db}\n")
        prog = os.path.join(work, "fetch.qtl")
        with open(prog, "w") as f:
            f.write(PROGRAM)
        env = dict(os.environ, ODBCSYSINI=work, ODBCINI=os.path.join(work, "odbc.ini"), TZ="UTC")
        env.pop("QUINTREL_XFLPATH", None)
        out = os.path.join(work, "out.csv")
        if args.pairs:
            return run_pairs(args, [os.path.join(args.bin, "quintrel"), "-brief", "-s", prog,
                                    "-x", args.lib + "/=L.so"], db, env, work)
        results = {
            "zqDB": best(args.runs, [os.path.join(args.bin, "quintrel"), "-brief", "-s", prog,
                                     "-x", args.lib + "/=L.so"], env, out),
        }
        lines = sum(1 for _ in open(out, "rb"))
        if lines != args.rows:
            print(f"zqDB wrote {lines} rows, not {args.rows}", file=sys.stderr)
            return 1
        results["sqlite3 -csv"] = best(args.runs, ["sqlite3", "-csv", db, QUERY], env, out)
        isql = subprocess.run(["sh", "-c", "command -v isql"], capture_output=True)
        if isql.returncode == 0:
            script = os.path.join(work, "query.sql")
            with open(script, "w") as f:
                f.write(QUERY + "\n")
            results["isql -d,"] = best(args.runs, ["sh", "-c", f"isql -b -d, -x0x0a bench < {script}"],
                                       env, out)
        print(f"{'':14s} {'wall':>8s}    {'rows/s':>12s}  {'CPU':>8s}    {'rows/CPU s':>12s}")
        for name, (wall, cpu) in results.items():
            print(f"{name:14s} {wall:8.2f} s  {args.rows / wall:12.0f}  {cpu:8.2f} s  "
                  f"{args.rows / cpu:12.0f}")
        zqdb, peer = results["zqDB"], results["sqlite3 -csv"]
        print(f"zqDB rate / sqlite3 rate: {peer[0] / zqdb[0]:.2f} by wall time, "
              f"{peer[1] / zqdb[1]:.2f} by CPU time (target 0.5)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
