#!/usr/bin/env python3
"""Scripted HTTP server for the tests: plays canned bytes per request path and records requests.

One server serves a whole test run on 127.0.0.1 (port 0, written to --port-file). Tests script
their own paths through the control API on the same port:

  PUT|POST /__control/script?path=P   body {"responses": [{"steps": [...]}, ...]}
  GET      /__control/requests?path=P [{"bytes": "<one char per byte>", "receivedAt": 1.5}, ...]
  GET      /__control/closed-port     a port on 127.0.0.1 on which nothing listens
  GET      /__control/files-dir       the directory served below /files/ (with --root)

P is the request-target exactly as a client sends it, query included; a target with a query
that is not scripted itself plays and is recorded under its path without the query when that
is scripted, as a static server ignores a query. Each connection to P plays
the next response; the last one repeats. A response may name the method it answers
({"method": "HEAD", "steps": [...]}): a request then plays the next of the responses that name
its method or none, the last of them repeating, so that clients whose HEADs and GETs interleave
in any order each get the answer meant for their method. Steps: {"send": s}, {"repeat": {"byte": c, "count": n}},
{"sleep": seconds}, {"hang": seconds}, {"reset": true}. Strings carry bytes as characters
U+0000..U+00FF. After the last step the server closes the connection.

With --root DIR, GET and HEAD of /files/<relpath> serve files below DIR (when P is not scripted).
With --tls CERT KEY, every connection (the control API's too) speaks TLS with that certificate,
and what is recorded is the request as it arrived inside TLS.
Every other unscripted path answers 404. Standard library only.
"""

import argparse
import email.utils
import json
import os
import select
import signal
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse

# Longest request header block accepted, in bytes (a test's requests are a few hundred).
MAX_REQUEST_HEADER_BYTES = 64 * 1024
# Seconds a connection may take to send its complete header block before it is dropped.
REQUEST_HEADER_TIMEOUT_S = 60.0
# Longest control request body accepted, in bytes (scripts carry their bytes inline).
MAX_CONTROL_BODY_BYTES = 64 * 1024 * 1024
# Bytes written per send() while streaming a repeated byte.
REPEAT_CHUNK_BYTES = 64 * 1024
# Seconds spent draining the peer's unread bytes after our side closed, so close() does not
# turn into a reset that could destroy the response in flight.
LINGER_DRAIN_S = 2.0
# Seconds to wait before accepting again after accept() failed.
ACCEPT_RETRY_S = 0.05
# Backlog of the listening socket: tests open many connections at once.
LISTEN_BACKLOG = 128

CONTROL_PREFIX = "/__control/"
FILES_PREFIX = "/files/"
KNOWN_STEPS = ("send", "repeat", "sleep", "hang", "reset")


class ScriptError(ValueError):
    pass


class PathState:
    def __init__(self):
        self.responses = []  # each (method or None, list of steps)
        self.played = set()  # indexes of the responses played
        self.requests = []  # {"bytes": str, "receivedAt": float}

    def next_steps(self, method):
        """The steps of the next response for `method` (the last of its kind repeats)."""
        fitting = [i for i, (m, _) in enumerate(self.responses) if m in (None, method)]
        if not fitting:
            return None
        index = next((i for i in fitting if i not in self.played), fitting[-1])
        self.played.add(index)
        return self.responses[index][1]


class Registry:
    """Scripts and records per request path, shared by all connection threads."""

    def __init__(self):
        self._lock = threading.Lock()
        self._paths = {}

    def set_script(self, path, responses):
        with self._lock:
            state = PathState()
            state.responses = responses
            self._paths[path] = state

    def record(self, path, method, header_bytes, received_at):
        """Records a request and returns the steps it is to play, or None when unscripted."""
        with self._lock:
            without_query = path.split("?", 1)[0]
            if path not in self._paths and without_query in self._paths:
                path = without_query
            state = self._paths.setdefault(path, PathState())
            state.requests.append(
                {"bytes": header_bytes.decode("latin-1"), "receivedAt": received_at}
            )
            return state.next_steps(method)

    def requests(self, path):
        with self._lock:
            state = self._paths.get(path)
            return list(state.requests) if state else []


def validate_step(step):
    if not isinstance(step, dict) or len(step) != 1:
        raise ScriptError("a step is an object with one key, got %r" % (step,))
    ((kind, value),) = step.items()
    if kind not in KNOWN_STEPS:
        raise ScriptError("unknown step %r (known: %s)" % (kind, ", ".join(KNOWN_STEPS)))
    if kind == "send":
        if not isinstance(value, str):
            raise ScriptError("send takes a string")
        value.encode("latin-1")  # raises for characters beyond U+00FF
    elif kind == "repeat":
        if (
            not isinstance(value, dict)
            or not isinstance(value.get("byte"), str)
            or len(value["byte"]) != 1
            or not isinstance(value.get("count"), int)
            or value["count"] < 0
        ):
            raise ScriptError('repeat takes {"byte": one char, "count": n >= 0}')
        value["byte"].encode("latin-1")
    elif kind in ("sleep", "hang"):
        if not isinstance(value, (int, float)) or value < 0:
            raise ScriptError("%s takes seconds >= 0" % kind)
    return step


def parse_script(body):
    try:
        document = json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError) as error:
        raise ScriptError("script is not JSON: %s" % error)
    responses = document.get("responses") if isinstance(document, dict) else None
    if not isinstance(responses, list):
        raise ScriptError('script needs {"responses": [...]}')
    result = []
    for response in responses:
        steps = response.get("steps") if isinstance(response, dict) else None
        if not isinstance(steps, list):
            raise ScriptError('each response needs {"steps": [...]}')
        method = response.get("method")
        if method is not None and not isinstance(method, str):
            raise ScriptError("a response's method is a string")
        result.append((method, [validate_step(step) for step in steps]))
    return result


def find_header_end(buffer):
    """Index just past the blank line ending the header block (CRLF or bare LF), or -1."""
    ends = []
    for marker in (b"\n\r\n", b"\n\n"):
        position = buffer.find(marker)
        if position >= 0:
            ends.append(position + len(marker))
    return min(ends) if ends else -1


def read_header_block(conn):
    """Returns (header bytes, bytes received after them), or None when the peer gave up."""
    buffer = b""
    deadline = time.monotonic() + REQUEST_HEADER_TIMEOUT_S
    while True:
        end = find_header_end(buffer)
        if end >= 0:
            return buffer[:end], buffer[end:]
        if len(buffer) > MAX_REQUEST_HEADER_BYTES:
            return None
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return None
        conn.settimeout(remaining)
        try:
            chunk = conn.recv(65536)
        except (socket.timeout, OSError):
            return None
        if not chunk:
            return None
        buffer += chunk


def request_line(header_bytes):
    first = header_bytes.split(b"\n", 1)[0].rstrip(b"\r").decode("latin-1")
    parts = first.split(" ")
    if len(parts) < 2:
        return None, None
    return parts[0], parts[1]


def header_value(header_bytes, name):
    for line in header_bytes.decode("latin-1").split("\n")[1:]:
        key, sep, value = line.partition(":")
        if sep and key.strip().lower() == name.lower():
            return value.strip()
    return None


def simple_response(status, reason, body, content_type="text/plain", extra_headers=()):
    head = [
        "HTTP/1.1 %d %s" % (status, reason),
        "Content-Type: " + content_type,
        "Content-Length: %d" % len(body),
        "Connection: close",
    ]
    head.extend(extra_headers)
    return ("\r\n".join(head) + "\r\n\r\n").encode("latin-1") + body


def graceful_close(conn):
    try:
        conn.shutdown(socket.SHUT_WR)
        deadline = time.monotonic() + LINGER_DRAIN_S
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                break
            readable, _, _ = select.select([conn], [], [], remaining)
            if not readable or not conn.recv(65536):
                break
    except OSError:
        pass
    finally:
        conn.close()


def reset_close(conn):
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()


def hang(conn, seconds):
    """Stays silent for `seconds`, ending early when the peer closes."""
    deadline = time.monotonic() + seconds
    while True:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return True
        readable, _, _ = select.select([conn], [], [], remaining)
        if readable:
            try:
                if not conn.recv(65536):
                    return False
            except OSError:
                return False


def play(conn, steps):
    """Plays the steps; returns False when the connection is already closed (reset)."""
    for step in steps:
        ((kind, value),) = step.items()
        if kind == "send":
            conn.sendall(value.encode("latin-1"))
        elif kind == "repeat":
            chunk = value["byte"].encode("latin-1") * REPEAT_CHUNK_BYTES
            left = value["count"]
            while left > 0:
                piece = chunk if left >= len(chunk) else chunk[:left]
                conn.sendall(piece)
                left -= len(piece)
        elif kind == "sleep":
            time.sleep(value)
        elif kind == "hang":
            if not hang(conn, value):
                return True
        elif kind == "reset":
            reset_close(conn)
            return False
    return True


class Server:
    def __init__(self, root, tls=None):
        self.root = os.path.realpath(root) if root else None
        self.registry = Registry()
        self.tls = tls  # an ssl.SSLContext, or None for plain HTTP

    def handle(self, conn):
        keep_socket = True
        try:
            if self.tls:
                conn.settimeout(REQUEST_HEADER_TIMEOUT_S)
                try:
                    conn = self.tls.wrap_socket(conn, server_side=True)
                except (ssl.SSLError, OSError):
                    keep_socket = False  # a client that refused our certificate, say
                    conn.close()
                    return
            block = read_header_block(conn)
            if block is None:
                return
            header_bytes, already_received = block
            received_at = time.time()
            method, target = request_line(header_bytes)
            if target is None:
                conn.sendall(simple_response(400, "Bad Request", b"no request line\n"))
                return
            if target.startswith(CONTROL_PREFIX):
                conn.sendall(self.control(conn, method, target, header_bytes, already_received))
                return
            steps = self.registry.record(target, method, header_bytes, received_at)
            if steps is not None:
                keep_socket = play(conn, steps)
            elif self.root and target.startswith(FILES_PREFIX) and method in ("GET", "HEAD"):
                self.serve_file(conn, method, target)
            else:
                conn.sendall(
                    simple_response(
                        404, "Not Found", b"not scripted: " + target.encode("latin-1") + b"\n"
                    )
                )
        except OSError:
            pass  # the peer went away; other connections carry on
        except Exception as error:  # a bug here must not stop the server
            print("scripted_server: connection failed: %r" % (error,), file=sys.stderr)
        finally:
            if keep_socket:
                graceful_close(conn)

    def control(self, conn, method, target, header_bytes, already_received):
        parsed = urllib.parse.urlsplit(target)
        query = urllib.parse.parse_qs(parsed.query, keep_blank_values=True, encoding="latin-1")
        path = query.get("path", [None])[0]
        command = parsed.path[len(CONTROL_PREFIX) :]
        try:
            if command == "script" and method in ("PUT", "POST") and path is not None:
                body = read_body(conn, header_bytes, already_received)
                self.registry.set_script(path, parse_script(body))
                return simple_response(200, "OK", b"{}", "application/json")
            if command == "requests" and method == "GET" and path is not None:
                body = json.dumps(self.registry.requests(path), ensure_ascii=True)
                return simple_response(200, "OK", body.encode("ascii"), "application/json")
            if command == "closed-port" and method == "GET":
                return simple_response(200, "OK", str(closed_port()).encode("ascii"))
            if command == "files-dir" and method == "GET" and self.root:
                return simple_response(200, "OK", self.root.encode("utf-8"))
        except ScriptError as error:
            return simple_response(400, "Bad Request", (str(error) + "\n").encode("utf-8"))
        return simple_response(404, "Not Found", b"unknown control request\n")

    def serve_file(self, conn, method, target):
        relative = urllib.parse.unquote(urllib.parse.urlsplit(target).path[len(FILES_PREFIX) :])
        full = os.path.realpath(os.path.join(self.root, relative))
        if not full.startswith(self.root + os.sep) or not os.path.isfile(full):
            conn.sendall(simple_response(404, "Not Found", b"no such file\n"))
            return
        with open(full, "rb") as file:
            stat = os.fstat(file.fileno())
            head = (
                "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                "Content-Length: %d\r\nLast-Modified: %s\r\nConnection: close\r\n\r\n"
                % (stat.st_size, email.utils.formatdate(stat.st_mtime, usegmt=True))
            )
            conn.sendall(head.encode("latin-1"))
            if method == "GET":
                while True:
                    chunk = file.read(REPEAT_CHUNK_BYTES)
                    if not chunk:
                        break
                    conn.sendall(chunk)


def read_body(conn, header_bytes, already_received):
    length_text = header_value(header_bytes, "Content-Length")
    try:
        length = int(length_text) if length_text is not None else 0
    except ValueError:
        raise ScriptError("bad Content-Length %r" % length_text)
    if length > MAX_CONTROL_BODY_BYTES:
        raise ScriptError("control body %d > %d bytes" % (length, MAX_CONTROL_BODY_BYTES))
    # A bytearray grows in place: adding to bytes copies the whole body for every piece, which
    # made a program-sized script take seconds.
    body = bytearray(already_received)
    conn.settimeout(REQUEST_HEADER_TIMEOUT_S)
    while len(body) < length:
        chunk = conn.recv(min(65536, length - len(body)))
        if not chunk:
            raise ScriptError("control body ended at %d of %d bytes" % (len(body), length))
        body += chunk
    return bytes(body[:length])


def closed_port():
    probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]
    finally:
        probe.close()


def write_atomically(path, text):
    temporary = path + ".tmp"
    with open(temporary, "w") as file:
        file.write(text)
    os.replace(temporary, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--pid-file")
    parser.add_argument("--root")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument(
        "--port",
        type=int,
        default=0,
        help="port to listen on (default: any free one); for programs whose "
        "URLs are compiled in",
    )
    args = parser.parse_args()

    tls = None
    if args.tls:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(*args.tls)
    server = Server(args.root, tls)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(LISTEN_BACKLOG)

    def stop(signum, frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    if args.pid_file:
        write_atomically(args.pid_file, "%d\n" % os.getpid())
    write_atomically(args.port_file, "%d\n" % listener.getsockname()[1])
    try:
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                time.sleep(ACCEPT_RETRY_S)  # e.g. out of descriptors: let connections finish
                continue
            threading.Thread(target=server.handle, args=(conn,), daemon=True).start()
    finally:
        listener.close()
        for path in (args.port_file, args.pid_file):
            try:
                if path:
                    os.remove(path)
            except OSError:
                pass


if __name__ == "__main__":
    main()
