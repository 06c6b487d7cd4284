#!/usr/bin/env python3
"""Benchmark: 1 GB in 64 KB packets over one loopback connection.

Runs the build's bench_tcp as sender and receiver (the sender queues each
packet to its connection's sender thread in the multi-packet framing, the
receiver reads the packets back through the library's packet reader), and
beside it socat copying the same number of bytes from one socat to another
over 127.0.0.1. Each side is run --runs times, taking turns; prints the
best and mean MB/s of both and the ratio of the means (target: at least 0.5
of socat's rate).

    bench/tcp.py --bin BUILD/bin [--bytes N] [--packet N] [--runs N]
"""

import argparse
import shutil
import socket
import subprocess
import sys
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
    parser.add_argument("--bytes", type=int, default=1 << 30)
    parser.add_argument("--packet", type=int, default=65536)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    if not shutil.which("socat"):
        sys.exit("socat is not installed")
    mb = args.bytes / 1e6
    ours, theirs = [], []
    for _ in range(args.runs):
        ours.append(mb / run_library(args.bin, args.bytes, args.packet))
        theirs.append(mb / run_socat(args.bytes, args.packet))
    mean = lambda xs: sum(xs) / len(xs)
    print(f"ZQTCP multi-packet: best {max(ours):.0f} MB/s, mean {mean(ours):.0f} MB/s")
    print(f"socat:              best {max(theirs):.0f} MB/s, mean {mean(theirs):.0f} MB/s")
    print(f"ratio (means): {mean(ours) / mean(theirs):.2f}")


if __name__ == "__main__":
    main()
