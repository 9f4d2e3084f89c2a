#!/usr/bin/env python3
"""End-to-end scenarios of the whole launcher, natively or the Windows build under Wine, against
nginx (and the scripted server where nginx cannot play the fault) on 127.0.0.1.

  launcher_e2e.py --mode native|wine --build DIR --source DIR --work DIR
                  --probe-url URL --target-url URL --key KEYFILE [--wine-state DIR]
                  [--launcher FILE] SCENARIO...

The launcher under test was built with --probe-url and --target-url compiled in; each scenario
starts the servers it needs on those ports, runs the launcher in a fresh folder, reads and
dismisses every message box, and checks the target file, what was started and the exit code.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# Run as a script, this is also the module the fault matrix imports: one Failure class for both.
sys.modules.setdefault("launcher_e2e", sys.modules[__name__])
import servers  # noqa: E402
import ui  # noqa: E402

NO_NETWORK = "网络未连通!"
USING_OLD = "更新失败，使用旧版程序"
NO_PROGRAM = "更新失败，网络可能有问题"
IN_USE = "本地文件占用中因此无法更新，请退出程序后再试"
DIALOG_CAPTION = "发现更新文件"
APPLICATION_TITLE = "更新程序"
MARKER = "百度".encode("gbk")

# Seconds a whole launcher run may take (the silent probe alone takes 5).
RUN_LIMIT_S = 60.0
# Seconds the started target may take to write its record.
START_LIMIT_S = 15.0
# Bytes per second the program is sent at where a scenario must see the download dialog.
VISIBLE_DOWNLOAD_RATE = "1m"
# Seconds to wait before concluding that nothing was started.
NOTHING_STARTED_S = 2.0

OLD_TRAILER = b"\0tovu-e2e-old-version"
NEW_TRAILER = b"\0tovu-e2e-new-version"
SERVER_TIME = 1765792800  # 2025-12-15 10:00:00 UTC: the served file's modification time


def port_of(url):
    return urllib.parse.urlsplit(url).port or 80


def sign(key, path):
    """Signs `path` as the maker does, beside it as `path`.minisig."""
    subprocess.run(
        ["minisign", "-S", "-s", key, "-m", path],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        check=True,
    )


class Site:
    """The files nginx serves: the portal's page and the maker's signed program."""

    def __init__(self, work, program_bytes, key, marker=True):
        self.probe_root = os.path.join(work, "site", "probe")
        self.maker_root = os.path.join(work, "site", "maker")
        os.makedirs(self.probe_root, exist_ok=True)
        program_dir = os.path.join(self.maker_root, "swi", "tovu")
        os.makedirs(program_dir, exist_ok=True)
        page = (
            b"<html><head><title>" + (MARKER if marker else b"portal") + b"</title></head></html>"
        )
        with open(os.path.join(self.probe_root, "index.html"), "wb") as f:
            f.write(page)
        self.program = os.path.join(program_dir, "tovu.exe")
        with open(self.program, "wb") as f:
            f.write(program_bytes)
        os.utime(self.program, (SERVER_TIME, SERVER_TIME))
        sign(key, self.program)


class Scenario:
    def __init__(self, args):
        self.args = args
        self.work = os.path.abspath(os.path.join(args.work, args.mode, self.name))
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.app = os.path.join(self.work, "app")
        os.makedirs(self.app)
        self.driver = ui.driver_for(args)
        launcher_src = args.launcher or self.driver.launcher_path()
        self.launcher = os.path.join(self.app, os.path.basename(launcher_src))
        shutil.copy2(launcher_src, self.launcher)
        with open(self.driver.recorder_path(), "rb") as f:
            self.recorder_bytes = f.read()
        self.target = os.path.join(self.app, "tovu.exe")
        self.record = os.path.join(self.work, "started.txt")
        self.running = []

    # --- what the scenario sets up ------------------------------------------------------------
    def place_old_target(self, mtime=SERVER_TIME - 86400):
        with open(self.target, "wb") as f:
            f.write(self.recorder_bytes + OLD_TRAILER)
        os.chmod(self.target, 0o755)
        os.utime(self.target, (mtime, mtime))

    def place_current_target(self):
        with open(self.target, "wb") as f:
            f.write(self.recorder_bytes + NEW_TRAILER)
        os.chmod(self.target, 0o755)
        os.utime(self.target, (SERVER_TIME, SERVER_TIME))

    def site(self, marker=True):
        return Site(self.work, self.recorder_bytes + NEW_TRAILER, self.args.key, marker)

    def nginx(self, site, probe=True, maker=True, limit_rate=None):
        roots = {}
        if probe:
            roots[port_of(self.args.probe_url)] = site.probe_root
        if maker:
            roots[port_of(self.args.target_url)] = site.maker_root
        server = servers.Nginx(self.work, roots, limit_rate=limit_rate)
        self.running.append(server)
        return server

    def scripted(self, port):
        server = servers.ScriptedServer(self.args.source, self.work, port)
        self.running.append(server)
        return server

    def stop_servers(self):
        for server in self.running:
            server.stop()
        self.running = []

    # --- running and checking -----------------------------------------------------------------
    def run_launcher(self, arguments=(), extra_env=None, watch_dialog=False):
        env = dict(os.environ, TOVU_RECORDER_OUT=self.record, **(extra_env or {}))
        return self.driver.run(
            self.launcher, list(arguments), env, RUN_LIMIT_S, self.work, watch_dialog=watch_dialog
        )

    def started_records(self, expect_start):
        deadline = time.monotonic() + (START_LIMIT_S if expect_start else NOTHING_STARTED_S)
        while time.monotonic() < deadline:
            records = ui.read_records(self.record)
            if expect_start and records:
                return records
            time.sleep(0.1)
        return ui.read_records(self.record)

    def target_bytes(self):
        try:
            with open(self.target, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def expect_messages(result, expected):
    check(
        result.messages == expected, "messages: expected %r, got %r" % (expected, result.messages)
    )


def expect_reason(result, fragment):
    """A diagnostic line holds `fragment`; every line is printed for the record."""
    for reason in result.reasons:
        print("  " + reason)
    check(
        any(fragment in reason for reason in result.reasons),
        "no diagnostic line holds %r (got %r)" % (fragment, result.reasons),
    )


def expect_exit_zero(result):
    check(result.exit_code == 0, "exit code: expected 0, got %r" % result.exit_code)


def expect_started_with(scenario, params, args):
    records = scenario.started_records(True)
    check(len(records) >= 1, "the target was not started")
    record = records[-1]
    check(
        os.path.realpath(ui.linux_path(record["cwd"])) == os.path.realpath(scenario.app),
        "working directory: expected %s, got %s" % (scenario.app, record["cwd"]),
    )
    check(
        record["params"] == params,
        "parameter text: expected %r, got %r" % (params, record["params"]),
    )
    check(record["args"] == args, "arguments: expected %r, got %r" % (args, record["args"]))
    return records


def expect_nothing_started(scenario):
    records = scenario.started_records(False)
    check(not records, "expected nothing started, got %r" % records)


# --- the scenarios ------------------------------------------------------------------------------


def no_internet_closed(s):
    s.place_old_target()
    result = s.run_launcher(["x"])
    expect_messages(result, [NO_NETWORK])
    expect_exit_zero(result)
    expect_nothing_started(s)


def no_internet_no_marker(s):
    s.place_old_target()
    s.nginx(s.site(marker=False))
    result = s.run_launcher(["x"])
    expect_messages(result, [NO_NETWORK])
    expect_exit_zero(result)
    expect_nothing_started(s)


def no_internet_silent(s):
    s.place_old_target()
    probe = s.scripted(port_of(s.args.probe_url))
    probe.script("/", [[{"hang": 30}]])
    result = s.run_launcher(["x"])
    expect_messages(result, [NO_NETWORK])
    # From the probe's arrival, so that a slow start (Wine's, in a virtual machine) does not count.
    asked = probe.requests("/")
    check(len(asked) == 1, "expected one probe, got %d" % len(asked))
    waited = result.first_message_at - asked[0]["receivedAt"]
    check(waited < 9.0, "the message came %.1f s after the probe, expected about 5" % waited)
    expect_exit_zero(result)
    expect_nothing_started(s)


def current(s):
    s.place_current_target()
    before = s.target_bytes()
    s.nginx(s.site())
    result = s.run_launcher(["参数一"])
    expect_messages(result, [])
    check(not result.dialog_seen, "no dialog expected for a current target")
    expect_exit_zero(result)
    expect_started_with(s, "参数一", ["参数一"])
    check(s.target_bytes() == before, "the current target was changed")


def out_of_date(s):
    s.place_old_target()
    s.nginx(s.site(), limit_rate=VISIBLE_DOWNLOAD_RATE)
    result = s.run_launcher(["arg"], watch_dialog=True)
    expect_messages(result, [])
    check(result.dialog_seen, "the download dialog was not seen")
    if s.args.mode == "wine":
        # The system shows the application by its title, not by the dialog's caption.
        check(
            result.taskbar_buttons == [APPLICATION_TITLE],
            "taskbar while the dialog was up: expected [%r], got %r"
            % (APPLICATION_TITLE, result.taskbar_buttons),
        )
    expect_exit_zero(result)
    check(s.target_bytes() == s.recorder_bytes + NEW_TRAILER, "the target was not replaced")
    check(
        int(os.stat(s.target).st_mtime) == SERVER_TIME,
        "target time: expected %d, got %d" % (SERVER_TIME, os.stat(s.target).st_mtime),
    )
    check(not os.path.exists(os.path.join(s.app, "downtemp.tmp")), "downtemp.tmp left behind")
    expect_started_with(s, "arg", ["arg"])


def absent_installed(s):
    s.nginx(s.site(), limit_rate=VISIBLE_DOWNLOAD_RATE)
    result = s.run_launcher([], watch_dialog=True)
    expect_messages(result, [])
    check(result.dialog_seen, "the download dialog was not seen")
    expect_exit_zero(result)
    check(s.target_bytes() == s.recorder_bytes + NEW_TRAILER, "the target was not installed")
    expect_started_with(s, "", [])


def maker_unreachable_present(s):
    s.place_old_target()
    before = s.target_bytes()
    s.nginx(s.site(), maker=False)
    result = s.run_launcher(["a"])
    expect_messages(result, [USING_OLD])
    expect_exit_zero(result)
    check(s.target_bytes() == before, "the old target was changed")
    expect_started_with(s, "a", ["a"])


def maker_unreachable_absent(s):
    s.nginx(s.site(), maker=False)
    result = s.run_launcher(["a"])
    expect_messages(result, [NO_PROGRAM])
    expect_exit_zero(result)
    check(s.target_bytes() is None, "a target appeared")
    expect_nothing_started(s)


def target_running(s):
    s.place_old_target()
    before = s.target_bytes()
    s.nginx(s.site())
    holder = s.driver.start_holding(s.target, os.path.join(s.work, "holder.txt"), s.work)
    try:
        result = s.run_launcher(["again"])
    finally:
        holder.stop()
    expect_messages(result, [IN_USE, USING_OLD])
    expect_exit_zero(result)
    check(s.target_bytes() == before, "the running target was changed")
    expect_started_with(s, "again", ["again"])


def quoted_argument(s):
    s.place_current_target()
    s.nginx(s.site())
    result = s.run_launcher(["first with blanks", "second"])
    expect_messages(result, [])
    expect_exit_zero(result)
    expect_started_with(s, "first with blanks", ["first", "with", "blanks"])


def signature_rejected(s):
    # A 200 with other bytes than were signed (a captive portal's page, say).
    s.place_old_target()
    before = s.target_bytes()
    site = s.site()
    with open(site.program, "wb") as f:
        f.write(b"<html>please log in</html>")
    os.utime(site.program, (SERVER_TIME, SERVER_TIME))
    s.nginx(site)
    result = s.run_launcher(["a"])
    expect_messages(result, [USING_OLD])
    expect_exit_zero(result)
    check(s.target_bytes() == before, "the old target was changed")
    check(not os.path.exists(os.path.join(s.app, "downtemp.tmp")), "downtemp.tmp left behind")
    expect_started_with(s, "a", ["a"])


SCENARIOS = {
    f.__name__: f
    for f in (
        no_internet_closed,
        no_internet_no_marker,
        no_internet_silent,
        current,
        out_of_date,
        absent_installed,
        maker_unreachable_present,
        maker_unreachable_absent,
        target_running,
        quoted_argument,
        signature_rejected,
    )
}


def main():
    import cache_cases
    import fault_matrix
    import protocol_cases
    import round_trip_cases

    SCENARIOS.update(fault_matrix.make_scenarios())
    SCENARIOS.update(protocol_cases.make_scenarios())
    SCENARIOS.update(round_trip_cases.make_scenarios())
    SCENARIOS.update(cache_cases.make_scenarios())
    return run_scenarios(SCENARIOS)


def run_scenarios(scenarios):
    """Runs the scenarios the command line names (or lists them all with --list)."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=("native", "wine"), required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--probe-url", required=True)
    parser.add_argument("--target-url", required=True)
    parser.add_argument("--key", required=True, help="the secret test key to sign with")
    parser.add_argument("--wine-state")
    parser.add_argument("--launcher", help="the launcher to run, in place of the build's own")
    parser.add_argument("scenarios", nargs="+")
    if sys.argv[1:] == ["--list"]:
        print(";".join(scenarios))
        return 0
    args = parser.parse_args()
    names = list(scenarios) if args.scenarios == ["all"] else args.scenarios
    failed = 0
    for name in names:
        Scenario.name = name
        scenario = Scenario(args)
        try:
            scenarios[name](scenario)
            print("PASS %s" % name)
        except Failure as failure:
            failed += 1
            print("FAIL %s: %s" % (name, failure))
        finally:
            scenario.stop_servers()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
