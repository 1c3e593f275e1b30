"""Real servers on 127.0.0.1 for the tests: HTTP, HTTPS, a recording HTTP proxy
and a TCP sink that plays a network printer.

From Python:

    with loopback.HttpServer() as web:
        web.route("/job", body=b"...", encoding="gzip")
        ... web.url("/job") ... web.requests ...

From another language, one server per process:

    python3 loopback.py http|https|proxy|tcp [options]

prints one JSON line ({"port": N, ...}) once the server listens, then serves
until stdin is closed or the process is terminated. Every request (or, for the
TCP sink, every finished connection) is appended as one JSON line to the file
given with --log.
"""
import argparse
import base64
import gzip
import http.server
import json
import os
import select
import shutil
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zlib

LOOPBACK = "127.0.0.1"
_LOOPBACK_NAMES = {"127.0.0.1", "localhost", "::1"}


class Recorder:
    """A thread-safe list of records, mirrored to a JSON-lines file when one is given."""

    def __init__(self, log_path=None):
        self._lock = threading.Lock()
        self._records = []
        self._log_path = log_path

    def add(self, record):
        with self._lock:
            self._records.append(record)
            if self._log_path:
                with open(self._log_path, "a") as log:
                    log.write(json.dumps(record) + "\n")

    @property
    def records(self):
        with self._lock:
            return list(self._records)


def _wait_for(condition, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if condition():
            return True
        time.sleep(0.02)
    return condition()


class _ThreadingServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def handle_error(self, request, client_address):
        # A client that gives up half-way (a refused certificate, an aborted
        # download) is part of what the tests do; its traceback is only noise.
        pass


class _Server:
    """start()/stop() around a threaded socketserver bound to 127.0.0.1:0."""

    kind = "server"

    def __init__(self, log_path=None):
        self.recorder = Recorder(log_path)
        self._server = None
        self._thread = None

    def _make_server(self):
        raise NotImplementedError

    def start(self):
        self._server = self._make_server()
        self._server.owner = self
        self._thread = threading.Thread(target=self._server.serve_forever, args=(0.05,), daemon=True)
        self._thread.start()
        return self

    def stop(self):
        if self._server:
            self._server.shutdown()
            self._server.server_close()
            self._server = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def port(self):
        return self._server.server_address[1]

    def describe(self):
        return {"port": self.port}

    @property
    def requests(self):
        return self.recorder.records

    def wait_for_requests(self, count, timeout=10):
        return _wait_for(lambda: len(self.requests) >= count, timeout)


def _request_record(handler, server_kind):
    return {
        "server": server_kind,
        "request_line": handler.requestline,
        "method": handler.command,
        "target": handler.path,
        "headers": dict(handler.headers.items()),
    }


# --- web server -------------------------------------------------------------

class Route:
    """One answer. endless=True follows the body with zeros until the client
    goes (at most ENDLESS_LIMIT bytes), with no length announced; rate=N sends
    the body at N bytes a second (for at most PACED_SECONDS). Either way the
    end of the reply is recorded: how much went out, and whether the client
    left before the server stopped. With tail=(byte, count) the body is
    followed by `count` copies of `byte`, made while they are sent, so that a
    reply of any size costs the server no memory; `tail_sent` counts those the
    client took before the reply ended or the client went away, once
    `tail_done` is set."""

    def __init__(self, status=200, body=b"", encoding=None, location=None, endless=False, rate=None,
                 tail=None):
        if encoding not in (None, "gzip", "deflate"):
            raise ValueError("encoding must be gzip, deflate or None")
        if tail is not None and encoding is not None:
            raise ValueError("a tail is sent unencoded")
        self.status = status
        self.body = body
        self.encoding = encoding
        self.location = location
        self.endless = endless
        self.rate = rate
        self.tail = tail
        self.tail_sent = 0
        self.tail_done = threading.Event()

    def encoded_body(self):
        if self.encoding == "gzip":
            return gzip.compress(self.body)
        if self.encoding == "deflate":
            return zlib.compress(self.body)
        return self.body


# Bounds that keep a test against a client that never lets go from hanging.
ENDLESS_LIMIT = 1 << 30
PACED_SECONDS = 30


def _endless(body):
    yield body
    block = bytes(64 * 1024)
    for _ in range(ENDLESS_LIMIT // len(block)):
        yield block


def _paced(body, rate):
    step = max(1, rate // 10)
    deadline = time.monotonic() + PACED_SECONDS
    for start in range(0, len(body), step):
        if time.monotonic() >= deadline:
            return
        time.sleep(step / rate)
        yield body[start:start + step]


_NOT_FOUND = Route(404, b"not found")


class _WebHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        owner = self.server.owner
        owner.recorder.add(_request_record(self, owner.kind))
        route = owner.routes.get(urllib.parse.urlsplit(self.path).path, _NOT_FOUND)
        body = route.encoded_body()
        tail_length = route.tail[1] if route.tail else 0
        self.send_response(route.status)
        if route.endless:
            self.send_header("Connection", "close")  # the reply runs until the connection ends
        else:
            self.send_header("Content-Length", str(len(body) + tail_length))
        if route.encoding:
            self.send_header("Content-Encoding", route.encoding)
        if route.location:
            self.send_header("Location", route.location)
        self.end_headers()
        if route.endless:
            self._stream(_endless(body))
        elif route.rate:
            self._stream(_paced(body, route.rate))
        else:
            self.wfile.write(body)
            if route.tail:
                self._send_tail(route)

    def _stream(self, chunks):
        sent, client_left = 0, False
        try:
            for chunk in chunks:
                self.wfile.write(chunk)
                sent += len(chunk)
        except OSError:
            client_left = True
        self.close_connection = True
        owner = self.server.owner
        owner.recorder.add({"server": owner.kind, "reply_to": self.path, "reply_sent": sent,
                            "client_left": client_left})

    def _send_tail(self, route):
        byte, count = route.tail
        piece = byte * 65536
        try:
            while route.tail_sent < count:
                length = min(len(piece), count - route.tail_sent)
                self.wfile.write(piece[:length])
                route.tail_sent += length
        except OSError:
            self.close_connection = True
        finally:
            route.tail_done.set()


class HttpServer(_Server):
    """Answers GET from a routing table (path without query -> Route); 404 otherwise."""

    kind = "http"
    scheme = "http"

    def __init__(self, log_path=None):
        super().__init__(log_path)
        self.routes = {}

    def route(self, path, status=200, body=b"", encoding=None, location=None, endless=False, rate=None,
              tail=None):
        if isinstance(body, str):
            body = body.encode()
        self.routes[path] = Route(status, body, encoding, location, endless, rate, tail)
        return self

    def url(self, path="/"):
        return "%s://%s:%d%s" % (self.scheme, LOOPBACK, self.port, path)

    def _make_server(self):
        return _ThreadingServer((LOOPBACK, 0), _WebHandler)


class _TlsServer(_ThreadingServer):
    def finish_request(self, request, client_address):
        # The handshake runs in the request's own thread, so a client that
        # stalls or refuses the certificate holds up nobody else.
        try:
            request = self.tls.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        super().finish_request(request, client_address)


def make_self_signed_certificate(folder, subject="/CN=localhost"):
    """A fresh certificate for the subject; returns (certificate path, key path)."""
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", subject,
                    "-days", "2", "-keyout", key, "-out", cert],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


class HttpsServer(HttpServer):
    """The web server behind TLS with a self-signed certificate made at start."""

    kind = "https"
    scheme = "https"

    def __init__(self, log_path=None, subject="/CN=localhost"):
        super().__init__(log_path)
        self._folder = None
        self.cert_file = None
        self.subject = subject

    def _make_server(self):
        self._folder = tempfile.mkdtemp(prefix="loopback-tls-")
        self.cert_file, key_file = make_self_signed_certificate(self._folder, self.subject)
        server = _TlsServer((LOOPBACK, 0), _WebHandler)
        server.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        server.tls.load_cert_chain(self.cert_file, key_file)
        return server

    def stop(self):
        super().stop()
        if self._folder:
            shutil.rmtree(self._folder, True)
            self._folder = None

    def describe(self):
        return {"port": self.port, "cert": self.cert_file}


# --- proxy ------------------------------------------------------------------

def _relay(a, b):
    """Copies bytes both ways until either side closes."""
    sockets = [a, b]
    while True:
        readable, _, _ = select.select(sockets, [], [], 30)
        if not readable:
            return
        for source in readable:
            target = b if source is a else a
            try:
                data = source.recv(65536)
            except OSError:
                return
            if not data:
                return
            target.sendall(data)


class _ProxyHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def _admitted(self):
        owner = self.server.owner
        owner.recorder.add(_request_record(self, owner.kind))
        if owner.credentials is None:
            return True
        expected = "Basic " + base64.b64encode(owner.credentials.encode()).decode()
        if self.headers.get("Proxy-Authorization") == expected:
            return True
        self._answer(407, b"proxy authentication required",
                     [("Proxy-Authenticate", 'Basic realm="test"')])
        return False

    def _open_loopback(self, host, port):
        # Nothing a test does may leave the machine.
        if host.strip("[]") not in _LOOPBACK_NAMES:
            self._answer(403, b"only loopback targets are served")
            return None
        try:
            return socket.create_connection((host.strip("[]"), port), timeout=10)
        except OSError:
            self._answer(502, b"target unreachable")
            return None

    def do_CONNECT(self):
        if not self._admitted():
            return
        host, _, port = self.path.rpartition(":")
        target = self._open_loopback(host, int(port or 443))
        if target is None:
            return
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        with target:
            _relay(self.connection, target)
        self.close_connection = True

    def do_GET(self):
        if not self._admitted():
            return
        url = urllib.parse.urlsplit(self.path)
        if url.scheme != "http":
            self._answer(400, b"absolute http URL expected")
            return
        target = self._open_loopback(url.hostname, url.port or 80)
        if target is None:
            return
        origin_form = (url.path or "/") + ("?" + url.query if url.query else "")
        lines = ["%s %s HTTP/1.1" % (self.command, origin_form)]
        for name, value in self.headers.items():
            if name.lower() not in ("proxy-authorization", "proxy-connection", "connection"):
                lines.append("%s: %s" % (name, value))
        lines.append("Connection: close")
        with target:
            target.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
            while True:
                data = target.recv(65536)
                if not data:
                    break
                self.wfile.write(data)
        self.close_connection = True


class ProxyServer(_Server):
    """A recording HTTP proxy: forwards absolute-form GETs and tunnels CONNECT,
    to loopback targets only. With credentials ("user:password") it answers 407
    until a request brings them as Basic Proxy-Authorization."""

    kind = "proxy"

    def __init__(self, credentials=None, log_path=None):
        super().__init__(log_path)
        self.credentials = credentials

    def _make_server(self):
        return _ThreadingServer((LOOPBACK, 0), _ProxyHandler)


# --- TCP sink ---------------------------------------------------------------

class _SinkHandler(socketserver.BaseRequestHandler):
    def handle(self):
        owner = self.server.owner
        limit = owner.close_after
        received = bytearray()
        while limit is None or len(received) < limit:
            try:
                data = self.request.recv(65536 if limit is None else min(65536, limit - len(received)))
            except OSError:
                break
            if not data:
                break
            received += data
        owner.recorder.add({"server": "tcp", "length": len(received), "hex": received.hex()})


class _ThreadingTcpServer(socketserver.ThreadingTCPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass


class TcpSink(_Server):
    """Accepts connections and records every byte received on each. With
    close_after=N it closes a connection once N bytes have come."""

    kind = "tcp"

    def __init__(self, close_after=None, log_path=None):
        super().__init__(log_path)
        self.close_after = close_after

    def _make_server(self):
        return _ThreadingTcpServer((LOOPBACK, 0), _SinkHandler)

    @property
    def connections(self):
        """The bytes of each finished connection, in the order they ended."""
        return [bytes.fromhex(record["hex"]) for record in self.recorder.records]

    def wait_for_connections(self, count, timeout=10):
        return _wait_for(lambda: len(self.requests) >= count, timeout)


# --- command line -----------------------------------------------------------

def _route_from_json(text):
    fields = json.loads(text)
    body = fields.get("body", "").encode()
    if "body_file" in fields:
        with open(fields["body_file"], "rb") as f:
            body = f.read()
    return fields["path"], Route(fields.get("status", 200), body, fields.get("encoding"), fields.get("location"),
                                 fields.get("endless", False), fields.get("rate"))


def _parse_arguments(argv):
    parser = argparse.ArgumentParser(description="A loopback test server.")
    parser.add_argument("server", choices=["http", "https", "proxy", "tcp"])
    parser.add_argument("--log", help="append every request as a JSON line to this file")
    parser.add_argument("--route", action="append", default=[], metavar="JSON",
                        help='web servers: {"path": "/x", "status": 200, "body": "text" or '
                             '"body_file": "/path", "encoding": "gzip"|"deflate", "location": "URL", '
                             '"endless": true, "rate": BYTES_PER_SECOND}')
    parser.add_argument("--subject", default="/CN=localhost", help="https: the certificate's subject, as openssl takes it")
    parser.add_argument("--auth", metavar="USER:PASSWORD", help="proxy: require these Basic credentials")
    parser.add_argument("--close-after", type=int, metavar="N", help="tcp: close each connection after N bytes")
    return parser.parse_args(argv)


def _make_from_arguments(args):
    if args.server in ("http", "https"):
        server = HttpServer(log_path=args.log) if args.server == "http" else HttpsServer(args.log, args.subject)
        for text in args.route:
            path, route = _route_from_json(text)
            server.routes[path] = route
        return server
    if args.server == "proxy":
        return ProxyServer(credentials=args.auth, log_path=args.log)
    return TcpSink(close_after=args.close_after, log_path=args.log)


def main(argv):
    args = _parse_arguments(argv)
    server = _make_from_arguments(args).start()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print(json.dumps(server.describe()), flush=True)
    try:
        sys.stdin.read()  # serve until whoever started us closes our stdin
    except KeyboardInterrupt:
        pass
    finally:
        server.stop()


if __name__ == "__main__":
    main(sys.argv[1:])
