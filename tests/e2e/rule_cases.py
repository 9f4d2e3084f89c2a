#!/usr/bin/env python3
"""The release rule end to end where no clock, race or missing file may install an older release
over a newer one: this computer's clock set back for the launcher alone (our clock shim),
stale edges and edges that disagree, two launchers at once with a slow recheck, and the program
deleted beside its kept signature; run with harness.py's command line.

Each case checks the program's bytes and its kept signature after every launch, what the server
was asked (no program byte unless a newer release is installed: no download loop), the messages,
and what was started."""

import email.utils
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

DAY = 86400
# The clock offsets the rows play: a day and a half, and three years (a dead clock battery:
# Windows does not correct a clock that far off by itself).
BEHIND_36H = 36 * 3600
BEHIND_3Y = 3 * 365 * DAY
# Heads the edges answer with: each edge its own time, none the installed program's.
INSTALLED_TIME = h.SERVER_TIME - 2 * DAY
STALE_EDGE_DATE = h.http_date(h.SERVER_TIME - DAY)
NEW_EDGE_DATE = h.SERVER_DATE
# Seconds the first launcher's signature answer and the second one's recheck are held in the
# race: the second launcher looks at the folder before the first claims it, and keeps its time
# only after the first has installed its release.
RACE_SIGNATURE_HOLD_S = 8
RACE_RECHECK_HOLD_S = 14
# Seconds the second launcher may take to be started once the first one's signature is asked.
RACE_START_LIMIT_S = 30


class Releases:
    """R1 a month old (what a stale edge still serves), R2 an hour old (installed while the clock
    was right, its signature kept), R3 signed a minute ago (the maker's newest)."""

    def __init__(self, s):
        now = int(time.time())
        self.r1 = h.Release(s, "r1", h.RELEASE_1_TRAILER, now - 30 * DAY)
        self.r2 = h.Release(s, "r2", h.RELEASE_2_TRAILER, now - 3600)
        self.r3 = h.Release(s, "r3", b"\0tovu-e2e-release-3", now - 60)


def serve_edge(maker, release, date):
    """The maker's server as one edge: its HEAD's time, the release's signature and program."""
    release.when = int(email.utils.parsedate_to_datetime(date).timestamp())
    h.script_release(maker, release, head_date=date)


def launch(s, maker, params, env, messages, reason, installed):
    """One launch under `env`: `messages` said, `reason` in the diagnostics, `installed` (a
    Release) in place with its own signature kept and started, and no program byte fetched."""
    gets = h.methods(maker).count("GET")
    result = s.run_launcher([params], extra_env=env)
    if reason:
        h.expect_reason(result, reason)
    h.expect_messages(result, messages)
    h.expect_exit_zero(result)
    h.check(h.read(s.target) == installed.bytes, "the program is not the release it was")
    h.check(h.read(s.kept) == installed.signature, "the kept signature changed")
    h.check(h.methods(maker).count("GET") == gets, "a program was downloaded")
    h.expect_clean_folder(s)
    h.expect_started_with(s, params)
    return result


def clock_behind(seconds, edges):
    """R2 installed; this computer's clock `seconds` behind. Launches alternate between the
    edges (`edges`: "stale" serves R1, "kept" R2 again under another time, "new" R3): R1 is
    refused as older (the kept floor holds whatever the clock), R2 keeps its time, R3 is refused
    as from the future with the clock's message; nothing is downloaded. With the clock right
    again, the next launch installs R3, and a stale edge after it is refused."""

    def case(s):
        releases = Releases(s)
        s.install(releases.r2, mtime=INSTALLED_TIME)
        s.scripted_probe()
        maker = s.scripted(h.port_of(s.args.target_url))
        env = h.clock_back(s.args, s.launcher, seconds)
        plays = {
            "stale": (releases.r1, STALE_EDGE_DATE, [h.USING_OLD], "update: OlderRelease"),
            "kept": (
                releases.r2,
                h.http_date(h.SERVER_TIME + 3600),
                [],
                "update: InstalledReleaseStays",
            ),
            "new": (releases.r3, NEW_EDGE_DATE, [h.CLOCK, h.USING_OLD], "FutureTimestamp"),
        }
        for i, edge in enumerate(edges):
            release, date, messages, reason = plays[edge]
            serve_edge(maker, release, date)
            result = launch(s, maker, "p%d" % i, env, messages, reason, releases.r2)
            if edge == "new":
                h.expect_clock_read(result, seconds)
        # The clock set right: the newest release, once.
        serve_edge(maker, releases.r3, NEW_EDGE_DATE)
        result = s.run_launcher(["right"])
        h.installed_and_started(s, result, None, releases.r3, "right")
        h.check(h.methods(maker).count("GET") == 1, "requests: %r" % h.methods(maker))
        serve_edge(maker, releases.r1, STALE_EDGE_DATE)
        launch(s, maker, "after", None, [h.USING_OLD], "update: OlderRelease", releases.r3)

    return case


def first_install_clock_behind(s):
    """Nothing installed, this computer's clock three years behind: every release lies ahead of
    it, so none is installed (none becomes a floor from this clock's future): the clock's
    message, then the failed first install's; nothing is kept. With the clock right, R3."""
    releases = Releases(s)
    s.scripted_probe()
    maker = s.scripted(h.port_of(s.args.target_url))
    serve_edge(maker, releases.r3, NEW_EDGE_DATE)
    result = s.run_launcher(["p"], extra_env=h.clock_back(s.args, s.launcher, BEHIND_3Y))
    h.expect_reason(result, "update: FutureTimestamp")
    h.expect_clock_read(result, BEHIND_3Y)
    h.expect_messages(result, [h.CLOCK, h.NO_PROGRAM])
    h.expect_exit_zero(result)
    h.check(h.read(s.target) is None and h.read(s.kept) is None, "something was kept")
    h.check("GET" not in h.methods(maker), "the program was downloaded")
    h.expect_clean_folder(s)
    h.expect_nothing_started(s)
    serve_edge(maker, releases.r3, NEW_EDGE_DATE)
    result = s.run_launcher(["q"])
    h.installed_and_started(s, result, None, releases.r3, "q")


def program_deleted(s):
    """R2 installed, then tovu.exe deleted (a user, a virus scanner's quarantine) and
    tovu.exe.minisig left; a stale edge offers R1: refused, the kept signature is the floor
    without its program too, and nothing starts. R2 offered again is downloaded again."""
    releases = Releases(s)
    s.install(releases.r2, mtime=INSTALLED_TIME)
    os.remove(s.target)
    s.scripted_probe()
    maker = s.scripted(h.port_of(s.args.target_url))
    serve_edge(maker, releases.r1, STALE_EDGE_DATE)
    result = s.run_launcher(["p"])
    h.expect_reason(result, "update: OlderRelease")
    h.expect_messages(result, [h.NO_PROGRAM])
    h.expect_exit_zero(result)
    h.check(h.read(s.target) is None, "a program was installed")
    h.check(h.read(s.kept) == releases.r2.signature, "the kept signature changed")
    h.check("GET" not in h.methods(maker), "the older release was downloaded")
    h.expect_clean_folder(s)
    h.expect_nothing_started(s)
    serve_edge(maker, releases.r2, NEW_EDGE_DATE)
    result = s.run_launcher(["q"])
    h.installed_and_started(s, result, None, releases.r2, "q")


def held(steps, seconds):
    return [{"sleep": seconds}] + steps


def launchers_race(s):
    """R1 installed from a copied folder (its kept signature's time is not the program's, so a
    launcher proves it by its digest). Launcher A meets the new edge: R2, its signature held a
    while, then installed. Launcher B, started once A has asked for its signature, meets a stale
    edge: R1, the installed release, proven by its digest, its recheck held until A is done.
    B's kept signature is written only under the install's claim and only for the very program
    it hashed, so it writes nothing: the program and its kept signature stay R2's, and the next
    launch, offered R1, refuses it."""
    releases = Releases(s)
    s.install(releases.r1, mtime=INSTALLED_TIME)
    os.utime(s.kept, (h.SERVER_TIME - 3600, h.SERVER_TIME - 3600))
    s.scripted_probe()
    maker = s.scripted(h.port_of(s.args.target_url))
    new_head = h.head_ok(len(releases.r2.bytes), NEW_EDGE_DATE)
    stale_head = h.head_ok(len(releases.r1.bytes), STALE_EDGE_DATE)
    get = h.http(200, releases.r2.bytes, ["Last-Modified: " + NEW_EDGE_DATE])
    maker.script(h.TARGET_PATH, [new_head, stale_head, get, stale_head])
    maker.script(
        h.SIGNATURE_PATH,
        [
            held(h.http(200, releases.r2.signature), RACE_SIGNATURE_HOLD_S),
            h.http(200, releases.r1.signature),
            held(h.http(200, releases.r1.signature), RACE_RECHECK_HOLD_S),
            h.http(200, releases.r1.signature),
        ],
    )
    results = {}
    errors = []

    def run(name):
        try:
            results[name] = s.run_launcher([name])
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    first = threading.Thread(target=run, args=("a",))
    first.start()
    deadline = time.monotonic() + RACE_START_LIMIT_S
    while not maker.requests(h.SIGNATURE_PATH) and time.monotonic() < deadline:
        time.sleep(0.05)
    second = threading.Thread(target=run, args=("b",))
    second.start()
    first.join()
    second.join()
    h.check(not errors, "a run failed: %r" % errors)
    for name in ("a", "b"):
        h.expect_exit_zero(results[name])
        for line in results[name].reasons:
            print("  %s %s" % (name, line))
    signatures = [r["bytes"].split(" ", 2)[1] for r in maker.requests(h.SIGNATURE_PATH)]
    h.check(len(signatures) == 3, "B did not recheck the installed release: %r" % signatures)
    h.check(h.methods(maker).count("GET") == 1, "requests: %r" % h.methods(maker))
    h.check(h.read(s.target) == releases.r2.bytes, "A's release is not in place")
    h.check(
        h.read(s.kept) == releases.r2.signature,
        "the kept signature is not the program's release (R2)",
    )
    h.expect_clean_folder(s)
    before = h.Before(s)
    result = s.run_launcher(["z"])
    h.expect_reason(result, "update: OlderRelease")
    h.kept_and_started(s, result, before, None, "z", [h.USING_OLD])


CASES = [
    h.Case("rule_clock_3y_behind_stale_edge", clock_behind(BEHIND_3Y, ["stale", "new", "stale"])),
    h.Case(
        "rule_clock_3y_behind_two_edges",
        clock_behind(BEHIND_3Y, ["kept", "stale", "kept", "stale", "new"]),
    ),
    h.Case("rule_clock_36h_behind_stale_edge", clock_behind(BEHIND_36H, ["stale", "new", "new"])),
    h.Case("rule_first_install_clock_3y_behind", first_install_clock_behind),
    h.Case("rule_program_deleted_stale_edge", program_deleted),
    h.Case("rule_two_launchers_stale_edge_slow_recheck", launchers_race),
]

if __name__ == "__main__":
    sys.exit(h.main(CASES))
