#!/usr/bin/env python3
"""Benchmark: requests per second through lighttpd and the CGI relay.

One lighttpd on 127.0.0.1 serves two CGI programs side by side: the relay
(ZELRAY), which hands each request to an application server over TCP, and
as the peer a minimal C CGI program that writes a fixed answer
(bench_fixed_cgi). wrk loads each in turn for the same time with the same
connections, in turn for a few rounds (the machine's other load varies);
the relay's rate is printed beside the peer's for every round, with their
ratio (the goal is at least 0.9 in every pair) and every error wrk counted.

The application server is bench/relay_app.qtl, a program with the TCP
library that gives the peer's fixed answer in the relay's packet wire
format (run by quintrel; --app c takes bench_relay_app, the same server in
C++, instead).

    bench/cgirelay.py --bin BUILD/bin [--app quintrel|c] [--seconds 10] [--connections 16]
                      [--threads 2] [--rounds 3] [--pin LIGHTTPD_CPU,APP_CPU]

Each round is a pair, the one that goes first alternating. Every body wrk
reads is checked against the fixed answer (a wrk script); a bad body or an
error wrk counts makes the run fail. The ratios' minimum, median and
maximum are printed with the load (target: at least 0.9 in every pair).
With --pin lighttpd (and so both CGI programs, its children) runs on the
first processor named and the application server on the second
(taskset); wrk runs where the system puts it:

    bench/cgirelay.py --bin BUILD/bin --rounds 7 --pin 2,3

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

CHECK_SCRIPT = r"""
local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args) bad = 0 end
function response(status, headers, body)
  if status ~= 200 or body ~= "Hello from a fixed answer\n" then bad = bad + 1 end
end
function done(summary, latency, requests)
  local b = 0
  for _, t in ipairs(threads) do b = b + t:get("bad") end
  io.write(string.format("bad bodies %d\n", b))
end
"""


def wrk(url, seconds, connections, threads, script):
    out = subprocess.run(["wrk", "-t%d" % threads, "-c%d" % connections, "-d%ds" % seconds,
                          "-s", script, url],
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
    errors += int(re.search(r"bad bodies (\d+)", out).group(1))
    return rate, requests, errors


def start_app(kind, binary, work, cpu=None):
    """The application server, started in the work directory: (process, port)."""
    pin = ["taskset", "-c", cpu] if cpu else []
    if kind == "c":
        port = closed_port()
        return subprocess.Popen(pin + [os.path.join(binary, "bench_relay_app"), str(port)]), port
    here = os.path.dirname(os.path.abspath(__file__))
    lib = os.path.join(os.path.dirname(binary), "lib")
    app = subprocess.Popen(pin + [os.path.join(binary, "quintrel"), "-brief", "-i",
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
    parser.add_argument("--pin", help="LIGHTTPD_CPU,APP_CPU: one processor each")
    args = parser.parse_args()
    lighttpd_cpu = app_cpu = None
    if args.pin:
        lighttpd_cpu, app_cpu = args.pin.split(",")
    for tool in ("wrk", LIGHTTPD):
        if not shutil.which(tool) and not os.path.exists(tool):
            sys.exit("%s is not installed (apt-get install lighttpd wrk)" % tool)
    binary = os.path.abspath(args.bin)

    with tempfile.TemporaryDirectory() as work:
        app, port = start_app(args.app, binary, work, app_cpu)
        script = os.path.join(work, "check.lua")
        with open(script, "w") as f:
            f.write(CHECK_SCRIPT)
        config = os.path.join(work, "hgate.ini")
        write_config(config, ["bench 127.0.0.1 %d 1" % port])
        server = Lighttpd(work, {"/cgi-bin/zelray": os.path.join(binary, "ZELRAY"),
                                 "/cgi-bin/fixed": os.path.join(binary, "bench_fixed_cgi")},
                          {"HGATE_INI_FILE": config})
        if lighttpd_cpu:
            os.sched_setaffinity(server.process.pid, {int(lighttpd_cpu)})
        try:
            paths = {"C CGI": "/cgi-bin/fixed", "relay": "/cgi-bin/zelray/bench"}
            for name, path in paths.items():
                status, _, body = server.request("GET", path)
                if (status, body) != (200, ANSWER):
                    sys.exit("%s answers %d %r" % (name, status, body))
            rounds = []
            for k in range(args.rounds):
                order = list(paths.items()) if k % 2 == 0 else list(paths.items())[::-1]
                rounds.append({name: wrk(server.url(path), args.seconds, args.connections,
                                         args.threads, script) for name, path in order})
        finally:
            server.stop()
            app.terminate()
            app.wait()

    print("%d s, %d connections, %d threads of wrk, lighttpd on 127.0.0.1, %s application server%s"
          % (args.seconds, args.connections, args.threads, args.app,
             ", lighttpd on core %s, the application server on core %s" % (lighttpd_cpu, app_cpu)
             if args.pin else ""))
    failed = False
    ratios = []
    for i, results in enumerate(rounds, 1):
        ratio = results["relay"][0] / results["C CGI"][0]
        ratios.append(ratio)
        print("round %d: relay / C CGI = %.2f" % (i, ratio))
        for name, (rate, requests, errors) in results.items():
            print("  %-6s %9.1f requests/s  (%d requests, %d errors)"
                  % (name, rate, requests, errors))
            failed = failed or errors > 0
    print("median relay / C CGI = %.2f (goal: at least 0.90 in every pair)" % sorted(ratios)[len(ratios) // 2])
    ratios.sort()
    print("ratio relay/C CGI rate: min %.3f median %.3f max %.3f; load %.1f"
          % (ratios[0], ratios[len(ratios) // 2], ratios[-1], os.getloadavg()[0]))
    if failed:
        print("errors or bad bodies: outputs DIFFER")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
