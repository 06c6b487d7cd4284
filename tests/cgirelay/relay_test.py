#!/usr/bin/env python3
"""The CGI relay run as a web server runs it, against fake application
servers on 127.0.0.1: the exact bytes it sends in each wire format, the
exact CGI answer it writes, and every error page with its exit status."""

import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from relay_support import (PACKET_BODY, PACKET_HEADER_AND_BODY, RAW, FakeApp, block_variables,
                           closed_port, error_page, packet, run_relay, run_tests, write_config)

RELAY = None

COMMUNICATION = "Transaction aborted due to communication problems with back end servers."

# The header block of the standard GET below, byte for byte.
STANDARD_BLOCK = (
    b"SERVER_SOFTWARE=lighttpd/1.4.69&SERVER_PORT=8080&SERVER_NAME=127.0.0.1&SERVER_URL=&"
    b"SERVER_API=ZELPLUG 1.5 [Build 11]&SERVER_PORT_SECURE=&SERVER_PROTOCOL=HTTP/1.1&"
    b"GATEWAY_INTERFACE=CGI/1.1&REMOTE_HOST=&REMOTE_ADDR=127.0.0.1&REMOTE_USER=&AUTH_TYPE=&"
    b"PATH_INFO=/shop/Orders&PATH_TRANSLATED=&SCRIPT_NAME=/cgi-bin/zelray&REQUEST_METHOD=GET&"
    b"CONTENT_LENGTH=&CONTENT_TYPE=&USER_AGENT=curl/7.88&COOKIE=&ACCEPT=*/*&REFERER=&"
    b"IF_MODIFIED_SINCE=&QUERY_STRING=a%3d1%26b%3d2%2541&\r\n")


def cgi(method="GET", path="/shop/Orders", query=None, **more):
    env = {"SERVER_SOFTWARE": "lighttpd/1.4.69", "SERVER_PORT": "8080",
           "SERVER_NAME": "127.0.0.1", "SERVER_PROTOCOL": "HTTP/1.1",
           "GATEWAY_INTERFACE": "CGI/1.1", "REMOTE_ADDR": "127.0.0.1",
           "SCRIPT_NAME": "/cgi-bin/zelray", "REQUEST_METHOD": method,
           "HTTP_USER_AGENT": "curl/7.88", "HTTP_ACCEPT": "*/*"}
    if path is not None:
        env["PATH_INFO"] = path
    if query is not None:
        env["QUERY_STRING"] = query
    env.update(more)
    return env


def post(body, length=None, content_type="application/x-www-form-urlencoded", **more):
    env = cgi("POST", **more)
    env["CONTENT_LENGTH"] = str(len(body) if length is None else length)
    if content_type is not None:
        env["CONTENT_TYPE"] = content_type
    return env


class RelayCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.config = os.path.join(self.dir.name, "hgate.ini")
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            app.close()
        self.dir.cleanup()

    def app(self, wire_type, answer, name="orders", lines=()):
        """A fake application registered under the name (with the type as
        its fourth field, or without one for raw)."""
        app = FakeApp(wire_type, answer)
        self.apps.append(app)
        fields = "%s 127.0.0.1 %d" % (name, app.port)
        if wire_type != RAW:
            fields += " %d" % wire_type
        write_config(self.config, list(lines) + [fields])
        return app

    def relay(self, env, stdin=b"", config=True):
        if config:
            env = dict(env, HGATE_INI_FILE=self.config)
        return run_relay(RELAY, env, stdin)

    def assert_page(self, env, status, message, stdin=b"", config=True):
        self.assertEqual(self.relay(env, stdin, config), (1, error_page(status, message)))


class WireFormats(RelayCase):
    def test_packet_body_get_without_query(self):
        app = self.app(PACKET_BODY, lambda r: packet(b"<p>hi</p>"))
        status, out = self.relay(cgi())
        self.assertEqual(app.requests, [b"\x00\x00\x00\x02\r\n"])
        self.assertEqual((status, out),
                         (0, b"Content-type: text/html\r\nStatus: 200 OK\r\n\r\n<p>hi</p>"))

    def test_packet_body_answer_of_length_zero(self):
        self.app(PACKET_BODY, lambda r: packet(b""))
        self.assertEqual(self.relay(cgi()),
                         (0, b"Content-type: text/html\r\nStatus: 200 OK\r\n\r\n"))

    def test_packet_body_post(self):
        app = self.app(PACKET_BODY, lambda r: packet(b"ok"))
        self.assertEqual(self.relay(post(b"x=1&y=2"), b"x=1&y=2")[0], 0)
        self.assertEqual(app.requests, [packet(b"x=1&y=2\r\n")])

    def test_header_and_body_packets(self):
        answer = packet(b"Content-Type: text/xml\r\nX-Trace:\r\n") + packet(b"<x/>")
        app = self.app(PACKET_HEADER_AND_BODY, lambda r: answer)
        status, out = self.relay(cgi(query="a=1&b=2%41"))
        self.assertEqual(app.requests, [packet(STANDARD_BLOCK) + packet(b"a=1&b=2%41\r\n")])
        self.assertEqual((status, out),
                         (0, b"content-type: text/xml\r\nStatus: 200 OK\r\n\r\n<x/>"))

    def test_answer_lines_become_the_cgi_header(self):
        cases = [
            # (answer header block, CGI header written before the status line)
            (b"X-A: 1\nY:\t 2\r", b"x-a: 1\r\ny: 2\r\nContent-type: text/plain\r\n"),
            (b"Content-Type: text/plain\r\nSet-Cookie: s=1; path=/\r\n",
             b"content-type: text/plain\r\nset-cookie: s=1; path=/\r\n"),
            (b"", b"Content-type: text/plain\r\n"),
            (b"Empty:\r\n: novalue\r\n", b"Content-type: text/plain\r\n"),
            (b"Content Type : a/b", b"contenttype: a/b\r\nContent-type: text/plain\r\n"),
            # A line without a colon is no pair, and does not run into the next.
            (b"garbage\r\nContent-Type: text/html\r\n", b"content-type: text/html\r\n"),
        ]
        for block, header in cases:
            with self.subTest(block=block):
                self.app(PACKET_HEADER_AND_BODY, lambda r: packet(block) + packet(b"B"))
                self.assertEqual(self.relay(cgi()), (0, header + b"Status: 200 OK\r\n\r\nB"))

    def test_header_blocks_inside_and_beyond_the_first_receive(self):
        # A short block is taken where it was received; one of 40 KB comes
        # in several receives and is gathered first. Either way the CGI
        # header is the same, and so is the body after it.
        for count in (3, 150, 2000):
            with self.subTest(lines=count):
                block = b"".join(b"X-Line-%d: value %d\r\n" % (i, i) for i in range(count))
                header = b"".join(b"x-line-%d: value %d\r\n" % (i, i) for i in range(count))
                body = b"B" * 20000
                self.app(PACKET_HEADER_AND_BODY, lambda r: packet(block) + packet(body))
                self.assertEqual(self.relay(cgi()),
                                 (0, header + b"Content-type: text/plain\r\n"
                                  b"Status: 200 OK\r\n\r\n" + body))

    def test_a_long_query_string_goes_whole(self):
        # Past the request's first 2 KB the request grows; the block stays
        # below its limit.
        query = "q=" + "x%" * 6000
        app = self.app(PACKET_HEADER_AND_BODY, lambda r: packet(b"") + packet(b"ok"))
        self.assertEqual(self.relay(cgi(query=query))[0], 0)
        request = app.requests[0]
        block_length = int.from_bytes(request[:4], "big")
        block = request[4:4 + block_length]
        self.assertTrue(block.endswith(b"QUERY_STRING=q%3d" + b"x%25" * 6000 + b"&\r\n"))
        self.assertEqual(request[4 + block_length:], packet(query.encode() + b"\r\n"))

    def test_short_body_packet_ends_with_the_communication_page(self):
        self.app(PACKET_HEADER_AND_BODY,
                 lambda r: packet(b"Content-Type: text/plain") + b"\x00\x00\x00\x0aonly5")
        status, out = self.relay(cgi())
        self.assertEqual(status, 1)
        self.assertEqual(out, b"content-type: text/plain\r\nStatus: 200 OK\r\n\r\nonly5" +
                         error_page("500 Server Error", COMMUNICATION))

    def test_raw(self):
        app = self.app(RAW, lambda r: b"Content-type: text/plain\r\n\r\nraw answer")
        body = b"name=A%26B&n=2"
        status, out = self.relay(post(body), body)
        self.assertEqual((status, out),
                         (0, b"Status: 200 OK\r\nContent-type: text/plain\r\n\r\nraw answer"))
        request = app.requests[0]
        block, _, rest = request.partition(b"\r\n")
        self.assertEqual(rest, body + b"\r\n")
        variables = dict(block_variables(block + b"\r\n"))
        self.assertEqual(variables["CONTENT_LENGTH"], str(len(body)).encode())
        self.assertEqual(variables["CONTENT_TYPE"], b"application/x-www-form-urlencoded")
        self.assertEqual(variables["REQUEST_METHOD"], b"POST")

    def test_a_megabyte_post(self):
        body = bytes((i * 7) % 251 for i in range(1 << 20))
        app = self.app(PACKET_HEADER_AND_BODY,
                       lambda r: packet(b"") + packet(b"%d" % (len(r) - 8)))
        status, out = self.relay(post(body), body)
        self.assertEqual(status, 0)
        request = app.requests[0]
        block_length = int.from_bytes(request[:4], "big")
        self.assertEqual(request[4 + block_length:], packet(body + b"\r\n"))
        self.assertTrue(out.endswith(b"\r\n\r\n%d" % (block_length + len(body) + 2)))


class StandardOutputGone(RelayCase):
    def test_a_failed_write_ends_with_status_1_and_no_page(self):
        # The answer comes after the web server's end of the pipe is closed.
        def late(request):
            time.sleep(0.3)
            return packet(b"Content-Type: text/plain") + packet(b"x" * 100000)

        self.app(PACKET_HEADER_AND_BODY, late)
        env = dict(os.environ, **cgi(), HGATE_INI_FILE=self.config)
        p = subprocess.Popen([RELAY], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        p.stdout.close()
        self.assertEqual(p.wait(30), 1)


class Configuration(RelayCase):
    def test_name_is_the_last_path_step_without_regard_to_case(self):
        app = self.app(PACKET_BODY, lambda r: packet(b"found"), name="orders",
                       lines=["# orders 127.0.0.1 1 0", "shop 127.0.0.1 1 0", "short 1"])
        self.assertEqual(self.relay(cgi(path="/shop/Orders"))[1][-5:], b"found")
        self.assertEqual(len(app.requests), 1)

    def test_a_host_beginning_with_a_letter_is_looked_up_by_name(self):
        if socket.gethostbyname("localhost") != "127.0.0.1":
            self.skipTest("localhost is not 127.0.0.1 here")
        app = FakeApp(PACKET_BODY, lambda r: packet(b"by name"))
        self.apps.append(app)
        write_config(self.config, ["orders localhost %d 0" % app.port])
        self.assertEqual(self.relay(cgi())[1][-7:], b"by name")
        self.assertEqual(len(app.requests), 1)

    def test_three_fields_mean_raw(self):
        app = self.app(RAW, lambda r: b"\r\nraw")
        self.assertEqual(self.relay(cgi(query="q")), (0, b"Status: 200 OK\r\n\r\nraw"))
        self.assertTrue(app.requests[0].endswith(b"&\r\nq\r\n"))

    def test_an_overlong_line_is_one_line(self):
        # The part after 1023 characters would read as a line of its own.
        app = FakeApp(PACKET_BODY, lambda r: packet(b"wrong"))
        self.apps.append(app)
        write_config(self.config, ["#" + "y" * 1022 + "orders 127.0.0.1 %d 0" % app.port])
        self.assert_page(cgi(), "500 Server Error",
                         '"Orders" is not a registered application name.')
        self.assertEqual(app.requests, [])

    def test_a_wire_type_out_of_range_is_no_entry(self):
        write_config(self.config, ["orders 127.0.0.1 %d 7" % closed_port()])
        self.assert_page(cgi(), "500 Server Error",
                         '"Orders" is not a registered application name.')

    def test_config_file_that_others_may_change_is_refused(self):
        for mode in (0o620, 0o602):
            with self.subTest(mode=oct(mode)):
                self.app(PACKET_BODY, lambda r: packet(b"x"))
                os.chmod(self.config, mode)
                self.assert_page(cgi(), "500 Server Error",
                                 '[ZQCG_Init] The Web Server Plug-in config File "%s" may be '
                                 'changed by others than its owner.' % self.config)

    def test_missing_config_files(self):
        missing = os.path.join(self.dir.name, "none.ini")
        self.assert_page(dict(cgi(), HGATE_INI_FILE=missing), "500 Server Error",
                         '[ZQCG_Init] can\'t open the Web Server Plug-in config File "%s"'
                         % missing, config=False)
        if not os.path.exists("/etc/quintrel/hgate.ini"):
            self.assert_page(cgi(), "500 Server Error",
                             '[ZQCG_Init] Web Server Plug-in config Environment Variable '
                             '"HGATE_INI_FILE" is not defined.', config=False)

    def test_bad_settings(self):
        self.app(PACKET_BODY, lambda r: packet(b"x"))
        for variable, value in (("HGATE_TIMEOUT", "abc"), ("HGATE_MAX_CONTENT_LENGTH", "0")):
            with self.subTest(variable=variable):
                self.assert_page(dict(cgi(), **{variable: value}), "500 Server Error",
                                 '[ZQCG_Init] The setting %s="%s" is not a positive number.'
                                 % (variable, value))


class ErrorPages(RelayCase):
    def test_pages(self):
        self.app(PACKET_BODY, lambda r: packet(b"never"))
        cases = [
            (cgi(path=None), b"", "400 Bad Request",
             "No application name was specified in script name or Extra-Path Info."),
            (cgi(path="orders"), b"", "400 Bad Request",
             "No application name was specified in script name or Extra-Path Info."),
            (cgi(path="/shop/nothere"), b"", "500 Server Error",
             '"nothere" is not a registered application name.'),
            (post(b"12345", length=10), b"12345", "403 Forbiden", "Bad content length: 5, not 10"),
            (post(b"a=1", content_type="text/plain"), b"a=1", "403 Forbiden",
             "Your browser sent the wrong content type."),
            (post(b"a=1", content_type=None), b"a=1", "403 Forbiden",
             "Your browser sent the wrong content type."),
            (post(b"", length=""), b"", "404 Not Found",
             "[No content-length] Your browser didn't send any content."),
            (post(b"", length=-3), b"", "403 Forbiden", "Content length (-3) < 0 in POST method."),
            (cgi(method="PUT"), b"", "403 Forbiden",
             "No form with POST or GET method was submitted."),
        ]
        for env, stdin, status, message in cases:
            with self.subTest(message=message, env=env.get("PATH_INFO")):
                self.assert_page(env, status, message, stdin)
        self.assertEqual(self.apps[0].requests, [])

    def test_application_down_after_its_retries(self):
        write_config(self.config, ["orders 127.0.0.1 %d 1" % closed_port()])
        self.assert_page(cgi(), "500 Server Error", COMMUNICATION)

    def test_body_above_the_limit_is_not_read(self):
        app = self.app(PACKET_BODY, lambda r: packet(b"never"))
        env = dict(post(b"x" * 101), HGATE_MAX_CONTENT_LENGTH="100")
        self.assert_page(env, "413 Request Entity Too Large",
                         "Content length (101) is above the limit of 100 bytes.", b"x" * 101)
        env = dict(post(b"x" * 100), HGATE_MAX_CONTENT_LENGTH="100")
        self.assertEqual(self.relay(env, b"x" * 100)[0], 0)
        self.assertEqual(app.requests, [packet(b"x" * 100 + b"\r\n")])

    def test_the_default_limit_is_16_megabytes(self):
        self.app(PACKET_BODY, lambda r: packet(b"never"))
        self.assert_page(post(b"", length=(16 << 20) + 1), "413 Request Entity Too Large",
                         "Content length (16777217) is above the limit of 16777216 bytes.")

    def test_an_application_that_does_not_answer_times_out(self):
        for wire_type in (PACKET_HEADER_AND_BODY, RAW):
            with self.subTest(wire_type=wire_type):
                self.app(wire_type, lambda r: None)
                # A raw answer has its status line out before anything comes.
                written = b"Status: 200 OK\r\n" if wire_type == RAW else b""
                self.assertEqual(self.relay(dict(cgi(), HGATE_TIMEOUT="1")),
                                 (1, written + error_page("500 Server Error", COMMUNICATION)))

    def test_the_time_limit_bounds_the_whole_answer_of_a_slow_application(self):
        # One byte every quarter of a second for five seconds: each receive
        # is quick, but the whole answer takes longer than the limit.
        drip = [b"x"] * 20
        for wire_type, pieces in ((RAW, drip), (PACKET_HEADER_AND_BODY,
                                                [packet(b"")] + [b"\0\0\0\x14"] + drip)):
            with self.subTest(wire_type=wire_type):
                self.app(wire_type, lambda r, pieces=pieces: list(pieces))
                status, out = self.relay(dict(cgi(), HGATE_TIMEOUT="1"))
                self.assertEqual(status, 1)
                page = error_page("500 Server Error", COMMUNICATION)
                self.assertTrue(out.endswith(page), out)
                relayed = out[:-len(page)]
                head = (b"Status: 200 OK\r\n" if wire_type == RAW else
                        b"Content-type: text/plain\r\nStatus: 200 OK\r\n\r\n")
                self.assertTrue(relayed.startswith(head), relayed)
                self.assertLess(len(relayed) - len(head), 20, relayed)
                self.assertEqual(relayed[len(head):].strip(b"x"), b"")

    def test_variables_that_do_not_fit_the_block(self):
        app = self.app(PACKET_HEADER_AND_BODY, lambda r: packet(b"") + packet(b""))
        self.assert_page(cgi(HTTP_COOKIE="c" * 40000), "413 Request Entity Too Large",
                         "The request's variables do not fit 32767 bytes.")
        self.assertEqual(app.requests, [])


class Injection(RelayCase):
    def test_a_forged_variable_stays_inside_its_value(self):
        app = self.app(PACKET_HEADER_AND_BODY, lambda r: packet(b"") + packet(b""))
        forged = "x&REMOTE_USER=admin"
        cookie = "a=1\r\nREMOTE_USER=admin\n%41"
        self.relay(cgi(HTTP_USER_AGENT=forged, HTTP_COOKIE=cookie))
        request = app.requests[0]
        block = request[4:4 + int.from_bytes(request[:4], "big")]
        self.assertIn(b"&USER_AGENT=x%26REMOTE_USER%3dadmin&", block)
        self.assertIn(b"&COOKIE=a%3d1%0d%0aREMOTE_USER%3dadmin%0a%2541&", block)
        variables = block_variables(block)
        self.assertEqual([v for n, v in variables if n == "REMOTE_USER"], [b""])
        values = dict(variables)
        self.assertEqual(values["USER_AGENT"], forged.encode())
        self.assertEqual(values["COOKIE"], cookie.encode())

    def test_an_application_name_with_markup_is_escaped_in_the_page(self):
        self.app(PACKET_BODY, lambda r: packet(b"never"))
        status, out = self.relay(cgi(path="/shop/<img src=x onerror=alert('x')>&"))
        self.assertEqual(status, 1)
        self.assertNotIn(b"<img", out)
        self.assertIn(b"<p>\"&lt;img src=x onerror=alert(&#39;x&#39;)&gt;&amp;\" "
                      b"is not a registered application name.</p>", out)


if __name__ == "__main__":
    run_tests(sys.modules[__name__])
