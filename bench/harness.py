"""What every case of the benchmark shares: the served files, the disk settled before each timed
run, the sides of a case run alternately against nginx on 127.0.0.1, and their figures.

A smoke run (Bench(..., smoke=True)) runs every case once with small files and no settling, so
that each case's own checks (bytes installed, times, requests) run in the tests; its figures are
judged by nothing.
"""


import os
import re
import shutil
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
# A smoke run's: the same cases on small files.
SMOKE_TARGETS = {"current": 0, "3M": 256 * 1024, "64M": 1 * MIB, "1G": 4 * MIB}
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


# The portal page of the link cases: of a real portal's size.
PORTAL_PAGE_BYTES = 130 * 1024


class BenchFailure(Exception):
    pass


def log(text):
    print("bench: " + text, flush=True)


# --- the served files -----------------------------------------------------------------------------


class Site:
    """WORK/files/<target>/swi/tovu/tovu.exe and its .minisig, made when first needed and kept; the
    probe page. The native targets are /bin/true, the Windows ones (win-..., win32-...) the
    recorder tool of that build."""

    def __init__(self, work, key, pub, programs, targets):
        self.work = work
        self.targets = targets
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
                name,
                open(self.programs[kind + "-" if kind else ""], "rb").read(),
                self.targets[size],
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
    """One run of the benchmark: its work folder, its builds, its served files, the cases run so
    far. The cases' families (launch.py, update.py, raw.py, link.py, wine.py) run on it."""

    def __init__(self, args, smoke=False):
        self.args = args
        self.smoke = smoke
        # Runs of each side of a case, and of a launch (cheap: more runs, less noise).
        self.runs = 1 if smoke else args.runs
        self.launch_runs = 1 if smoke else args.runs * LAUNCH_RUNS_FACTOR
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
            SMOKE_TARGETS if smoke else TARGETS,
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
        # The Wine the Windows builds run in: the bench's own, started and stopped by it, or one
        # given to it that is up already (the tests').
        given = getattr(args, "wine_state", None)
        self.wine_state = os.path.abspath(given) if given else os.path.join(self.work, "wine")
        self.own_wine = not given

    # the folder of the cases whose files stay off the disk (in a smoke run, which judges no
    # figure, a folder of the work folder)
    def tmpfs(self):
        if self.smoke:
            return fresh_dir(os.path.join(self.work, "tmpfs"))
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
        # A smoke run judges no figure and does not wait.
        settled = (
            {}
            if self.smoke
            else settle_disk(self.inflight, free_memory=case.name.endswith("_tmpfs"))
        )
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

    def app_dir(self, name, with_launcher, base=None):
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
