#!/usr/bin/env python3
"""What a launch and an update cost, side by side with what a user would script instead (curl,
minisign, mv, touch), against nginx on 127.0.0.1. Prints one table of medians and ratios
(ours / reference) and writes every figure to WORK/results.json.

  bench.py --build RELEASE_BUILD --source DIR --work DIR --probe-url URL --target-url URL
           --key SECRET_KEY --pub PUBLIC_KEY [--runs N] [--only CASE,...] [--wine-build DIR]

The launcher in RELEASE_BUILD was built with the two URLs and the public key compiled in.
"""

import argparse
import filecmp
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import time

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
MIB = 1024 * 1024
# The served programs: a tiny one that exits at once, and the same padded to the update sizes
# (an ELF program still runs with bytes appended).
TARGETS = {"current": 0, "64M": 64 * MIB, "1G": 1024 * MIB}
# The sizes the win64 build is measured with under Wine (information only; 1 GiB is left out to
# keep the run short).
WINE_TARGETS = ("current", "64M")
# Runs of the win64 build per case under Wine.
WINE_RUNS = 3
# Seconds the started recorder may take to write its record under Wine.
WINE_RECORD_LIMIT_S = 10.0
# Bytes of random padding made per write when a target file is made.
PAD_CHUNK_BYTES = 16 * MIB
# Runs of each side per case at the default --runs 5 (launches are cheap: more runs, less noise).
LAUNCH_RUNS_FACTOR = 3

GOAL_LAUNCH_RATIO = 0.25
GOAL_UPDATE_1G_RATIO = 0.8
GOAL_RAW_WITHIN = 0.10
GOAL_UPDATE_RSS_KIB = 8 * 1024
GOAL_RSS_SPREAD = 0.10


class BenchFailure(Exception):
    pass


def log(text):
    print("bench: " + text, flush=True)


# --- the served files -----------------------------------------------------------------------------

class Site:
    """WORK/files/<target>/swi/tovu/tovu.exe and its .minisig, made once and kept; the probe page.
    The native targets are /bin/true, the Windows ones (win-...) the recorder tool."""

    def __init__(self, work, key, pub, windows_program=None):
        self.work = work
        self.probe_root = os.path.join(work, "site", "probe")
        os.makedirs(self.probe_root, exist_ok=True)
        with open(os.path.join(self.probe_root, "index.html"), "wb") as f:
            f.write(b"<html><head><title>" + MARKER + b"</title></head><body>portal</body></html>")
        self.sizes = {}
        self.key = key
        self.pub_line = open(pub).read().split("\n")[1]
        native = open("/bin/true", "rb").read()
        for name, size in TARGETS.items():
            self._make(name, native, size)
        if windows_program:
            program = open(windows_program, "rb").read()
            for name in WINE_TARGETS:
                self._make("win-" + name, program, TARGETS[name])

    def root(self, name):
        return os.path.join(self.work, "files", name)

    def file(self, name):
        return os.path.join(self.root(name), "swi", "tovu", "tovu.exe")

    def size(self, name):
        return self.sizes[name]

    def _make(self, name, program, size):
        path = self.file(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        stamp = path + ".signed-by"
        self.sizes[name] = size = max(size, len(program))
        fresh = (os.path.exists(path) and os.path.getsize(path) == size and
                 open(path, "rb").read(len(program)) == program)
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
        signed = (fresh and os.path.exists(path + ".minisig") and os.path.exists(stamp) and
                  open(stamp).read() == self.pub_line)
        if not signed:
            log("signing %s" % os.path.relpath(path))
            subprocess.run(["minisign", "-S", "-s", self.key, "-m", path],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
            with open(stamp, "w") as f:
                f.write(self.pub_line)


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
        self.sides = {}     # side -> list of run figures
        self.rss = {}       # side -> peak resident set (KiB) from the warm-up run

    def record(self, side, figures):
        self.sides.setdefault(side, []).append(figures)

    def medians(self, side):
        runs = self.sides.get(side, [])
        return {"wall": median([r["wall"] for r in runs]), "cpu": median([r["cpu"] for r in runs]),
                "user": median([r["user"] for r in runs]), "rss": self.rss.get(side)}


class Bench:
    def __init__(self, args):
        self.args = args
        self.work = os.path.abspath(args.work)
        self.run_dir = fresh_dir(os.path.join(self.work, "run"))
        self.launcher = os.path.join(os.path.abspath(args.build), "launcher", "tovu_l")
        self.rawget = os.path.join(os.path.abspath(args.build), "bench", "rawget")
        self.wine_build = os.path.abspath(args.wine_build) if args.wine_build else None
        recorder = (os.path.join(self.wine_build, "tools", "recorder.exe") if self.wine_build
                    else None)
        self.site = Site(self.work, args.key, args.pub, recorder)
        self.pub = os.path.abspath(args.pub)
        self.probe_port = servers_port(args.probe_url)
        self.maker_port = servers_port(args.target_url)
        self.have_time = os.access("/usr/bin/time", os.X_OK)
        self.cases = []

    # serving
    def serve(self, target):
        return servers.Nginx(os.path.join(self.run_dir, "nginx-" + target),
                             {self.probe_port: self.site.probe_root,
                              self.maker_port: self.site.root(target)})

    def run(self, side, argv, cwd, check, case, warm_up):
        stderr_path = os.path.join(self.run_dir, "%s-%s.stderr" % (case.name, side))
        rss_path = os.path.join(self.run_dir, "rss") if warm_up and self.have_time else None
        figures = measure.measure(argv, cwd, stderr_path=stderr_path, rss_path=rss_path)
        problem = check(figures, warm_up)
        if problem:
            output = open(stderr_path, errors="replace").read()[-2000:]
            raise BenchFailure("%s, %s: %s (exit code %s)\n%s" % (case.name, side, problem,
                                                                 figures["code"], output))
        os.sync()  # the next run starts with no dirty pages of this one to write back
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

    # current launch
    def case_launch(self):
        case = Case("launch", "current launch", "current", self.args.runs * LAUNCH_RUNS_FACTOR)
        ours = self._app_dir("launch-ours", with_launcher=True)
        ref = self._app_dir("launch-ref", with_launcher=False)
        for folder in (ours, ref):
            shutil.copy2(self.site.file("current"), os.path.join(folder, "tovu.exe"))
        write_script(os.path.join(ref, "launch.sh"), [
            "curl -s %s > /dev/null" % self.args.probe_url,
            "curl -sI %s > /dev/null" % self.args.target_url,
            "./tovu.exe"])

        def started_unchanged(folder, detached):
            def check(figures, warm_up):
                target = os.path.join(folder, "tovu.exe")
                if int(os.stat(target).st_mtime) != SERVER_TIME:
                    return "the current target was changed"
                return started_problem(figures, detached)
            return check

        nginx = self.serve("current")
        try:
            self.alternate(case, [
                ("ours", [os.path.join(ours, "tovu_l")], ours, started_unchanged(ours, True), noop),
                ("ref", ["sh", "launch.sh"], ref, started_unchanged(ref, False), noop)])
        finally:
            nginx.stop()

    # update from absent to started
    def case_update(self, target):
        case = Case("update_" + target, "update %s, absent to started" % size_text(target), target,
                    self.args.runs)
        ours = self._app_dir("update-%s-ours" % target, with_launcher=True)
        ref = self._app_dir("update-%s-ref" % target, with_launcher=False)
        write_script(os.path.join(ref, "update.sh"), [
            "set -e",
            "curl -s -o tovu.exe.part %s" % self.args.target_url,
            "curl -s -o tovu.exe.minisig %s.minisig" % self.args.target_url,
            "minisign -Vq -m tovu.exe.part -x tovu.exe.minisig -p %s" % self.pub,
            "chmod +x tovu.exe.part",
            "mv tovu.exe.part tovu.exe",
            "touch -d @%d tovu.exe" % SERVER_TIME,
            "./tovu.exe"])
        size = self.site.size(target)

        def installed(folder, detached):
            def check(figures, warm_up):
                path = os.path.join(folder, "tovu.exe")
                if not os.path.exists(path):
                    return "no tovu.exe after the run"
                if os.path.getsize(path) != size:
                    return "tovu.exe has %d bytes, expected %d" % (os.path.getsize(path), size)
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

        nginx = self.serve(target)
        try:
            self.alternate(case, [
                ("ours", [os.path.join(ours, "tovu_l")], ours, installed(ours, True),
                 removed(ours)),
                ("ref", ["sh", "update.sh"], ref, installed(ref, False), removed(ref))])
        finally:
            nginx.stop()

    # raw transfer
    def case_raw(self):
        case = Case("raw_1G", "raw transfer 1 GiB", "1G", self.args.runs, rows=[
            ("raw transfer 1 GiB into a file (ref: curl -o file)", "ours", "ref"),
            ("raw transfer 1 GiB into a file (ref: nginx to curl -o /dev/null)", "ours", "ceiling"),
            ("raw transfer 1 GiB into /dev/null (ref: curl -o /dev/null)", "ours_null",
             "ceiling")])
        folder = fresh_dir(os.path.join(self.run_dir, "raw"))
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

        nginx = self.serve("1G")
        try:
            self.alternate(case, [
                ("ours", [self.rawget, self.args.target_url, out], folder, wrote, clean),
                ("ref", ["curl", "-s", "-o", out, self.args.target_url], folder, wrote, clean),
                ("ours_null", [self.rawget, self.args.target_url, "/dev/null"], folder, ok, noop),
                ("ceiling", ["curl", "-s", "-o", "/dev/null", self.args.target_url], folder, ok,
                 noop)])
        finally:
            nginx.stop()

    # instructions of a current launch
    def case_callgrind(self):
        if not shutil.which("valgrind"):
            log("valgrind is not installed: the instruction count is skipped")
            return None
        folder = self._app_dir("callgrind", with_launcher=True)
        shutil.copy2(self.site.file("current"), os.path.join(folder, "tovu.exe"))
        nginx = self.serve("current")
        try:
            process = subprocess.Popen(
                ["valgrind", "--tool=callgrind", "--callgrind-out-file=callgrind.out.%p",
                 os.path.join(folder, "tovu_l")], cwd=folder, stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            process.wait()
        finally:
            nginx.stop()
        # The launcher's own process; the forks that start the target write their own files.
        path = os.path.join(folder, "callgrind.out.%d" % process.pid)
        for line in open(path):
            if line.startswith(("summary:", "totals:")):
                return {"instructions": int(line.split()[1]), "profile": path}
        raise BenchFailure("no instruction total in %s" % path)

    # the win64 build under Wine, as information
    def case_wine(self, target, native_case):
        wine_env = self.wine_env()
        state = os.path.join(self.work, "wine")
        title = ("current launch" if target == "current"
                 else "update %s, absent to started" % size_text(target))
        case = Case("wine_" + target, title + ", win64 under Wine", "win-" + target, WINE_RUNS,
                    rows=[(title + ", win64 under Wine (ref: native curl script)", "ours", "ref")])
        folder = fresh_dir(os.path.join(self.run_dir, "wine-" + target))
        shutil.copy2(os.path.join(self.wine_build, "launcher", "tovu_l.exe"), folder)
        target_path = os.path.join(folder, "tovu.exe")
        record = os.path.join(folder, "recorder.out")
        size = self.site.size("win-" + target)

        def place():
            if target == "current":
                shutil.copy2(self.site.file("win-current"), target_path)

        def check(figures, warm_up):
            if figures["code"] != 0:
                return "exit code %s" % figures["code"]
            if not os.path.exists(target_path) or os.path.getsize(target_path) != size:
                return "tovu.exe missing or not %d bytes" % size
            if int(os.stat(target_path).st_mtime) != SERVER_TIME:
                return "tovu.exe time %d, expected %d" % (os.stat(target_path).st_mtime,
                                                          SERVER_TIME)
            deadline = time.monotonic() + WINE_RECORD_LIMIT_S
            while not os.path.exists(record) and time.monotonic() < deadline:
                time.sleep(0.05)
            return None if os.path.exists(record) else "the recorder was not started"

        def clean():
            remove_files(folder, ["recorder.out"] + ([] if target == "current" else ["tovu.exe"]))
            place()

        place()
        subprocess.run([wine_env, state, "start",
                        os.path.join(self.wine_build, "tools", "windriver_win.exe"), "hold"],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        nginx = self.serve("win-" + target)
        try:
            self.alternate(case, [("ours", [wine_env, state, "run", os.path.join(folder,
                                                                                 "tovu_l.exe")],
                                   folder, check, clean)])
        finally:
            nginx.stop()
        # The reference is the native one: a user's script under Wine would be the same curl.
        case.sides["ref"] = native_case.sides.get("ref", [])
        if "ref" in native_case.rss:
            case.rss["ref"] = native_case.rss["ref"]

    def wine_env(self):
        return os.path.join(os.path.abspath(self.args.source), "tests", "wine", "wine-env.sh")

    def stop_wine(self):
        subprocess.run([self.wine_env(), os.path.join(self.work, "wine"), "stop"],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=False)

    def _app_dir(self, name, with_launcher):
        folder = fresh_dir(os.path.join(self.run_dir, name))
        if with_launcher:
            shutil.copy2(self.launcher, os.path.join(folder, "tovu_l"))
        return folder


def noop():
    pass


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
    import urllib.parse
    return urllib.parse.urlsplit(url).port or 80


def size_text(target):
    return {"64M": "64 MiB", "1G": "1 GiB"}.get(target, target)


# --- the report --------------------------------------------------------------------------------

def ratio(a, b):
    return a / b if a is not None and b else None


def fmt_time(seconds):
    if seconds is None:
        return "n/a"
    return "%.1f ms" % (seconds * 1000) if seconds < 1 else "%.2f s" % seconds


def fmt_ratio(value):
    return "n/a" if value is None else "%.2f" % value


def fmt_rss(kib):
    return "n/a" if kib is None else "%.1f MiB" % (kib / 1024)


def table(cases, instructions):
    rows = [("case", "ours wall", "ref wall", "wall ratio", "ours CPU", "ref CPU", "CPU ratio",
             "ours peak RSS", "ref peak RSS")]
    for case in cases:
        for label, ours_side, ref_side in case.rows:
            ours, ref = case.medians(ours_side), case.medians(ref_side)
            rows.append((label, fmt_time(ours["wall"]), fmt_time(ref["wall"]),
                         fmt_ratio(ratio(ours["wall"], ref["wall"])), fmt_time(ours["cpu"]),
                         fmt_time(ref["cpu"]), fmt_ratio(ratio(ours["cpu"], ref["cpu"])),
                         fmt_rss(ours["rss"]), fmt_rss(ref["rss"])))
    if instructions:
        rows.append(("instructions of a current launch (callgrind Ir)",
                     "{:,}".format(instructions["instructions"]), "", "", "", "", "", "", ""))
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    lines = ["| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |" for r in rows]
    lines.insert(1, "|" + "|".join("-" * (w + 2) for w in widths) + "|")
    return "\n".join(lines)


def goals(cases):
    by_name = {c.name: c for c in cases}
    found = []

    def wall(name, side):
        return by_name[name].medians(side)["wall"] if name in by_name else None

    def rss(name):
        return by_name[name].rss.get("ours") if name in by_name else None

    def add(text, value, met):
        found.append({"goal": text, "measured": value, "met": met})

    r = ratio(wall("launch", "ours"), wall("launch", "ref"))
    if r is not None:
        add("current launch: wall ratio <= %.2f" % GOAL_LAUNCH_RATIO, "%.2f" % r,
            r <= GOAL_LAUNCH_RATIO)
    r = ratio(wall("update_1G", "ours"), wall("update_1G", "ref"))
    if r is not None:
        add("1 GiB update: wall ratio <= %.2f" % GOAL_UPDATE_1G_RATIO, "%.2f" % r,
            r <= GOAL_UPDATE_1G_RATIO)
    for side, what in (("ours", "into a file"), ("ours_null", "into /dev/null")):
        r = ratio(wall("raw_1G", side), wall("raw_1G", "ceiling"))
        if r is not None:
            add("raw transfer %s: within %d %% of nginx to curl -o /dev/null"
                % (what, GOAL_RAW_WITHIN * 100), "%+.0f %%" % ((r - 1) * 100),
                r <= 1 + GOAL_RAW_WITHIN)
    big, small = rss("update_1G"), rss("update_64M")
    if big is not None:
        add("peak RSS of the launcher in a 1 GiB update <= %d MiB" % (GOAL_UPDATE_RSS_KIB // 1024),
            fmt_rss(big), big <= GOAL_UPDATE_RSS_KIB)
    if big is not None and small is not None:
        spread = abs(big - small) / small
        add("peak RSS independent of size (64 MiB vs 1 GiB within %d %%)" % (GOAL_RSS_SPREAD * 100),
            "%s vs %s" % (fmt_rss(small), fmt_rss(big)), spread <= GOAL_RSS_SPREAD)
    return found


def main():
    parser = argparse.ArgumentParser()
    for name in ("--build", "--source", "--work", "--probe-url", "--target-url", "--key", "--pub"):
        parser.add_argument(name, required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", default="launch,update_64M,update_1G,raw_1G,callgrind,wine")
    parser.add_argument("--wine-build", help="the win64 build, measured under Wine")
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
        if "raw_1G" in only:
            log("raw transfer of 1 GiB")
            bench.case_raw()
        if "callgrind" in only:
            log("instructions of a current launch (callgrind)")
            instructions = bench.case_callgrind()
        if "wine" in only and bench.wine_build:
            natives = {c.name: c for c in bench.cases}
            try:
                for target, native in (("current", "launch"), ("64M", "update_64M")):
                    log("win64 build under Wine: %s" % ("current launch" if target == "current"
                                                         else "update of " + size_text(target)))
                    bench.case_wine(target, natives.get(native, Case(native, "", "", 0)))
            finally:
                bench.stop_wine()
    except (BenchFailure, measure.RunFailed) as e:
        print("bench: FAILED: %s" % e, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(os.path.join(bench.run_dir, "raw"), ignore_errors=True)
        for case in ("1G", "64M"):
            for side in ("ours", "ref"):
                remove_files(os.path.join(bench.run_dir, "update-%s-%s" % (case, side)),
                             ["tovu.exe", "tovu.exe.part", "downtemp.tmp", "tovu.exe.minisig"])

    text = table(bench.cases, instructions)
    found = goals(bench.cases)
    print()
    print(text)
    print()
    for g in found:
        print("- %s: %s, %s" % (g["goal"], g["measured"], "met" if g["met"] else "MISSED"))
    load = (load_before[0], os.getloadavg()[0])
    print("\nload average (1 min) of the machine: %.1f at the start, %.1f at the end, on %d CPUs"
          % (load[0], load[1], os.cpu_count()))
    results = {
        "machine": {"cpus": os.cpu_count(), "kernel": platform.release(), "load_average": load},
        "runs_per_side": {c.name: c.runs for c in bench.cases},
        "cases": {c.name: {"title": c.title,
                           "medians": {side: c.medians(side) for side in c.sides},
                           "runs": c.sides} for c in bench.cases},
        "instructions": instructions,
        "goals": found,
        "table": text,
        "elapsed_s": time.monotonic() - begun,
    }
    path = os.path.join(bench.work, "results.json")
    with open(path, "w") as f:
        json.dump(results, f, indent=1)
    print("\nbench: %d s; figures in %s" % (results["elapsed_s"], os.path.relpath(path)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
