"""Releases through real caches, launch by launch: nginx's proxy_cache, Varnish and Squid (each
in its default configuration, the origin telling them to keep the signature an hour and the
program a second), or no cache, between the launcher and an nginx origin; and HAProxy, which
keeps nothing and writes header names in lower case. The maker publishes
as the rows say (signature first, program first, the same bytes again); after each launch the
program's bytes and time, the kept signature, what was started, the messages and the requests
the origin saw are checked, and a line of the table is printed; run with harness.py's command line."""

import email.utils
import os
import socket
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402
import servers  # noqa: E402

CACHES = ("none", "nginx", "varnish", "squid", "trafficserver")
DAY = 86400
# Seconds a cache may take to show the program's new time in its HEAD.
HEAD_SHOWS_LIMIT_S = 30


class Site:
    """The probe page and the maker's folder on the origin, behind `cache`."""

    def __init__(self, s, cache):
        self.s = s
        self.cache = cache
        self.probe_root = os.path.join(s.work, "site", "probe")
        self.maker_root = os.path.join(s.work, "site", "maker")
        self.folder = os.path.join(self.maker_root, "swi", "tovu")
        os.makedirs(self.probe_root, exist_ok=True)
        os.makedirs(self.folder, exist_ok=True)
        with open(os.path.join(self.probe_root, "index.html"), "wb") as f:
            f.write(b"<html><title>" + h.MARKER + b"</title></html>")
        maker_port = h.port_of(s.args.target_url)
        probe_port = h.port_of(s.args.probe_url)
        # The launcher asks the port compiled into it: the cache listens there, the origin
        # behind it on a free one.
        self.origin = servers.Origin(
            s.work,
            probe_port,
            self.probe_root,
            self.maker_root,
            port=maker_port if cache == "none" else None,
            cache_port=maker_port if cache == "nginx" else None,
        )
        s.running.append(self.origin)
        self.front = {"none": self.origin.requests, "nginx": self.origin.cache_requests}.get(cache)
        if cache in ("varnish", "squid", "trafficserver", "haproxy"):
            front = servers.Cache(cache, s.work, maker_port, self.origin.port)
            s.running.append(front)
            self.front = front.requests
        self.seen = 0
        self.asked = 0
        self.launches = 0

    def upload(self, release, program_time=None, signature_time=None):
        """Puts the release's program and/or signature on the origin with the given times."""
        target = os.path.join(self.folder, "tovu.exe")
        for path, data, when in (
            (target + ".minisig", release.signature, signature_time),
            (target, release.bytes, program_time),
        ):
            if when is None:
                continue
            with open(path + ".part", "wb") as f:
                f.write(data)
            os.utime(path + ".part", (when, when))
            os.replace(path + ".part", path)

    def await_head(self, when):
        """Asks the cache's HEAD until it shows the program's time `when` (Varnish, say, hands
        out a stale entry for a while as it refreshes it); the origin's lines of these asks are
        not the launcher's."""
        url = "http://127.0.0.1:%d/swi/tovu/tovu.exe" % h.port_of(self.s.args.target_url)
        deadline = time.monotonic() + HEAD_SHOWS_LIMIT_S
        while True:
            request = urllib.request.Request(url, method="HEAD")
            with urllib.request.urlopen(request, timeout=10) as reply:
                shown = email.utils.parsedate_to_datetime(reply.headers["Last-Modified"])
            if int(shown.timestamp()) == when:
                break
            h.check(time.monotonic() < deadline, "the cache's HEAD never showed the new time")
            time.sleep(0.5)
        self.seen = len(self.origin.requests())
        self.asked = len(self.front())

    def launcher_asked(self):
        """The launcher's requests since the last call, as the server in front of it saw them."""
        asked = self.front()[self.asked :]
        self.asked += len(asked)
        return asked

    def launch(self, step, release, program_time, downloaded, expect_origin=None):
        """One launch: afterwards `release` is installed with `program_time` and its signature
        kept; `downloaded`: whether a GET of the program reached the server in front of the
        launcher. Returns what the origin saw."""
        s = self.s
        self.launches += 1
        params = "L%d" % self.launches
        result = s.run_launcher([params])
        seen = self.origin.requests()[self.seen :]
        self.seen += len(seen)
        asked = self.launcher_asked()
        downloads = sum(line.startswith("GET /swi/tovu/tovu.exe ") for line in asked)
        fetched = downloads > 0
        installed = h.read(s.target)
        print(
            "  %-13s launch %d (%s): program %s, time %s, kept %s, started %s, messages %r, "
            "program downloaded %s; the launcher asked: %s; origin saw: %s"
            % (
                self.cache,
                self.launches,
                step,
                release_name(self.s, installed),
                time_name(self.s, os.stat(s.target).st_mtime if installed else None),
                release_name(self.s, h.read(s.kept), signature=True),
                params,
                result.messages,
                "yes" if fetched else "no",
                "; ".join(asked) or "nothing",
                "; ".join(seen) or "nothing",
            )
        )
        for reason in result.reasons:
            print("      " + reason)
        release.when = program_time
        try:
            h.installed_and_started(s, result, None, release, params)
        except h.Failure as failure:
            raise h.Failure("%s: %s is not in place: %s" % (step, release.name, failure))
        # At most one download per release.
        h.check(
            downloads == (1 if downloaded else 0),
            "%s: the program was downloaded %d times" % (step, downloads),
        )
        if expect_origin is not None and self.cache in ("none", "haproxy"):
            # Without a cache (HAProxy keeps nothing) the origin saw exactly the launcher's
            # requests.
            h.check(seen == expect_origin, "%s: the origin saw %r" % (step, seen))
        return seen


def release_name(s, data, signature=False):
    if data is None:
        return "none"
    for release in s.releases:
        if data == (release.signature if signature else release.bytes):
            return release.name
    return "other bytes"


def time_name(s, when):
    if when is None:
        return "-"
    for name, value in s.times.items():
        if int(when) == value:
            return name
    return str(int(when))


def prepare(s, cache):
    site = Site(s, cache)
    now = int(time.time())
    s.times = {"T1": now - 3 * DAY, "T2": now - 2 * DAY, "T3": now - DAY}
    r1, r2 = h.release_1(s), h.release_2(s)
    r1.name, r2.name = "R1", "R2"
    s.releases = [r1, r2]
    # R1 installed by a first launch through the cache, which keeps what it fetched.
    t1 = s.times["T1"]
    site.upload(r1, program_time=t1, signature_time=t1 - 10)
    sig = "GET /swi/tovu/tovu.exe.minisig?%d 200"
    site.launch(
        "R1 up",
        r1,
        t1,
        downloaded=True,
        expect_origin=["HEAD /swi/tovu/tovu.exe 200", sig % t1, "GET /swi/tovu/tovu.exe 200"],
    )
    return site, r1, r2, sig


def signature_first(cache):
    """The maker's order: R2's signature, then its program. R2 arrives at the first launch
    after the HEAD shows it, though every cache still holds R1's signature for an hour."""

    def case(s):
        site, r1, r2, sig = prepare(s, cache)
        t2 = s.times["T2"]
        site.upload(r2, signature_time=t2 - 10)
        site.upload(r2, program_time=t2)
        site.await_head(t2)
        site.launch(
            "R2 up",
            r2,
            t2,
            downloaded=True,
            expect_origin=["HEAD /swi/tovu/tovu.exe 200", sig % t2, "GET /swi/tovu/tovu.exe 200"],
        )
        site.launch(
            "again", r2, t2, downloaded=False, expect_origin=["HEAD /swi/tovu/tovu.exe 200"]
        )

    return case


def program_first(cache):
    """R2's program reaches the server before its signature: the launch in between keeps R1 and
    its time (nothing says the server's program is R1), the first launch after the signature is
    up installs R2, whatever the caches hold under the signature's URL."""

    def case(s):
        site, r1, r2, sig = prepare(s, cache)
        t1, t2 = s.times["T1"], s.times["T2"]
        site.upload(r2, program_time=t2)
        site.await_head(t2)
        seen = site.launch("program only", r1, t1, downloaded=False)
        if cache == "none":
            h.check(
                seen[:2] == ["HEAD /swi/tovu/tovu.exe 200", sig % t2]
                and len(seen) == 3
                and seen[2].startswith("GET /swi/tovu/tovu.exe.minisig?%d-" % t2),
                "program only: the origin saw %r" % seen,
            )
        site.upload(r2, signature_time=t2 + 10)
        site.launch("signature up", r2, t2, downloaded=True)
        site.launch(
            "again", r2, t2, downloaded=False, expect_origin=["HEAD /swi/tovu/tovu.exe 200"]
        )

    return case


def new_user_program_first(cache):
    """R2's program reaches the server before its signature, and a user whose first launch
    falls in between downloads it in vain (the server's signature is R1's), while a cache that
    ignores the request's no-cache (Traffic Server; nginx's proxy_cache and Varnish by default)
    keeps R1's signature under R2's URL for its hour. Once R2's signature is up, that user's next
    launch downloads R2 once and installs it: the download does not match the cache's signature,
    and the server asked past it gives R2's, which the downloaded bytes match."""

    def case(s):
        site = Site(s, cache)
        now = int(time.time())
        s.times = {"T1": now - 3 * DAY, "T2": now - 2 * DAY}
        r1, r2 = h.release_1(s), h.release_2(s)
        r1.name, r2.name = "R1", "R2"
        s.releases = [r1, r2]
        t1, t2 = s.times["T1"], s.times["T2"]
        site.upload(r1, program_time=t1, signature_time=t1 - 10)
        site.upload(r2, program_time=t2)
        site.await_head(t2)
        result = s.run_launcher(["L0"])
        asked = site.launcher_asked()
        seen = site.origin.requests()[site.seen :]
        site.seen += len(seen)
        print(
            "  %-13s launch 0 (program only, no program here): messages %r; the launcher "
            "asked: %s; origin saw: %s"
            % (cache, result.messages, "; ".join(asked), "; ".join(seen) or "nothing")
        )
        h.check(h.read(s.target) is None, "a program was installed: %r" % result.messages)
        h.expect_messages(result, [h.NO_PROGRAM])
        h.expect_nothing_started(s)
        h.check(
            [line for line in asked if line.startswith("GET /swi/tovu/tovu.exe ")]
            == ["GET /swi/tovu/tovu.exe 200"],
            "program only: the program was not downloaded once: %r" % asked,
        )
        site.upload(r2, signature_time=t2 + 10)
        site.launch("signature up", r2, t2, downloaded=True)
        site.launch(
            "again", r2, t2, downloaded=False, expect_origin=["HEAD /swi/tovu/tovu.exe 200"]
        )

    return case


def same_bytes_again(cache):
    """R1 uploaded again under a new time: no program byte is downloaded and the program's time
    stays, whether its signature was uploaded before it or after it (no header proves that the
    new time is these bytes): small requests per launch, no hashing (bytes changed under the
    installed time go unread)."""

    def case(s):
        site, r1, r2, sig = prepare(s, cache)
        t1, t3 = s.times["T1"], s.times["T3"]
        site.upload(r1, signature_time=t3 - 10)
        site.upload(r1, program_time=t3)
        site.await_head(t3)
        site.launch("same bytes, T3", r1, t1, downloaded=False)
        # Were the program hashed at every launch, these bytes would be found wrong and
        # downloaded again.
        with open(s.target, "r+b") as f:
            f.seek(-1, os.SEEK_END)
            f.write(b"x")
        os.utime(s.target, (t1, t1))
        tampered = h.read(s.target)
        launches = site.launches
        result = s.run_launcher(["unread"])
        site.launches = launches
        site.seen = len(site.origin.requests())
        asked = site.launcher_asked()
        h.expect_messages(result, [])
        h.check(
            not any(line.startswith("GET /swi/tovu/tovu.exe ") for line in asked),
            "the program was hashed and downloaded again: %r" % asked,
        )
        h.check(h.read(s.target) == tampered, "the program was hashed and replaced")
        print("  %-7s launch (unread): the installed bytes were not read" % cache)
        with open(s.target, "wb") as f:
            f.write(r1.bytes)
        os.utime(s.target, (t1, t1))
        # The signature uploaded after the program: its answer's headers say it postdates the
        # program, which proves nothing; the time stays, and so it does at the next launch.
        site.upload(r1, signature_time=t3 + 10)
        site.launch("signature after", r1, t1, downloaded=False)
        site.launch("again", r1, t1, downloaded=False)

    return case


def lower_case_names(s):
    """HAProxy in front of the origin writes every header name in lower case ("last-modified:"):
    the launcher installs through it, then finds its copy current with one HEAD."""
    site, r1, r2, sig = prepare(s, "haproxy")
    t1 = s.times["T1"]
    with socket.create_connection(("127.0.0.1", h.port_of(s.args.target_url)), timeout=10) as c:
        c.sendall(b"HEAD /swi/tovu/tovu.exe HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        head = b"".join(iter(lambda: c.recv(4096), b""))
    h.check(b"\r\nlast-modified: " in head, "HAProxy wrote the name otherwise: %r" % head)
    site.seen = len(site.origin.requests())
    site.asked = len(site.front())
    site.launch("again", r1, t1, downloaded=False, expect_origin=["HEAD /swi/tovu/tovu.exe 200"])
    # Every request went through HAProxy, as it was asked.
    h.check(
        site.front() == site.origin.requests(),
        "HAProxy passed on %r, the origin saw %r" % (site.front(), site.origin.requests()),
    )


CASES = [
    h.Case("cache_%s_%s" % (cache, sequence.__name__), sequence(cache))
    for cache in CACHES
    for sequence in (signature_first, program_first, new_user_program_first, same_bytes_again)
] + [h.Case("cache_haproxy_lower_case_names", lower_case_names)]

if __name__ == "__main__":
    sys.exit(h.main(CASES))
