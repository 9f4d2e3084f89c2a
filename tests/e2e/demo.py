#!/usr/bin/env python3
"""The demo: the Windows launcher under Wine updates a signed sample program served by nginx on
127.0.0.1, then starts it; a second run finds it current. Screenshots and an account of what
happened are left in the work folder.

  demo.py --build WINDOWS_BUILD --which TEXT --source DIR --work DIR --probe-url URL
          --target-url URL --key KEY
"""

import argparse
import email.utils
import hashlib
import os
import shutil
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import servers  # noqa: E402
import ui  # noqa: E402

ARGUMENT = "演示 参数"
TARGET_CAPTION = "tovu 示例程序"
# Bytes per second nginx sends the program at, so the dialog stays up long enough to be seen.
DEMO_RATE = "400k"


def screenshot(driver, path):
    display = open(os.path.join(driver.state, "display")).read().strip()
    subprocess.run(
        ["import", "-display", ":" + display, "-window", "root", path],
        check=False,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    return os.path.exists(path)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def last_modified(url):
    request = urllib.request.Request(url, method="HEAD")
    with urllib.request.urlopen(request, timeout=10) as reply:
        return reply.headers["Last-Modified"]


def run_once(driver, args, app, launcher, record, shots, label, account):
    shots_taken = []

    def on_dialog(drv, result):
        if len(shots_taken) < 2:
            path = os.path.join(shots, "%s-dialog-%d.png" % (label, len(shots_taken) + 1))
            if screenshot(drv, path):
                shots_taken.append(path)
            time.sleep(0.7)

    target_shot = os.path.join(shots, "%s-target.png" % label)

    def on_target(drv):
        # The started program shows its window; photograph it, then close it.
        time.sleep(0.5)
        screenshot(drv, target_shot)
        drv.windriver("press", "--caption", TARGET_CAPTION, "--button", "关　闭")

    env = dict(os.environ, TOVU_RECORDER_OUT=record)
    begun = time.monotonic()
    result = driver.run(
        launcher,
        [ARGUMENT],
        env,
        120,
        args.work,
        on_dialog=on_dialog,
        watch=(TARGET_CAPTION, on_target),
    )
    elapsed = time.monotonic() - begun
    records = ui.read_records(record)
    target = os.path.join(app, "tovu.exe")
    account.append("## %s\n" % label)
    account.append(
        "- launcher and the program it started ran %.1f s; exit code %s"
        % (elapsed, result.exit_code)
    )
    account.append(
        "- download dialog seen: %s%s"
        % (
            "yes" if result.dialog_seen else "no",
            " (%s)" % ", ".join(os.path.basename(p) for p in shots_taken) if shots_taken else "",
        )
    )
    account.append("- messages: %s" % (", ".join(result.messages) or "none"))
    if os.path.exists(target):
        mtime = os.stat(target).st_mtime
        account.append(
            "- tovu.exe: %d bytes, sha256 %s" % (os.path.getsize(target), sha256(target))
        )
        account.append("- its last-write time: %s" % email.utils.formatdate(mtime, usegmt=True))
    account.append(
        "- started program received: %s"
        % (repr(records[-1]["params"]) if records else "nothing started")
    )
    account.append(
        "- screenshot of the started program: %s\n"
        % (os.path.basename(target_shot) if os.path.exists(target_shot) else "none")
    )
    return result


def main():
    parser = argparse.ArgumentParser()
    for name in (
        "--build",
        "--which",
        "--source",
        "--work",
        "--probe-url",
        "--target-url",
        "--key",
    ):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    args.work = os.path.abspath(args.work)
    args.wine_state = os.path.join(args.work, "wine")
    args.mode = "wine"
    for name in ("app", "site", "shots", "nginx"):
        shutil.rmtree(os.path.join(args.work, name), ignore_errors=True)
    app = os.path.join(args.work, "app")
    shots = os.path.join(args.work, "shots")
    os.makedirs(app)
    os.makedirs(shots)
    driver = ui.WineDriver(args)
    env_script = driver.env_script
    # The window driver holds Wine's desktop open for the whole demo (see wine-env.sh).
    subprocess.run(
        [
            env_script,
            args.wine_state,
            "start",
            os.path.join(args.build, "tests", "tools", "windriver_win.exe"),
            "hold",
        ],
        check=True,
    )
    nginx = None
    try:
        launcher = os.path.join(app, "tovu_l.exe")
        shutil.copy2(os.path.join(args.build, "launcher", "tovu_l.exe"), launcher)
        with open(os.path.join(args.build, "tests", "tools", "sample_target.exe"), "rb") as f:
            program = f.read()
        site = harness.Site(args.work, program, args.key)
        nginx = servers.Nginx(
            args.work,
            {
                harness.port_of(args.probe_url): site.probe_root,
                harness.port_of(args.target_url): site.maker_root,
            },
            limit_rate=DEMO_RATE,
        )
        kind = (
            subprocess.run(["file", "-b", launcher], stdout=subprocess.PIPE, check=False)
            .stdout.decode()
            .strip()
        )
        account = [
            "# What the demo did\n",
            "- launcher run: %s, `%s`" % (args.which, kind),
            "- probe page: %s; program: %s (%d bytes, signed with a key made for this run)"
            % (args.probe_url, args.target_url, len(program)),
            "- server's Last-Modified: %s\n" % last_modified(args.target_url),
        ]
        record = os.path.join(args.work, "started.txt")
        if os.path.exists(record):
            os.remove(record)
        first = run_once(
            driver, args, app, launcher, record, shots, "first run (no program yet)", account
        )
        second = run_once(
            driver, args, app, launcher, record, shots, "second run (current)", account
        )
        with open(os.path.join(args.work, "account.md"), "w") as f:
            f.write("\n".join(account) + "\n")
        print("\n".join(account))
        ok = first.dialog_seen and not second.dialog_seen and len(ui.read_records(record)) == 2
        print(
            "demo: %s; screenshots and account.md in %s" % ("done" if ok else "FAILED", args.work)
        )
        return 0 if ok else 1
    finally:
        if nginx:
            nginx.stop()
        subprocess.run([env_script, args.wine_state, "stop"], check=False)


if __name__ == "__main__":
    sys.exit(main())
