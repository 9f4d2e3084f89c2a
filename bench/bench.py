#!/usr/bin/env python3
"""What a launch and an update cost, side by side with what a user would script instead (curl,
minisign, mv, touch), against nginx on 127.0.0.1. Prints one table of medians (with min and max)
and ratios (ours / reference), one verdict line per goal, and writes every figure to
WORK/results.json (or --results FILE) and, with --figures FILE, the figures file the README links.

  bench.py --build RELEASE_BUILD --source DIR --work DIR --probe-url URL --target-url URL
           --key SECRET_KEY --pub PUBLIC_KEY [--runs N] [--only CASE,...] [--results FILE]
           [--link-rtts MS,...] [--figures FILE [--shipped EXE] [--command TEXT]]
           [--wine-build DIR] [--wine32-build DIR | --no-wine32 REASON] [--wine-state DIR]
           [--smoke]
  bench.py --compare RESULTS.json...   the verdicts of several runs side by side; exit 0 when
                                       they agree
  bench.py --list                      the cases, one a line
  bench.py --figures-from RESULTS.json --figures FILE
                                       the figures file again from a run's results

The launcher in RELEASE_BUILD was built with the two URLs and the public key compiled in.
The cases live by family: launch.py, update.py, raw.py, link.py, wine.py, over harness.py (the
served files, the settled disk, the sides run alternately) and measure.py (one command's
figures); report.py judges and reports. Every timed run starts from a settled disk (synced, with
almost no dirty or in-flight pages left): the write-back of an earlier run's gigabyte would
otherwise land in a later one.

--smoke runs the cases given once each on small files, without settling, and judges no time: it
checks what each case checks (bytes installed, times, the programs started, the restamp's
requests), so a case whose check is wrong fails the tests, which run it (bench/CMakeLists.txt).
"""

import argparse
import datetime
import json
import os
import platform
import shutil
import sys
import time

import harness
import launch
import link
import measure
import raw
import report
import update
import wine
from harness import Bench, BenchFailure, Case, log, size_text

# The exit code of a run that ran nothing (CTest's SKIP_RETURN_CODE).
SKIPPED = 77
CASES = (
    "launch",
    "update_64M",
    "update_1G",
    "raw_1G",
    "update_64M_tmpfs",
    "update_1G_tmpfs",
    "raw_1G_tmpfs",
    "restamp",
    "link_launch",
    "link_launch_https",
    "link_update",
    "callgrind",
    "wine",
    "wine32",
    "wine_1G",
    "hash",
)


def run_cases(bench, only, rtts):
    """Runs the cases of `only` in their order; returns the instruction count (callgrind)."""
    instructions = None
    if "launch" in only:
        log("current launch")
        launch.case_launch(bench)
    for target in ("64M", "1G"):
        if "update_" + target in only:
            log("update of %s" % size_text(target))
            update.case_update(bench, target)
        if "update_%s_tmpfs" % target in only:
            log("update of %s, files on tmpfs" % size_text(target))
            update.case_update(bench, target, bench.tmpfs())
    if "raw_1G" in only:
        log("raw transfer of 1 GiB")
        raw.case_raw(bench)
    if "raw_1G_tmpfs" in only:
        log("raw transfer of 1 GiB, files on tmpfs")
        raw.case_raw(bench, bench.tmpfs())
    bench.close_tmpfs()
    if "restamp" in only:
        log("restamp of 64 MiB under a new server time")
        update.case_restamp(bench)
    if "link_launch" in only:
        for rtt in rtts:
            log("current launch over a %d ms link" % rtt)
            link.case_link_launch(bench, rtt)
    if "link_launch_https" in only:
        for rtt in rtts:
            log("current launch over https:// and a %d ms link" % rtt)
            link.case_link_launch_https(bench, rtt)
    if "link_update" in only:
        for rtt in rtts:
            log(link.link_update_title(rtt))
            link.case_link_update(bench, rtt)
    if "callgrind" in only:
        log("instructions of a current launch (callgrind)")
        instructions = launch.case_callgrind(bench)
    natives = {c.name: c for c in bench.cases}
    wine_cases = []
    if "wine" in only and "win" in bench.wine_builds:
        wine_cases += [("win", "current", "launch"), ("win", "64M", "update_64M")]
    if "wine32" in only and "win32" in bench.wine_builds:
        wine_cases.append(("win32", "current", "launch"))
    if "wine_1G" in only:
        # The shipped build's 1 GiB update beside the twin's.
        wine_cases += [(k, "1G", "update_1G") for k in ("win", "win32") if k in bench.wine_builds]
    try:
        if "hash" in only:
            log("BLAKE2b-512 throughput of each build")
            wine.case_hash(bench)
        for kind, target, native in wine_cases:
            wine.case_wine(bench, kind, target, natives.get(native, Case(native, "", "", 0)))
    finally:
        if wine_cases or bench.hash_rates:
            wine.stop_wine(bench)
    return instructions


def settling_line(bench):
    timed = [
        r for c in bench.cases for runs in c.sides.values() for r in runs if "unwritten_kib" in r
    ]
    if not timed:
        return None
    unsettled = [r for r in timed if r["unwritten_kib"] > harness.SETTLED_KIB or r["inflight"]]
    return (
        "disk settled before %d of %d timed runs (Dirty + Writeback <= %d MiB%s; at most "
        "%.1f MiB left; %.1f s of settling in all)"
        % (
            len(timed) - len(unsettled),
            len(timed),
            harness.SETTLED_KIB // 1024,
            ", nothing in flight" if bench.inflight else "",
            max(r["unwritten_kib"] for r in timed) / 1024,
            sum(r["settle_s"] for r in timed),
        )
    )


def smoke_problems(bench, only, found):
    """What a smoke run checks beyond each case's own checks: every case asked for ran, and the
    goals that are no time (the restamp sends no program byte) hold."""
    problems = []
    names = {c.name for c in bench.cases}
    expected = {
        "launch": ["launch"],
        "update_64M": ["update_64M"],
        "update_1G": ["update_1G"],
        "raw_1G": ["raw_1G"],
        "update_64M_tmpfs": ["update_64M_tmpfs"],
        "update_1G_tmpfs": ["update_1G_tmpfs"],
        "raw_1G_tmpfs": ["raw_1G_tmpfs"],
        "restamp": ["restamp_64M"],
        "wine": ["wine_current", "wine_64M"] if "win" in bench.wine_builds else [],
        "wine32": ["wine32_current"] if "win32" in bench.wine_builds else [],
        "wine_1G": ["wine_1G"] * ("win" in bench.wine_builds)
        + ["wine32_1G"] * ("win32" in bench.wine_builds),
    }
    for case in only:
        for name in expected.get(case, []):
            if name not in names:
                problems.append("the case %s did not run" % name)
    for g in found:
        if g["id"] == "restamp" and g["met"] is False:
            problems.append("the restamp sent program bytes: %s" % g["measured"])
    return problems


def machine(load_before):
    return {
        "cpus": os.cpu_count(),
        "kernel": platform.release(),
        "load_average": (load_before[0], os.getloadavg()[0]),
    }


def main():
    if sys.argv[1:2] == ["--compare"]:
        return report.compare(sys.argv[2:])
    if sys.argv[1:2] == ["--figures-from"] and len(sys.argv) == 5 and sys.argv[3] == "--figures":
        # The figures file again from a run's results (its goals' explanations as they are now).
        write_figures(json.load(open(sys.argv[2])), sys.argv[4])
        return 0
    if sys.argv[1:2] == ["--list"]:
        print("\n".join(CASES))
        return 0
    parser = argparse.ArgumentParser()
    for name in ("--build", "--source", "--work", "--probe-url", "--target-url", "--key", "--pub"):
        parser.add_argument(name, required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", default=",".join(CASES))
    parser.add_argument(
        "--link-rtts",
        default=None,
        help="the round trips (ms) of the link cases, a subset of %s" % (link.LINK_RTTS_MS,),
    )
    parser.add_argument("--results", help="where the figures go (default WORK/results.json)")
    parser.add_argument("--figures", help="the figures file (markdown) to write")
    parser.add_argument("--shipped", help="the shipped win32 tovu_l.exe, whose size is a figure")
    parser.add_argument("--command", help="the command that made this run, for the figures file")
    parser.add_argument("--wine-build", help="the win64 build, measured under Wine")
    parser.add_argument("--wine32-build", help="the win32 build, measured under 32-bit Wine")
    parser.add_argument("--no-wine32", metavar="REASON", help="why the win32 build is not run")
    parser.add_argument("--wine-state", help="a Wine (tests/wine/wine-env.sh) that is up already")
    parser.add_argument("--smoke", action="store_true", help="each case once, small, unjudged")
    parser.add_argument(
        "--sanitized", action="store_true", help="BUILD has AddressSanitizer (no callgrind)"
    )
    args = parser.parse_args()
    only = args.only.split(",")
    unknown = [c for c in only if c not in CASES]
    if unknown:
        parser.error("unknown case %s (the cases: %s)" % (", ".join(unknown), ", ".join(CASES)))
    if "callgrind" in only and (args.sanitized or not shutil.which("valgrind")):
        only.remove("callgrind")
        why = (
            "valgrind cannot run a build with AddressSanitizer"
            if args.sanitized
            else "valgrind is not installed"
        )
        if not only:
            log("SKIP: the instruction count (callgrind): %s" % why)
            return SKIPPED
        log("the instruction count (callgrind) is left out: %s" % why)
    if args.link_rtts is None:
        rtts = link.SMOKE_LINK_RTTS_MS if args.smoke else link.LINK_RTTS_MS
    else:
        rtts = [int(r) for r in args.link_rtts.split(",") if r]
    begun = time.monotonic()
    started_at = datetime.datetime.now(datetime.timezone.utc)
    load_before = os.getloadavg()
    bench = Bench(args, smoke=args.smoke)
    if not bench.have_time:
        log("/usr/bin/time (Debian package time) is missing: no peak resident set figures")
    try:
        instructions = run_cases(bench, only, rtts)
    except (BenchFailure, measure.RunFailed) as e:
        print("bench: FAILED: %s" % e, file=sys.stderr)
        return 1
    finally:
        bench.close_tmpfs()
        for name in os.listdir(bench.run_dir):  # the big files of the app folders
            if name.startswith(("update-", "restamp-", "raw")):
                shutil.rmtree(os.path.join(bench.run_dir, name), ignore_errors=True)

    text = report.table(bench.cases, instructions)
    found = report.goals(bench.cases, bench.hash_rates)
    print()
    print(text)
    print()
    hashes = report.hash_lines(bench.hash_rates, wine.hash_mib(bench), wine.hash_runs(bench))
    for line in hashes:
        print(line)
    for line in report.traffic(bench.cases):
        print(line)
    if "wine32" in only and args.no_wine32:
        print("the shipped win32 build was not run under Wine: %s" % args.no_wine32)
    settled = settling_line(bench)
    if settled:
        print(settled)
    print()
    if args.smoke:
        problems = smoke_problems(bench, only, found)
        for problem in problems:
            print("bench: smoke: FAILED: %s" % problem, file=sys.stderr)
        if problems:
            return 1
        print("bench: smoke: %s ran once each and their checks held (no time judged)" % only)
        return 0
    for g in found:
        print(
            "verdict %s: %s (%s%s)"
            % (
                g["id"],
                report.verdict(g["met"]),
                g["goal"],
                "" if g["met"] is None else ": " + g["measured"],
            )
        )
    print(
        "verdicts: "
        + " ".join("%s=%s" % (g["id"], report.verdict(g["met"]).replace(" ", "-")) for g in found)
    )
    on = machine(load_before)
    print(
        "\nload average (1 min) of the machine: %.1f at the start, %.1f at the end, on %d CPUs"
        % (on["load_average"][0], on["load_average"][1], on["cpus"])
    )
    shipped = None
    if args.shipped and os.path.exists(args.shipped):
        shipped = os.path.getsize(args.shipped)
    results = {
        "machine": on,
        "started_utc": started_at.strftime("%Y-%m-%d %H:%M"),
        "command": args.command,
        "shipped_bytes": shipped,
        "lines": hashes + report.traffic(bench.cases) + ([settled] if settled else []),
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
    if args.figures:
        write_figures(results, args.figures)
    return 0


def write_figures(results, path):
    with open(path, "w") as f:
        f.write(report.figures_file(results))
    print("bench: the figures file is %s" % os.path.relpath(path))


if __name__ == "__main__":
    sys.exit(main())
