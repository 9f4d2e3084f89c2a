"""The link cases: bench/linkproxy.py (a round trip per connection, a one-way delay per byte, a
downstream rate) between the commands and nginx, at round trips of LINK_RTTS_MS: a current launch
against the curl script and against a bare HEAD and the start (the limit), the same launch over
https:// (the launcher built with https://localhost, nginx with TLS and a root made for the run,
curl's HEAD over TLS the limit, TCP and TLS handshakes included), and an update of
LINK_UPDATE_TARGET against curl and minisign."""

import os
import socket
import subprocess
import sys
import time

import launch
import update
from harness import HERE, BenchFailure, Stops, servers, size_text

LINK_RTTS_MS = (20, 50, 100, 200)
# A smoke run's round trip.
SMOKE_LINK_RTTS_MS = (20,)
LINK_RATE = 1024 * 1024  # bytes/s downstream
LINK_UPDATE_TARGET = "3M"
# The portal's TLS records over https://: nginx's own setting for a short time to the first byte.
# With its default of 16 KiB a record is decrypted only once all of it has come, so the probe,
# which reads the page until its marker near the top, waited 15.6 ms at LINK_RATE for the first
# record where plain HTTP hands it the first segment; a portal served for browsers keeps its
# first records small. The HEAD's answer is one small record either way.
PORTAL_TLS_RECORDS = "ssl_buffer_size 4k;"
# Seconds a link proxy may take to listen.
PROXY_START_LIMIT_S = 10.0


def case_link_launch(bench, rtt_ms):
    name = "link_launch_%d" % rtt_ms
    launch.current_launch(
        bench,
        name,
        "current launch over a %d ms link" % rtt_ms,
        lambda: serve_link(bench, name, "current", rtt_ms),
        with_limit=True,
    )


def case_link_launch_https(bench, rtt_ms):
    name = "link_launch_https_%d" % rtt_ms
    certificates = tls_certificates(bench)
    root = os.path.join(certificates, "root.pem")
    urls = [
        url.replace("http://127.0.0.1:", "https://localhost:")
        for url in (bench.args.probe_url, bench.args.target_url)
    ]
    launcher = os.path.join(os.path.dirname(bench.launcher), "tovu_l_tls")
    if not os.path.exists(launcher):
        raise BenchFailure("no %s: build the target tovu_l_tls" % launcher)
    # The launcher's process trusts the run's root through OpenSSL's usual means, as every
    # measured process inherits the bench's environment.
    saved = os.environ.get("SSL_CERT_FILE")
    os.environ["SSL_CERT_FILE"] = root
    try:
        launch.current_launch(
            bench,
            name,
            "current launch over https:// and a %d ms link" % rtt_ms,
            lambda: serve_link(bench, name, "current", rtt_ms, certificates),
            with_limit=True,
            tls=(launcher, urls[0], urls[1], root),
        )
    finally:
        if saved is None:
            os.environ.pop("SSL_CERT_FILE", None)
        else:
            os.environ["SSL_CERT_FILE"] = saved


def tls_certificates(bench):
    """The TLS rows' certificates (tests/support/make-tls-fixtures.sh), made once per run."""
    folder = os.path.join(bench.run_dir, "tls")
    if not os.path.exists(os.path.join(folder, "root.pem")):
        script = os.path.join(HERE, "..", "tests", "support", "make-tls-fixtures.sh")
        subprocess.run(["sh", script, folder], check=True, stdout=subprocess.DEVNULL)
    return folder


def case_link_update(bench, rtt_ms):
    update.case_update(
        bench,
        LINK_UPDATE_TARGET,
        rtt_ms=rtt_ms,
        serve=lambda name: serve_link(bench, name, LINK_UPDATE_TARGET, rtt_ms),
    )


def link_update_title(rtt_ms):
    return "update of %s over a %d ms link" % (size_text(LINK_UPDATE_TARGET), rtt_ms)


def serve_link(bench, name, target, rtt_ms, certificates=None):
    """nginx behind two link proxies that listen on the ports compiled into the launcher; with
    `certificates` (a folder of make-tls-fixtures.sh), both speak TLS with its good leaf."""
    root = bench.site.root(target)
    probe_behind, maker_behind = free_port(), free_port()
    tls, extra = {}, {}
    if certificates:
        leaf = (os.path.join(certificates, "good.pem"), os.path.join(certificates, "good.key"))
        tls = {probe_behind: leaf, maker_behind: leaf}
        extra = {probe_behind: PORTAL_TLS_RECORDS}
    server = servers.Nginx(
        os.path.join(bench.run_dir, "nginx-" + name),
        {probe_behind: bench.site.portal_root, maker_behind: root},
        tls_by_port=tls,
        extra_by_port=extra,
    )
    bench.access_log = os.path.join(server.dir, "access.log")
    stops = [server.stop]
    try:
        for listen, behind in (
            (bench.probe_port, probe_behind),
            (bench.maker_port, maker_behind),
        ):
            stops.append(
                start_link_proxy(
                    os.path.join(server.dir, "proxy-%d" % listen), listen, behind, rtt_ms
                )
            )
    except BaseException:
        for stop in reversed(stops):
            stop()
        raise
    return Stops(stops)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_link_proxy(folder, listen, behind, rtt_ms):
    """bench/linkproxy.py from `listen` to `behind`; returns its stop function."""
    os.makedirs(folder, exist_ok=True)
    ready = os.path.join(folder, "ready")
    if os.path.exists(ready):
        os.remove(ready)
    process = subprocess.Popen(
        [
            sys.executable,
            os.path.join(HERE, "linkproxy.py"),
            "--listen=%d" % listen,
            "--to=%d" % behind,
            "--rtt-ms=%g" % rtt_ms,
            "--rate=%d" % LINK_RATE,
            "--ready=" + ready,
        ],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=open(os.path.join(folder, "stderr"), "w"),
    )

    def stop():
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    begun = time.monotonic()
    while not os.path.exists(ready):
        if process.poll() is not None or time.monotonic() - begun > PROXY_START_LIMIT_S:
            stop()
            raise BenchFailure("the link proxy on port %d did not start" % listen)
        time.sleep(0.02)
    return stop
