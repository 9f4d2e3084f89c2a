#!/usr/bin/env python3
"""What a launch and an update cost, side by side with what a user would script instead (curl,
minisign, mv, touch), against nginx on 127.0.0.1. Prints one table of medians (with min and max)
and ratios (ours / reference), one verdict line per goal, and writes every figure to
WORK/results.json (or --results FILE).

  bench.py --build RELEASE_BUILD --source DIR --work DIR --probe-url URL --target-url URL
           --key SECRET_KEY --pub PUBLIC_KEY [--runs N] [--only CASE,...] [--results FILE]
           [--link-rtts MS,...]
           [--wine-build DIR] [--wine32-build DIR | --no-wine32 REASON]
  bench.py --compare RESULTS.json...   the verdicts of several runs side by side; exit 0 when
                                       they agree

The launcher in RELEASE_BUILD was built with the two URLs and the public key compiled in.
The link cases put bench/linkproxy.py (a round trip per connection, a one-way delay per byte, a
downstream rate) between the commands and nginx, at the round trips of LINK_RTTS_MS.
Every timed run starts from a settled disk (synced, with almost no dirty or in-flight pages
left): the write-back of an earlier run's gigabyte would otherwise land in a later one.
"""

import argparse
import filecmp
import json
import os
import platform
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import measure  # noqa: E402
import servers  # noqa: E402

# The portal's name in GBK ("百度"), which the probe looks for in the page.
MARKER = bytes([0xB0, 0xD9, 0xB6, 0xC8])
# The served program's modification time (2025-12-15 10:00:00 UTC), fixed so that Last-Modified
# does not change between runs.
SERVER_TIME = 1765792800
# The server time the installed release carried before the restamp (a day earlier).
EARLIER_SERVER_TIME = SERVER_TIME - 86400
MIB = 1024 * 1024
# The served programs: a tiny one that exits at once, and the same padded to the update sizes
# (an ELF program still runs with bytes appended).
TARGETS = {"current": 0, "3M": 3 * MIB, "64M": 64 * MIB, "1G": 1024 * MIB}
# Runs of a Windows build per case under Wine.
WINE_RUNS = 3
# Seconds the started recorder may take to write its record under Wine.
WINE_RECORD_LIMIT_S = 10.0
# Bytes of random padding made per write when a target file is made.
PAD_CHUNK_BYTES = 16 * MIB
# Runs of each side per case at the default --runs 5 (launches are cheap: more runs, less noise).
LAUNCH_RUNS_FACTOR = 6
# A run starts once Dirty + Writeback of /proc/meminfo are at most this (KiB) and the work
# folder's disk has no request in flight (a deleted gigabyte's discards come after the sync), or
# after the limit (seconds) with whatever is left, which is recorded: others write too.
SETTLED_KIB = 4 * 1024
SETTLE_LIMIT_S = 30.0
# The tmpfs of the cases whose files stay off the disk: the 1 GiB and 64 MiB targets served from
# it and one 1 GiB file written beside them at a time, with room to spare.
TMPFS_BYTES = 2560 * MIB
# One request of nginx's default (combined) access log: method, path, status, body bytes sent.
ACCESS_LINE = re.compile(r'"(\S+) (\S+)[^"]*" (\d{3}) (\d+)')

GOAL_LAUNCH_RATIO = 0.25
# The link cases: round trips (ms), the downstream rate (bytes/s), the portal page's size, the
# update's target, and their goals: a current launch within GOAL_LINK_LIMIT of a bare HEAD at every
# round trip, and at most GOAL_LINK_CURL of the curl script from GOAL_LINK_CURL_FROM_MS on.
LINK_RTTS_MS = (20, 50, 100, 200)
LINK_RATE = 1 * MIB
PORTAL_PAGE_BYTES = 130 * 1024
LINK_UPDATE_TARGET = "3M"
GOAL_LINK_LIMIT = 1.15
GOAL_LINK_CURL = 0.6
GOAL_LINK_CURL_FROM_MS = 50
# Seconds a link proxy may take to listen.
PROXY_START_LIMIT_S = 10.0
GOAL_UPDATE_1G_RATIO = 0.8
GOAL_RAW_WITHIN = 0.10
GOAL_UPDATE_RSS_KIB = 8 * 1024
GOAL_RSS_SPREAD = 0.10
GOAL_HASH_WIN32_WITHIN = 1.25
# MiB the hash case hashes per run, and its runs per build.
HASH_MIB = 1024
HASH_RUNS = 3


class BenchFailure(Exception):
    pass


def log(text):
    print("bench: " + text, flush=True)


# --- the served files -----------------------------------------------------------------------------


class Site:
    """WORK/files/<target>/swi/tovu/tovu.exe and its .minisig, made when first needed and kept; the
    probe page. The native targets are /bin/true, the Windows ones (win-..., win32-...) the
    recorder tool of that build."""

    def __init__(self, work, key, pub, programs):
        self.work = work
        self.probe_root = os.path.join(work, "site", "probe")
        os.makedirs(self.probe_root, exist_ok=True)
        with open(os.path.join(self.probe_root, "index.html"), "wb") as f:
            f.write(b"<html><head><title>" + MARKER + b"</title></head><body>portal</body></html>")
        # The portal's page as the link cases serve it: of a real portal's size, the marker in its
        # title near the top.
        self.portal_root = os.path.join(work, "site", "portal")
        os.makedirs(self.portal_root, exist_ok=True)
        head = b"<html><head><title>" + MARKER + b"</title></head><body>"
        tail = b"</body></html>"
        filler = b"<p>portal news, links and pictures</p>\n"
        body = (filler * (PORTAL_PAGE_BYTES // len(filler) + 1))[
            : PORTAL_PAGE_BYTES - len(head) - len(tail)
        ]
        with open(os.path.join(self.portal_root, "index.html"), "wb") as f:
            f.write(head + body + tail)
        self.sizes = {}
        self.key = key
        self.pub_line = open(pub).read().split("\n")[1]
        # name prefix -> the program padded to make targets of that kind
        self.programs = dict(programs, **{"": "/bin/true"})

    def root(self, name):
        if name not in self.sizes:
            kind, _, size = name.rpartition("-")
            self._make(
                name, open(self.programs[kind + "-" if kind else ""], "rb").read(), TARGETS[size]
            )
        return os.path.join(self.work, "files", name)

    def file(self, name):
        return os.path.join(self.root(name), "swi", "tovu", "tovu.exe")

    def size(self, name):
        self.root(name)
        return self.sizes[name]

    def copy_to(self, name, base):
        """The target and its signature copied under base, times kept; returns the copy's root."""
        root = os.path.join(base, "files", name)
        folder = os.path.join(root, "swi", "tovu")
        if not os.path.isdir(folder):
            os.makedirs(folder)
            for suffix in ("", ".minisig"):
                shutil.copy2(self.file(name) + suffix, folder)
        return root

    def _make(self, name, program, size):
        path = os.path.join(self.work, "files", name, "swi", "tovu", "tovu.exe")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        stamp = path + ".signed-by"
        self.sizes[name] = size = max(size, len(program))
        fresh = (
            os.path.exists(path)
            and os.path.getsize(path) == size
            and open(path, "rb").read(len(program)) == program
        )
        if not fresh:
            log("making %s (%d bytes)" % (os.path.relpath(path), size))
            with open(path, "wb") as f:
                f.write(program)
                left = size - len(program)
                while left > 0:
                    chunk = min(left, PAD_CHUNK_BYTES)
                    f.write(os.urandom(chunk))
                    left -= chunk
        os.chmod(path, 0o755)
        os.utime(path, (SERVER_TIME, SERVER_TIME))
        signed = (
            fresh
            and os.path.exists(path + ".minisig")
            and os.path.exists(stamp)
            and open(stamp).read() == self.pub_line
        )
        if not signed:
            log("signing %s" % os.path.relpath(path))
            subprocess.run(
                ["minisign", "-S", "-s", self.key, "-m", path],
                stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL,
                check=True,
            )
            with open(stamp, "w") as f:
                f.write(self.pub_line)


class Tmpfs:
    """A tmpfs of TMPFS_BYTES mounted on `path` for the cases whose files must stay off the disk,
    or, where mounting is not allowed, a folder in /dev/shm with that much room; gone on close."""

    def __init__(self, path):
        if os.path.ismount(path):  # left by an interrupted run
            subprocess.run(["umount", path], check=False)
        os.makedirs(path, exist_ok=True)
        mounted = subprocess.run(
            ["mount", "-t", "tmpfs", "-o", "size=%d,mode=0755" % TMPFS_BYTES, "tovu-bench", path],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            text=True,
        )
        self.mounted = mounted.returncode == 0
        if self.mounted:
            self.path = path
            self.what = "a tmpfs of %d MiB on %s" % (TMPFS_BYTES // MIB, os.path.relpath(path))
            return
        os.rmdir(path)
        shm = os.statvfs("/dev/shm")
        if shm.f_bavail * shm.f_frsize < TMPFS_BYTES:
            raise BenchFailure(
                "cannot mount a tmpfs (%s) and /dev/shm has less than %d MiB free"
                % (mounted.stderr.strip(), TMPFS_BYTES // MIB)
            )
        self.path = tempfile.mkdtemp(prefix="tovu-bench-", dir="/dev/shm")
        self.what = "%s (mounting a tmpfs failed: %s)" % (self.path, mounted.stderr.strip())

    def close(self):
        if self.mounted:
            if subprocess.run(["umount", self.path], check=False).returncode == 0:
                os.rmdir(self.path)
            else:
                log("could not unmount %s; the next run unmounts it" % self.path)
        else:
            shutil.rmtree(self.path, ignore_errors=True)


def unwritten_kib():
    """Dirty + Writeback of /proc/meminfo: page cache not yet on the disk."""
    total = 0
    with open("/proc/meminfo") as f:
        for line in f:
            name, value = line.split(":", 1)
            if name in ("Dirty", "Writeback"):
                total += int(value.split()[0])
    return total


def inflight_file(folder):
    """The block device's count of requests in flight for the disk `folder` is on, if known."""
    device = os.stat(folder).st_dev
    path = "/sys/dev/block/%d:%d/inflight" % (os.major(device), os.minor(device))
    return path if os.path.exists(path) else None


def drop_page_cache():
    """Frees the clean page cache (root only), so that a run writing a gigabyte to a tmpfs takes
    free pages instead of reclaiming the last run's cache, whose cost varies from run to run."""
    try:
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("1")
    except OSError:
        pass


def settle_disk(inflight, free_memory=False):
    """Waits until earlier writes are on the disk (bounded), with `free_memory` then drops the
    clean page cache; returns what was left (unwritten KiB, requests in flight) and the seconds
    waited."""
    begun = time.monotonic()
    while True:
        os.sync()
        left = unwritten_kib()
        busy = sum(int(n) for n in open(inflight).read().split()) if inflight else 0
        waited = time.monotonic() - begun
        if (left <= SETTLED_KIB and busy == 0) or waited >= SETTLE_LIMIT_S:
            if free_memory:
                drop_page_cache()
            return {"unwritten_kib": left, "inflight": busy, "settle_s": waited}
        time.sleep(0.05)


# --- the cases ---------------------------------------------------------------------------------


def fresh_dir(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def write_script(path, lines):
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + "\n".join(lines) + "\n")
    os.chmod(path, 0o755)


def median(values):
    return statistics.median(values) if values else None


class Case:
    """What one command costs against its references: the sides (ours, ref, ...) run alternately,
    a warm-up round first, which also gives the peak resident sets."""

    def __init__(self, name, title, target, runs, rows=None):
        self.name, self.title, self.target, self.runs = name, title, target, runs
        # The table's rows of this case: (label, our side, reference side).
        self.rows = rows or [(title, "ours", "ref")]
        self.sides = {}  # side -> list of run figures
        self.rss = {}  # side -> peak resident set (KiB) from the warm-up run

    def record(self, side, figures):
        self.sides.setdefault(side, []).append(figures)

    def medians(self, side):
        runs = self.sides.get(side, [])
        return {
            "wall": median([r["wall"] for r in runs]),
            "cpu": median([r["cpu"] for r in runs]),
            "user": median([r["user"] for r in runs]),
            "rss": self.rss.get(side),
        }

    def spread(self, side, figure):
        """(min, median, max) of one figure over the timed runs of a side."""
        values = [r[figure] for r in self.sides.get(side, [])]
        return (min(values), median(values), max(values)) if values else None

    def round_ratios(self, ours, ref, figure="wall"):
        """Each of our runs over the reference's run of the same round (they alternate)."""
        a, b = self.sides.get(ours, []), self.sides.get(ref, [])
        if len(a) != len(b):  # a reference borrowed from another case
            return []
        return [x[figure] / y[figure] for x, y in zip(a, b) if y[figure]]


class Bench:
    def __init__(self, args):
        self.args = args
        self.work = os.path.abspath(args.work)
        self.run_dir = fresh_dir(os.path.join(self.work, "run"))
        self.launcher = os.path.join(os.path.abspath(args.build), "launcher", "tovu_l")
        self.rawget = os.path.join(os.path.abspath(args.build), "bench", "rawget")
        self.wine_builds = {}  # "win" (the 64-bit twin) or "win32" (the shipped build) -> tree
        for kind, tree in (("win", args.wine_build), ("win32", args.wine32_build)):
            if tree:
                self.wine_builds[kind] = os.path.abspath(tree)
        self.site = Site(
            self.work,
            args.key,
            args.pub,
            {
                kind + "-": os.path.join(tree, "tests", "tools", "recorder.exe")
                for kind, tree in self.wine_builds.items()
            },
        )
        self.pub = os.path.abspath(args.pub)
        self.probe_port = servers_port(args.probe_url)
        self.maker_port = servers_port(args.target_url)
        self.program_path = urllib.parse.urlsplit(args.target_url).path
        self.have_time = os.access("/usr/bin/time", os.X_OK)
        self.access_log = None
        self.inflight = inflight_file(self.work)
        self._tmpfs = None
        self.cases = []
        self.hash_rates = {}  # build -> MiB/s of each run

    # the folder of the cases whose files stay off the disk
    def tmpfs(self):
        if self._tmpfs is None:
            self._tmpfs = Tmpfs(os.path.join(self.work, "tmpfs"))
            log("files on %s" % self._tmpfs.what)
        return self._tmpfs.path

    def close_tmpfs(self):
        if self._tmpfs is not None:
            self._tmpfs.close()
            self._tmpfs = None

    # serving: the target's files where they are kept, or copied under `base`
    def serve(self, name, target, base=None):
        root = self.site.copy_to(target, base) if base else self.site.root(target)
        server = servers.Nginx(
            os.path.join(self.run_dir, "nginx-" + name),
            {self.probe_port: self.site.probe_root, self.maker_port: root},
        )
        self.access_log = os.path.join(server.dir, "access.log")
        return server

    def serve_link(self, name, target, rtt_ms):
        """nginx behind two link proxies that listen on the ports compiled into the launcher."""
        root = self.site.root(target)
        probe_behind, maker_behind = free_port(), free_port()
        server = servers.Nginx(
            os.path.join(self.run_dir, "nginx-" + name),
            {probe_behind: self.site.portal_root, maker_behind: root},
        )
        self.access_log = os.path.join(server.dir, "access.log")
        stops = [server.stop]
        try:
            for listen, behind in (
                (self.probe_port, probe_behind),
                (self.maker_port, maker_behind),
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

    def served_since(self, offset):
        """The requests nginx logged from `offset` on, and the program's body bytes it sent."""
        with open(self.access_log, "rb") as f:
            f.seek(offset)
            text = f.read().decode(errors="replace")
        requests, program_bytes = [], 0
        for line in text.splitlines():
            found = ACCESS_LINE.search(line)
            if found:
                method, target, status, sent = found.groups()
                path = urllib.parse.urlsplit(target).path
                requests.append("%s %s %s" % (method, path, status))
                if path == self.program_path:
                    program_bytes += int(sent)
        return {"requests": requests, "program_bytes": program_bytes}

    def run(self, side, argv, cwd, check, case, warm_up):
        stderr_path = os.path.join(self.run_dir, "%s-%s.stderr" % (case.name, side))
        rss_path = os.path.join(self.run_dir, "rss") if warm_up and self.have_time else None
        # The cases on the tmpfs are judged on memory-bound figures: they start with free memory.
        settled = settle_disk(self.inflight, free_memory=case.name.endswith("_tmpfs"))
        log_offset = os.path.getsize(self.access_log) if os.path.exists(self.access_log) else 0
        figures = measure.measure(argv, cwd, stderr_path=stderr_path, rss_path=rss_path)
        figures.update(self.served_since(log_offset), **settled)
        problem = check(figures, warm_up)
        if problem:
            output = open(stderr_path, errors="replace").read()[-2000:]
            raise BenchFailure(
                "%s, %s: %s (exit code %s)\n%s"
                % (case.name, side, problem, figures["code"], output)
            )
        if warm_up:
            if "rss" in figures:
                case.rss[side] = figures["rss"]
        else:
            case.record(side, figures)

    def alternate(self, case, sides):
        """sides: (name, argv, cwd, check, cleanup) in the order they alternate."""
        for index in range(case.runs + 1):
            for side, argv, cwd, check, cleanup in sides:
                self.run(side, argv, cwd, check, case, warm_up=index == 0)
                cleanup()
        self.cases.append(case)

    # current launch; with `rtt_ms`, over the link proxy, with a bare HEAD as the limit
    def case_launch(self, rtt_ms=None):
        link = rtt_ms is not None
        name = "link_launch_%d" % rtt_ms if link else "launch"
        title = "current launch over a %d ms link" % rtt_ms if link else "current launch"
        rows = [
            (title + " (ref: curl script)", "ours", "ref"),
            (title + " (ref: a bare HEAD, the limit)", "ours", "limit"),
        ]
        case = Case(
            name, title, "current", self.args.runs * LAUNCH_RUNS_FACTOR, rows if link else None
        )
        ours = self._app_dir(name + "-ours", with_launcher=True)
        ref = self._app_dir(name + "-ref", with_launcher=False)
        limit = self._app_dir(name + "-limit", with_launcher=False)
        for folder in (ours, ref, limit):
            shutil.copy2(self.site.file("current"), os.path.join(folder, "tovu.exe"))
        head = "curl -sI %s > /dev/null" % self.args.target_url
        write_script(
            os.path.join(ref, "launch.sh"),
            ["curl -s %s > /dev/null" % self.args.probe_url, head, "./tovu.exe"],
        )
        write_script(os.path.join(limit, "launch.sh"), [head, "./tovu.exe"])

        def started_unchanged(folder, detached):
            def check(figures, warm_up):
                target = os.path.join(folder, "tovu.exe")
                if int(os.stat(target).st_mtime) != SERVER_TIME:
                    return "the current target was changed"
                return started_problem(figures, detached)

            return check

        sides = [
            ("ours", [os.path.join(ours, "tovu_l")], ours, started_unchanged(ours, True), noop),
            ("ref", ["sh", "launch.sh"], ref, started_unchanged(ref, False), noop),
        ]
        if link:
            sides.append(
                ("limit", ["sh", "launch.sh"], limit, started_unchanged(limit, False), noop)
            )
        nginx = self.serve_link(name, "current", rtt_ms) if link else self.serve(name, "current")
        try:
            self.alternate(case, sides)
        finally:
            nginx.stop()

    # update from absent to started; with `base`, the served and written files are there
    # update from absent to started; with `base`, the served and written files are there; with
    # `rtt_ms`, over the link proxy
    def case_update(self, target, base=None, rtt_ms=None):
        where = ", files on tmpfs" if base else ""
        if rtt_ms is not None:
            where += " over a %d ms link" % rtt_ms
        suffix = ("_tmpfs" if base else "") + ("" if rtt_ms is None else "_link_%d" % rtt_ms)
        case = Case(
            "update_" + target + suffix,
            "update %s, absent to started%s" % (size_text(target), where),
            target,
            self.args.runs,
        )
        ours = self._app_dir("update-%s-ours" % target, with_launcher=True, base=base)
        ref = self._app_dir("update-%s-ref" % target, with_launcher=False, base=base)
        write_script(
            os.path.join(ref, "update.sh"),
            [
                "set -e",
                "curl -s -o tovu.exe.part %s" % self.args.target_url,
                "curl -s -o tovu.exe.minisig %s.minisig" % self.args.target_url,
                "minisign -Vq -m tovu.exe.part -x tovu.exe.minisig -p %s" % self.pub,
                "chmod +x tovu.exe.part",
                "mv tovu.exe.part tovu.exe",
                "touch -d @%d tovu.exe" % SERVER_TIME,
                "./tovu.exe",
            ],
        )
        size = self.site.size(target)

        def installed(folder, detached):
            def check(figures, warm_up):
                path = os.path.join(folder, "tovu.exe")
                if not os.path.exists(path):
                    return "no tovu.exe after the run"
                if os.path.getsize(path) != size:
                    return "tovu.exe has %d bytes, expected %d" % (os.path.getsize(path), size)
                # Installed from nothing: both sides stamp the server's time.
                if int(os.stat(path).st_mtime) != SERVER_TIME:
                    return "tovu.exe time %d, expected %d" % (os.stat(path).st_mtime, SERVER_TIME)
                if os.path.exists(os.path.join(folder, "downtemp.tmp")):
                    return "downtemp.tmp left behind"
                # Byte for byte, once per side: the comparison is not part of the timed runs.
                if warm_up and not filecmp.cmp(path, self.site.file(target), shallow=False):
                    return "tovu.exe differs from the served file"
                return started_problem(figures, detached)

            return check

        def removed(folder):
            return lambda: remove_files(folder, ["tovu.exe", "tovu.exe.minisig"])

        if rtt_ms is None:
            nginx = self.serve(case.name, target, base)
        else:
            nginx = self.serve_link(case.name, target, rtt_ms)
        try:
            self.alternate(
                case,
                [
                    (
                        "ours",
                        [os.path.join(ours, "tovu_l")],
                        ours,
                        installed(ours, True),
                        removed(ours),
                    ),
                    ("ref", ["sh", "update.sh"], ref, installed(ref, False), removed(ref)),
                ],
            )
        finally:
            nginx.stop()

    # the installed release under a new server time: only its time changes
    def case_restamp(self):
        """The server shows the installed release's bytes and signature under a new time; the
        copy beside the launcher carries the earlier time and, as after every verified update,
        the release's signature as tovu.exe.minisig. The launcher fetches the signature (twice,
        the second past any cache), finds it is the kept one for the installed bytes and leaves
        the copy and its time as they are (no header proves the new time is these bytes); the
        reference stamps the HEAD's time unchecked."""
        target = "64M"
        case = Case(
            "restamp_64M",
            "restamp 64 MiB, same release under a new server time",
            target,
            self.args.runs,
            rows=[
                (
                    "restamp 64 MiB, same release under a new server time (ref: curl -sI,"
                    " touch)",
                    "ours",
                    "ref",
                )
            ],
        )
        ours = self._app_dir("restamp-ours", with_launcher=True)
        ref = self._app_dir("restamp-ref", with_launcher=False)
        served = self.site.file(target)
        for folder in (ours, ref):
            shutil.copy2(served, os.path.join(folder, "tovu.exe"))
        # A restamp needs the kept signature to be there and the same as the served one.
        shutil.copy2(served + ".minisig", os.path.join(ours, "tovu.exe.minisig"))
        write_script(
            os.path.join(ref, "restamp.sh"),
            [
                "set -e",
                "curl -s %s > /dev/null" % self.args.probe_url,
                "stamp=$(curl -sI %s | tr -d '\\r' | sed -n 's/^[Ll]ast-[Mm]odified: //p')"
                % self.args.target_url,
                'touch -d "$stamp" tovu.exe',
                "./tovu.exe",
            ],
        )
        size = self.site.size(target)

        def restamped(folder, detached):
            def check(figures, warm_up):
                path = os.path.join(folder, "tovu.exe")
                if os.path.getsize(path) != size:
                    return "tovu.exe has %d bytes, expected %d" % (os.path.getsize(path), size)
                expected = EARLIER_SERVER_TIME if detached else SERVER_TIME
                if int(os.stat(path).st_mtime) != expected:
                    return "tovu.exe time %d, expected %d" % (os.stat(path).st_mtime, expected)
                if os.path.exists(os.path.join(folder, "downtemp.tmp")):
                    return "downtemp.tmp left behind"
                if detached and not filecmp.cmp(
                    path + ".minisig", served + ".minisig", shallow=False
                ):
                    return "the kept signature changed"
                if warm_up and not filecmp.cmp(path, served, shallow=False):
                    return "tovu.exe differs from the served file"
                return started_problem(figures, detached)

            return check

        def earlier_time(folder):
            path = os.path.join(folder, "tovu.exe")
            return lambda: os.utime(path, (EARLIER_SERVER_TIME, EARLIER_SERVER_TIME))

        for folder in (ours, ref):
            earlier_time(folder)()
        nginx = self.serve(case.name, target)
        try:
            self.alternate(
                case,
                [
                    (
                        "ours",
                        [os.path.join(ours, "tovu_l")],
                        ours,
                        restamped(ours, True),
                        earlier_time(ours),
                    ),
                    ("ref", ["sh", "restamp.sh"], ref, restamped(ref, False), earlier_time(ref)),
                ],
            )
        finally:
            nginx.stop()

    # raw transfer; with `base`, the served file and the written one are there
    def case_raw(self, base=None):
        where = " on tmpfs" if base else ""
        name = "raw_1G" + ("_tmpfs" if base else "")
        case = Case(
            name,
            "raw transfer 1 GiB" + where,
            "1G",
            self.args.runs,
            rows=[
                ("raw transfer 1 GiB into a file%s (ref: curl -o file)" % where, "ours", "ref"),
                (
                    "raw transfer 1 GiB into a file%s (ref: nginx to curl -o /dev/null)" % where,
                    "ours",
                    "ceiling",
                ),
                (
                    "raw transfer 1 GiB into /dev/null%s (ref: curl -o /dev/null)"
                    % (", served from tmpfs" if base else ""),
                    "ours_null",
                    "ceiling",
                ),
            ],
        )
        folder = fresh_dir(os.path.join(base or self.run_dir, "raw"))
        out = os.path.join(folder, "out.bin")
        size = self.site.size("1G")

        def wrote(figures, warm_up):
            if figures["code"] != 0:
                return "failed"
            if os.path.getsize(out) != size:
                return "wrote %d bytes, expected %d" % (os.path.getsize(out), size)
            if warm_up and not filecmp.cmp(out, self.site.file("1G"), shallow=False):
                return "the file differs from the served one"
            return None

        def ok(figures, warm_up):
            return None if figures["code"] == 0 else "failed"

        def clean():
            remove_files(folder, ["out.bin"])

        nginx = self.serve(case.name, "1G", base)
        try:
            self.alternate(
                case,
                [
                    ("ours", [self.rawget, self.args.target_url, out], folder, wrote, clean),
                    ("ref", ["curl", "-s", "-o", out, self.args.target_url], folder, wrote, clean),
                    (
                        "ours_null",
                        [self.rawget, self.args.target_url, "/dev/null"],
                        folder,
                        ok,
                        noop,
                    ),
                    (
                        "ceiling",
                        ["curl", "-s", "-o", "/dev/null", self.args.target_url],
                        folder,
                        ok,
                        noop,
                    ),
                ],
            )
        finally:
            nginx.stop()

    # instructions of a current launch
    def case_callgrind(self):
        if not shutil.which("valgrind"):
            log("valgrind is not installed: the instruction count is skipped")
            return None
        folder = self._app_dir("callgrind", with_launcher=True)
        shutil.copy2(self.site.file("current"), os.path.join(folder, "tovu.exe"))
        nginx = self.serve("callgrind", "current")
        try:
            process = subprocess.Popen(
                [
                    "valgrind",
                    "--tool=callgrind",
                    "--callgrind-out-file=callgrind.out.%p",
                    os.path.join(folder, "tovu_l"),
                ],
                cwd=folder,
                stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
            )
            process.wait()
        finally:
            nginx.stop()
        # The launcher's own process; the forks that start the target write their own files.
        path = os.path.join(folder, "callgrind.out.%d" % process.pid)
        for line in open(path):
            if line.startswith(("summary:", "totals:")):
                return {"instructions": int(line.split()[1]), "profile": path}
        raise BenchFailure("no instruction total in %s" % path)

    # a Windows build under Wine, as information: kind "win" (the 64-bit twin) or "win32" (the
    # shipped build, under 32-bit Wine in the WoW64 prefix)
    def case_wine(self, kind, target, native_case):
        build = self.wine_builds[kind]
        label = "win64 under Wine" if kind == "win" else "win32 (shipped) under 32-bit Wine"
        wine_env = self.wine_env()
        state = os.path.join(self.work, "wine")
        title = (
            "current launch"
            if target == "current"
            else "update %s, absent to started" % size_text(target)
        )
        served = kind + "-" + target
        case = Case(
            "%s_%s" % ("wine" if kind == "win" else "wine32", target),
            "%s, %s" % (title, label),
            served,
            WINE_RUNS,
            rows=[("%s, %s (ref: native curl script)" % (title, label), "ours", "ref")],
        )
        log(case.title)
        folder = fresh_dir(os.path.join(self.run_dir, case.name))
        shutil.copy2(os.path.join(build, "launcher", "tovu_l.exe"), folder)
        target_path = os.path.join(folder, "tovu.exe")
        record = os.path.join(folder, "recorder.out")
        size = self.site.size(served)

        def place():
            if target == "current":
                shutil.copy2(self.site.file(served), target_path)

        def check(figures, warm_up):
            if figures["code"] != 0:
                return "exit code %s" % figures["code"]
            if not os.path.exists(target_path) or os.path.getsize(target_path) != size:
                return "tovu.exe missing or not %d bytes" % size
            if int(os.stat(target_path).st_mtime) != SERVER_TIME:
                return "tovu.exe time %d, expected %d" % (
                    os.stat(target_path).st_mtime,
                    SERVER_TIME,
                )
            deadline = time.monotonic() + WINE_RECORD_LIMIT_S
            while not os.path.exists(record) and time.monotonic() < deadline:
                time.sleep(0.05)
            return None if os.path.exists(record) else "the recorder was not started"

        def clean():
            remove_files(folder, ["recorder.out"] + ([] if target == "current" else ["tovu.exe"]))
            place()

        place()
        self.start_wine()
        nginx = self.serve(case.name, served)
        try:
            self.alternate(
                case,
                [
                    (
                        "ours",
                        [wine_env, state, "run", os.path.join(folder, "tovu_l.exe")],
                        folder,
                        check,
                        clean,
                    )
                ],
            )
        finally:
            nginx.stop()
        # The reference is the native one: a user's script under Wine would be the same curl.
        case.sides["ref"] = native_case.sides.get("ref", [])
        if "ref" in native_case.rss:
            case.rss["ref"] = native_case.rss["ref"]

    # BLAKE2b-512 throughput of the launcher's hash in each build: natively, the twin under Wine
    # and the shipped build under 32-bit Wine (hashrate times the hashing alone)
    def case_hash(self):
        builds = [("native", [os.path.join(os.path.abspath(self.args.build), "bench", "hashrate")])]
        for kind, label in (("win", "win64"), ("win32", "win32")):
            if kind in self.wine_builds:
                exe = os.path.join(self.wine_builds[kind], "bench", "hashrate.exe")
                builds.append(
                    (label, [self.wine_env(), os.path.join(self.work, "wine"), "run", exe])
                )
        if len(builds) > 1:
            self.start_wine()
        rates = {}
        for label, argv in builds:
            for _ in range(HASH_RUNS):
                completed = subprocess.run(
                    argv + [str(HASH_MIB)],
                    stdin=subprocess.DEVNULL,
                    stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE,
                    text=True,
                    timeout=600,
                )
                found = re.search(r"mib_per_s=([0-9.]+)", completed.stdout)
                if completed.returncode != 0 or not found:
                    raise BenchFailure(
                        "hashrate (%s) failed: %s %s" % (label, completed.stdout, completed.stderr)
                    )
                rates.setdefault(label, []).append(float(found.group(1)))
        self.hash_rates = rates
        return rates

    def start_wine(self):
        # The twin's desktop keeper serves both builds: the prefix is one.
        subprocess.run(
            [
                self.wine_env(),
                os.path.join(self.work, "wine"),
                "start",
                os.path.join(self.wine_builds["win"], "tests", "tools", "windriver_win.exe"),
                "hold",
            ],
            check=True,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
        )

    def wine_env(self):
        return os.path.join(os.path.abspath(self.args.source), "tests", "wine", "wine-env.sh")

    def stop_wine(self):
        subprocess.run(
            [self.wine_env(), os.path.join(self.work, "wine"), "stop"],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            check=False,
        )

    def _app_dir(self, name, with_launcher, base=None):
        folder = fresh_dir(os.path.join(base or self.run_dir, name))
        if with_launcher:
            shutil.copy2(self.launcher, os.path.join(folder, "tovu_l"))
        return folder


def noop():
    pass


class Stops:
    """Stops what was started, the last first."""

    def __init__(self, stops):
        self.stops = stops

    def stop(self):
        for stop in reversed(self.stops):
            stop()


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


def remove_files(folder, names):
    for name in names:
        try:
            os.remove(os.path.join(folder, name))
        except FileNotFoundError:
            pass


def started_problem(figures, detached):
    """The command ended well and the target it started ended well; `detached`: the target runs
    in a process of its own that the command did not wait for (the launcher's double fork)."""
    if figures["code"] != 0:
        return "exit code %s" % figures["code"]
    if detached and not figures["detached"]:
        return "nothing was started"
    started = [p for p in figures["detached"] if p["code"] != 0]
    if started:
        return "a started process ended with %s" % started[0]["code"]
    return None


def servers_port(url):
    return urllib.parse.urlsplit(url).port or 80


def size_text(target):
    return {"3M": "3 MiB", "64M": "64 MiB", "1G": "1 GiB"}.get(target, target)


# --- the report --------------------------------------------------------------------------------


def ratio(a, b):
    return a / b if a is not None and b else None


def fmt_time(seconds, scale=None):
    """In ms below 1 s, else in s; `scale`: the value whose unit to use."""
    if seconds is None:
        return "n/a"
    return (
        "%.1f ms" % (seconds * 1000)
        if (seconds if scale is None else scale) < 1
        else "%.2f s" % seconds
    )


def fmt_spread(spread):
    """median (min–max), in the median's unit."""
    if spread is None:
        return "n/a"
    low, mid, high = spread
    return "%s (%s–%s)" % (
        fmt_time(mid),
        fmt_time(low, mid).split()[0],
        fmt_time(high, mid).split()[0],
    )


def fmt_ratio(value):
    return "n/a" if value is None else "%.2f" % value


def fmt_rss(kib):
    return "n/a" if kib is None else "%.1f MiB" % (kib / 1024)


def table(cases, instructions):
    rows = [
        (
            "case",
            "ours wall (min–max)",
            "ref wall (min–max)",
            "wall ratio",
            "ours CPU (min–max)",
            "ref CPU (min–max)",
            "CPU ratio",
            "ours peak RSS",
            "ref peak RSS",
        )
    ]
    for case in cases:
        for label, ours_side, ref_side in case.rows:
            ours, ref = case.medians(ours_side), case.medians(ref_side)
            rows.append(
                (
                    label,
                    fmt_spread(case.spread(ours_side, "wall")),
                    fmt_spread(case.spread(ref_side, "wall")),
                    fmt_ratio(ratio(ours["wall"], ref["wall"])),
                    fmt_spread(case.spread(ours_side, "cpu")),
                    fmt_spread(case.spread(ref_side, "cpu")),
                    fmt_ratio(ratio(ours["cpu"], ref["cpu"])),
                    fmt_rss(ours["rss"]),
                    fmt_rss(ref["rss"]),
                )
            )
    if instructions:
        rows.append(
            (
                "instructions of a current launch (callgrind Ir)",
                "{:,}".format(instructions["instructions"]),
                "",
                "",
                "",
                "",
                "",
                "",
                "",
            )
        )
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    lines = ["| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |" for r in rows]
    lines.insert(1, "|" + "|".join("-" * (w + 2) for w in widths) + "|")
    return "\n".join(lines)


def traffic(cases):
    """What the restamp asked of the server, ours beside the reference."""
    case = next((c for c in cases if c.name == "restamp_64M"), None)
    if case is None:
        return []
    lines = ["restamp 64 MiB, requests and program bytes sent per run (nginx's access log):"]
    for side in ("ours", "ref"):
        runs = case.sides.get(side, [])
        if runs:
            lines.append(
                "  %s: %d (%s), program bytes at most %d"
                % (
                    side,
                    len(runs[-1]["requests"]),
                    ", ".join(runs[-1]["requests"]),
                    max(r["program_bytes"] for r in runs),
                )
            )
    return lines


# The goals, each judged on the figure that stays steady from run to run: the updates and the
# raw transfer with their files on a tmpfs (bound by the network and the hash; a disk's
# write-back makes the disk-bound figures swing), the launch as it is (it writes nothing).
GOALS = (
    ("launch", "current launch: wall ratio <= %.2f" % GOAL_LAUNCH_RATIO),
    ("update_1G", "1 GiB update, files on tmpfs: wall ratio <= %.2f" % GOAL_UPDATE_1G_RATIO),
    (
        "raw_file",
        "raw transfer 1 GiB into a file on tmpfs: CPU time within %d %% of nginx to curl -o "
        "/dev/null" % (GOAL_RAW_WITHIN * 100),
    ),
    (
        "raw_null",
        "raw transfer 1 GiB into /dev/null: CPU time within %d %% of nginx to curl -o /dev/null"
        % (GOAL_RAW_WITHIN * 100),
    ),
    (
        "rss_1G",
        "peak RSS of the launcher in a 1 GiB update, files on tmpfs: <= %d MiB"
        % (GOAL_UPDATE_RSS_KIB // 1024),
    ),
    (
        "rss_size",
        "peak RSS independent of size, files on tmpfs (64 MiB vs 1 GiB within %d %%)"
        % (GOAL_RSS_SPREAD * 100),
    ),
    ("restamp", "restamp of the same release under a new server time: no program byte sent"),
    (
        "hash_win32",
        "BLAKE2b-512 of the shipped win32 build under 32-bit Wine: time within %.2f of the win64 "
        "twin's" % GOAL_HASH_WIN32_WITHIN,
    ),
)
# Over the link: the wall ratio against a bare HEAD at every round trip, against the curl script
# from GOAL_LINK_CURL_FROM_MS on.
GOALS += tuple(
    (
        "link_limit_%d" % rtt,
        "current launch over a %d ms link: wall ratio <= %.2f of a bare HEAD"
        % (rtt, GOAL_LINK_LIMIT),
    )
    for rtt in LINK_RTTS_MS
) + tuple(
    (
        "link_curl_%d" % rtt,
        "current launch over a %d ms link: wall ratio <= %.2f of the curl script"
        % (rtt, GOAL_LINK_CURL),
    )
    for rtt in LINK_RTTS_MS
    if rtt >= GOAL_LINK_CURL_FROM_MS
)


def hash_lines(rates):
    """The hash case's figures: median MiB/s of CPU time (min–max) of each build."""
    if not rates:
        return []
    labels = {
        "native": "native",
        "win64": "win64 twin under Wine",
        "win32": "win32 (shipped) under 32-bit Wine",
    }
    lines = [
        "BLAKE2b-512 of %d MiB in memory, MiB per CPU second, median (min–max) of %d runs:"
        % (HASH_MIB, HASH_RUNS)
    ]
    for label, values in rates.items():
        lines.append(
            "  %s: %.0f (%.0f–%.0f)" % (labels[label], median(values), min(values), max(values))
        )
    return lines + [""]


def goals(cases, hash_rates=None):
    """One entry per goal: measured (text) and met (True, False, or None when not measured)."""
    by_name = {c.name: c for c in cases}
    judged = {}

    def figure_ratio(key, name, ours, ref, within, figure="wall"):
        case = by_name.get(name)
        r = case and ratio(case.medians(ours)[figure], case.medians(ref)[figure])
        if r:
            rounds = case.round_ratios(ours, ref, figure)
            judged[key] = ("%.2f (rounds %.2f–%.2f)" % (r, min(rounds), max(rounds)), r <= within)

    def rss(name):
        return by_name[name].rss.get("ours") if name in by_name else None

    figure_ratio("launch", "launch", "ours", "ref", GOAL_LAUNCH_RATIO)
    figure_ratio("update_1G", "update_1G_tmpfs", "ours", "ref", GOAL_UPDATE_1G_RATIO)
    # A loopback transfer's wall time on two CPUs swings by a fifth from run to run with where
    # the scheduler puts the server and the client; its CPU time does not.
    figure_ratio("raw_file", "raw_1G_tmpfs", "ours", "ceiling", 1 + GOAL_RAW_WITHIN, "cpu")
    figure_ratio("raw_null", "raw_1G_tmpfs", "ours_null", "ceiling", 1 + GOAL_RAW_WITHIN, "cpu")
    for rtt in LINK_RTTS_MS:
        case = "link_launch_%d" % rtt
        figure_ratio("link_limit_%d" % rtt, case, "ours", "limit", GOAL_LINK_LIMIT)
        if rtt >= GOAL_LINK_CURL_FROM_MS:
            figure_ratio("link_curl_%d" % rtt, case, "ours", "ref", GOAL_LINK_CURL)
    big, small = rss("update_1G_tmpfs"), rss("update_64M_tmpfs")
    if big is not None:
        judged["rss_1G"] = (fmt_rss(big), big <= GOAL_UPDATE_RSS_KIB)
    if big is not None and small is not None:
        judged["rss_size"] = (
            "%s vs %s" % (fmt_rss(small), fmt_rss(big)),
            abs(big - small) / small <= GOAL_RSS_SPREAD,
        )
    restamp = by_name.get("restamp_64M")
    if restamp and restamp.sides.get("ours"):
        sent = max(r["program_bytes"] for r in restamp.sides["ours"])
        judged["restamp"] = ("at most %d bytes per run" % sent, sent == 0)
    rates = hash_rates or {}
    if "win32" in rates and "win64" in rates:
        # Time per byte is the inverse of the rate.
        r = median(rates["win64"]) / median(rates["win32"])
        judged["hash_win32"] = (
            "%.2f (%.0f vs %.0f MiB/s)" % (r, median(rates["win32"]), median(rates["win64"])),
            r <= GOAL_HASH_WIN32_WITHIN,
        )
    return [
        {
            "id": key,
            "goal": text,
            "measured": judged.get(key, ("not measured", None))[0],
            "met": judged.get(key, (None, None))[1],
        }
        for key, text in GOALS
    ]


def verdict(met):
    return {True: "met", False: "MISSED", None: "not measured"}[met]


def compare(paths):
    """The verdicts of several result files side by side; 0 when every goal has one verdict."""
    runs = [json.load(open(p)) for p in paths]
    disagree = []
    for key, _ in GOALS:
        found = [next((g for g in r.get("goals", []) if g.get("id") == key), None) for r in runs]
        verdicts = [verdict(g["met"]) if g else "not measured" for g in found]
        cells = [
            v if g is None or g["met"] is None else "%s %s" % (v, g["measured"])
            for v, g in zip(verdicts, found)
        ]
        print("%-10s %s" % (key, " | ".join(cells)))
        if len(set(verdicts)) > 1:
            disagree.append(key)
    if disagree:
        print("bench: the verdicts of the %d runs differ for %s" % (len(runs), ", ".join(disagree)))
        return 1
    print("bench: the verdicts of the %d runs agree" % len(runs))
    return 0


def main():
    if sys.argv[1:2] == ["--compare"]:
        return compare(sys.argv[2:])
    parser = argparse.ArgumentParser()
    for name in ("--build", "--source", "--work", "--probe-url", "--target-url", "--key", "--pub"):
        parser.add_argument(name, required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument(
        "--only",
        default="launch,update_64M,update_1G,raw_1G,update_64M_tmpfs,"
        "update_1G_tmpfs,raw_1G_tmpfs,restamp,link_launch,link_update,callgrind,wine,wine32,wine_1G,hash",
    )
    parser.add_argument(
        "--link-rtts",
        default=",".join(str(r) for r in LINK_RTTS_MS),
        help="the round trips (ms) of the link cases, a subset of %s" % (LINK_RTTS_MS,),
    )
    parser.add_argument("--results", help="where the figures go (default WORK/results.json)")
    parser.add_argument("--wine-build", help="the win64 build, measured under Wine")
    parser.add_argument("--wine32-build", help="the win32 build, measured under 32-bit Wine")
    parser.add_argument("--no-wine32", metavar="REASON", help="why the win32 build is not run")
    args = parser.parse_args()
    only = args.only.split(",")
    begun = time.monotonic()
    load_before = os.getloadavg()
    bench = Bench(args)
    if not bench.have_time:
        log("/usr/bin/time (Debian package time) is missing: no peak resident set figures")
    instructions = None
    try:
        if "launch" in only:
            log("current launch")
            bench.case_launch()
        for target in ("64M", "1G"):
            if "update_" + target in only:
                log("update of %s" % size_text(target))
                bench.case_update(target)
            if "update_%s_tmpfs" % target in only:
                log("update of %s, files on tmpfs" % size_text(target))
                bench.case_update(target, bench.tmpfs())
        if "raw_1G" in only:
            log("raw transfer of 1 GiB")
            bench.case_raw()
        if "raw_1G_tmpfs" in only:
            log("raw transfer of 1 GiB, files on tmpfs")
            bench.case_raw(bench.tmpfs())
        bench.close_tmpfs()
        if "restamp" in only:
            log("restamp of 64 MiB under a new server time")
            bench.case_restamp()
        rtts = [int(r) for r in args.link_rtts.split(",") if r]
        if "link_launch" in only:
            for rtt in rtts:
                log("current launch over a %d ms link" % rtt)
                bench.case_launch(rtt)
        if "link_update" in only:
            for rtt in rtts:
                log("update of %s over a %d ms link" % (size_text(LINK_UPDATE_TARGET), rtt))
                bench.case_update(LINK_UPDATE_TARGET, rtt_ms=rtt)
        if "callgrind" in only:
            log("instructions of a current launch (callgrind)")
            instructions = bench.case_callgrind()
        natives = {c.name: c for c in bench.cases}
        wine_cases = []
        if "wine" in only and "win" in bench.wine_builds:
            wine_cases += [("win", "current", "launch"), ("win", "64M", "update_64M")]
        if "wine32" in only and "win32" in bench.wine_builds:
            wine_cases.append(("win32", "current", "launch"))
        if "wine_1G" in only:
            # The shipped build's 1 GiB update beside the twin's.
            wine_cases += [
                (k, "1G", "update_1G") for k in ("win", "win32") if k in bench.wine_builds
            ]
        try:
            if "hash" in only:
                log("BLAKE2b-512 throughput of each build")
                bench.case_hash()
            for kind, target, native in wine_cases:
                bench.case_wine(kind, target, natives.get(native, Case(native, "", "", 0)))
        finally:
            if wine_cases or bench.hash_rates:
                bench.stop_wine()
    except (BenchFailure, measure.RunFailed) as e:
        print("bench: FAILED: %s" % e, file=sys.stderr)
        return 1
    finally:
        bench.close_tmpfs()
        for name in os.listdir(bench.run_dir):  # the big files of the app folders
            if name.startswith(("update-", "restamp-", "raw")):
                shutil.rmtree(os.path.join(bench.run_dir, name), ignore_errors=True)

    text = table(bench.cases, instructions)
    found = goals(bench.cases, bench.hash_rates)
    print()
    print(text)
    print()
    for line in hash_lines(bench.hash_rates):
        print(line)
    for line in traffic(bench.cases):
        print(line)
    if "wine32" in only and args.no_wine32:
        print("the shipped win32 build was not run under Wine: %s" % args.no_wine32)
    timed = [
        r for c in bench.cases for runs in c.sides.values() for r in runs if "unwritten_kib" in r
    ]
    if timed:
        unsettled = [r for r in timed if r["unwritten_kib"] > SETTLED_KIB or r["inflight"]]
        print(
            "disk settled before %d of %d timed runs (Dirty + Writeback <= %d MiB%s; at most "
            "%.1f MiB left; %.1f s of settling in all)"
            % (
                len(timed) - len(unsettled),
                len(timed),
                SETTLED_KIB // 1024,
                ", nothing in flight" if bench.inflight else "",
                max(r["unwritten_kib"] for r in timed) / 1024,
                sum(r["settle_s"] for r in timed),
            )
        )
    print()
    for g in found:
        print(
            "verdict %s: %s (%s%s)"
            % (
                g["id"],
                verdict(g["met"]),
                g["goal"],
                "" if g["met"] is None else ": " + g["measured"],
            )
        )
    print(
        "verdicts: "
        + " ".join("%s=%s" % (g["id"], verdict(g["met"]).replace(" ", "-")) for g in found)
    )
    load = (load_before[0], os.getloadavg()[0])
    print(
        "\nload average (1 min) of the machine: %.1f at the start, %.1f at the end, on %d CPUs"
        % (load[0], load[1], os.cpu_count())
    )
    results = {
        "machine": {"cpus": os.cpu_count(), "kernel": platform.release(), "load_average": load},
        "runs_per_side": {c.name: c.runs for c in bench.cases},
        "cases": {
            c.name: {
                "title": c.title,
                "medians": {side: c.medians(side) for side in c.sides},
                "runs": c.sides,
            }
            for c in bench.cases
        },
        "instructions": instructions,
        "hash_mib_per_s": bench.hash_rates,
        "goals": found,
        "wine32_not_run": args.no_wine32,
        "table": text,
        "elapsed_s": time.monotonic() - begun,
    }
    path = args.results or os.path.join(bench.work, "results.json")
    with open(path, "w") as f:
        json.dump(results, f, indent=1)
    print("\nbench: %d s; figures in %s" % (results["elapsed_s"], os.path.relpath(path)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
