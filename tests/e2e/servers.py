"""The web servers of the end-to-end scenarios: nginx and the scripted server, on 127.0.0.1."""

import atexit
import json
import os
import re
import select
import shutil
import signal
import socket
import struct
import ssl
import tempfile
import subprocess
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

# Seconds a server may take to start listening.
SERVER_START_LIMIT_S = 10.0
# Seconds a server may take to end after SIGTERM before it is killed.
SERVER_STOP_LIMIT_S = 5.0

NGINX_CONF = """\
daemon off;
master_process off;
worker_processes 1;
error_log {dir}/error.log warn;
pid {dir}/nginx.pid;
events {{ worker_connections 64; }}
http {{
    access_log {dir}/access.log;
    client_body_temp_path {dir}/tmp_body;
    proxy_temp_path {dir}/tmp_proxy;
    fastcgi_temp_path {dir}/tmp_fastcgi;
    uwsgi_temp_path {dir}/tmp_uwsgi;
    scgi_temp_path {dir}/tmp_scgi;
    default_type application/octet-stream;
    sendfile on;
{servers}
}}
"""

NGINX_SERVER = """\
    server {{
        listen 127.0.0.1:{port}{tls};
        root {root};
        index index.html;
        {extra}
    }}
"""


# A path a server's configuration can hold as it stands: nginx, Squid and Varnish split their
# directives at blanks, and a tree may sit in any folder.
PLAIN_PATH = re.compile(r"^[A-Za-z0-9/._+-]+$")
_aliases = {}


def plain_path(path):
    """`path` itself, or a link to it under a folder of plain characters (made once per path,
    removed when the run ends) where `path` holds a blank or a character outside ASCII."""
    path = os.path.abspath(path)
    if PLAIN_PATH.match(path):
        return path
    if path not in _aliases:
        folder = tempfile.mkdtemp(prefix="tovu-path-")
        os.chmod(folder, 0o755)  # Squid, run by root, reads it as its own user
        atexit.register(shutil.rmtree, folder, True)
        alias = os.path.join(folder, "p")
        os.symlink(path, alias)
        _aliases[path] = alias
    return _aliases[path]


def wait_for_port(port, process, what):
    import socket

    deadline = time.monotonic() + SERVER_START_LIMIT_S
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError("%s ended at start with code %s" % (what, process.returncode))
        with socket.socket() as probe:
            if probe.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.05)
    raise RuntimeError(
        "%s did not listen on port %d within %.0f s" % (what, port, SERVER_START_LIMIT_S)
    )


def stop_process(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(SERVER_STOP_LIMIT_S)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def start_nginx(folder, servers):
    """nginx with NGINX_CONF around `servers`, its files in `folder`; not waited for."""
    folder = plain_path(folder)
    conf = os.path.join(folder, "nginx.conf")
    with open(conf, "w") as f:
        f.write(NGINX_CONF.format(dir=folder, servers=servers))
    return subprocess.Popen(
        ["nginx", "-p", folder, "-c", conf, "-e", os.path.join(folder, "error.log")],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )


class Nginx:
    """nginx serving one document root per port."""

    def __init__(
        self, work_dir, roots_by_port, limit_rate=None, tls_by_port=None, extra_by_port=None
    ):
        """tls_by_port: port -> (certificate, key): that port speaks TLS; extra_by_port: port ->
        further directives of its server."""
        self.dir = os.path.abspath(os.path.join(work_dir, "nginx"))
        os.makedirs(self.dir, exist_ok=True)
        tls_by_port = tls_by_port or {}
        extra_by_port = extra_by_port or {}

        def extra(port):
            lines = ["limit_rate %s;" % limit_rate] if limit_rate else []
            if port in tls_by_port:
                certificate, key = tls_by_port[port]
                lines += [
                    "ssl_certificate %s;" % plain_path(certificate),
                    "ssl_certificate_key %s;" % plain_path(key),
                ]
            return " ".join(lines + [extra_by_port.get(port, "")])

        servers = "".join(
            NGINX_SERVER.format(
                port=port,
                tls=" ssl" if port in tls_by_port else "",
                root=plain_path(root),
                extra=extra(port),
            )
            for port, root in roots_by_port.items()
        )
        self.process = start_nginx(self.dir, servers)
        for port in roots_by_port:
            wait_for_port(port, self.process, "nginx")

    def stop(self):
        stop_process(self.process)


class ScriptedServer:
    """tests/tools/scripted_server.py on a given port, scripted through its control API."""

    def __init__(self, source_dir, work_dir, port, tls=None):
        """port 0: any free port, read back from the server's port file. tls: (certificate, key,
        the root that issued it): the server speaks TLS, its control API too."""
        state = os.path.join(work_dir, "scripted-%d" % port)
        os.makedirs(state, exist_ok=True)
        port_file = os.path.join(state, "port")
        if os.path.exists(port_file):
            os.remove(port_file)
        with open(os.path.join(state, "log"), "w") as log:
            self.process = subprocess.Popen(
                [
                    "python3",
                    os.path.join(source_dir, "tests", "tools", "scripted_server.py"),
                    "--port",
                    str(port),
                    "--port-file",
                    port_file,
                ]
                + (["--tls", tls[0], tls[1]] if tls else []),
                stdout=subprocess.DEVNULL,
                stderr=log,
            )
        deadline = time.monotonic() + SERVER_START_LIMIT_S
        while not os.path.exists(port_file) and time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("the scripted server ended at start")
            time.sleep(0.05)
        self.port = int(open(port_file).read())
        wait_for_port(self.port, self.process, "scripted server")
        self.base = "http://127.0.0.1:%d" % self.port
        self.context = None
        if tls:
            self.base = "https://localhost:%d" % self.port
            self.context = ssl.create_default_context(cafile=tls[2])

    def script(self, path, responses):
        """responses: lists of steps, e.g. [[{"hang": 30}]], or (method, steps) pairs for
        responses that answer only that method."""
        body = json.dumps(
            {
                "responses": [
                    {"method": r[0], "steps": r[1]} if isinstance(r, tuple) else {"steps": r}
                    for r in responses
                ]
            }
        ).encode()
        url = "%s/__control/script?path=%s" % (self.base, urllib.parse.quote(path, safe=""))
        request = urllib.request.Request(url, data=body, method="PUT")
        with urllib.request.urlopen(request, timeout=10, context=self.context) as reply:
            reply.read()

    def requests(self, path):
        url = "%s/__control/requests?path=%s" % (self.base, urllib.parse.quote(path, safe=""))
        with urllib.request.urlopen(url, timeout=10, context=self.context) as reply:
            return json.loads(reply.read().decode())

    def stop(self):
        stop_process(self.process)


# --- a server that serves one connection at a time --------------------------------------------

# Linux's SO_TIMESTAMPNS and its control message (socket names neither): the time each received
# segment arrived, for TCP too.
SO_TIMESTAMPNS = 35
# Seconds a connection may take to send its request, and to read its answer after our close.
ONE_AT_A_TIME_REQUEST_S = 10.0
ONE_AT_A_TIME_DRAIN_S = 2.0


class OneAtATime:
    """Serves the connections to several ports one at a time, as a server with a single worker
    does: each to its end before the next is taken, and the next the one whose request arrived
    first (the system's receive time of its first bytes, so that the order is the requests' own,
    not how soon a thread of ours looked). `answers`: port -> method -> steps (harness.http's:
    "send" and "sleep"). `served`: (port, request line) in the order served."""

    def __init__(self, answers):
        self.answers = answers
        self.served = []
        self.listeners = {}
        for port in answers:
            listener = socket.socket()
            listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            # Set before any connection comes: the system stamps segments from then on.
            listener.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
            listener.bind(("127.0.0.1", port))
            listener.listen(16)
            listener.setblocking(False)
            self.listeners[listener] = port
        self.stopping = threading.Event()
        self.failure = None
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        waiting = []  # [socket, port, arrival or None]
        try:
            while not self.stopping.is_set():
                self.accept_all(waiting)
                for entry in waiting:
                    if entry[2] is None:
                        entry[2] = first_arrival(entry[0])
                arrived = [entry for entry in waiting if entry[2] is not None]
                if not arrived:
                    select.select(list(self.listeners) + [e[0] for e in waiting], [], [], 0.05)
                    continue
                entry = min(arrived, key=lambda e: e[2])
                waiting.remove(entry)
                self.serve(entry[0], entry[1])
        except Exception as e:  # noqa: BLE001 - reported by stop()
            self.failure = e
        finally:
            for entry in waiting:
                entry[0].close()

    def accept_all(self, waiting):
        for listener, port in self.listeners.items():
            while True:
                try:
                    connection, _ = listener.accept()
                except BlockingIOError:
                    break
                connection.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
                connection.setblocking(False)
                waiting.append([connection, port, None])

    def serve(self, connection, port):
        connection.setblocking(True)
        connection.settimeout(ONE_AT_A_TIME_REQUEST_S)
        request = b""
        try:
            while b"\r\n\r\n" not in request:
                piece = connection.recv(4096)
                if not piece:
                    break
                request += piece
            line = request.split(b"\r\n", 1)[0].decode("latin-1")
            self.served.append((port, line))
            for step in self.answers[port].get(line.split(" ", 1)[0], []):
                if "sleep" in step:
                    time.sleep(step["sleep"])
                else:
                    connection.sendall(step["send"].encode("latin-1"))
            connection.shutdown(socket.SHUT_WR)
            connection.settimeout(ONE_AT_A_TIME_DRAIN_S)
            while connection.recv(4096):
                pass
        except OSError:
            pass  # the client gave up: the next connection is served
        finally:
            connection.close()

    def stop(self):
        self.stopping.set()
        self.thread.join()
        for listener in self.listeners:
            listener.close()
        if self.failure:
            raise self.failure


def first_arrival(connection):
    """When the first byte waiting on `connection` arrived (seconds), or None while none has."""
    try:
        data, ancillary, _, _ = connection.recvmsg(1, socket.CMSG_SPACE(16), socket.MSG_PEEK)
    except BlockingIOError:
        return None
    if not data:
        return float("inf")  # closed without a request: served last
    for level, kind, value in ancillary:
        if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
            seconds, nanoseconds = struct.unpack("qq", value[:16])
            return seconds + nanoseconds / 1e9
    raise RuntimeError("the system gave the received bytes no time")


# --- caches between the launcher and the maker's server --------------------------------------

# Seconds a cache may take to start listening (Varnish compiles its configuration first).
CACHE_START_LIMIT_S = 30.0
# How long the origin tells caches they may keep each file: the signature long, the program a
# second (a common "small files long" setup).
SIGNATURE_VALID_S = 3600
PROGRAM_VALID_S = 1
# Seconds a cache's log may take to show a request.
CACHE_LOG_LAG_S = 0.5


# Each port free_port() handed out, none of them bound until a server starts: handed out twice,
# two of a case's servers shared one port, and nginx answered the second's requests with the
# first's server. (The launcher's compiled-in ports lie outside the range the system picks
# from: scripts/loopback-ports.sh.)
taken_ports = set()


def free_port():
    import socket

    while True:
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        if port not in taken_ports:
            taken_ports.add(port)
            return port


ORIGIN_SERVERS = """\
    log_format requests '$request_method $request_uri $status';
    server {{
        listen 127.0.0.1:{probe_port};
        root {probe_root};
        index index.html;
    }}
    server {{
        listen 127.0.0.1:{origin_port};
        root {maker_root};
        access_log {dir}/origin.log requests;
        location ~ \\.minisig$ {{ add_header Cache-Control "max-age={signature_s}"; }}
        location / {{ add_header Cache-Control "max-age={program_s}"; }}
    }}
"""

# Its request counts (stub_status), on a port of its own, unlogged.
NGINX_STATUS_SERVER = """\
    server {{
        listen 127.0.0.1:{port};
        access_log off;
        location / {{ stub_status; }}
    }}
"""
STUB_STATUS = re.compile(r"Reading: (\d+) Writing: (\d+)")
# Seconds nginx may take to finish the requests it has answered.
SETTLE_LIMIT_S = 10.0

NGINX_CACHE_SERVER = """\
    proxy_cache_path {dir}/cache keys_zone=release:1m;
    server {{
        listen 127.0.0.1:{port};
        access_log {dir}/cache.log requests;
        location / {{
            proxy_pass http://127.0.0.1:{origin_port};
            proxy_cache release;
        }}
    }}
"""

SQUID_CONF = """\
http_port 127.0.0.1:{port} accel no-vhost defaultsite=127.0.0.1
cache_peer 127.0.0.1 parent {origin_port} 0 no-query no-digest originserver name=origin
cache_peer_access origin allow all
http_access allow all
cache_mem 64 MB
maximum_object_size_in_memory 32 MB
pid_filename {dir}/squid.pid
access_log stdio:{dir}/access.log
cache_log {dir}/cache.log
cache_store_log none
coredump_dir {dir}
netdb_filename none
pinger_enable off
visible_hostname localhost
shutdown_lifetime 0 seconds
strip_query_terms off
"""

# HAProxy with nothing but what a proxy needs (the timeouts of Debian's own haproxy.cfg): no
# option changes how it writes header names, so it writes them in lower case (HTX). It logs each
# request to its standard output.
HAPROXY_CONF = """\
global
    log stdout format raw local0
defaults
    mode http
    log global
    log-format "%HM %HU %ST"
    timeout connect 5s
    timeout client 50s
    timeout server 50s
frontend front
    bind 127.0.0.1:{port}
    default_backend origin
backend origin
    server origin 127.0.0.1:{origin_port}
"""
# A line HAProxy logs for a request: "METHOD target status".
HAPROXY_REQUEST = re.compile(r"^[A-Z]+ /\S* \d{3}$")

# Apache Traffic Server as Debian configures it (/etc/trafficserver, copied), which among its
# defaults ignores a request's no-cache (proxy.config.http.cache.ignore_client_no_cache), as a
# reverse proxy of the origin on `port`, in a folder of its own. What is set over Debian's
# records: the port; one thread, so that its log lines come in the order its requests ended; a
# log buffer written out each second; no crash log helper, which would outlive it.
TRAFFICSERVER_RECORDS = {
    "proxy.config.http.server_ports": "STRING 127.0.0.1:{port}",
    "proxy.config.exec_thread.autoconfig": "INT 0",
    "proxy.config.exec_thread.limit": "INT 1",
    "proxy.config.log.max_secs_per_buffer": "INT 1",
    "proxy.config.crash_log_helper": "STRING NULL",
}
TRAFFICSERVER_LOGGING = """\
logging:
  formats:
    - name: requests
      format: '%<cqtx> %<pssc>'
  logs:
    - filename: front
      format: requests
      mode: ascii
"""
TRAFFICSERVER_LAYOUT = """\
prefix: {dir}
exec_prefix: /usr
bindir: /usr/bin
sbindir: /usr/sbin
sysconfdir: {dir}/etc
datadir: {dir}/cache
includedir: /usr/include
libdir: /usr/lib/trafficserver
libexecdir: /usr/lib/trafficserver/modules
localstatedir: {dir}/var
runtimedir: {dir}/run
logdir: {dir}/log
cachedir: {dir}/cache
"""
# The host of the requests that mark how far its log is written: no remap rule takes it, so
# Traffic Server answers them itself, without the origin.
TRAFFICSERVER_MARK_HOST = "log-mark.invalid"
# Seconds its log may take to show a request that has been answered.
TRAFFICSERVER_LOG_LIMIT_S = 15.0


def trafficserver_folder(folder, port, origin_port):
    """Traffic Server's configuration and state in `folder`; returns its runroot file."""
    folder = plain_path(folder)
    etc = os.path.join(folder, "etc")
    shutil.copytree("/etc/trafficserver", etc)
    records = os.path.join(etc, "records.config")
    with open(records) as f:
        lines = [
            line
            for line in f
            if not any(line.split()[1:2] == [name] for name in TRAFFICSERVER_RECORDS)
        ]
    for name, value in TRAFFICSERVER_RECORDS.items():
        lines.append("CONFIG %s %s\n" % (name, value.format(port=port)))
    with open(records, "w") as f:
        f.writelines(lines)
    with open(os.path.join(etc, "remap.config"), "w") as f:
        f.write("map http://127.0.0.1:%d/ http://127.0.0.1:%d/\n" % (port, origin_port))
    with open(os.path.join(etc, "storage.config"), "w") as f:
        f.write("%s 64M\n" % os.path.join(folder, "cache"))
    with open(os.path.join(etc, "logging.yaml"), "w") as f:
        f.write(TRAFFICSERVER_LOGGING)
    for name in ("cache", "var", "run", "log"):
        os.makedirs(os.path.join(folder, name), exist_ok=True)
    # It runs as its own user (Debian's "trafficserver"), which must write its folder.
    for root, folders, files in os.walk(folder):
        for name in folders + files:
            os.chmod(os.path.join(root, name), 0o777)
    os.chmod(folder, 0o777)
    layout = os.path.join(folder, "runroot.yaml")
    with open(layout, "w") as f:
        f.write(TRAFFICSERVER_LAYOUT.format(dir=folder))
    return layout


class Origin:
    """nginx as the maker's server on a free port (its requests logged), with the probe page on
    the probe port, and optionally its own proxy_cache on `cache_port`."""

    def __init__(self, work_dir, probe_port, probe_root, maker_root, port=None, cache_port=None):
        """port: the origin's own port (None: a free one)."""
        self.dir = os.path.abspath(os.path.join(work_dir, "origin"))
        os.makedirs(self.dir, exist_ok=True)
        self.port = port or free_port()
        servers = ORIGIN_SERVERS.format(
            dir=plain_path(self.dir),
            probe_port=probe_port,
            probe_root=plain_path(probe_root),
            origin_port=self.port,
            maker_root=plain_path(maker_root),
            signature_s=SIGNATURE_VALID_S,
            program_s=PROGRAM_VALID_S,
        )
        if cache_port is not None:
            servers += NGINX_CACHE_SERVER.format(
                dir=plain_path(self.dir), port=cache_port, origin_port=self.port
            )
        self.status_port = free_port()
        servers += NGINX_STATUS_SERVER.format(port=self.status_port)
        self.process = start_nginx(self.dir, servers)
        for port in [probe_port, self.port, self.status_port] + (
            [cache_port] if cache_port else []
        ):
            wait_for_port(port, self.process, "nginx")

    def requests(self):
        """What the origin was asked so far: "METHOD target status" lines."""
        self.settle()
        return read_lines(os.path.join(self.dir, "origin.log"))

    def cache_requests(self):
        """What its proxy_cache was asked so far, as requests() says it."""
        self.settle()
        return read_lines(os.path.join(self.dir, "cache.log"))

    def settle(self):
        """Waits until no request but this one is being read or answered. nginx writes a
        request's log line as the request ends, a moment after the client has its answer (on a
        busy machine the client may read the log first); in one process, as it runs here, a
        request that is no longer counted has been logged."""
        url = "http://127.0.0.1:%d/" % self.status_port
        deadline = time.monotonic() + SETTLE_LIMIT_S
        while True:
            with urllib.request.urlopen(url, timeout=10) as reply:
                reading, writing = map(int, STUB_STATUS.search(reply.read().decode()).groups())
            # Writing counts this request itself.
            if reading == 0 and writing <= 1:
                return
            if time.monotonic() > deadline:
                raise RuntimeError("nginx still had requests in hand after %.0f s" % SETTLE_LIMIT_S)
            time.sleep(0.02)

    def stop(self):
        stop_process(self.process)


class Cache:
    """Varnish, Squid, Traffic Server or HAProxy (a proxy that keeps nothing) in its default
    configuration on `port`, in front of the origin."""

    def __init__(self, kind, work_dir, port, origin_port):
        self.dir = os.path.abspath(os.path.join(work_dir, kind))
        os.makedirs(self.dir, exist_ok=True)
        if kind == "varnish":
            command = [
                "varnishd",
                "-F",
                "-j",
                "none",
                "-a",
                "127.0.0.1:%d" % port,
                "-b",
                "127.0.0.1:%d" % origin_port,
                "-n",
                plain_path(self.dir),
                "-s",
                "malloc,64m",
                "-T",
                "none",
            ]
        elif kind == "squid":
            # Squid runs as its own user when started by root: it must write its folder.
            os.chmod(self.dir, 0o777)
            conf = os.path.join(self.dir, "squid.conf")
            with open(conf, "w") as f:
                f.write(
                    SQUID_CONF.format(dir=plain_path(self.dir), port=port, origin_port=origin_port)
                )
            command = ["squid", "-N", "-f", plain_path(conf)]
        elif kind == "trafficserver":
            layout = trafficserver_folder(self.dir, port, origin_port)
            command = ["traffic_server", "--run-root=" + layout]
        elif kind == "haproxy":
            conf = os.path.join(self.dir, "haproxy.cfg")
            with open(conf, "w") as f:
                f.write(HAPROXY_CONF.format(port=port, origin_port=origin_port))
            command = ["haproxy", "-db", "-f", plain_path(conf)]
        else:
            raise ValueError("no such cache: " + kind)
        with open(os.path.join(self.dir, "output.log"), "w") as log:
            self.process = subprocess.Popen(
                command, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT
            )
        deadline = time.monotonic() + CACHE_START_LIMIT_S
        while True:
            try:
                wait_for_port(port, self.process, kind)
                break
            except RuntimeError:
                if self.process.poll() is not None or time.monotonic() > deadline:
                    raise
        self.kind = kind
        self.port = port
        self.marks = 0
        self.logger = None
        if kind == "varnish":
            # Varnish logs to shared memory: varnishncsa writes its lines out.
            self.logger = subprocess.Popen(
                [
                    "varnishncsa",
                    "-n",
                    plain_path(self.dir),
                    "-w",
                    os.path.join(self.dir, "front.log"),
                ]
                + ["-F", "%m %U%q %s"],
                stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
            )

    def requests(self):
        """What the cache was asked so far: "METHOD target status" lines."""
        if self.kind == "trafficserver":
            return self.trafficserver_requests()
        # Their lines come a little after the request: varnishncsa reads them from Varnish's
        # log, Squid writes its own at the end of a transaction.
        time.sleep(CACHE_LOG_LAG_S)
        if self.kind == "varnish":
            return read_lines(os.path.join(self.dir, "front.log"))
        if self.kind == "haproxy":
            lines = read_lines(os.path.join(self.dir, "output.log"))
            return [line for line in lines if HAPROXY_REQUEST.match(line)]
        lines = []
        for line in read_lines(os.path.join(self.dir, "access.log")):
            fields = line.split()
            if fields[5] == "-":  # a connection without a request (the start-up probe)
                continue
            target = "/" + fields[6].split("/", 3)[3] if fields[6].startswith("http") else fields[6]
            lines.append("%s %s %s" % (fields[5], target, fields[3].split("/")[-1]))
        return lines

    def trafficserver_requests(self):
        """Its log up to a request sent now: on its one thread, every request answered before
        that one is logged before it."""
        self.marks += 1
        mark = "/mark-%d" % self.marks
        request = urllib.request.Request(
            "http://127.0.0.1:%d%s" % (self.port, mark), headers={"Host": TRAFFICSERVER_MARK_HOST}
        )
        try:
            urllib.request.urlopen(request, timeout=10).close()
        except urllib.error.HTTPError:
            pass  # its own 404
        log = os.path.join(self.dir, "log", "front.log")
        deadline = time.monotonic() + TRAFFICSERVER_LOG_LIMIT_S
        while True:
            lines = read_lines(log)
            if any(" http://%s%s " % (TRAFFICSERVER_MARK_HOST, mark) in line for line in lines):
                break
            if time.monotonic() > deadline:
                raise RuntimeError(
                    "Traffic Server's log showed no request after %.0f s"
                    % TRAFFICSERVER_LOG_LIMIT_S
                )
            time.sleep(0.1)
        requests = []
        for line in lines:
            method, url, _, status = line.split()
            target = urllib.parse.urlsplit(url)
            if target.hostname != TRAFFICSERVER_MARK_HOST:
                query = "?" + target.query if target.query else ""
                requests.append("%s %s%s %s" % (method, target.path, query, status))
        return requests

    def stop(self):
        if self.logger:
            stop_process(self.logger)
        stop_process(self.process)


def read_lines(path):
    try:
        with open(path) as f:
            return [line.strip() for line in f if line.strip()]
    except FileNotFoundError:
        return []
