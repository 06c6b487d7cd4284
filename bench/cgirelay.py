#!/usr/bin/env python3
"""Benchmark: requests per second through lighttpd and the CGI relay.

One lighttpd on 127.0.0.1 serves two CGI programs side by side: the relay
(ZELRAY), which hands each request to an application server over TCP, and
as the peer a minimal C CGI program that writes a fixed answer
(bench_fixed_cgi). wrk loads each in turn for the same time with the same
connections, in turn for a few rounds (the machine's other load varies);
the relay's rate is printed beside the peer's for every round, with their
ratio (the goal is at least 0.8) and every error wrk counted.

The application server is bench/relay_app.qtl, a program with the TCP
library that gives the peer's fixed answer in the relay's packet wire
format (run by quintrel; --app c takes bench_relay_app, the same server in
C++, instead).

    bench/cgirelay.py --bin BUILD/bin [--app quintrel|c] [--seconds 10] [--connections 16]
                      [--threads 2] [--rounds 3]

Needs lighttpd and wrk (Debian packages).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "cgirelay"))
from relay_support import LIGHTTPD, Lighttpd, closed_port, write_config  # noqa: E402

ANSWER = b"Hello from a fixed answer\n"


def wrk(url, seconds, connections, threads):
    out = subprocess.run(["wrk", "-t%d" % threads, "-c%d" % connections, "-d%ds" % seconds, url],
                         capture_output=True, text=True, check=True).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    requests = int(re.search(r"(\d+) requests in", out).group(1))
    errors = 0
    for pattern in (r"Non-2xx or 3xx responses: (\d+)",):
        m = re.search(pattern, out)
        if m:
            errors += int(m.group(1))
    m = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    if m:
        errors += sum(int(g) for g in m.groups())
    return rate, requests, errors


def start_app(kind, binary, work):
    """The application server, started in the work directory: (process, port)."""
    if kind == "c":
        port = closed_port()
        return subprocess.Popen([os.path.join(binary, "bench_relay_app"), str(port)]), port
    here = os.path.dirname(os.path.abspath(__file__))
    lib = os.path.join(os.path.dirname(binary), "lib")
    app = subprocess.Popen([os.path.join(binary, "quintrel"), "-brief", "-i",
                            os.path.join(here, "..", "tests", "e2e", "tcp", ""), "-x",
                            os.path.join(lib, "") + "=L.so", "-s",
                            os.path.join(here, "relay_app.qtl")], cwd=work)
    port_file = os.path.join(work, "port")
    deadline = time.monotonic() + 10
    while not (os.path.exists(port_file) and os.path.getsize(port_file) > 0):
        if app.poll() is not None or time.monotonic() > deadline:
            app.kill()
            sys.exit("the application server did not start")
        time.sleep(0.05)
    with open(port_file) as f:
        return app, int(f.read())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--connections", type=int, default=16)
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--app", choices=("quintrel", "c"), default="quintrel")
    args = parser.parse_args()
    for tool in ("wrk", LIGHTTPD):
        if not shutil.which(tool) and not os.path.exists(tool):
            sys.exit("%s is not installed (apt-get install lighttpd wrk)" % tool)
    binary = os.path.abspath(args.bin)

    with tempfile.TemporaryDirectory() as work:
        app, port = start_app(args.app, binary, work)
        config = os.path.join(work, "hgate.ini")
        write_config(config, ["bench 127.0.0.1 %d 1" % port])
        server = Lighttpd(work, {"/cgi-bin/zelray": os.path.join(binary, "ZELRAY"),
                                 "/cgi-bin/fixed": os.path.join(binary, "bench_fixed_cgi")},
                          {"HGATE_INI_FILE": config})
        try:
            paths = {"C CGI": "/cgi-bin/fixed", "relay": "/cgi-bin/zelray/bench"}
            for name, path in paths.items():
                status, _, body = server.request("GET", path)
                if (status, body) != (200, ANSWER):
                    sys.exit("%s answers %d %r" % (name, status, body))
            rounds = []
            for _ in range(args.rounds):
                rounds.append({name: wrk(server.url(path), args.seconds, args.connections,
                                         args.threads) for name, path in paths.items()})
        finally:
            server.stop()
            app.terminate()
            app.wait()

    print("%d s, %d connections, %d threads of wrk, lighttpd on 127.0.0.1, %s application server"
          % (args.seconds, args.connections, args.threads, args.app))
    ratios = []
    for i, results in enumerate(rounds, 1):
        ratio = results["relay"][0] / results["C CGI"][0]
        ratios.append(ratio)
        print("round %d: relay / C CGI = %.2f" % (i, ratio))
        for name, (rate, requests, errors) in results.items():
            print("  %-6s %9.1f requests/s  (%d requests, %d errors)"
                  % (name, rate, requests, errors))
    print("median relay / C CGI = %.2f (goal: at least 0.80)" % sorted(ratios)[len(ratios) // 2])


if __name__ == "__main__":
    main()
