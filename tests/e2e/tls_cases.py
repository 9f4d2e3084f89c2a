#!/usr/bin/env python3
"""The launcher over https://, natively and the Windows builds under Wine: the build that asks
https://localhost on the ports compiled into the loopback builds (launcher/CMakeLists.txt's
tovu_l_tls), against nginx with TLS and the scripted server with TLS, on 127.0.0.1. The
certificates are made for the run (tests/support/make-tls-fixtures.sh, the CTest fixture
tls.fixtures); the run's root is trusted natively through OpenSSL's SSL_CERT_FILE for the
launcher's process alone, under Wine through the prefix's machine ROOT store
(tests/tools/trust_root_win.cpp, run in the row's prefix first). Nothing of the host's store
changes. Run with harness.py's command line.
"""

import contextlib
import os
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

# The TLS handshake's limit (net::kTlsHandshakeTimeout) and the probe's idle limit, in seconds.
HANDSHAKE_LIMIT_S = 10.0
PROBE_IDLE_S = 5.0
# Scheduling slack on top of a bound (Wine starts its programs slowly).
SLACK_S = 4.0
# The requests the launcher sends, as the plain rows' profiles (web/RequestProfiles.h).
AS_BROWSER = (
    "Accept: */*\r\n"
    "Connection: close\r\n"
    "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; Maxthon)\r\n"
    "Host: {host}\r\n"
    "Pragma: no-cache\r\n"
)
SIGNATURE_LINES = (
    "Accept: */*\r\n"
    "User-Agent: Mozilla/3.0 (compatible)\r\n"
    "Host: {host}\r\n"
    "Pragma: no-cache\r\n"
    "Cache-Control: no-cache\r\n"
)
DOWNLOAD_LINES = (
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
    "User-Agent: Mozilla/3.0 (compatible)\r\n"
    "Host: {host}\r\n"
)


def request(method, path, lines, host):
    return "%s %s HTTP/1.0\r\n%s\r\n" % (method, path, lines.format(host=host))


class TlsScenario(h.Scenario):
    """A launcher scenario whose launcher asks https:// (the plain one for a row that starts
    at http://), with the run's certificates at hand and its root trusted."""

    def __init__(self, args, name):
        if args.launcher is None:
            ext = ".exe" if args.mode == "wine" else ""
            plain = getattr(ROWS_BY_NAME.get(name), "plain", False)
            args.launcher = os.path.join(
                args.build, "launcher", ("tovu_l" if plain else "tovu_l_tls") + ext
            )
        super().__init__(args, name)
        args.launcher = None
        self.tls_dir = os.path.join(args.native_build, "tls-fixtures")
        self.root = os.path.join(self.tls_dir, "root.pem")
        h.check(
            os.path.exists(self.root),
            "no test root in %s (the CTest fixture tls.fixtures makes it)" % self.tls_dir,
        )
        if args.mode == "native":
            # OpenSSL's usual means, for the launcher's process alone.
            self.extra_env["SSL_CERT_FILE"] = self.root
            self.extra_env.pop("SSL_CERT_DIR", None)
        else:
            trust_in_prefix(args, os.path.join(self.tls_dir, "root.der"))
        self.listeners = []

    def certificate(self, name):
        return (
            os.path.join(self.tls_dir, name + ".pem"),
            os.path.join(self.tls_dir, name + ".key"),
        )

    def tls_nginx(self, site, probe="good", maker="good", extra_by_port=None, roots=None):
        """nginx on the compiled-in ports with TLS, each with the named certificate (None: that
        port not served)."""
        roots = dict(roots or {})
        tls = {}
        for port, root, name in (
            (h.port_of(self.args.probe_url), site.probe_root, probe),
            (h.port_of(self.args.target_url), site.maker_root, maker),
        ):
            if name:
                roots[port] = root
                tls[port] = self.certificate(name)
        server = h.servers.Nginx(
            self.work, roots, tls_by_port=tls, extra_by_port=extra_by_port or {}
        )
        self.running.append(server)
        return server

    def tls_scripted(self, port, name="good"):
        cert, key = self.certificate(name)
        server = h.servers.ScriptedServer(
            self.args.source, self.work, port, tls=(cert, key, self.root)
        )
        self.running.append(server)
        return server

    def stalling(self, port, trickle=False, close=False):
        listener = StallingListener(port, trickle, close)
        self.listeners.append(listener)
        return listener

    def stop(self):
        for listener in self.listeners:
            listener.close()
        self.listeners = []
        super().stop()


def trust_in_prefix(args, root_der):
    """Adds the run's root to the machine ROOT store of the prefix the row runs in (its lane's,
    where TOVU_WINE_LANE names one): the build's own tool, so a 32-bit build's view counts."""
    tool = os.path.join(args.build, "tests", "tools", "trust_root_win.exe")
    env_script = os.path.join(args.source, "tests", "wine", "wine-env.sh")
    done = subprocess.run(
        [env_script, args.wine_state, "run", tool, "Z:" + root_der],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        timeout=120,
    )
    output = done.stdout.decode("utf-8", "replace")
    h.check(
        done.returncode == 0 and "trusted" in output,
        "trust_root_win failed (code %d): %s" % (done.returncode, output.strip()),
    )


class StallingListener:
    """Takes connections on 127.0.0.1:`port` and sends nothing (a handshake that stalls), or
    with `trickle` one byte of nonsense a second (a handshake trickled), never a whole record,
    or with `close` reads the client's first bytes and closes (a handshake broken off)."""

    def __init__(self, port, trickle=False, close=False):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(16)
        self.trickle = trickle
        self.close_at_once = close
        self.accepted = []  # when each connection came (time.monotonic())
        self.connections = []
        self.closing = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        self.listener.settimeout(0.2)
        while not self.closing.is_set():
            try:
                conn, _ = self.listener.accept()
            except OSError:
                continue
            self.accepted.append(time.monotonic())
            self.connections.append(conn)
            if self.trickle:
                threading.Thread(target=self.dribble, args=(conn,), daemon=True).start()
            elif self.close_at_once:
                threading.Thread(target=self.break_off, args=(conn,), daemon=True).start()

    def dribble(self, conn):
        # A TLS record header that announces a handshake record never completed.
        for byte in b"\x16\x03\x03\x40\x00" + b"\x00" * 64:
            if self.closing.wait(1.0):
                return
            try:
                conn.send(bytes([byte]))
            except OSError:
                return

    def break_off(self, conn):
        try:
            conn.settimeout(5.0)
            conn.recv(65536)  # the ClientHello
        except OSError:
            pass
        conn.close()

    def close(self):
        self.closing.set()
        self.thread.join()
        for conn in self.connections:
            conn.close()
        self.listener.close()


# --- the scenes ---------------------------------------------------------------------------------


def tls_site(maker="good", probe="good", marker=True, maker_extra=""):
    def play(s):
        site = s.site(marker=marker)
        extra = {h.port_of(s.args.target_url): maker_extra} if maker_extra else None
        s.tls_nginx(site, probe=probe, maker=maker, extra_by_port=extra)
        return site

    return play


def relocated_to_https(s):
    """The plain launcher's maker answers every request with a relocation to https://localhost,
    where the scripted server with TLS plays the release and records what arrived inside TLS."""
    site = s.site()
    secure = s.tls_scripted(0)
    h.script_release(secure, site)
    s.secure = secure
    maker_port = h.port_of(s.args.target_url)
    extra = {maker_port: "return 301 https://localhost:%d$request_uri;" % secure.port}
    server = h.servers.Nginx(
        s.work,
        {h.port_of(s.args.probe_url): site.probe_root, maker_port: site.maker_root},
        extra_by_port=extra,
    )
    s.running.append(server)
    return site


def requests_inside_tls_exact(s, result, offered):
    host = "localhost:%d" % s.secure.port
    heads = s.secure.requests(h.TARGET_PATH)
    expected_program = [
        request("HEAD", h.TARGET_PATH, AS_BROWSER, host),
        request("GET", h.TARGET_PATH, DOWNLOAD_LINES, host),
    ]
    got = [r["bytes"] for r in heads]
    h.check(
        got == expected_program,
        "requests inside TLS: expected %r, got %r" % (expected_program, got),
    )
    signature = [r["bytes"] for r in s.secure.requests(h.SIGNATURE_PATH)]
    # The signature is asked for with the HEAD's time as its query (past caches).
    target = "%s?%d" % (h.SIGNATURE_PATH, h.SERVER_TIME)
    expected_signature = [request("GET", target, SIGNATURE_LINES, host)]
    h.check(
        signature == expected_signature,
        "signature request inside TLS: expected %r, got %r" % (expected_signature, signature),
    )


def relocated_to_http(s):
    """The maker's https:// server relocates the HEAD to http:// (a plain server that would
    answer): the launcher must not follow."""
    site = s.site()
    s.plain = s.scripted(0)
    h.script_release(s.plain, site)
    s.tls_nginx(site, maker=None)
    maker = s.tls_scripted(h.port_of(s.args.target_url))
    location = "http://127.0.0.1:%d%s" % (s.plain.port, h.TARGET_PATH)
    maker.script(h.TARGET_PATH, h.redirect(location))
    maker.script(h.SIGNATURE_PATH, h.redirect(location + ".minisig"))
    return site


def nothing_asked_over_http(s, result, offered):
    asked = s.plain.requests(h.TARGET_PATH) + s.plain.requests(h.SIGNATURE_PATH)
    h.check(not asked, "the plain server was asked: %r" % asked)


def stalled_maker(trickle=False, close=False):
    def play(s):
        site = s.site()
        s.tls_nginx(site, maker=None)
        s.stall = s.stalling(h.port_of(s.args.target_url), trickle, close)
        return site

    return play


def ended_at_handshake_limit(s, result, offered):
    h.check(s.stall.accepted, "the launcher never connected to the stalling server")
    waited = result.first_message_at - (time.time() - (time.monotonic() - s.stall.accepted[0]))
    h.check(
        HANDSHAKE_LIMIT_S - 0.5 <= waited <= HANDSHAKE_LIMIT_S + SLACK_S,
        "the message came %.1f s after the connection, expected about %.0f"
        % (waited, HANDSHAKE_LIMIT_S),
    )


def stalled_probe(s):
    site = s.site()
    s.tls_nginx(site, probe=None)
    s.stall = s.stalling(h.port_of(s.args.probe_url))
    return site


def ended_at_probe_idle(s, result, offered):
    h.check(s.stall.accepted, "the probe never connected")
    waited = result.first_message_at - (time.time() - (time.monotonic() - s.stall.accepted[0]))
    h.check(
        PROBE_IDLE_S - 0.5 <= waited <= PROBE_IDLE_S + SLACK_S,
        "the message came %.1f s after the probe's connection, expected about %.0f"
        % (waited, PROBE_IDLE_S),
    )


class TlsRow(h.Row):
    """A row of this file: `plain` runs the launcher that asks http:// (a relocation's start)."""

    def __init__(self, name, play, end, messages=(), plain=False, **columns):
        super().__init__(name, play, end, messages, **columns)
        self.plain = plain


def named_on_the_head_line(reason):
    """The HEAD's own diagnostics line names `reason` too (the row's reason is the update's)."""

    def also(s, result, offered):
        h.expect_reason(result, "HEAD: " + reason)

    return also


def refused(name, certificate, reason):
    """The maker's certificate refused: the old program starts, byte for byte as it was, and no
    byte of the program was written (no temporary left). The HEAD's line and the update's result
    name the reason."""
    return TlsRow(
        name,
        tls_site(maker=certificate),
        h.kept_and_started,
        [h.USING_OLD],
        reason="update: " + reason,
        arguments=["a"],
        also=named_on_the_head_line(reason),
    )


ROWS = [
    TlsRow(
        "install",
        tls_site(),
        h.installed_and_started,
        reason=None,
        arguments=["arg"],
    ),
    TlsRow("current", tls_site(), h.kept_and_started, target="current", arguments=["参数一"]),
    TlsRow(
        "relocated_http_to_https",
        relocated_to_https,
        h.installed_and_started,
        arguments=["arg"],
        plain=True,
        also=requests_inside_tls_exact,
    ),
    TlsRow(
        "relocated_https_to_http",
        relocated_to_http,
        h.kept_and_started,
        [h.USING_OLD],
        reason="update: TlsDowngrade",
        arguments=["a"],
        also=nothing_asked_over_http,
    ),
    refused("self_signed", "self-signed", "TlsUntrusted"),
    refused("another_root", "other-root", "TlsUntrusted"),
    refused("another_name", "other-name", "TlsWrongName"),
    refused("expired", "expired", "TlsExpired"),
    TlsRow(
        "handshake_stalls",
        stalled_maker(),
        h.kept_and_started,
        [h.USING_OLD],
        reason="update: TlsHandshakeTimeout",
        arguments=["a"],
        also=ended_at_handshake_limit,
    ),
    TlsRow(
        "handshake_trickles",
        stalled_maker(trickle=True),
        h.kept_and_started,
        [h.USING_OLD],
        reason="update: TlsHandshakeTimeout",
        arguments=["a"],
        also=ended_at_handshake_limit,
    ),
    TlsRow(
        "handshake_broken_off",
        stalled_maker(close=True),
        h.kept_and_started,
        [h.USING_OLD],
        reason="update: TlsHandshake:",
        arguments=["a"],
    ),
    # A server that offers only TLS 1.0 and 1.1 (OpenSSL's default security level would refuse
    # them on the server's side too; level 0 lets nginx offer them).
    TlsRow(
        "protocol_below_1_2",
        tls_site(maker_extra="ssl_protocols TLSv1 TLSv1.1; ssl_ciphers DEFAULT@SECLEVEL=0;"),
        h.kept_and_started,
        [h.USING_OLD],
        reason="update: TlsProtocol",
        arguments=["a"],
    ),
    TlsRow(
        "probe_no_marker",
        tls_site(marker=False),
        h.nothing_started,
        [h.NO_NETWORK],
        arguments=["x"],
    ),
    TlsRow(
        "probe_handshake_stalls",
        stalled_probe,
        h.nothing_started,
        [h.NO_NETWORK],
        reason="IdleLimit",
        arguments=["x"],
        also=ended_at_probe_idle,
    ),
    TlsRow(
        "probe_untrusted",
        tls_site(probe="self-signed"),
        h.nothing_started,
        [h.NO_NETWORK],
        reason="TlsUntrusted",
        arguments=["x"],
    ),
]


# --- the maker's check over https:// ------------------------------------------------------------

# Each certificate tovu_check is shown, and the reason its HEAD's line must name (None: good).
CHECK_CERTIFICATES = (
    ("good", None),
    ("self-signed", "TlsUntrusted"),
    ("other-root", "TlsUntrusted"),
    ("other-name", "TlsWrongName"),
    ("expired", "TlsExpired"),
)
# Seconds one tovu_check run may take here (each answer comes at once).
CHECK_LIMIT_S = 60


def run_check(s, url):
    exe = "tovu_check.exe" if s.args.mode == "wine" else "tovu_check"
    command = [os.path.join(s.args.build, "tools", "check", exe), url]
    env = dict(os.environ)
    if s.args.mode == "wine":
        env_script = os.path.join(s.args.source, "tests", "wine", "wine-env.sh")
        command = [env_script, s.args.wine_state, "test"] + command
    else:
        env.update(s.extra_env)
    done = subprocess.run(
        command,
        env=env,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        timeout=CHECK_LIMIT_S,
    )
    return done.returncode, done.stdout.decode("utf-8", "replace")


def check_tells_why(s):
    """tovu_check asks over https:// as the launcher does: a good certificate passes, each bad
    one fails the HEAD with its reason named."""
    site = s.site()
    ports = {name: h.servers.free_port() for name, _ in CHECK_CERTIFICATES}
    server = h.servers.Nginx(
        s.work,
        {port: site.maker_root for port in ports.values()},
        tls_by_port={port: s.certificate(name) for name, port in ports.items()},
    )
    s.running.append(server)
    for name, reason in CHECK_CERTIFICATES:
        code, output = run_check(s, "https://localhost:%d%s" % (ports[name], h.TARGET_PATH))
        fails = [line for line in output.splitlines() if line.startswith("FAIL")]
        if reason is None:
            h.check(code == 0 and not fails, "%s: expected a passed check:\n%s" % (name, output))
        else:
            h.check(
                code == 1 and any(line.startswith("FAIL  HEAD: " + reason) for line in fails),
                "%s: expected the HEAD to fail with %s:\n%s" % (name, reason, output),
            )
        print("  %s: %s" % (name, fails[0] if fails else "passed"))


ROWS.append(
    h.Case(
        "check_tells_why",
        check_tells_why,
        ports=False,
        display=False,
    )
)
ROWS_BY_NAME = {row.name: row for row in ROWS}

if __name__ == "__main__":
    sys.exit(h.main(ROWS, context=TlsScenario))
