"""The Windows builds under Wine, as information: the win64 twin's current launch and update,
the shipped win32 build's under 32-bit Wine, and the BLAKE2b throughput of every build."""

import os
import re
import shutil
import subprocess
import time

from harness import BenchFailure, Case, SERVER_TIME, fresh_dir, log, remove_files, size_text

# Runs of a Windows build per case under Wine.
WINE_RUNS = 3
# Seconds the started recorder may take to write its record under Wine.
WINE_RECORD_LIMIT_S = 10.0
# MiB the hash case hashes per run, and its runs per build (a smoke run: 16 MiB once).
HASH_MIB = 1024
HASH_RUNS = 3


def hash_mib(bench):
    return 16 if bench.smoke else HASH_MIB


def hash_runs(bench):
    return 1 if bench.smoke else HASH_RUNS


def case_wine(bench, kind, target, native_case):
    """A Windows build under Wine, as information: kind "win" (the 64-bit twin) or "win32" (the
    shipped build, under 32-bit Wine in the WoW64 prefix); the reference is the native case's."""
    build = bench.wine_builds[kind]
    label = "win64 under Wine" if kind == "win" else "win32 (shipped) under 32-bit Wine"
    env = wine_env(bench)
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
        1 if bench.smoke else WINE_RUNS,
        rows=[("%s, %s (ref: native curl script)" % (title, label), "ours", "ref")],
    )
    log(case.title)
    folder = fresh_dir(os.path.join(bench.run_dir, case.name))
    shutil.copy2(os.path.join(build, "launcher", "tovu_l.exe"), folder)
    target_path = os.path.join(folder, "tovu.exe")
    record = os.path.join(folder, "recorder.out")
    size = bench.site.size(served)

    def place():
        if target == "current":
            shutil.copy2(bench.site.file(served), target_path)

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
    start_wine(bench)
    nginx = bench.serve(case.name, served)
    try:
        bench.alternate(
            case,
            [
                (
                    "ours",
                    [env, bench.wine_state, "run", os.path.join(folder, "tovu_l.exe")],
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


def case_hash(bench):
    """BLAKE2b-512 throughput of the launcher's hash in each build: natively, the twin under Wine
    and the shipped build under 32-bit Wine (hashrate times the hashing alone)."""
    builds = [("native", [os.path.join(os.path.abspath(bench.args.build), "bench", "hashrate")])]
    for kind, label in (("win", "win64"), ("win32", "win32")):
        if kind in bench.wine_builds:
            exe = os.path.join(bench.wine_builds[kind], "bench", "hashrate.exe")
            builds.append((label, [wine_env(bench), bench.wine_state, "run", exe]))
    if len(builds) > 1:
        start_wine(bench)
    rates = {}
    for label, argv in builds:
        for _ in range(hash_runs(bench)):
            completed = subprocess.run(
                argv + [str(hash_mib(bench))],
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
    bench.hash_rates = rates
    return rates


def start_wine(bench):
    # The twin's desktop keeper serves both builds: the prefix is one. A Wine given to the bench
    # (--wine-state: the tests' own, already up) is neither started nor stopped here.
    if not bench.own_wine:
        return
    subprocess.run(
        [
            wine_env(bench),
            bench.wine_state,
            "start",
            os.path.join(bench.wine_builds["win"], "tests", "tools", "windriver_win.exe"),
            "hold",
        ],
        check=True,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
    )


def wine_env(bench):
    return os.path.join(os.path.abspath(bench.args.source), "tests", "wine", "wine-env.sh")


def stop_wine(bench):
    if not bench.own_wine:
        return
    subprocess.run(
        [wine_env(bench), bench.wine_state, "stop"],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        check=False,
    )
