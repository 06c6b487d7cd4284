#!/usr/bin/env python3
"""Runs the database library's PostgreSQL tests against a server of their own.

Initialises a cluster in a temporary directory, starts it on a free port of
127.0.0.1, writes a test-local odbcinst.ini and odbc.ini naming the psqlODBC
driver by its path, runs the test program (--tests) or the command given
after "--" in the caller's working directory, and stops the server by its
pid. The command finds the data source, user and password in the
environment (ZQDB_PG_DSN, ZQDB_PG_USER, ZQDB_PG_PASSWORD). Without --pg-bin
and --driver the installed server and driver are used.
"""

import argparse
import glob
import os
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pg-bin")
    ap.add_argument("--driver")
    ap.add_argument("--tests")
    ap.add_argument("command", nargs=argparse.REMAINDER)
    args = ap.parse_args()
    if args.command and args.command[0] == "--":
        args.command = args.command[1:]
    if bool(args.tests) == bool(args.command):
        ap.error("give either --tests or a command after --")
    if not args.pg_bin:
        servers = sorted(glob.glob("/usr/lib/postgresql/*/bin/postgres"),
                         key=lambda p: int(p.split("/")[4]))
        if not servers:
            ap.error("no PostgreSQL server installed")
        args.pg_bin = os.path.dirname(servers[-1])
    if not args.driver:
        drivers = glob.glob("/usr/lib/*/odbc/psqlodbcw.so") + glob.glob("/usr/lib/odbc/psqlodbcw.so")
        if not drivers:
            ap.error("no psqlODBC driver installed")
        args.driver = drivers[0]

    root = os.geteuid() == 0
    work = tempfile.mkdtemp(prefix="zqdb-pg-")
    os.chmod(work, 0o755)
    # PostgreSQL does not run as root; the server then runs as the
    # postgres user.
    as_user = []
    if root:
        import pwd
        user = pwd.getpwnam("postgres")
        os.chown(work, user.pw_uid, user.pw_gid)
        as_user = ["setpriv", "--reuid=postgres", "--regid=postgres", "--init-groups"]
    password = secrets.token_hex(12)
    pwfile = os.path.join(work, "pw")
    with open(pwfile, "w") as f:
        f.write(password + "\n")
    if root:
        os.chown(pwfile, user.pw_uid, user.pw_gid)
    data = os.path.join(work, "data")
    server = None
    status = 1
    try:
        subprocess.run(as_user + [os.path.join(args.pg_bin, "initdb"), "-D", data, "-U", "zqtest",
                        "--pwfile=" + pwfile, "-A", "scram-sha-256", "--no-sync"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=120)
        os.unlink(pwfile)
        port = free_port()
        log = open(os.path.join(work, "server.log"), "w")
        server = subprocess.Popen(as_user + [os.path.join(args.pg_bin, "postgres"), "-D", data,
                                   "-p", str(port), "-h", "127.0.0.1", "-k", work,
                                   "-c", "fsync=off"], stdout=log, stderr=log)
        deadline = time.time() + 60
        while True:
            ready = subprocess.run([os.path.join(args.pg_bin, "pg_isready"), "-h", "127.0.0.1",
                                    "-p", str(port)], stdout=subprocess.DEVNULL)
            if ready.returncode == 0:
                break
            if time.time() > deadline or server.poll() is not None:
                print("the PostgreSQL server did not start", file=sys.stderr)
                return 1
            time.sleep(0.2)
        with open(os.path.join(work, "odbcinst.ini"), "w") as f:
            f.write("[PostgreSQL]\nDriver=%s\n" % args.driver)
        with open(os.path.join(work, "odbc.ini"), "w") as f:
            f.write("[pgtest]\nDriver=PostgreSQL\nServername=127.0.0.1\nPort=%d\n"
                    "Database=postgres\nUseDeclareFetch=1\nFetch=10\nUseServerSidePrepare=0\n" % port)
        env = dict(os.environ, ODBCSYSINI=work, ODBCINI=os.path.join(work, "odbc.ini"),
                   ZQDB_PG_DSN="pgtest", ZQDB_PG_USER="zqtest", ZQDB_PG_PASSWORD=password,
                   ZQDB_PG_PID=str(server.pid), TZ="UTC")
        command = [args.tests, "--gtest_brief=1"] if args.tests else args.command
        status = subprocess.run(command, env=env, timeout=300).returncode
    finally:
        if server is not None and server.poll() is None:
            os.kill(server.pid, signal.SIGINT)
            try:
                server.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.kill(server.pid, signal.SIGKILL)
                server.wait()
        shutil.rmtree(work, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
