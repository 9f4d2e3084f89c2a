"""The launcher on a bad network, natively: the build that reaches its servers by name
(probe.test, maker.test), run inside tests/support/private-network.sh, whose name server never
answers and whose hosts file (TOVU_TEST_HOSTS) each case writes: a name it leaves out stalls in
the resolver. Each case prints its time and the launcher's reasons; run with harness.py's command
line (--launcher: the build that asks by name)."""

import os
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402
import ui  # noqa: E402

BASE_HOSTS = "127.0.0.1 localhost\n::1 localhost\n"
# The address private-network.sh's gai.conf puts first: nothing listens there (refused), or the
# case holds a listener there whose queue is full (silent).
REFUSING_ADDRESS = "127.0.0.7"
SILENT_ADDRESS = "127.0.0.8"
# The probe's idle limit: a stalled lookup of its host ends there.
PROBE_IDLE_S = 5.0
# How soon the dialog's cancel must end a stalled lookup.
CANCEL_WITHIN_S = 1.0
# Scheduling slack on top of a bound.
SLACK_S = 1.5


def write_hosts(lines):
    """Rewrites the namespace's hosts file in place (the mount over /etc/hosts follows the
    inode, not the name)."""
    with open(os.environ["TOVU_TEST_HOSTS"], "w") as f:
        f.write(BASE_HOSTS + "".join(line + "\n" for line in lines))


def both_by_name(*maker_addresses):
    write_hosts(["127.0.0.1 probe.test"] + ["%s maker.test" % a for a in maker_addresses])


class SilentListener:
    """A listener whose queue is full: the system drops further connection attempts unanswered."""

    def __init__(self, address, port):
        self.listener = socket.socket()
        self.listener.bind((address, port))
        self.listener.listen(0)
        self.fillers = []
        for _ in range(2):
            filler = socket.socket()
            filler.setblocking(False)
            filler.connect_ex((address, port))
            self.fillers.append(filler)
        time.sleep(0.1)

    def close(self):
        for filler in self.fillers:
            filler.close()
        self.listener.close()


def require_private_network():
    h.check(
        os.environ.get("TOVU_TEST_HOSTS"),
        "run inside tests/support/private-network.sh (no TOVU_TEST_HOSTS)",
    )


def probe_name_stalls(s):
    """A silent name server for the probe's host: "网络未连通!" at the probe's idle limit."""
    require_private_network()
    write_hosts(["127.0.0.1 maker.test"])
    s.place_old_target()
    before = h.Before(s)
    s.nginx(s.site())
    begun = time.monotonic()
    result = s.run_launcher(["x"])
    ended = time.monotonic()
    asked = first_query_for("probe.test")
    h.check(asked is not None, "the probe's name was never asked for")
    print(
        "  the message came %.1f s after start, %.1f s after the probe's name was asked for"
        % (ended - begun, ended - asked)
    )
    h.expect_reason(result, "probe: IdleLimit")
    h.nothing_started(s, result, before, None, "x", [h.NO_NETWORK])
    # Not before the limit from the start; not much after it from the lookup's start (the
    # program's own start, slow on a busy machine, is not the probe's).
    h.check(
        ended - begun >= PROBE_IDLE_S - 0.5 and ended - asked < PROBE_IDLE_S + SLACK_S,
        "the message came %.1f s after start and %.1f s after the lookup began, expected about %.0f"
        % (ended - begun, ended - asked, PROBE_IDLE_S),
    )


def first_query_for(name):
    """When the silent name server first got a query for name (time.monotonic()), or None."""
    with open(os.environ["TOVU_TEST_DNS_LOG"]) as f:
        for line in f:
            at, _, asked = line.strip().partition(" ")
            if asked.rstrip(".") == name:
                return float(at)
    return None


def expect_update_through(s, result, site):
    h.installed_and_started(s, result, None, site, "arg")


def first_address_refuses(s):
    """The maker's name has two addresses and the first refuses: the update goes through."""
    require_private_network()
    both_by_name(REFUSING_ADDRESS, "127.0.0.1")
    s.place_old_target()
    site = s.site()
    s.nginx(site)
    begun = time.monotonic()
    result = s.run_launcher(["arg"])
    print("  updated in %.1f s" % (time.monotonic() - begun))
    expect_update_through(s, result, site)


def first_address_silent(s):
    """The maker's name has two addresses and the first never answers: each request tries the
    next once the first has had its share of the connect limit, and the update goes through."""
    require_private_network()
    both_by_name(SILENT_ADDRESS, "127.0.0.1")
    s.place_old_target()
    site = s.site()
    s.nginx(site)
    silent = SilentListener(SILENT_ADDRESS, h.port_of(s.args.target_url))
    try:
        begun = time.monotonic()
        result = s.run_launcher(["arg"])
        print("  updated in %.1f s" % (time.monotonic() - begun))
    finally:
        silent.close()
    expect_update_through(s, result, site)


def target_name_stalls_in_dialog(s):
    """The maker's host stops resolving once the signature is asked for, so the download's
    lookup stalls while the dialog is up: its cancel (Ctrl-C natively) ends the run at once, the
    old program is kept and started."""
    require_private_network()
    both_by_name("127.0.0.1")
    s.place_old_target()
    before = s.target_bytes()
    s.scripted_probe()
    _, scripts = h.maker_program(s, lambda p: h.http(200, p))
    signature_path = h.SIGNATURE_PATH
    scripts[signature_path] = [[{"sleep": 1}] + scripts[signature_path][0]]
    maker = s.scripted_maker(scripts)
    output_path = os.path.join(s.work, "launcher.err")
    with open(output_path, "wb") as output:
        launcher = subprocess.Popen(
            [s.launcher, "arg"],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=output,
            env=dict(os.environ, TOVU_RECORDER_OUT=s.record),
        )
    try:
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and not maker.requests(signature_path):
            time.sleep(0.05)
        h.check(maker.requests(signature_path), "the signature was never asked for")
        write_hosts(["127.0.0.1 probe.test"])
        while time.monotonic() < deadline and ui.DIALOG_CAPTION not in read(output_path):
            time.sleep(0.05)
        h.check(ui.DIALOG_CAPTION in read(output_path), "the dialog did not come up")
        time.sleep(1.5)  # the download's lookup is under way, and stalls
        h.check(launcher.poll() is None, "the launcher ended before the cancel")
        cancelled_at = time.monotonic()
        launcher.send_signal(signal.SIGINT)
        launcher.wait(timeout=30)
        took = time.monotonic() - cancelled_at
    finally:
        if launcher.poll() is None:
            launcher.kill()
            launcher.wait()
    print("  the cancel ended the run in %.2f s" % took)
    h.check(took < CANCEL_WITHIN_S + SLACK_S, "the cancel took %.1f s" % took)
    text = read(output_path)
    h.check(h.USING_OLD in text, "no %r after the cancel" % h.USING_OLD)
    result = ui.Result()
    lines = [line.strip() for line in text.replace("\r", "\n").split("\n")]
    result.reasons = [line for line in lines if line.startswith(ui.REASON_PREFIX)]
    h.expect_reason(result, "download: Cancelled")
    h.check(
        len(maker.requests(h.TARGET_PATH)) == 1,
        "the download reached the server: its lookup did not stall",
    )
    h.check(s.target_bytes() == before, "the old target changed")
    h.expect_started_with(s, "arg", ["arg"])


def read(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace")


# Inside a network namespace of their own: no other test's ports to share.
CASES = [
    h.Case(f.__name__, f, wine=False, ports=False, display=False)
    for f in (
        probe_name_stalls,
        first_address_refuses,
        first_address_silent,
        target_name_stalls_in_dialog,
    )
]

if __name__ == "__main__":
    sys.exit(h.main(CASES))
