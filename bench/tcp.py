#!/usr/bin/env python3
"""Benchmark: 1 GB in 64 KB packets over one loopback connection.

Three copies of the same bytes over 127.0.0.1, taking turns, --runs times
each: two Quintrel programs (bench/tcp/send.qtl writes 16384 packets of
64 KB to a multi-packet output of a connection, bench/tcp/receive.qtl
copies the connection's multi-packet source to /dev/null); the build's
bench_tcp as sender and receiver (the library's framing driven directly:
the sender queues each packet to the connection's sender thread, the
receiver reads them back through the packet reader); and socat copying from
one socat to another. Prints the best and mean MB/s of each and the ratios
of the means to socat's (target: at least 0.5).

    bench/tcp.py --bin BUILD/bin --lib BUILD/lib [--bytes N] [--packet N] [--runs N]

The programs always send 1 GB in 64 KB packets; --bytes and --packet set
the other two copies.
"""

import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run_library(bin_dir, size, packet):
    receiver = subprocess.Popen([f"{bin_dir}/bench_tcp", "receive"], stdout=subprocess.PIPE,
                                text=True)
    port = int(receiver.stdout.readline())
    start = time.monotonic()
    sender = subprocess.run([f"{bin_dir}/bench_tcp", "send", str(port), str(size), str(packet)])
    out = receiver.stdout.read()
    receiver.wait()
    elapsed = time.monotonic() - start
    got = int(out.split()[0])
    if sender.returncode != 0 or receiver.returncode != 0 or got != size:
        sys.exit(f"bench_tcp failed: sender {sender.returncode}, receiver {out!r}")
    return elapsed


HERE = os.path.dirname(os.path.abspath(__file__))


def run_programs(bin_dir, lib_dir):
    work = tempfile.mkdtemp(prefix="qtbench-tcp-")
    quintrel = [f"{bin_dir}/quintrel", "-brief", "-i", f"{HERE}/../tests/e2e/tcp/",
                "-x", f"{lib_dir}/=L.so"]
    try:
        start = time.monotonic()
        receiver = subprocess.Popen(quintrel + ["-s", f"{HERE}/tcp/receive.qtl"], cwd=work)
        port = os.path.join(work, "port")
        while not (os.path.exists(port) and os.path.getsize(port) > 0):
            if receiver.poll() is not None:
                sys.exit("receive.qtl ended early")
            time.sleep(0.01)
        sender = subprocess.run(quintrel + ["-s", f"{HERE}/tcp/send.qtl"], cwd=work)
        receiver.wait()
        elapsed = time.monotonic() - start
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if sender.returncode != 0 or receiver.returncode != 0:
        sys.exit("the programs failed")
    return elapsed


def run_socat(size, packet):
    port = free_port()
    receiver = subprocess.Popen(["socat", "-u", f"-b{packet}",
                                 f"TCP-LISTEN:{port},bind=127.0.0.1,reuseaddr", "OPEN:/dev/null"])
    start = time.monotonic()
    # The sender retries its connect until the listener is up.
    sender = subprocess.run(["socat", "-u", f"-b{packet}", f"OPEN:/dev/zero,readbytes={size}",
                             f"TCP:127.0.0.1:{port},retry=200,interval=0.01"])
    receiver.wait()
    elapsed = time.monotonic() - start
    if sender.returncode != 0 or receiver.returncode != 0:
        sys.exit("socat failed")
    return elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--lib", required=True)
    parser.add_argument("--bytes", type=int, default=1 << 30)
    parser.add_argument("--packet", type=int, default=65536)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    args.bin, args.lib = os.path.abspath(args.bin), os.path.abspath(args.lib)
    if not shutil.which("socat"):
        sys.exit("socat is not installed")
    mb = args.bytes / 1e6
    programs, library, theirs = [], [], []
    for _ in range(args.runs):
        programs.append((1 << 30) / 1e6 / run_programs(args.bin, args.lib))
        library.append(mb / run_library(args.bin, args.bytes, args.packet))
        theirs.append(mb / run_socat(args.bytes, args.packet))
    mean = lambda xs: sum(xs) / len(xs)
    for name, rates in (("Quintrel programs", programs), ("ZQTCP framing", library),
                        ("socat", theirs)):
        print(f"{name + ':':19s} best {max(rates):.0f} MB/s, mean {mean(rates):.0f} MB/s")
    print(f"ratio to socat (means): programs {mean(programs) / mean(theirs):.2f}, "
          f"framing {mean(library) / mean(theirs):.2f}")


if __name__ == "__main__":
    main()
