#!/usr/bin/env python3
"""End-to-end scenarios of the whole launcher, natively or the Windows build under Wine, against
nginx (and the scripted server where nginx cannot play the fault) on 127.0.0.1; run with
harness.py's command line.

The launcher under test was built with --probe-url and --target-url compiled in; each row starts
the servers it needs on those ports, runs the launcher in a fresh folder, reads and dismisses
every message box, and checks the target file, what was started and the exit code.
"""

import contextlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402
import servers  # noqa: E402


def nginx(marker=True, maker=True, limit_rate=None, program=None):
    """The portal and the maker's site on nginx; `program`: other bytes served under the signed
    program's name (a captive portal's page, say)."""

    def play(s):
        site = s.site(marker=marker)
        if program is not None:
            with open(site.program, "wb") as f:
                f.write(program)
            os.utime(site.program, (h.SERVER_TIME, h.SERVER_TIME))
        s.nginx(site, maker=maker, limit_rate=limit_rate)
        return site

    return play


def nothing_served(s):
    return None


def silent_probe(s):
    s.probe = s.scripted_probe([{"hang": 30}])


def message_after_probe_idle(s, result, offered):
    # From the probe's arrival, so that a slow start (Wine's, in a virtual machine) does not count.
    asked = s.probe.requests("/")
    h.check(len(asked) == 1, "expected one probe, got %d" % len(asked))
    waited = result.first_message_at - asked[0]["receivedAt"]
    h.check(waited < 9.0, "the message came %.1f s after the probe, expected about 5" % waited)


def no_dialog(s, result, offered):
    h.check(not result.dialog_seen, "no dialog expected for a current target")


def dialog_seen(s, result, offered):
    h.check(result.dialog_seen, "the download dialog was not seen")


def dialog_on_taskbar(s, result, offered):
    dialog_seen(s, result, offered)
    if s.args.mode == "wine":
        # The system shows the application by its title, not by the dialog's caption.
        h.check(
            result.taskbar_buttons == [h.APPLICATION_TITLE],
            "taskbar while the dialog was up: expected [%r], got %r"
            % (h.APPLICATION_TITLE, result.taskbar_buttons),
        )


@contextlib.contextmanager
def target_held(s):
    holder = s.driver.start_holding(s.target, os.path.join(s.work, "holder.txt"), s.work)
    try:
        yield
    finally:
        holder.stop()


# The HEAD's answer comes this late: past the probe's idle limit, within the HEAD's own.
SLOW_HEAD_S = 8


def one_connection_at_a_time(s):
    """The portal and the maker's server on one host that serves one connection at a time, the
    HEAD's answer slow: the probe's request goes out first, so the probe is served before the
    HEAD keeps the server busy."""
    head = h.head_ok(1)
    s.one_at_a_time = servers.OneAtATime(
        {
            h.port_of(s.args.probe_url): {"GET": h.probe_page()},
            h.port_of(s.args.target_url): {"HEAD": [{"sleep": SLOW_HEAD_S}] + head},
        }
    )
    s.running.append(s.one_at_a_time)


def probe_served_first(s, result, offered):
    served = [(port, line.split(" ", 1)[0]) for port, line in s.one_at_a_time.served]
    h.check(
        served == [(h.port_of(s.args.probe_url), "GET"), (h.port_of(s.args.target_url), "HEAD")],
        "served in this order: %r" % s.one_at_a_time.served,
    )


ROWS = [
    h.Row(
        "no_internet_closed",
        nothing_served,
        h.nothing_started,
        [h.NO_NETWORK],
        arguments=["x"],
    ),
    h.Row(
        "no_internet_no_marker",
        nginx(marker=False),
        h.nothing_started,
        [h.NO_NETWORK],
        arguments=["x"],
    ),
    h.Row(
        "no_internet_silent",
        silent_probe,
        h.nothing_started,
        [h.NO_NETWORK],
        arguments=["x"],
        also=message_after_probe_idle,
    ),
    h.Row(
        "current",
        nginx(),
        h.kept_and_started,
        target="current",
        arguments=["参数一"],
        also=no_dialog,
    ),
    h.Row(
        "out_of_date",
        nginx(limit_rate=h.VISIBLE_DOWNLOAD_RATE),
        h.installed_and_started,
        arguments=["arg"],
        watch_dialog=True,
        also=dialog_on_taskbar,
    ),
    h.Row(
        "absent_installed",
        nginx(limit_rate=h.VISIBLE_DOWNLOAD_RATE),
        h.installed_and_started,
        target=None,
        arguments=[],
        watch_dialog=True,
        also=dialog_seen,
    ),
    h.Row(
        "maker_unreachable_present",
        nginx(maker=False),
        h.kept_and_started,
        [h.USING_OLD],
        arguments=["a"],
    ),
    h.Row(
        "maker_unreachable_absent",
        nginx(maker=False),
        h.nothing_started,
        [h.NO_PROGRAM],
        target=None,
        arguments=["a"],
    ),
    h.Row(
        "target_running",
        nginx(),
        h.kept_and_started,
        [h.IN_USE, h.USING_OLD],
        arguments=["again"],
        around=target_held,
    ),
    h.Row(
        "quoted_argument",
        nginx(),
        h.kept_and_started,
        target="current",
        arguments=["first with blanks", "second"],
    ),
    h.Row(
        "one_connection_at_a_time",
        one_connection_at_a_time,
        h.kept_and_started,
        target="current",
        arguments=["a"],
        also=probe_served_first,
    ),
    # A 200 with other bytes than were signed (a captive portal's page, say).
    h.Row(
        "signature_rejected",
        nginx(program=b"<html>please log in</html>"),
        h.kept_and_started,
        [h.USING_OLD],
        arguments=["a"],
    ),
]

if __name__ == "__main__":
    sys.exit(h.main(ROWS))
