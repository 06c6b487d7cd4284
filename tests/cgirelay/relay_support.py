"""Shared pieces of the CGI relay's tests: a fake application server on
127.0.0.1 that records the exact bytes of each request and answers with
bytes the test gives, the relay's wire framing, and a run of the relay as a
CGI program."""

import argparse
import http.client
import os
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse

PACKET_BODY, PACKET_HEADER_AND_BODY, RAW = 0, 1, 2
LIGHTTPD = shutil.which("lighttpd") or "/usr/sbin/lighttpd"


def packet(data):
    """A length-prefixed packet: four big-endian length bytes, then the data."""
    return struct.pack(">I", len(data)) + data


def block_variables(block):
    """The variables of a relay header block ("name=value&" pairs, then CR
    LF), each value decoded; a list of pairs, in order."""
    assert block.endswith(b"&\r\n"), block[-20:]
    pairs = []
    for item in block[:-3].split(b"&"):
        name, _, value = item.partition(b"=")
        pairs.append((name.decode(), urllib.parse.unquote_to_bytes(value)))
    return pairs


def read_exactly(conn, n):
    data = b""
    while len(data) < n:
        more = conn.recv(n - len(data))
        if not more:
            raise EOFError("the relay closed after %d of %d bytes" % (len(data), n))
        data += more
    return data


def read_packet(conn):
    header = read_exactly(conn, 4)
    return header + read_exactly(conn, struct.unpack(">I", header)[0])


class FakeApp:
    """An application server of one wire format. Each request's bytes, as
    they came, go to self.requests; the answer is answer(request) (bytes to
    send before closing), None to keep the relay waiting until it goes, or a
    list of pieces sent a quarter of a second apart (a slow application)."""

    def __init__(self, wire_type, answer):
        self.wire_type = wire_type
        self.answer = answer
        self.requests = []
        self.lock = threading.Lock()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.listener.settimeout(0.05)
        self.port = self.listener.getsockname()[1]
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        # Polls for connections, so that close() can stop the loop before the
        # listener goes: a thread still blocked in accept could otherwise take
        # a connection meant for a later server that got the same descriptor.
        while not self.stopped.is_set():
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            conn.settimeout(None)
            threading.Thread(target=self._handle, args=(conn,), daemon=True).start()

    def _read_request(self, conn):
        if self.wire_type == PACKET_BODY:
            return read_packet(conn)
        if self.wire_type == PACKET_HEADER_AND_BODY:
            return read_packet(conn) + read_packet(conn)
        # Raw: the header block ends at its first CR LF (every value has
        # CR and LF escaped); the body's length follows from the block.
        block = b""
        while not block.endswith(b"\r\n"):
            block += read_exactly(conn, 1)
        variables = dict(block_variables(block))
        if variables["REQUEST_METHOD"].upper() == b"POST":
            length = int(variables["CONTENT_LENGTH"])
        else:
            length = len(variables["QUERY_STRING"])
        return block + read_exactly(conn, length + 2)

    def _handle(self, conn):
        with conn:
            conn.settimeout(30)
            try:
                request = self._read_request(conn)
            except (EOFError, OSError) as e:
                request = ("unreadable request: %s" % e).encode()
            with self.lock:
                self.requests.append(request)
            reply = self.answer(request)
            try:
                if reply is None:
                    while conn.recv(4096):
                        pass
                elif isinstance(reply, list):
                    for piece in reply:
                        if self.stopped.wait(0.25):
                            break
                        conn.sendall(piece)
                else:
                    conn.sendall(reply)
            except OSError:
                pass

    def close(self):
        self.stopped.set()
        self.thread.join(10)
        self.listener.close()


def closed_port():
    """A port on 127.0.0.1 that nothing listens on."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def write_config(path, lines, mode=0o600):
    with open(path, "w") as f:
        f.write("".join(line + "\n" for line in lines))
    os.chmod(path, mode)


def sanitizer_environment():
    """The sanitizer settings of the test run, for programs started with an
    environment of their own."""
    return {k: v for k, v in os.environ.items()
            if k.split("_")[0] in ("ASAN", "UBSAN", "LSAN", "TSAN")}


def run_relay(relay, env, stdin=b"", timeout=60):
    """Runs the relay as a web server would: the CGI variables in its
    environment, the body on its standard input. (exit status, stdout)."""
    environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    environment.update(sanitizer_environment())
    environment.update(env)
    p = subprocess.run([relay], env=environment, input=stdin, stdout=subprocess.PIPE,
                       timeout=timeout)
    return p.returncode, p.stdout


class Lighttpd:
    """lighttpd on 127.0.0.1 on a free port, running CGI programs: aliases
    maps URL paths to programs, and environment is set in every CGI
    environment. Started at once; stop() ends it by its pid."""

    def __init__(self, workdir, aliases, environment):
        self.port = closed_port()
        docroot = os.path.join(workdir, "docroot")
        os.makedirs(docroot, exist_ok=True)
        conf = os.path.join(workdir, "lighttpd.conf")
        with open(conf, "w") as f:
            f.write('server.document-root = "%s"\n' % docroot)
            f.write('server.bind = "127.0.0.1"\n')
            f.write("server.port = %d\n" % self.port)
            f.write('server.errorlog = "%s"\n' % os.path.join(workdir, "error.log"))
            f.write('server.modules = ("mod_alias", "mod_setenv", "mod_cgi")\n')
            f.write("alias.url = (%s)\n" % pairs(aliases))
            f.write('cgi.assign = ("" => "")\n')
            f.write("setenv.add-environment = (%s)\n" % pairs(environment))
        self.log = open(os.path.join(workdir, "lighttpd.out"), "w")
        self.process = subprocess.Popen([LIGHTTPD, "-D", "-f", conf], stdout=self.log,
                                        stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while True:
            if self.process.poll() is not None:
                raise RuntimeError("lighttpd ended with %d" % self.process.returncode)
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def request(self, method, path, body=None, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            response = conn.getresponse()
            return response.status, response.headers, response.read()
        finally:
            conn.close()

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()


def pairs(mapping):
    """A lighttpd list of "key" => "value" pairs."""
    return ", ".join('"%s" => "%s"' % item for item in sorted(mapping.items()))


def error_page(status, message):
    """The relay's error page, as it writes it."""
    return ("Status: %s\r\nContent-type: text/html\r\n\r\n"
            "<html><head><title>Server Error</title></head><body><H1>ZELRAY Error: [%s]</H1>"
            "<p>%s</p></body></html>" % (status, status, message)).encode()


def run_tests(module):
    """Runs the test cases of a script given "--relay PATH" (the relay
    program, kept as the module's RELAY) and unittest's own arguments."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--relay", required=True)
    args, rest = parser.parse_known_args()
    module.RELAY = os.path.abspath(args.relay)
    unittest.main(module=module, argv=[sys.argv[0]] + rest, verbosity=1)
