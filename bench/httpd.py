#!/usr/bin/env python3
"""Benchmark: the HTTP server engine serving a static file, beside lighttpd.

Starts the build's bench_httpd and a lighttpd on free ports of 127.0.0.1,
both serving the same file without keep-alive, and loads each with wrk at
20 and at 60 connections ("Connection: close"), taking turns. Every body
is compared with the file by a wrk script. After each load of the engine
it checks, within one second, that the server has no client thread left
that its descriptors are back to where they were after the warm-up run,
and that its resident memory is back to where it was after the first run
at the same number of connections (within 5 % and 256 kB). Prints the requests per second of both and their
ratio (target: the engine at least 0.5 of lighttpd's rate).

wrk counts every response that ends with the connection, as the engine's
HTTP/1.0 responses do (they carry no Content-Length), as a read error;
such responses are counted by the body check, and only connect, write and
timeout errors and bad bodies count as failures here. After such a
response wrk also opens one more connection and closes it at once without
a request, so the engine accepts two connections for each request (its
Total-Hits is twice its Total-Cached).

With --program the engine is run from a program instead
(bench/httpd_serve.qtl through quintrel), which answers the statistics
requests itself; its descriptors and memory are read from /proc.

    bench/httpd.py --bin BUILD/bin [--program | --route] [--seconds N] [--runs N] [--threads N]
                   [--pin ENGINE_CPU,LIGHTTPD_CPU]

With --route (which implies --program) wrk loads a URL the program answers
itself ("/route": its answer "Num-Threads N", whose start every body wrk
reads is checked for; as these answers end with the connection wrk reads
none of them, so after each load one request of the route is checked
as well) instead of the static file; lighttpd still serves the file
(target: at least 0.3 of lighttpd's rate). Each run of the engine and of
lighttpd is a pair taken in turns (the one that goes first alternates);
every pair's ratio gives the minimum,
median and maximum printed.

With --pin the engine and lighttpd each run on the one processor named
(taskset), so that both get one core; wrk runs where the system puts it.
"""

import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

CHECK_SCRIPT = r"""
local expected
local prefix
local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args)
  local f = io.open(args[1], "rb"); expected = f:read("*a"); f:close()
  prefix = args[2] == "prefix"
  good = 0; bad = 0
end
function response(status, headers, body)
  if prefix then body = body:sub(1, #expected) end
  if status == 200 and body == expected then good = good + 1 else bad = bad + 1 end
end
function done(summary, latency, requests)
  local g, b = 0, 0
  for _, t in ipairs(threads) do g = g + t:get("good"); b = b + t:get("bad") end
  io.write(string.format("bodies good %d bad %d\n", g, b))
end
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port):
    for _ in range(200):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.02)
    sys.exit(f"nothing listens on port {port}")


def run_wrk(url, connections, seconds, threads, script, body_file, prefix=False):
    out = subprocess.run(["wrk", "-t", str(threads), "-c", str(connections), "-d", f"{seconds}s",
                          "-H", "Connection: close", "-s", script, url, "--", body_file]
                         + (["prefix"] if prefix else []),
                         stdout=subprocess.PIPE, text=True, timeout=seconds + 30).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    errors = dict(connect=0, read=0, write=0, timeout=0)
    m = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    if m:
        errors = dict(zip(["connect", "read", "write", "timeout"], map(int, m.groups())))
    good, bad = map(int, re.search(r"bodies good (\d+) bad (\d+)", out).groups())
    return rate, errors, good, bad


def pinned(command, cpu):
    return ["taskset", "-c", cpu] + command if cpu else command


class Engine:
    def __init__(self, binary, port, root, max_threads, cpu=None):
        self.process = subprocess.Popen(pinned([binary, str(port), root, str(max_threads)], cpu),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)

    def stats(self):
        self.process.stdin.write("stats\n")
        self.process.stdin.flush()
        words = self.process.stdout.readline().split()
        return {k: int(v) for k, v in zip(words[0::2], words[1::2])}

    def stop(self):
        self.process.stdin.write("quit\n")
        self.process.stdin.flush()
        self.process.wait(timeout=10)


class ProgramEngine:
    """The engine run from a program in the root directory."""

    def __init__(self, binary, port, root, max_threads, cpu=None):
        here = os.path.dirname(os.path.abspath(__file__))
        lib = os.path.join(os.path.dirname(binary), "lib")
        for name, value in (("hport", port), ("max-threads", max_threads)):
            with open(os.path.join(root, name), "w") as f:
                f.write(str(value))
        self.port = port
        includes = [os.path.join(here, "..", "tests", "e2e", d, "") for d in ("httpd", "tcp")]
        self.process = subprocess.Popen(pinned([os.path.join(binary, "quintrel"), "-brief",
                                                "-i", includes[0], "-i", includes[1],
                                                "-x", os.path.join(lib, "") + "=L.so",
                                                "-s", os.path.join(here, "httpd_serve.qtl")], cpu),
                                        cwd=root)

    def stats(self):
        with socket.create_connection(("127.0.0.1", self.port), timeout=5) as c:
            c.sendall(b"GET /stats HTTP/1.0\r\n\r\n")
            answer = b""
            while chunk := c.recv(4096):
                answer += chunk
        threads = int(re.search(rb"Num-Threads (-?\d+)", answer).group(1))
        pid = self.process.pid
        descriptors = len(os.listdir(f"/proc/{pid}/fd"))
        with open(f"/proc/{pid}/status") as f:
            resident = int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))
        return {"Num-Threads": threads, "Descriptors": descriptors, "Resident-kB": resident}

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def route_answered(port):
    """Whether a request of the route gets the program's answer."""
    with socket.create_connection(("127.0.0.1", port), timeout=5) as c:
        c.sendall(b"GET /route HTTP/1.0\r\n\r\n")
        answer = b""
        while chunk := c.recv(4096):
            answer += chunk
    return re.fullmatch(rb"HTTP/1\.0 200 OK\r\n\r\nNum-Threads \d+\n", answer) is not None


def settled(engine, baseline):
    """Whether, within a second, the engine is back at the baseline."""
    end = time.time() + 1.0
    while True:
        s = engine.stats()
        ok = (s["Num-Threads"] == 0 and s["Descriptors"] <= baseline["Descriptors"]
              and s["Resident-kB"] <= baseline["Resident-kB"] * 1.05 + 256)
        if ok or time.time() > end:
            return ok, s
        time.sleep(0.05)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--seconds", type=int, default=5)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--max-threads", type=int, default=100)
    parser.add_argument("--program", action="store_true")
    parser.add_argument("--pin", help="ENGINE_CPU,LIGHTTPD_CPU: one processor each")
    parser.add_argument("--route", action="store_true",
                        help="load a route the program answers (implies --program)")
    args = parser.parse_args()
    if args.route:
        args.program = True
    engine_cpu = lighttpd_cpu = None
    if args.pin:
        engine_cpu, lighttpd_cpu = args.pin.split(",")
    for tool in ("wrk", "lighttpd"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is needed: apt-get install {tool}")

    work = tempfile.mkdtemp(prefix="qt_httpd_bench_")
    engine = lighttpd = None
    failures = []
    try:
        static = os.path.join(work, "root", "static")
        os.makedirs(static)
        body_file = os.path.join(static, "bench.html")
        with open(body_file, "w") as f:
            for i in range(80):
                f.write(f"<p>Line {i:02d} of the page that both servers send.</p>\n"[:50])
        route_file = os.path.join(work, "route-answer")
        with open(route_file, "w") as f:
            f.write("Num-Threads ")
        script = os.path.join(work, "check.lua")
        with open(script, "w") as f:
            f.write(CHECK_SCRIPT)

        engine_port, lighttpd_port = free_port(), free_port()
        if args.program:
            engine = ProgramEngine(os.path.abspath(args.bin), engine_port,
                                   os.path.join(work, "root"), args.max_threads, engine_cpu)
        else:
            engine = Engine(os.path.join(args.bin, "bench_httpd"), engine_port,
                            os.path.join(work, "root"), args.max_threads, engine_cpu)
        config = os.path.join(work, "lighttpd.conf")
        with open(config, "w") as f:
            f.write(f'server.document-root = "{static}"\n'
                    f'server.port = {lighttpd_port}\n'
                    'server.bind = "127.0.0.1"\n'
                    'server.max-keep-alive-requests = 0\n'
                    f'server.errorlog = "{work}/lighttpd.log"\n'
                    'mimetype.assign = (".html" => "text/html")\n')
        lighttpd = subprocess.Popen(pinned(["lighttpd", "-D", "-f", config], lighttpd_cpu))
        wait_listening(engine_port)
        wait_listening(lighttpd_port)
        engine_url = f"http://127.0.0.1:{engine_port}/" + ("route" if args.route else "docs/bench.html")
        engine_body = route_file if args.route else body_file
        lighttpd_url = f"http://127.0.0.1:{lighttpd_port}/bench.html"

        # Warm-up: the memory the engine keeps after its first load is the baseline.
        run_wrk(engine_url, 60, 1, args.threads, script, engine_body, args.route)
        run_wrk(lighttpd_url, 60, 1, args.threads, script, body_file)
        _, baseline = settled(engine, engine.stats())
        print(f"engine baseline: {baseline['Descriptors']} descriptors, "
              f"{baseline['Resident-kB']} kB resident")

        results = {}
        for connections in (20, 60):
            # The first run at a load sets the memory the later ones must stay
            # within: the allocator keeps pools for as many threads as the load
            # ran, so memory that grows from run to run is what a leak shows.
            first = None
            for run in range(args.runs):
                sides = [("engine", engine_url, engine_body), ("lighttpd", lighttpd_url, body_file)]
                for name, url, expected in sides if run % 2 == 0 else sides[::-1]:
                    rate, errors, good, bad = run_wrk(url, connections, args.seconds,
                                                      args.threads, script, expected,
                                                      name == "engine" and args.route)
                    results.setdefault((name, connections), []).append(rate)
                    hard = errors["connect"] + errors["write"] + errors["timeout"]
                    note = ""
                    if hard or bad:
                        failures.append(f"{name} at {connections}: {errors}, {bad} bad bodies")
                    if name == "engine" and args.route and not route_answered(engine_port):
                        failures.append("the route's answer is not \"Num-Threads N\"")
                    if name == "engine":
                        ok, s = settled(engine, first or dict(baseline, **{"Resident-kB": 1 << 40}))
                        if first is None:
                            first = dict(baseline, **{"Resident-kB": s["Resident-kB"]})
                        note = (f"; after: {s['Num-Threads']} threads, {s['Descriptors']} "
                                f"descriptors, {s['Resident-kB']} kB")
                        if not ok:
                            failures.append(f"engine not back at the baseline: {s}")
                    print(f"{name:8} c={connections} run {run + 1}: {rate:9.0f} requests/s, "
                          f"{good} bodies checked, {bad} bad, socket errors {errors}{note}")
        for connections in (20, 60):
            e = sorted(results[("engine", connections)])[len(results[("engine", connections)]) // 2]
            l = sorted(results[("lighttpd", connections)])[len(results[("lighttpd", connections)]) // 2]
            print(f"c={connections}: engine {e:.0f} requests/s, lighttpd {l:.0f} requests/s, "
                  f"ratio {e / l:.2f} (target {0.3 if args.route else 0.5}), medians of {args.runs}")
            ratios = [a / b for a, b in zip(results[("engine", connections)],
                                            results[("lighttpd", connections)])]
            ratios.sort()
            print(f"ratio {'route' if args.route else 'static'} c={connections} engine/lighttpd rate: "
                  f"min {ratios[0]:.3f} median {ratios[len(ratios) // 2]:.3f} max {ratios[-1]:.3f}; "
                  f"load {os.getloadavg()[0]:.1f}")
    finally:
        if engine:
            engine.stop()
        if lighttpd:
            lighttpd.send_signal(signal.SIGTERM)
            lighttpd.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        sys.exit("\n".join(failures))


if __name__ == "__main__":
    main()
