#!/usr/bin/env python3
"""The CGI relay behind a real lighttpd: lighttpd (started here on
127.0.0.1 on a free port, with mod_cgi, stopped by its pid) runs the relay
for each request, and the relay reaches fake application servers on
127.0.0.1. Exits 77 (skipped) where lighttpd is not installed."""

import concurrent.futures
import os
import sys
import tempfile
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from relay_support import (LIGHTTPD, PACKET_BODY, PACKET_HEADER_AND_BODY, FakeApp, Lighttpd,
                           block_variables, packet, run_tests, sanitizer_environment, write_config)

RELAY = None
MAX_CONTENT = 2 << 20


FORM = {"Content-Type": "application/x-www-form-urlencoded"}


def header_block(request):
    """The header block of a request in the packet wire format."""
    return request[4:4 + int.from_bytes(request[:4], "big")]


def body_packet(request):
    return request[4 + len(header_block(request)):]


class BehindLighttpd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        config = os.path.join(cls.dir.name, "hgate.ini")
        # Orders answers with a header block and echoes what it got; Plain
        # answers a bare body.
        cls.orders = FakeApp(PACKET_HEADER_AND_BODY, cls.echo)
        cls.plain = FakeApp(PACKET_BODY, lambda r: packet(b"<p>plain</p>"))
        write_config(config, ["# applications behind the relay",
                              "orders 127.0.0.1 %d 1" % cls.orders.port,
                              "plain 127.0.0.1 %d 0" % cls.plain.port])
        settings = dict(sanitizer_environment(), HGATE_INI_FILE=config,
                        HGATE_MAX_CONTENT_LENGTH=str(MAX_CONTENT), HGATE_TIMEOUT="30")
        cls.server = Lighttpd(cls.dir.name, {"/cgi-bin/zelray": RELAY}, settings)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.orders.close()
        cls.plain.close()
        cls.dir.cleanup()

    @staticmethod
    def echo(request):
        body = body_packet(request)[4:-2]
        if len(body) > 1000:
            body = b"%d bytes" % len(body)
        header = packet(b"Content-Type: text/xml\r\nX-Trace:\r\n")
        return header + packet(b"<got>" + body + b"</got>")

    def last_request(self, app):
        with app.lock:
            return app.requests[-1]

    def test_get_with_a_query(self):
        status, headers, body = self.server.request("GET", "/cgi-bin/zelray/shop/Orders?a=1&b=%26",
                                                    headers={"User-Agent": "relay-test"})
        self.assertEqual((status, headers.get("Content-Type"), body),
                         (200, "text/xml", b"<got>a=1&b=%26</got>"))
        request = self.last_request(self.orders)
        self.assertEqual(body_packet(request), packet(b"a=1&b=%26\r\n"))
        variables = block_variables(header_block(request))
        names = [name for name, _ in variables]
        self.assertEqual(names[:6], ["SERVER_SOFTWARE", "SERVER_PORT", "SERVER_NAME", "SERVER_URL",
                                     "SERVER_API", "SERVER_PORT_SECURE"])
        self.assertEqual(names[-1], "QUERY_STRING")
        values = dict(variables)
        self.assertTrue(values["SERVER_SOFTWARE"].startswith(b"lighttpd/"))
        self.assertEqual(values["SERVER_API"], b"ZELPLUG 1.5 [Build 11]")
        self.assertEqual(values["SERVER_PORT"], str(self.server.port).encode())
        self.assertEqual(values["REQUEST_METHOD"], b"GET")
        self.assertEqual(values["PATH_INFO"], b"/shop/Orders")
        self.assertEqual(values["QUERY_STRING"], b"a=1&b=%26")
        self.assertEqual(values["USER_AGENT"], b"relay-test")
        self.assertEqual(values["REMOTE_ADDR"], b"127.0.0.1")
        self.assertIn(b"&QUERY_STRING=a%3d1%26b%3d%2526&\r\n", header_block(request))

    def test_post_with_a_form_body(self):
        form = b"name=A%26B&x=1"
        status, _, body = self.server.request("POST", "/cgi-bin/zelray/orders", form, FORM)
        self.assertEqual((status, body), (200, b"<got>" + form + b"</got>"))
        request = self.last_request(self.orders)
        self.assertEqual(body_packet(request), packet(form + b"\r\n"))
        values = dict(block_variables(header_block(request)))
        self.assertEqual(values["CONTENT_LENGTH"], b"14")
        self.assertEqual(values["CONTENT_TYPE"], b"application/x-www-form-urlencoded")

    def test_a_megabyte_post(self):
        form = b"data=" + bytes(ord("a") + i % 26 for i in range(1 << 20))
        status, _, body = self.server.request("POST", "/cgi-bin/zelray/orders", form, FORM)
        self.assertEqual((status, body), (200, b"<got>%d bytes</got>" % len(form)))
        self.assertEqual(body_packet(self.last_request(self.orders)), packet(form + b"\r\n"))

    def test_a_body_above_the_limit_is_refused(self):
        form = b"x" * (MAX_CONTENT + 1)
        status, _, body = self.server.request("POST", "/cgi-bin/zelray/orders", form, FORM)
        self.assertEqual(status, 413)
        self.assertIn(b"Content length (%d) is above the limit of %d bytes." %
                      (len(form), MAX_CONTENT), body)

    def test_packet_body_application(self):
        status, headers, body = self.server.request("GET", "/cgi-bin/zelray/Plain")
        self.assertEqual((status, headers.get("Content-Type"), body),
                         (200, "text/html", b"<p>plain</p>"))
        self.assertEqual(self.last_request(self.plain), b"\x00\x00\x00\x02\r\n")

    def test_fifty_concurrent_requests(self):
        def one(i):
            return self.server.request("GET", "/cgi-bin/zelray/orders?id=%d" % i)

        with concurrent.futures.ThreadPoolExecutor(max_workers=50) as pool:
            answers = list(pool.map(one, range(50)))
        for i, (status, _, body) in enumerate(answers):
            self.assertEqual((status, body), (200, b"<got>id=%d</got>" % i))

    def test_a_forged_variable_is_harmless(self):
        forged = "x&REMOTE_USER=admin"
        status, _, _ = self.server.request("GET", "/cgi-bin/zelray/orders",
                                           headers={"User-Agent": forged})
        self.assertEqual(status, 200)
        variables = block_variables(header_block(self.last_request(self.orders)))
        self.assertEqual([v for n, v in variables if n == "REMOTE_USER"], [b""])
        self.assertEqual(dict(variables)["USER_AGENT"], forged.encode())

    def test_an_application_name_with_markup_is_escaped(self):
        name = "<img src=x onerror=alert(1)>"
        status, headers, body = self.server.request(
            "GET", "/cgi-bin/zelray/" + urllib.parse.quote(name))
        self.assertEqual((status, headers.get("Content-Type")), (500, "text/html"))
        self.assertNotIn(b"<img", body)
        self.assertIn(b"&lt;img src=x onerror=alert(1)&gt;", body)

    def test_error_pages_keep_their_status(self):
        cases = [("GET", "/cgi-bin/zelray/nothere", None, {}, 500,
                  b'"nothere" is not a registered application name.'),
                 ("POST", "/cgi-bin/zelray/orders", b"a=1", {"Content-Type": "text/plain"}, 403,
                  b"Your browser sent the wrong content type.")]
        for method, path, body, headers, status, text in cases:
            with self.subTest(path=path, method=method):
                got_status, _, got_body = self.server.request(method, path, body, headers)
                self.assertEqual(got_status, status)
                self.assertIn(b"<p>" + text + b"</p>", got_body)


if __name__ == "__main__":
    if not os.path.exists(LIGHTTPD):
        print("lighttpd is not installed: skipped")
        sys.exit(77)
    run_tests(sys.modules[__name__])
