#!/usr/bin/env python3
"""tovu_check against real servers on 127.0.0.1, and scripts/release.sh end to end.

Run with harness.py's command line (--key, --probe-url and --target-url are needed). --build is the build tree of the tovu_check under test (natively, or the Windows one under
Wine) and of the launcher the release rows run; release.sh uses the tovu_check of --native-build
(default --build). Each row starts the servers it needs (on free ports; the release rows on the
ports compiled into the launcher), runs tovu_check and checks its lines, its verdict, its exit
code and that it changed no file."""

import email.utils
import http.server
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402
import servers  # noqa: E402

TARGET = h.TARGET_PATH
SIGNATURE = h.SIGNATURE_PATH
# Seconds one tovu_check run may take: a silent server ends each request at 30 s.
CHECK_LIMIT_S = 60
# Seconds a run against a server that never answers or trickles may take: the HEAD's 30 s limit
# and the start of the program.
SILENT_RUN_LIMIT_S = 40
# Bytes of the program the rows serve: several receive pieces.
PROGRAM_BYTES = 600 * 1024
MARKS = ("ok", "warn", "FAIL")
# HEADs tovu_check asks when the first names a time, to compare them (tools/check/Limits.h).
HEAD_SAMPLES = 4
# The download's overall limit the trickle rows give tovu_check (--download-limit), in seconds.
ROW_DOWNLOAD_LIMIT_S = 8
# tovu_check's cap on a download (tools/check/Limits.h): no Windows program reaches it.
MAX_DOWNLOAD_BYTES = 4 << 30
# How far the server's clock is off in the server clock rows: beyond a launcher's day of slack.
CLOCK_OFF_S = 2 * 86400
# Bytes of the program release.sh is stopped with (a sparse file): its offline check hashes for
# a second or more, long enough to be seen running.
INTERRUPTED_PROGRAM_BYTES = 1 << 30
# Seconds between looks for release.sh's offline check.
LOOK_INTERVAL_S = 0.01


Failure = h.Failure
check = h.check
minisign_keys = h.minisign_keys  # tests/differential makes its keys with it too


class Outcome:
    def __init__(self, code, output, elapsed):
        self.code = code
        self.output = output
        self.elapsed = elapsed
        # Only tovu_check's own lines: Wine may add its own to the output.
        lines = [line.rstrip("\r") for line in output.splitlines()]
        self.checks = [line for line in lines if line.split(" ", 1)[0] in MARKS]
        verdicts = [line for line in lines if line.startswith("verdict: ")]
        self.verdict = verdicts[-1][len("verdict: ") :] if verdicts else None

    def marked(self, mark):
        return [line for line in self.checks if line.split(" ", 1)[0] == mark]

    def describe(self):
        return "exit %r after %.1f s:\n%s" % (self.code, self.elapsed, self.output)


class Check:
    """One row's folder, servers and tovu_check runs."""

    def __init__(self, args, name):
        self.args = args
        self.name = name
        self.work = h.fresh_folder(args, name)
        self.running = []
        # What harness.Release needs of a scenario.
        self.recorder_bytes = bytes(i * 7 % 251 for i in range(PROGRAM_BYTES))

    def release(self, name, signed_at, trailer=b"\0release"):
        return h.Release(self, name, trailer, signed_at)

    def scripted(self, port=0):
        server = servers.ScriptedServer(self.args.source, self.work, port)
        self.running.append(server)
        return server

    def nginx(self, roots):
        ports = {root: servers.free_port() for root in roots}
        self.running.append(servers.Nginx(self.work, {port: root for root, port in ports.items()}))
        return ports

    def stop(self):
        for server in self.running:
            server.stop()
        self.running = []

    def path(self, path):
        """A path as the program under test names it (drive Z: is the Linux root under Wine)."""
        return "Z:" + path.replace("/", "\\") if self.args.mode == "wine" else path

    def check_program(self):
        exe = "tovu_check.exe" if self.args.mode == "wine" else "tovu_check"
        return os.path.join(self.args.build, "tools", "check", exe)

    def check_command(self, arguments):
        command = [self.check_program()] + list(arguments)
        if self.args.mode == "wine":
            # "test": a run Wine ends before it wrote anything is made once more. Its standard
            # error goes to standard output.
            command = [
                os.path.join(self.args.source, "tests", "wine", "wine-env.sh"),
                self.args.wine_state,
                "test",
            ] + command
        return command

    def run_check(self, arguments, limit_s=CHECK_LIMIT_S, extra_env=None):
        command = self.check_command(arguments)
        begun = time.monotonic()
        try:
            completed = subprocess.run(
                command,
                env=dict(os.environ, **(extra_env or {})),
                stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                timeout=limit_s,
            )
        except subprocess.TimeoutExpired:
            raise Failure("tovu_check did not end within %d s" % limit_s)
        outcome = Outcome(
            completed.returncode,
            completed.stdout.decode("utf-8", "replace"),
            time.monotonic() - begun,
        )
        if completed.returncode not in (0, 1):
            raise Failure(
                "tovu_check crashed or was misused: %s\n%s"
                % (outcome.describe(), completed.stderr.decode("utf-8", "replace")[-3000:])
            )
        check(outcome.verdict is not None, "no verdict line: " + outcome.describe())
        return outcome


def snapshot(folder):
    """The time and bytes of every file below `folder`."""
    files = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                files[path] = (os.stat(path).st_mtime_ns, f.read())
    return files


def expect_all_ok(outcome, verdict):
    check(outcome.code == 0, "expected exit 0: " + outcome.describe())
    check(
        outcome.checks and outcome.marked("ok") == outcome.checks,
        "expected every line ok: " + outcome.describe(),
    )
    check(verdict in outcome.verdict, "expected the verdict %r: %s" % (verdict, outcome.describe()))


def expect_line(outcome, mark, subject, fragment):
    """A `mark` line (FAIL, warn) about `subject` containing `fragment`."""
    wanted = [
        line
        for line in outcome.marked(mark)
        if line.split(None, 1)[1].startswith(subject + ": ") and fragment in line
    ]
    check(
        wanted,
        "expected a %s line %r containing %r: %s" % (mark, subject, fragment, outcome.describe()),
    )


def expect_fail(outcome, subject, fragment):
    expect_line(outcome, "FAIL", subject, fragment)
    check(outcome.code == 1, "expected exit 1: " + outcome.describe())


def expect_warn(outcome, subject, fragment, verdict):
    """A warn line `subject` containing `fragment`, no FAIL line, and a verified end."""
    expect_line(outcome, "warn", subject, fragment)
    check(not outcome.marked("FAIL"), "expected no FAIL line: " + outcome.describe())
    check(outcome.code == 0, "expected exit 0: " + outcome.describe())
    check(verdict in outcome.verdict, "expected the verdict %r: %s" % (verdict, outcome.describe()))


# --- rows against nginx: a correctly signed release -------------------------------------------


def nginx_site(c):
    site = h.Site(c.work, c.recorder_bytes + h.NEW_TRAILER, c.args.key)
    ports = c.nginx([site.probe_root, site.maker_root])
    probe = "http://127.0.0.1:%d/" % ports[site.probe_root]
    url = "http://127.0.0.1:%d%s" % (ports[site.maker_root], TARGET)
    return site, probe, url


def nginx_signature_first(c):
    """Uploaded as the README says, the signature first: its file is older than the program's,
    and that is no fault."""
    site, probe, url = nginx_site(c)
    uploaded = h.SERVER_TIME - 60
    os.utime(site.program + ".minisig", (uploaded, uploaded))
    outcome = c.run_check(["--probe", probe, url])
    expect_all_ok(outcome, "a launcher installs this release, verified")


EDGES = """\
    upstream edges {{
        server 127.0.0.1:{edge_a};
        server 127.0.0.1:{edge_b};
    }}
    server {{
        listen 127.0.0.1:{front};
        location / {{ proxy_pass http://edges; }}
    }}
    server {{
        listen 127.0.0.1:{edge_a};
        root {root_a};
    }}
    server {{
        listen 127.0.0.1:{edge_b};
        root {root_b};
    }}
"""


class Edges:
    """nginx as two edges, one out of step, behind nginx balancing between them in turn."""

    def __init__(self, c, releases):
        """releases: (release, server time) for each edge, served at TARGET."""
        folder = os.path.join(c.work, "edges")
        os.makedirs(folder)
        roots = []
        for i, (release, when) in enumerate(releases):
            root = os.path.join(folder, "edge-%d" % i)
            program = root + TARGET
            os.makedirs(os.path.dirname(program))
            for path, data in ((program, release.bytes), (program + ".minisig", release.signature)):
                with open(path, "wb") as f:
                    f.write(data)
            os.utime(program + ".minisig", (when - 60, when - 60))
            os.utime(program, (when, when))
            roots.append(root)
        ports = [servers.free_port() for _ in range(3)]
        self.front = ports[0]
        text = EDGES.format(
            front=ports[0], edge_a=ports[1], edge_b=ports[2], root_a=roots[0], root_b=roots[1]
        )
        self.process = servers.start_nginx(folder, text)
        for port in ports:
            servers.wait_for_port(port, self.process, "nginx")

    def stop(self):
        servers.stop_process(self.process)


def edges_out_of_step(c):
    """Two edges behind one URL, one still with the older release: tovu_check's HEADs reach both
    and it names the times each gave."""
    older = h.SERVER_TIME - 86400
    edges = Edges(
        c,
        [
            (c.release("new", h.RELEASE_2_SIGNED, trailer=b"\0new"), h.SERVER_TIME),
            (c.release("old", h.RELEASE_1_SIGNED, trailer=b"\0old"), older),
        ],
    )
    c.running.append(edges)
    outcome = c.run_check(["http://127.0.0.1:%d%s" % (edges.front, TARGET)])
    expect_fail(outcome, "HEAD answers", "disagree")
    (line,) = [line for line in outcome.marked("FAIL") if " HEAD answers: " in line]
    for when in (h.SERVER_TIME, older):
        check("Last-Modified %d = " % when in line, "the time %d is not named: %s" % (when, line))


def public_key_line(c):
    """The public key of --key's secret key, as its base64 line (minisign -R recreates it)."""
    public = os.path.join(c.work, "test.pub")
    subprocess.run(
        ["minisign", "-R", "-s", c.args.key, "-p", public],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        check=True,
    )
    with open(public) as f:
        return f.read().split("\n")[1].strip()


def nginx_installs(c):
    _, probe, url = nginx_site(c)
    outcome = c.run_check(["--key", public_key_line(c), "--probe", probe, url])
    expect_all_ok(outcome, "a launcher installs this release, verified")


def local_copy(c, program_bytes, signature, mtime):
    folder = os.path.join(c.work, "app")
    os.makedirs(folder, exist_ok=True)
    local = os.path.join(folder, "tovu.exe")
    with open(local, "wb") as f:
        f.write(program_bytes)
    with open(local + ".minisig", "wb") as f:
        f.write(signature)
    os.utime(local, (mtime, mtime))
    return local


def nginx_updates(c):
    """An older release installed, its signature kept: the served one replaces it."""
    _, _, url = nginx_site(c)
    older = c.release("r1", h.RELEASE_1_SIGNED)
    local = local_copy(c, older.bytes, older.signature, h.SERVER_TIME - 86400)
    before = snapshot(os.path.dirname(local))
    outcome = c.run_check(["--local", c.path(local), url])
    expect_all_ok(outcome, "updates it to this release, verified")
    check(snapshot(os.path.dirname(local)) == before, "tovu_check changed the local folder")


def nginx_restamps(c):
    """The served release installed under another time: the launcher leaves it and its time."""
    site, _, url = nginx_site(c)
    with open(site.program, "rb") as f, open(site.program + ".minisig", "rb") as s:
        local = local_copy(c, f.read(), s.read(), h.SERVER_TIME - 3600)
    outcome = c.run_check(["--local", c.path(local), url])
    expect_all_ok(outcome, "starts it, the same release, verified, and asks again next time")


def nginx_same_second(c):
    """Two releases uploaded in the same second share a Last-Modified: a copy of the first,
    stamped with that second when it was installed, is current to a launcher, and --local tells
    the maker it is not the server's release."""
    site, _, url = nginx_site(c)
    first = c.release("first", h.RELEASE_1_SIGNED, trailer=b"\0first")
    local = local_copy(c, first.bytes, first.signature, h.SERVER_TIME)
    # The second release's upload ends 0.6 s into the same second.
    os.utime(site.program, (h.SERVER_TIME + 0.6, h.SERVER_TIME + 0.6))
    outcome = c.run_check(["--local", c.path(local), url])
    expect_fail(outcome, "local digest", "not the signed release on the server")
    check(
        "finds it current" in outcome.verdict and "not the signed release" in outcome.verdict,
        "expected the verdict to say the copy is taken for current: " + outcome.describe(),
    )


# --- rows against the scripted server: one broken setup each ----------------------------------


def good_scripts(release):
    """The HEADs tovu_check compares, then the program; the signature."""
    return {
        TARGET: [h.head_ok(len(release.bytes))] * HEAD_SAMPLES
        + [h.http(200, release.bytes, ["Last-Modified: " + h.SERVER_DATE])],
        SIGNATURE: [h.http(200, release.signature)],
    }


def chunked(body):
    return ("%x\r\n" % len(body)).encode() + body + b"\r\n0\r\n\r\n"


class Row:
    """scripts(c, release, scripts): changes the good scripts; arguments(c, url): tovu_check's
    arguments (c.maker is the scripted server); the FAIL line expected (its subject and a part of
    its text), with `warn` the warn line of a run that still ends verified, or with `ok` the ok
    line of a run whose every line is ok."""

    def __init__(
        self,
        name,
        subject,
        fragment,
        scripts=None,
        arguments=None,
        limit_s=None,
        wine=False,
        warn=None,
        ok=None,
    ):
        self.name = name
        self.wine = wine  # the Windows tovu_check plays the row too
        self.subject = subject
        self.fragment = fragment
        self.warn = warn  # the verdict expected with the warn line
        self.ok = ok  # the verdict expected with the ok line
        self.scripts = scripts or (lambda c, release, scripts: None)
        self.arguments = arguments or (lambda c, url: [url])
        self.limit_s = limit_s


def head_with(*lines):
    return h.http(200, b"", list(lines), length=False)


def set_head(steps):
    """A HEAD without a time: tovu_check asks no further HEAD to compare with."""

    def change(c, release, scripts):
        scripts[TARGET] = [steps, scripts[TARGET][-1]]

    return change


def spell_last_modified(prefix):
    """Every answer of the program's URL spells its Last-Modified line with `prefix`."""

    def change(c, release, scripts):
        head = head_with(prefix + h.SERVER_DATE, "Content-Length: %d" % len(release.bytes))
        get = h.http(200, release.bytes, [prefix + h.SERVER_DATE])
        scripts[TARGET] = [head] * HEAD_SAMPLES + [get]

    return change


def set_get(make):
    def change(c, release, scripts):
        scripts[TARGET][-1] = make(release)

    return change


def signature_by_another_key(work, program_bytes):
    """A signature of `program_bytes` made with a fresh key, not the launcher's."""
    secret, _ = minisign_keys(work, "other")
    program = os.path.join(work, "other-signed", "tovu.exe")
    os.makedirs(os.path.dirname(program))
    with open(program, "wb") as f:
        f.write(program_bytes)
    h.sign(secret, program)
    with open(program + ".minisig", "rb") as f:
        return f.read()


def signed_by_another_key(c, release, scripts):
    scripts[SIGNATURE] = [h.http(200, signature_by_another_key(c.work, release.bytes))]


def with_other_key(c, url):
    _, public = minisign_keys(c.work, "other")
    return ["--key", c.path(public), url]


def beside_a_newer_release(c, url):
    newer = c.release("newer", h.RELEASE_2_SIGNED + 1000, trailer=b"\0newer")
    local = local_copy(c, newer.bytes, newer.signature, h.SERVER_TIME - 86400)
    return ["--local", c.path(local), url]


def with_key_file(text):
    def arguments(c, url):
        path = os.path.join(c.work, "bad.pub")
        if text is not None:
            with open(path, "w") as f:
                f.write(text)
        return ["--key", c.path(path), url]

    return arguments


def probe_without_marker(c, url):
    c.maker.script("/", [h.http(200, b"<html><title>portal</title></html>")])
    return ["--probe", "http://127.0.0.1:%d/" % c.maker.port, url]


def trickle(first, count, pause):
    return [{"send": first}] + [s for _ in range(count) for s in ({"sleep": pause}, {"send": "x"})]


OLDER_DATE = "Sun, 14 Dec 2025 10:00:00 GMT"  # before the HEAD's h.SERVER_DATE


def cached_from_before_the_head(c, release, scripts):
    """A cache holds the older release's signature under the URL the launcher asks (its answer
    dated before the program); the server itself has the served release's."""
    older = c.release("older", h.RELEASE_1_SIGNED, trailer=b"\0older")
    stale = h.http(
        200, older.signature, ["Last-Modified: " + OLDER_DATE, "Date: " + OLDER_DATE, "Age: 86400"]
    )
    scripts[SIGNATURE + "?%d" % h.SERVER_TIME] = [stale]


def program_before_its_signature(c, release, scripts):
    """The served program is newer than the signature beside it, which is the older release's."""
    older = c.release("older", h.RELEASE_1_SIGNED, trailer=b"\0older")
    scripts[SIGNATURE] = [h.http(200, older.signature, ["Last-Modified: " + OLDER_DATE])]


def signed_in_the_future(c, release, scripts):
    future = c.release("future", int(time.time()) + 3 * 86400)
    scripts[SIGNATURE] = [h.http(200, future.signature, ["Date: " + h.http_date(time.time())])]


def beside_a_frozen_copy(c, url):
    """A copy that carries the server's time but other bytes (what a launcher before this one
    could leave behind a late cache)."""
    older = c.release("older", h.RELEASE_1_SIGNED, trailer=b"\0older")
    local = local_copy(c, older.bytes, older.signature, h.SERVER_TIME)
    return ["--local", c.path(local), url]


def with_download_limit(c, url):
    return ["--download-limit", str(ROW_DOWNLOAD_LIMIT_S), url]


def trickled_download(release):
    """The program's header, then a byte a second, for longer than the row's limit and under the
    idle limit."""
    header = "HTTP/1.1 200 OK\r\nLast-Modified: %s\r\nConnection: close\r\n\r\n" % h.SERVER_DATE
    return trickle(header, 4 * ROW_DOWNLOAD_LIMIT_S, 1)


def endless_download(release):
    """The program's header without a length, then bytes past any program's size."""
    header = "HTTP/1.1 200 OK\r\nLast-Modified: %s\r\nConnection: close\r\n\r\n" % h.SERVER_DATE
    return [{"send": header}, {"repeat": {"byte": "x", "count": MAX_DOWNLOAD_BYTES + (1 << 20)}}]


def server_clock_off(offset):
    """A release signed now on a right clock, served by a server whose clock is `offset`
    seconds off: its HEADs and the signature's answer carry that Date."""

    def change(c, release, scripts):
        signed = c.release("now", int(time.time()), trailer=b"\0now")
        date = "Date: " + h.http_date(time.time() + offset)
        head = h.http(
            200,
            b"",
            ["Last-Modified: " + h.SERVER_DATE, "Content-Length: %d" % len(signed.bytes), date],
            length=False,
        )
        get = h.http(200, signed.bytes, ["Last-Modified: " + h.SERVER_DATE, date])
        scripts[TARGET] = [head] * HEAD_SAMPLES + [get]
        scripts[SIGNATURE] = [h.http(200, signed.signature, [date])]

    return change


ROWS = [
    # A launcher asks past the cache when the download does not match the cached signature.
    Row(
        "cache_answers_from_before_the_head",
        "signature age",
        "a cache answers the signature from before the HEAD's time",
        cached_from_before_the_head,
        wine=True,
        warn="a launcher installs this release, verified",
    ),
    Row(
        "program_newer_than_its_signature",
        "upload order",
        "uploaded before its signature",
        program_before_its_signature,
    ),
    Row(
        "timestamp_in_the_future",
        "timestamp",
        "more than a day after this computer's clock",
        signed_in_the_future,
    ),
    # A server whose clock is off: named as the server's, and no release refused for it.
    Row(
        "server_clock_behind",
        "server clock",
        "days behind this computer's",
        server_clock_off(-CLOCK_OFF_S),
        warn="a launcher installs this release, verified",
        wine=True,
    ),
    Row(
        "server_clock_ahead",
        "server clock",
        "days ahead of this computer's",
        server_clock_off(CLOCK_OFF_S),
        warn="a launcher installs this release, verified",
        wine=True,
    ),
    # Downloads that would never end: ended at the check's own limits.
    Row(
        "download_trickles",
        "GET",
        "OverallTimeout",
        set_get(trickled_download),
        arguments=with_download_limit,
        limit_s=ROW_DOWNLOAD_LIMIT_S + SILENT_RUN_LIMIT_S,
        wine=True,
    ),
    Row(
        "download_endless",
        "GET",
        "more than 4 GiB",
        set_get(endless_download),
    ),
    Row(
        "local_frozen_copy",
        "local digest",
        "takes it for current",
        arguments=beside_a_frozen_copy,
    ),
    Row(
        "no_last_modified",
        "Last-Modified",
        "no such line",
        set_head(head_with("Content-Length: %d" % PROGRAM_BYTES)),
    ),
    # Field names in any case, the blank after the colon optional (as HAProxy and Envoy write).
    Row(
        "lower_case_last_modified",
        "Last-Modified",
        '"last-modified: %s" found by the launcher\'s search' % h.SERVER_DATE,
        spell_last_modified("last-modified: "),
        wine=True,
        ok="a launcher installs this release, verified",
    ),
    Row(
        "last_modified_tab_no_blank",
        "Last-Modified",
        "found by the launcher's search",
        spell_last_modified("LAST-MODIFIED:\t"),
        ok="a launcher installs this release, verified",
    ),
    # A pre-signed URL that allows GET only (S3 style): its HEAD is refused.
    Row(
        "head_forbidden",
        "HEAD",
        "403",
        set_head(h.http(403, b"", ["Content-Type: application/xml"], length=False)),
    ),
    # Followed now (https:// beneath the same requests): nothing listens on port 1.
    Row(
        "redirect_to_https",
        "HEAD",
        "Connect",
        set_head(h.redirect("https://127.0.0.1:1" + TARGET)[0]),
    ),
    Row(
        "chunked_reply",
        "encoding",
        "Transfer-Encoding: chunked",
        set_get(
            lambda r: [
                {
                    "send": (
                        "HTTP/1.1 200 OK\r\nLast-Modified: %s\r\nTransfer-Encoding:"
                        " chunked\r\n\r\n" % h.SERVER_DATE
                    )
                    + chunked(r.bytes).decode("latin-1")
                }
            ]
        ),
    ),
    Row(
        "signature_not_uploaded",
        "signature",
        "404",
        lambda c, r, s: s.update({SIGNATURE: [h.http(404, b"not here")]}),
    ),
    Row("signed_with_another_key", "key id", "KeyIdMismatch", signed_by_another_key),
    Row(
        "get_from_another_time",
        "GET Last-Modified",
        "a launcher fails the download",
        set_get(lambda r: h.http(200, r.bytes, ["Last-Modified: " + h.OTHER_DATE])),
    ),
    Row("key_other_than_given", "key id", "KeyIdMismatch", arguments=with_other_key),
    Row(
        "older_than_kept_signature",
        "release order",
        "refuses an older release",
        arguments=beside_a_newer_release,
        wine=True,
    ),
    Row(
        "probe_without_marker", "probe", "without the portal's name", arguments=probe_without_marker
    ),
    # Bad input: each ends with a clear line within the launcher's own limits.
    Row(
        "url_not_http",
        "URL",
        "not an http:// or https:// URL",
        arguments=lambda c, url: [url.replace("http://", "ftp://")],
        wine=True,
    ),
    Row("key_unreadable", "key", "cannot read", arguments=with_key_file(None)),
    Row(
        "key_not_a_key",
        "key",
        "not a usable minisign public key",
        arguments=with_key_file("untrusted comment: x\nnot a key\n"),
    ),
    Row(
        "server_never_answers",
        "HEAD",
        "Timeout",
        set_head([{"hang": 60}]),
        limit_s=SILENT_RUN_LIMIT_S,
    ),
    Row(
        "server_trickles",
        "HEAD",
        "HeaderTimeout",
        set_head(trickle("HTTP/1.1 200 OK\r\n", 40, 2)),
        limit_s=SILENT_RUN_LIMIT_S,
    ),
]


def scripted_row(row):
    def case(c):
        release = c.release("served", h.RELEASE_2_SIGNED)
        scripts = good_scripts(release)
        row.scripts(c, release, scripts)
        c.maker = c.scripted()
        for path, responses in scripts.items():
            c.maker.script(path, responses)
        url = "http://127.0.0.1:%d%s" % (c.maker.port, TARGET)
        arguments = row.arguments(c, url)
        before = snapshot(c.work)
        outcome = c.run_check(arguments, limit_s=CHECK_LIMIT_S)
        for line in outcome.marked("FAIL") + outcome.marked("warn"):
            print("  " + line)
        print("  verdict: " + outcome.verdict)
        if row.ok:
            expect_line(outcome, "ok", row.subject, row.fragment)
            expect_all_ok(outcome, row.ok)
        elif row.warn:
            expect_warn(outcome, row.subject, row.fragment, row.warn)
        else:
            expect_fail(outcome, row.subject, row.fragment)
        # Every verdict is a whole sentence: its reason follows its colon.
        check(
            not outcome.verdict.rstrip().endswith(":"),
            "the verdict stops short: " + outcome.describe(),
        )
        if row.limit_s:
            check(
                outcome.elapsed < row.limit_s,
                "took %.1f s, more than %d" % (outcome.elapsed, row.limit_s),
            )
        after = {
            path: value for path, value in snapshot(c.work).items() if "/scripted-" not in path
        }
        check(
            after == {p: v for p, v in before.items() if "/scripted-" not in p},
            "tovu_check changed a file",
        )

    return case


# --- scripts/release.sh ---------------------------------------------------------------------


class MakersClock:
    """The maker's server as release.sh asks it for its clock, on a port of its own: the HEAD of
    the program's URL answers with a Date `offset` seconds from now (None: no server there), the
    signature's URL with `signature` (None: 404)."""

    def __init__(self, offset=0, signature=None):
        self.offset, self.signature = offset, signature
        clock = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def date_time_string(self, timestamp=None):
                return email.utils.formatdate(time.time() + clock.offset, usegmt=True)

            def do_HEAD(self):
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def do_GET(self):
                if self.path != SIGNATURE or clock.signature is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(clock.signature)))
                self.end_headers()
                self.wfile.write(clock.signature)

            def log_message(self, *args):
                pass

        if offset is None:
            self.server = None
            self.url = "http://127.0.0.1:%d%s" % (servers.free_port(), TARGET)
            return
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d%s" % (self.server.server_address[1], TARGET)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        if self.server:
            self.server.shutdown()
            self.server.server_close()


def release_env(c, clock):
    return dict(
        os.environ,
        TOVU_CHECK=os.path.join(c.args.native_build, "tools", "check", "tovu_check"),
        TOVU_RELEASE_URL=clock.url,
    )


def run_release(c, program, key, options=(), clock=None, stdin=subprocess.DEVNULL):
    """release.sh on `program`, against `clock` (by default a maker's server whose clock is
    right and that holds no signature yet)."""
    own_clock = clock is None
    clock = clock or MakersClock()
    try:
        completed = subprocess.run(
            [os.path.join(c.args.source, "scripts", "release.sh"), *options, program, key],
            env=release_env(c, clock),
            stdin=stdin,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            timeout=CHECK_LIMIT_S,
            start_new_session=True,
        )
    finally:
        if own_clock:
            clock.stop()
    return completed.returncode, completed.stdout.decode("utf-8", "replace")


class Released:
    """release.sh's two files, as Scenario.serve wants a release."""

    def __init__(self, program):
        with open(program, "rb") as f:
            self.bytes = f.read()
        with open(program + ".minisig", "rb") as f:
            self.signature = f.read()
        self.when = None


def requests_by_method(maker, path):
    """The first request of each method (a second signature fetch, past any cache, may
    follow)."""
    first = {}
    for r in maker.requests(path):
        first.setdefault(r["bytes"].split(" ", 1)[0], r["bytes"])
    return first


def release_installs(c):
    """What release.sh makes, served at the launcher's compiled-in URL, is installed and started;
    tovu_check then finds it current and verified, asking exactly what the launcher asked."""
    s = h.Scenario(c.args, c.name)
    folder = os.path.join(c.work, "release")
    os.makedirs(folder)
    program = os.path.join(folder, "tovu.exe")
    with open(program, "wb") as f:
        f.write(s.recorder_bytes + h.RELEASE_2_TRAILER)
    code, output = run_release(c, program, c.args.key)
    check(code == 0, "release.sh failed (%d):\n%s" % (code, output))
    check(
        output.index(program + ".minisig") < output.rindex(program + "\n"),
        "release.sh does not name the signature first:\n" + output,
    )
    released = Released(program)
    try:
        maker = s.serve(released)
        h.installed_and_started(s, s.run_launcher(["p"]), None, released, "p")
        asked = {path: requests_by_method(maker, path) for path in (TARGET, SIGNATURE)}
        maker.script(
            TARGET,
            [h.head_ok(len(released.bytes))] * HEAD_SAMPLES
            + [h.http(200, released.bytes, ["Last-Modified: " + h.SERVER_DATE])],
        )
        outcome = c.run_check(["--local", c.path(s.target), c.args.target_url])
        expect_all_ok(outcome, "finds it current and starts it, the signed release")
        for path in (TARGET, SIGNATURE):
            check(
                requests_by_method(maker, path) == asked[path],
                "tovu_check asked %s otherwise than the launcher: %r, the launcher %r"
                % (path, requests_by_method(maker, path), asked[path]),
            )
    finally:
        s.stop()


def release_refuses_other_name(c):
    program = os.path.join(c.work, "tovu-new.exe")
    with open(program, "wb") as f:
        f.write(c.recorder_bytes)
    code, output = run_release(c, program, c.args.key)
    check(
        code != 0 and "tovu.exe" in output,
        "release.sh took another name (%d):\n%s" % (code, output),
    )
    check(
        sorted(os.listdir(c.work)) == ["tovu-new.exe"],
        "release.sh left files: %r" % os.listdir(c.work),
    )


def release_refuses_another_key(c):
    """A secret key that is not the launcher's: the offline check refuses, nothing is left."""
    secret, _ = minisign_keys(c.work, "other")
    folder = os.path.join(c.work, "release")
    os.makedirs(folder)
    program = os.path.join(folder, "tovu.exe")
    with open(program, "wb") as f:
        f.write(c.recorder_bytes)
    code, output = run_release(c, program, secret)
    check(
        code != 0 and "FAIL  key id" in output,
        "release.sh took another key (%d):\n%s" % (code, output),
    )
    check(os.listdir(folder) == ["tovu.exe"], "release.sh left files: %r" % os.listdir(folder))


def empty_argument(c):
    """An empty argument (an unset variable, say) is a usage error, not an online check; on
    Windows too, where the launcher's split of the command line would drop it."""
    for arguments in (["", "--help"], [""], ["--local", ""]):
        completed = subprocess.run(
            c.check_command(arguments),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            timeout=CHECK_LIMIT_S,
        )
        output = (completed.stdout + completed.stderr).decode("utf-8", "replace")
        check(
            completed.returncode == 2 and "is empty" in output,
            "%r: exit %d, %s" % (arguments, completed.returncode, output[-500:]),
        )


def limits_listed(c):
    """--limits prints the launcher's table of limits, one per line with its reason."""
    completed = subprocess.run(
        c.check_command(["--limits"]),
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        timeout=CHECK_LIMIT_S,
    )
    lines = completed.stdout.decode("utf-8", "replace").replace("\r", "").splitlines()
    check(completed.returncode == 0, "exit %d: %s" % (completed.returncode, completed.stderr))
    row = re.compile(r"^(net|web|update|launcher)::k\w+ \d+ (ms|s|bytes|count): \S.*$")
    check(lines and all(row.match(line) for line in lines), "not one limit a line: %r" % lines)
    check("web::kMaxFetchTime 30 s: " in "\n".join(lines), "no probe limit of 30 s: %r" % lines)
    check("web::kMaxHeadTime 55 s: " in "\n".join(lines), "no HEAD limit of 55 s: %r" % lines)


def release_beside(c, signed_at, comment=None):
    """A program beside a signature of an earlier release signed at `signed_at` (or with the
    trusted comment `comment`)."""
    folder = os.path.join(c.work, "release")
    os.makedirs(folder)
    program = os.path.join(folder, "tovu.exe")
    with open(program, "wb") as f:
        f.write(c.recorder_bytes)
    comment = comment or "timestamp:%d\tfile:tovu.exe\thashed" % signed_at
    subprocess.run(
        ["minisign", "-S", "-s", c.args.key, "-m", program, "-t", comment],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        check=True,
    )
    with open(program + ".minisig", "rb") as f:
        return program, f.read()


def expect_refused(program, before, code, output, fragment):
    """release.sh refused to sign, saying `fragment`; the signature it would replace stays."""
    check(code != 0 and fragment in output, "release.sh signed (%d):\n%s" % (code, output))
    with open(program + ".minisig", "rb") as f:
        check(f.read() == before, "release.sh replaced the signature")
    check(
        sorted(os.listdir(os.path.dirname(program))) == ["tovu.exe", "tovu.exe.minisig"],
        "release.sh left files: %r" % os.listdir(os.path.dirname(program)),
    )


def release_refuses(offset, fragment):
    """release.sh beside a signature dated `offset` seconds from now: it refuses to sign and
    says why, and the signature it would replace stays."""

    def case(c):
        program, before = release_beside(c, int(time.time()) + offset)
        code, output = run_release(c, program, c.args.key)
        expect_refused(program, before, code, output, fragment)

    return case


def release_takes_the_first_timestamp(c):
    """A previous signature whose trusted comment, written by hand, has a second, earlier
    "timestamp:" field, and whose untrusted comment (free text) names an earlier time too: a
    launcher takes the first field of the trusted comment, and so does release.sh."""
    now = int(time.time())
    taken, second_field = now + 3600, now - 86400
    comment = "timestamp:%d\tfile:tovu.exe\thashed\ttimestamp:%d" % (taken, second_field)
    program, _ = release_beside(c, None, comment)
    with open(program + ".minisig", "rb") as f:
        lines = f.read().split(b"\n")
    lines[0] = b"untrusted comment: timestamp:%d" % second_field
    before = b"\n".join(lines)
    with open(program + ".minisig", "wb") as f:
        f.write(before)
    code, output = run_release(c, program, c.args.key)
    expect_refused(program, before, code, output, "is not later than the timestamp")
    check(
        "(%d)" % taken in output, "release.sh did not name the timestamp %d:\n%s" % (taken, output)
    )


def catches_sigint(pid):
    """Whether process `pid` has its own handler of SIGINT yet (its SigCgt mask in /proc)."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("SigCgt:"):
                return bool(int(line.split()[1], 16) & (1 << (signal.SIGINT - 1)))
    return False


def offline_check_of(session):
    """The pid of release.sh's offline check in the session `session` once it has taken Ctrl-C
    as its own (before that a SIGINT would end it, not test release.sh), else None."""
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % name, "rb") as f:
                arguments = f.read().split(b"\0")
            if (
                b"--offline-signature" in arguments
                and os.getsid(int(name)) == session
                and catches_sigint(int(name))
            ):
                return int(name)
        except (OSError, ProcessLookupError):
            continue
    return None


def release_stops_on_sigint(c):
    """Ctrl-C (SIGINT to release.sh's process group, as a terminal sends it) during the offline
    check, which natively takes Ctrl-C as its cancel button and ends with 0: release.sh stops,
    non-zero, names nothing to upload and leaves no signature."""
    folder = os.path.join(c.work, "release")
    os.makedirs(folder)
    program = os.path.join(folder, "tovu.exe")
    with open(program, "wb") as f:
        f.write(c.recorder_bytes)
        f.truncate(INTERRUPTED_PROGRAM_BYTES)
    clock = MakersClock()
    env = release_env(c, clock)
    process = subprocess.Popen(
        [os.path.join(c.args.source, "scripts", "release.sh"), program, c.args.key],
        env=env,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        start_new_session=True,
        # A shell cannot trap a signal it was started with ignored.
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL),
    )
    try:
        deadline = time.monotonic() + CHECK_LIMIT_S
        while offline_check_of(process.pid) is None:
            check(process.poll() is None, "release.sh ended before its offline check was seen")
            check(time.monotonic() < deadline, "no offline check within %d s" % CHECK_LIMIT_S)
            time.sleep(LOOK_INTERVAL_S)
        os.killpg(process.pid, signal.SIGINT)
        output = process.communicate(timeout=CHECK_LIMIT_S)[0].decode("utf-8", "replace")
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        clock.stop()
    check(process.returncode != 0, "release.sh ended with 0 after SIGINT:\n" + output)
    check("Upload" not in output, "release.sh named files to upload after SIGINT:\n" + output)
    check(os.listdir(folder) == ["tovu.exe"], "release.sh left files: %r" % os.listdir(folder))


def release_without_a_terminal(c):
    """A secret key with a password, no terminal, and a standard input that never ends nor
    speaks: release.sh ends at once, saying why, and signs nothing; told that standard input
    carries the password, it reads it there."""
    folder = os.path.join(c.work, "release")
    os.makedirs(folder)
    program = os.path.join(folder, "tovu.exe")
    with open(program, "wb") as f:
        f.write(c.recorder_bytes)
    secret = os.path.join(c.work, "password.key")
    subprocess.run(
        ["minisign", "-G", "-p", os.path.join(c.work, "password.pub"), "-s", secret],
        input=b"a password\na password\n",
        stdout=subprocess.DEVNULL,
        check=True,
    )
    idle, speaker = os.pipe()
    try:
        code, output = run_release(c, program, secret, stdin=idle)
    finally:
        os.close(idle)
        os.close(speaker)
    check(
        code != 0 and "no terminal to ask it on" in output,
        "release.sh without a terminal (%d):\n%s" % (code, output),
    )
    check(os.listdir(folder) == ["tovu.exe"], "release.sh left files: %r" % os.listdir(folder))
    # The control: the password given on standard input signs (with another key than the one
    # launchers trust, so the offline check then refuses the signature).
    piped = os.path.join(c.work, "piped-password")
    with open(piped, "wb") as f:
        f.write(b"a password\n")
    with open(piped, "rb") as f:
        code, output = run_release(c, program, secret, ["--password-on-stdin"], stdin=f)
    check(
        code != 0 and "does not pass a launcher's checks" in output,
        "release.sh with the password on standard input (%d):\n%s" % (code, output),
    )
    check(os.listdir(folder) == ["tovu.exe"], "release.sh left files: %r" % os.listdir(folder))


def release_with_the_makers_clock(offset, served_offset=None, options=(), fragment=None):
    """release.sh against a maker's server whose Date lies `offset` seconds from this computer's
    clock (None: no server), holding a signature signed `served_offset` seconds from now (None:
    none): with `fragment`, it refuses to sign and says so; without, it signs."""

    def case(c):
        served = None
        if served_offset is not None:
            _, served = release_beside(c, int(time.time()) + served_offset)
            shutil.rmtree(os.path.join(c.work, "release"))
        folder = os.path.join(c.work, "release")
        os.makedirs(folder)
        program = os.path.join(folder, "tovu.exe")
        with open(program, "wb") as f:
            f.write(c.recorder_bytes)
        clock = MakersClock(offset, served)
        try:
            code, output = run_release(c, program, c.args.key, options, clock=clock)
        finally:
            clock.stop()
        if fragment:
            check(code != 0 and fragment in output, "release.sh signed (%d):\n%s" % (code, output))
            check(os.listdir(folder) == ["tovu.exe"], "release.sh left: %r" % os.listdir(folder))
        else:
            check(code == 0, "release.sh failed (%d):\n%s" % (code, output))
            check(
                sorted(os.listdir(folder)) == ["tovu.exe", "tovu.exe.minisig"],
                "release.sh left: %r" % os.listdir(folder),
            )

    return case


CLOCK_ROWS = [
    ("behind", CLOCK_OFF_S, None, (), "differ by more than a day"),
    ("ahead", -CLOCK_OFF_S, None, (), "differ by more than a day"),
    ("off_trusted", CLOCK_OFF_S, None, ("--trust-clock",), None),
    ("within_a_day", 20 * 3600, None, (), None),
    ("unknown", None, None, (), "cannot be compared"),
    ("unknown_trusted", None, None, ("--trust-clock",), None),
    ("served_signature_ahead", 0, 3 * 86400, (), "more than a day after this computer's clock"),
    ("served_signature_later", 0, 3600, (), "is not later than the timestamp of the signature"),
    (
        "served_signature_later_trusted",
        0,
        3600,
        ("--trust-clock",),
        "is not later than the timestamp of the signature",
    ),
    ("served_signature_older", 0, -86400, (), None),
]


def release_replaces_an_older_signature(c):
    program, before = release_beside(c, int(time.time()) - 86400)
    code, output = run_release(c, program, c.args.key)
    check(code == 0, "release.sh failed (%d):\n%s" % (code, output))
    with open(program + ".minisig", "rb") as f:
        check(f.read() != before, "release.sh did not sign anew")


# --- tovu_check beside a launcher: the same verdict on the same copy ------------------------

USING_OLD_TEXT = "更新失败，使用旧版程序"
NO_PROGRAM_TEXT = "更新失败，网络可能有问题"


def check_says(verdict):
    """What tovu_check's verdict says a launcher does with the copy."""
    for kind, fragments in (
        ("installs", ("installs this release", "updates it to this release")),
        ("starts it as it is", ("finds it current", "starts it, the same release")),
        ("keeps what is there", ("keeps its old program", "installs nothing")),
    ):
        if any(fragment in verdict for fragment in fragments):
            return kind
    return "unknown (%s)" % verdict


def launcher_did(s, result, before, release):
    """What the launcher did with the copy, as its messages and the folder show it."""
    if USING_OLD_TEXT in result.messages or NO_PROGRAM_TEXT in result.messages:
        before.expect_kept()
        return "keeps what is there"
    if h.read(s.target) == release.bytes and before.bytes != release.bytes:
        return "installs"
    before.expect_kept()
    return "starts it as it is"


def signature_answer(signature, *lines):
    return {SIGNATURE: [h.http(200, signature, list(lines))]}


def state_nothing_installed(s, served):
    return signature_answer(served.signature)


def state_older_installed(s, served):
    s.install(s.release_of("r1", h.RELEASE_1_SIGNED))
    return signature_answer(served.signature)


def state_same_release_other_time(s, served):
    s.install(served, mtime=h.SERVER_TIME - 3600)
    return signature_answer(served.signature)


def state_newer_installed(s, served):
    s.install(s.release_of("newer", h.RELEASE_2_SIGNED + 1000))
    return signature_answer(served.signature)


def state_copy_with_the_servers_time(s, served):
    s.install(s.release_of("older", h.RELEASE_1_SIGNED), mtime=h.SERVER_TIME)
    return signature_answer(served.signature)


def state_cache_from_before_the_head(s, served):
    """The issue this row was made for: a cache answers the older release's signature under the
    URL a launcher asks; without a kept signature a launcher takes it, and the digest fails."""
    older = s.release_of("older", h.RELEASE_1_SIGNED)
    stale = h.http(
        200, older.signature, ["Last-Modified: " + OLDER_DATE, "Date: " + OLDER_DATE, "Age: 86400"]
    )
    return {SIGNATURE + "?%d" % h.SERVER_TIME: [stale], SIGNATURE: [h.http(200, served.signature)]}


def state_signed_by_another_key(s, served):
    return signature_answer(signature_by_another_key(s.work, served.bytes))


def state_future_nothing_installed(s, served):
    """Signed three days ahead (the signing computer's clock ahead): the maker's check fails it,
    and a launcher refuses it at a first install too, lest it become a floor from the future."""
    future = s.release_of("future", int(time.time()) + 3 * 86400, trailer=h.RELEASE_2_TRAILER)
    served.bytes, served.signature = future.bytes, future.signature
    return signature_answer(served.signature)


def state_future_over_a_kept_release(s, served):
    s.install(s.release_of("r1", h.RELEASE_1_SIGNED))
    future = s.release_of("future", int(time.time()) + 3 * 86400, trailer=h.RELEASE_2_TRAILER)
    served.bytes, served.signature = future.bytes, future.signature
    return signature_answer(served.signature)


def state_linked_at(name):
    """R1 installed, and at the temporary `name` a file with another link: a launcher's claim
    would write through to it, so it leaves it and updates nothing."""

    def state(s, served):
        s.install(s.release_of("r1", h.RELEASE_1_SIGNED))
        other = os.path.join(s.work, "other-link")
        with open(other, "wb") as f:
            f.write(b"someone's")
        os.link(other, os.path.join(s.app, name))
        return signature_answer(served.signature)

    return state


def state_download_held(s, served):
    """R1 installed, and another process holding downtemp.tmp as a launcher at work does (a
    copy of the recorder that claims it with the launcher's own claim, and keeps running)."""
    s.install(s.release_of("r1", h.RELEASE_1_SIGNED))
    holder = os.path.join(s.work, "holder", "holder.exe")
    os.makedirs(os.path.dirname(holder))
    shutil.copy(s.driver.recorder_path(), holder)
    s.running.append(
        s.driver.start_holding(
            holder,
            os.path.join(s.work, "holder.txt"),
            s.work,
            claim=os.path.join(s.app, "downtemp.tmp"),
        )
    )
    return signature_answer(served.signature)


# This computer's clock (the maker's, and the user's beside it) three years behind.
CLOCK_BEHIND_S = 3 * 365 * 86400


def clock_behind(offered_at):
    """R2 installed (signed an hour ago, while the clock was right) with its signature kept; the
    clock of both tovu_check and the launcher set back three years; served: a release signed at
    `offered_at(now)` (a newer one lies ahead of that clock, a stale edge's older one lies under
    the floor). Neither installs it, and both say why."""

    def state(s, served):
        now = int(time.time())
        s.install(s.release_of("r2", now - 3600, trailer=h.RELEASE_1_TRAILER))
        offered = s.release_of("offered", offered_at(now), trailer=h.RELEASE_2_TRAILER)
        served.bytes, served.signature = offered.bytes, offered.signature
        s.clock_env = CLOCK_BEHIND_S
        return signature_answer(served.signature)

    return state


AGREEMENT_STATES = [
    ("nothing_installed", state_nothing_installed),
    ("older_installed", state_older_installed),
    ("same_release_other_time", state_same_release_other_time),
    ("newer_installed", state_newer_installed),
    ("copy_with_the_servers_time", state_copy_with_the_servers_time),
    ("cache_from_before_the_head", state_cache_from_before_the_head),
    ("signed_by_another_key", state_signed_by_another_key),
    ("future_nothing_installed", state_future_nothing_installed),
    ("future_over_a_kept_release", state_future_over_a_kept_release),
    ("linked_download", state_linked_at("downtemp.tmp")),
    ("linked_kept_temporary", state_linked_at("tovu.exe.minisig.tmp")),
    ("download_held", state_download_held),
    ("clock_behind_newer_release", clock_behind(lambda now: now - 60)),
    ("clock_behind_stale_edge", clock_behind(lambda now: now - 30 * 86400)),
]


class AgreementScenario(h.Scenario):
    def release_of(self, name, signed_at, trailer=None):
        return h.Release(self, name, trailer or (b"\0" + name.encode()), signed_at)


def agrees_with_a_launcher(state):
    """tovu_check --local on a copy, then a launcher beside that copy, on the ports compiled into
    it, with the same answers: what the verdict says a launcher does is what it does."""

    def case(c):
        s = AgreementScenario(c.args, c.name)
        try:
            served = s.release_of("served", h.RELEASE_2_SIGNED, trailer=h.RELEASE_2_TRAILER)
            signatures = state(s, served)
            head = h.head_ok(len(served.bytes))
            get = h.http(200, served.bytes, ["Last-Modified: " + h.SERVER_DATE])
            maker = s.scripted_maker(dict(signatures, **{TARGET: [head] * HEAD_SAMPLES + [get]}))
            before = snapshot(s.app)
            behind = getattr(s, "clock_env", None)
            check_env = behind and h.clock_back(c.args, c.check_program(), behind)
            launcher_env = behind and h.clock_back(c.args, s.launcher, behind)
            outcome = c.run_check(
                ["--local", c.path(s.target), c.args.target_url], extra_env=check_env
            )
            print("  tovu_check: " + outcome.verdict)
            check(snapshot(s.app) == before, "tovu_check changed the copy's folder")
            for path, responses in dict(signatures, **{TARGET: [head, get, head]}).items():
                maker.script(path, responses)
            s.scripted_probe()
            kept_before = h.Before(s)
            result = s.run_launcher(["p"], extra_env=launcher_env)
            if behind and result.messages[:1] == [h.CLOCK]:
                h.expect_clock_read(result, behind)
            did = launcher_did(s, result, kept_before, served)
            print("  the launcher: " + did)
            says = check_says(outcome.verdict)
            check(
                says == did,
                "tovu_check says a launcher %s, the launcher %s: %s"
                % (says, did, outcome.describe()),
            )
        finally:
            s.stop()

    return case


# Under Wine: the Windows tovu_check on a few rows, and the Windows launcher on release.sh's
# output; `ports`: the row runs the launcher, on the ports compiled into it.
CASES = [
    h.Case(name, run, wine=wine, ports=ports, display=ports)
    for name, run, wine, ports in [
        ("nginx_installs", nginx_installs, True, False),
        ("empty_argument", empty_argument, True, False),
        ("limits_listed", limits_listed, True, False),
        ("nginx_updates", nginx_updates, True, False),
        ("nginx_restamps", nginx_restamps, False, False),
        ("nginx_same_second", nginx_same_second, True, False),
        ("nginx_signature_first", nginx_signature_first, True, False),
        ("edges_out_of_step", edges_out_of_step, True, False),
    ]
    + [(row.name, scripted_row(row), row.wine, False) for row in ROWS]
    + [
        ("agrees_" + name, agrees_with_a_launcher(state), True, True)
        for name, state in AGREEMENT_STATES
    ]
    + [
        ("release_installs", release_installs, True, True),
        ("release_refuses_other_name", release_refuses_other_name, False, False),
        ("release_refuses_another_key", release_refuses_another_key, False, False),
        (
            "release_refuses_not_later",
            release_refuses(3600, "is not later than the timestamp"),
            False,
            False,
        ),
        (
            "release_names_a_wrong_clock",
            release_refuses(3 * 86400, "made with a wrong clock"),
            False,
            False,
        ),
        (
            "release_replaces_an_older_signature",
            release_replaces_an_older_signature,
            False,
            False,
        ),
        ("release_takes_the_first_timestamp", release_takes_the_first_timestamp, False, False),
        ("release_stops_on_sigint", release_stops_on_sigint, False, False),
        ("release_without_a_terminal", release_without_a_terminal, False, False),
    ]
    + [
        (
            "release_makers_clock_" + name,
            release_with_the_makers_clock(offset, served, options, fragment),
            False,
            False,
        )
        for name, offset, served, options, fragment in CLOCK_ROWS
    ]
]

if __name__ == "__main__":
    sys.exit(h.main(CASES, context=Check))
