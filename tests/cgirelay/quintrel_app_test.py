#!/usr/bin/env python3
"""The whole chain with curl: lighttpd (on 127.0.0.1, a free port, stopped
by its pid) runs the CGI relay, which reaches an application server written
in the language with the TCP library (app/appserver.qtl, run by quintrel
and stopped by its pid). Exits 77 (skipped) where lighttpd is not
installed."""

import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from relay_support import LIGHTTPD, Lighttpd, sanitizer_environment, write_config

HERE = os.path.dirname(os.path.abspath(__file__))
ARGS = None


class QuintrelAppBehindLighttpd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        work = cls.dir.name
        cls.app_log = open(os.path.join(work, "app.out"), "w")
        cls.app = subprocess.Popen(
            [os.path.join(ARGS.bin, "quintrel"), "-brief", "-i", os.path.join(ARGS.tcp, ""),
             "-x", os.path.join(ARGS.lib, "") + "=L.so", "-s",
             os.path.join(HERE, "app", "appserver.qtl")],
            cwd=work, stdout=cls.app_log, stderr=subprocess.STDOUT)
        port_file = os.path.join(work, "port")
        deadline = time.monotonic() + 10
        while not (os.path.exists(port_file) and os.path.getsize(port_file) > 0):
            if cls.app.poll() is not None or time.monotonic() > deadline:
                cls.stop_app()
                raise RuntimeError("the application server did not start")
            time.sleep(0.05)
        with open(port_file) as f:
            port = int(f.read())
        config = os.path.join(work, "hgate.ini")
        write_config(config, ["shop 127.0.0.1 %d 1" % port])
        settings = dict(sanitizer_environment(), HGATE_INI_FILE=config, HGATE_TIMEOUT="30")
        cls.server = Lighttpd(work, {"/cgi-bin/zelray": ARGS.relay}, settings)

    @classmethod
    def stop_app(cls):
        cls.app.terminate()
        try:
            cls.app.wait(10)
        except subprocess.TimeoutExpired:
            cls.app.kill()
            cls.app.wait()
        cls.app_log.close()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.stop_app()
        cls.dir.cleanup()

    def curl(self, path, *options):
        p = subprocess.run(["curl", "-s", "-S", "-i", "--max-time", "30", *options,
                            self.server.url(path)], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        head, _, body = p.stdout.partition(b"\r\n\r\n")
        lines = head.split(b"\r\n")
        return lines[0], lines[1:], body

    def check(self, path, body, *options):
        status, headers, got = self.curl(path, *options)
        self.assertEqual(status, b"HTTP/1.1 200 OK")
        # The relay passes the application's header lines with their names
        # lower-cased.
        self.assertIn(b"content-type: text/plain", headers)
        self.assertIn(b"x-app: quintrel", headers)
        self.assertEqual(got, body)

    def test_get_with_a_query(self):
        self.check("/cgi-bin/zelray/shop?item=7&name=a%20b",
                   b"method=GET query=item%3d7%26name%3da%2520b body=[item=7&name=a%20b\r\n]")

    def test_post_with_a_form_body(self):
        self.check("/cgi-bin/zelray/shop", b"method=POST query= body=[a=1&b=two\r\n]",
                   "-d", "a=1&b=two")

    def test_a_post_of_one_megabyte(self):
        data = os.path.join(self.dir.name, "big.txt")
        with open(data, "wb") as f:
            f.write(b"x=" + b"y" * (1 << 20))
        self.check("/cgi-bin/zelray/shop", b"method=POST query= body=[1048580 bytes]",
                   "-H", "Expect:", "--data-binary", "@" + data)

    def test_fifty_concurrent_requests(self):
        def one(i):
            status, _, body = self.curl("/cgi-bin/zelray/shop?n=%d" % i)
            return status, body

        with concurrent.futures.ThreadPoolExecutor(50) as pool:
            results = list(pool.map(one, range(50)))
        for i, (status, body) in enumerate(results):
            self.assertEqual(status, b"HTTP/1.1 200 OK")
            self.assertEqual(body, b"method=GET query=n%%3d%d body=[n=%d\r\n]" % (i, i))


if __name__ == "__main__":
    if not os.path.exists(LIGHTTPD):
        print("lighttpd is not installed: skipped")
        sys.exit(77)
    parser = argparse.ArgumentParser()
    for name in ("relay", "bin", "lib", "tcp"):
        parser.add_argument("--" + name, required=True)
    ARGS, rest = parser.parse_known_args()
    for name in ("relay", "bin", "lib", "tcp"):
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=1)
