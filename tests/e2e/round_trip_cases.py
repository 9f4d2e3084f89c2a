"""The probe beside the HEAD, end to end: both go out at once, the probe ends at its marker, a
failed probe is told at once while the HEAD still waits, and hostile servers on either side or
both keep within the limits. Scripted servers play the portal and the maker; run with harness.py's
command line."""

import gzip
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

HEADER = "HTTP/1.0 200 OK\r\n\r\n"
GZIP_HEADER = "HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n"
# Seconds the portal holds the rest of its page.
HOLD_S = 3.0
# Seconds a silent server stays silent: longer than any limit that should end the wait first.
SILENT_S = 60
# The HEAD's limit (the idle and header limits of the network layer) and the probe's overall one.
HEAD_LIMIT_S = 30.0
PROBE_LIMIT_S = 30.0
# What a run may take beyond the time it is about, counted from the program's first request
# (so that its start, Wine's in a virtual machine included, does not count): its end and the
# reading of its message.
SLACK_S = 8.0


def latin1(data):
    return data.decode("latin-1")


def page_held_after(first, rest):
    """The portal's page: `first` at once, `rest` HOLD_S later, then the end."""
    return [{"send": HEADER + first}, {"sleep": HOLD_S}, {"send": rest}]


def run(s, probe_steps, maker_steps, current=True):
    if current:
        s.place_current_target()
    else:
        s.place_old_target()
    before = h.Before(s)
    probe = s.scripted(h.port_of(s.args.probe_url))
    probe.script("/", [probe_steps])
    maker = s.scripted(h.port_of(s.args.target_url))
    maker.script(h.TARGET_PATH, [maker_steps])
    begun = time.monotonic()
    result = s.run_launcher(["r"])
    ended = time.time()
    result.elapsed = time.monotonic() - begun
    # The servers stamp requests with the wall clock.
    result.launched_at = ended - result.elapsed
    probes, heads = probe.requests("/"), maker.requests(h.TARGET_PATH)
    first = min((r["receivedAt"] for r in probes + heads), default=None)
    h.check(first is not None, "the launcher asked neither the portal nor the maker")
    result.first_request_at = first
    result.since_first_request = ended - first
    result.message_after = (result.first_message_at or ended) - first
    print(
        "  the launcher took %.1f s, %.1f s of it from its first request"
        % (result.elapsed, result.since_first_request)
    )
    result.before = before
    return result, probes, heads


def expect_started_current(s, result):
    h.kept_and_started(s, result, result.before, None, "r")


def head_beside_held_probe(s):
    """The portal holds the end of its page (the marker comes with it): the HEAD reached the
    maker before the page ended."""
    title = "<html><head><title>"
    rest = latin1(h.MARKER) + "</title></head></html>"
    result, probes, heads = run(s, page_held_after(title, rest), h.head_ok(100))
    expect_started_current(s, result)
    h.check(len(probes) == 1 and len(heads) == 1, "one probe and one HEAD expected")
    lead = probes[0]["receivedAt"] + HOLD_S - heads[0]["receivedAt"]
    print("  the HEAD arrived %.2f s before the probe's page ended" % lead)
    h.check(
        lead > 1.0, "the HEAD came %.2f s before the page's end, expected ~%.0f" % (lead, HOLD_S)
    )


def marker_ends_probe(s, steps):
    """The page stays open and silent after the marker: the launch goes on at once."""
    result, _, heads = run(s, steps + [{"hang": SILENT_S}], h.head_ok(100))
    expect_started_current(s, result)
    h.check(result.since_first_request < SILENT_S / 2, "the probe waited for the page's end")


def marker_split(s):
    marker = latin1(h.MARKER)
    marker_ends_probe(
        s, [{"send": HEADER + "<title>" + marker[:2]}, {"sleep": 0.5}, {"send": marker[2:]}]
    )


def marker_in_gzip(s):
    packed = latin1(gzip.compress(b"<title>" + h.MARKER + b"</title>" + b"x" * 100000))
    half = len(packed) // 2
    marker_ends_probe(
        s, [{"send": GZIP_HEADER + packed[:half]}, {"sleep": 0.5}, {"send": packed[half:]}]
    )


def probe_fails_head_waits(s):
    """The portal refuses after a moment while the maker never answers: the message comes at
    once, nothing is started, and the HEAD had been asked."""
    result, _, heads = run(
        s,
        [{"sleep": 1}] + h.http(404, b"gone"),
        [{"hang": SILENT_S}],
        current=False,
    )
    h.expect_reason(result, "probe: BadStatus")
    h.nothing_started(s, result, result.before, None, "r", [h.NO_NETWORK])
    h.check(len(heads) == 1, "the HEAD was not asked beside the probe")
    h.check(
        result.first_message_at is not None and result.message_after < 1 + SLACK_S,
        "the message came %.1f s after the first request, expected about 1" % result.message_after,
    )


def trickle_steps():
    """A byte every 4 s, under the probe's idle limit, for 4 minutes."""
    return [{"send": HEADER}] + [x for _ in range(60) for x in ({"sleep": 4}, {"send": "a"})]


def started_at(s):
    """When the started program wrote its record (wall clock), None when nothing started."""
    try:
        return os.stat(s.record).st_mtime
    except FileNotFoundError:
        return None


def launch_time(s, result):
    """Seconds the launcher itself took: from its first request's arrival to the program's start
    (with none started, to the first message's reading), less the time its message boxes stood
    waiting for the driver's press. Wine's start before the first request and the process's end
    after the launch are not the launcher's."""
    started = started_at(s)
    if started is not None:
        return started - result.first_request_at - result.box_wait_s
    return result.message_after


def timeline(s, result, probes, heads):
    """When each step of a run happened, in seconds from the launch: what tells a request sent
    late from a wait after it, and the launcher's waits from Wine's and the driver's."""

    def since(at):
        return "%.1f" % (at - result.launched_at) if at is not None else "-"

    message = result.first_message_after
    return (
        "from the launch: probe received at %s s, HEAD at %s s, first message read at %s s "
        "(boxes waited %.1f s for the press), program started at %s s, its end seen at %.1f s; "
        "the launcher's own time %.1f s"
        % (
            ",".join(since(r["receivedAt"]) for r in probes) or "-",
            ",".join(since(r["receivedAt"]) for r in heads) or "-",
            "%.1f" % message if message is not None else "-",
            result.box_wait_s,
            since(started_at(s)),
            result.elapsed,
            launch_time(s, result),
        )
    )


def expect_launch_within(s, result, probes, heads, limit_s, what):
    print("  " + timeline(s, result, probes, heads))
    h.check(
        launch_time(s, result) < limit_s + SLACK_S,
        "longer than %s; %s" % (what, timeline(s, result, probes, heads)),
    )


def head_never_answers(s):
    """The HEAD ends at its limit; the old program is started, as before."""
    result, probes, heads = run(s, h.probe_page(), [{"hang": SILENT_S}], current=False)
    h.expect_reason(result, "HEAD: IdleTimeout")
    h.kept_and_started(s, result, result.before, None, "r", [h.USING_OLD])
    expect_launch_within(s, result, probes, heads, HEAD_LIMIT_S, "the HEAD's limit")


def probe_trickles_head_silent(s):
    """Both at once: the probe ends at its overall limit and the launch with it, no later than a
    trickling probe alone did."""
    result, probes, heads = run(s, trickle_steps(), [{"hang": SILENT_S}], current=False)
    h.expect_reason(result, "probe: OverallTimeout")
    h.nothing_started(s, result, result.before, None, "r", [h.NO_NETWORK])
    expect_launch_within(s, result, probes, heads, PROBE_LIMIT_S, "the probe's limit")


CASES = [
    h.Case("round_trip_" + f.__name__, f)
    for f in (
        head_beside_held_probe,
        marker_split,
        marker_in_gzip,
        probe_fails_head_waits,
        head_never_answers,
        probe_trickles_head_silent,
    )
]

if __name__ == "__main__":
    sys.exit(h.main(CASES))
