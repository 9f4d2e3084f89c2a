#!/usr/bin/env python3
"""The lanes are apart (tests/support/lane.sh): two launcher runs on the same compiled-in ports
at the same moment, each in a lane of its own, natively or under Wine. Each side starts the
portal and the maker's server on those ports, waits until the other side's are up too, runs its
launcher, and waits until the other's has ended before it stops its servers: both must pass,
each launcher must have installed its own side's release, and each side's servers must have
been asked by one launcher only. Run with harness.py's command line; the sides are this file run
again, inside their lanes, with TOVU_E2E_SIDE set.
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

SIDES = ("a", "b")
# Seconds a side waits for the other at a meeting (a Wine lane's first start included).
MEET_LIMIT_S = 120.0
# Seconds a side may take in all.
SIDE_LIMIT_S = 300.0


def meet(folder, side, what):
    """Says that `side` got to `what` and waits until every side has."""
    open(os.path.join(folder, "%s.%s" % (what, side)), "w").close()
    deadline = time.monotonic() + MEET_LIMIT_S
    while not all(os.path.exists(os.path.join(folder, "%s.%s" % (what, s))) for s in SIDES):
        h.check(time.monotonic() < deadline, "the other side did not get to %s" % what)
        time.sleep(0.05)


def one_side(s):
    side, folder = os.environ["TOVU_E2E_SIDE"], os.environ["TOVU_E2E_MEET"]
    try:
        s.place_old_target()
        release = h.Release(s, "side", b"\0tovu-e2e-side-" + side.encode())
        probe = s.scripted_probe()
        maker = s.scripted(h.port_of(s.args.target_url))
        h.script_release(maker, release)
        meet(folder, side, "listening")
        result = s.run_launcher(["side-" + side])
    finally:
        meet(folder, side, "done")
    h.installed_and_started(s, result, None, release, "side-" + side)
    for server, path in ((probe, "/"), (maker, h.SIGNATURE_PATH)):
        asked = len(server.requests(path))
        h.check(asked == 1, "%s on this side's server was asked %d times" % (path, asked))
    gets = h.methods(maker).count("GET")
    h.check(gets == 1, "this side's program was fetched %d times" % gets)


def side_command(side):
    """This file's own command line, for the side's folder and case."""
    argv = list(sys.argv)
    argv[argv.index("--work") + 1] = os.path.join(argv[argv.index("--work") + 1], "side-" + side)
    argv[-1] = "one_side"
    return [sys.executable] + argv


def lane_command(args):
    lane = os.path.join(args.source, "tests", "support", "lane.sh")
    if args.mode == "native":
        return [lane, "native"]
    keeper = os.path.join(args.build, "tests", "tools", "windriver_win.exe")
    return [lane, "wine", args.wine_state, keeper]


def two_lanes_at_once(s):
    lane = lane_command(s.args)
    probe = subprocess.run([lane[0], "probe"], stdout=subprocess.PIPE, text=True)
    if probe.returncode != 0:
        raise h.Skip("no lanes here: " + probe.stdout.strip())
    folder = os.path.join(s.work, "meet")
    os.makedirs(folder)
    sides = [
        subprocess.Popen(
            lane + side_command(side),
            env=dict(os.environ, TOVU_E2E_SIDE=side, TOVU_E2E_MEET=folder),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
        )
        for side in SIDES
    ]
    outputs = [p.communicate(timeout=SIDE_LIMIT_S)[0].decode("utf-8", "replace") for p in sides]
    for side, process, output in zip(SIDES, sides, outputs):
        print("side %s:\n%s" % (side, output))
        h.check(
            process.returncode == 0 and "PASS one_side" in output, "side %s did not pass" % side
        )


if __name__ == "__main__":
    if "TOVU_E2E_SIDE" in os.environ:
        sys.exit(
            h.main(
                [h.Case("one_side", one_side)],
            )
        )
    sys.exit(h.main([h.Case("two_lanes_at_once", two_lanes_at_once, ports=False, display=False)]))
