"""The update cases: an update from absent to started against the script a user would write
(curl the program and its signature, minisign, chmod, mv, touch, start), and the installed
release under a new server time (a restamp) against curl -I and touch."""

import filecmp
import os
import shutil

from harness import (
    Case,
    EARLIER_SERVER_TIME,
    SERVER_TIME,
    remove_files,
    size_text,
    started_problem,
    write_script,
)


def case_update(bench, target, base=None, rtt_ms=None, serve=None):
    """An update from absent to started; with `base`, the served and written files are there;
    with `rtt_ms`, over a link that serve(case name) brings up (link.py)."""
    where = ", files on tmpfs" if base else ""
    if rtt_ms is not None:
        where += " over a %d ms link" % rtt_ms
    suffix = ("_tmpfs" if base else "") + ("" if rtt_ms is None else "_link_%d" % rtt_ms)
    case = Case(
        "update_" + target + suffix,
        "update %s, absent to started%s" % (size_text(target), where),
        target,
        bench.runs,
    )
    ours = bench.app_dir("update-%s-ours" % target, with_launcher=True, base=base)
    ref = bench.app_dir("update-%s-ref" % target, with_launcher=False, base=base)
    write_script(
        os.path.join(ref, "update.sh"),
        [
            "set -e",
            "curl -s -o tovu.exe.part %s" % bench.args.target_url,
            "curl -s -o tovu.exe.minisig %s.minisig" % bench.args.target_url,
            "minisign -Vq -m tovu.exe.part -x tovu.exe.minisig -p %s" % bench.pub,
            "chmod +x tovu.exe.part",
            "mv tovu.exe.part tovu.exe",
            "touch -d @%d tovu.exe" % SERVER_TIME,
            "./tovu.exe",
        ],
    )
    size = bench.site.size(target)

    def installed(folder, detached):
        def check(figures, warm_up):
            path = os.path.join(folder, "tovu.exe")
            if not os.path.exists(path):
                return "no tovu.exe after the run"
            if os.path.getsize(path) != size:
                return "tovu.exe has %d bytes, expected %d" % (os.path.getsize(path), size)
            # Installed from nothing: both sides stamp the server's time.
            if int(os.stat(path).st_mtime) != SERVER_TIME:
                return "tovu.exe time %d, expected %d" % (os.stat(path).st_mtime, SERVER_TIME)
            if os.path.exists(os.path.join(folder, "downtemp.tmp")):
                return "downtemp.tmp left behind"
            # Byte for byte, once per side: the comparison is not part of the timed runs.
            if warm_up and not filecmp.cmp(path, bench.site.file(target), shallow=False):
                return "tovu.exe differs from the served file"
            return started_problem(figures, detached)

        return check

    def removed(folder):
        return lambda: remove_files(folder, ["tovu.exe", "tovu.exe.minisig"])

    nginx = serve(case.name) if serve else bench.serve(case.name, target, base)
    try:
        bench.alternate(
            case,
            [
                (
                    "ours",
                    [os.path.join(ours, "tovu_l")],
                    ours,
                    installed(ours, True),
                    removed(ours),
                ),
                ("ref", ["sh", "update.sh"], ref, installed(ref, False), removed(ref)),
            ],
        )
    finally:
        nginx.stop()


def case_restamp(bench):
    """The installed release under a new server time: only its time changes. The server shows the installed release's bytes and signature under a new time; the
    copy beside the launcher carries the earlier time and, as after every verified update,
    the release's signature as tovu.exe.minisig. The launcher fetches the signature (twice,
    the second past any cache), finds it is the kept one for the installed bytes and leaves
    the copy and its time as they are (no header proves the new time is these bytes); the
    reference stamps the HEAD's time unchecked."""
    target = "64M"
    case = Case(
        "restamp_64M",
        "restamp 64 MiB, same release under a new server time",
        target,
        bench.runs,
        rows=[
            (
                "restamp 64 MiB, same release under a new server time (ref: curl -sI," " touch)",
                "ours",
                "ref",
            )
        ],
    )
    ours = bench.app_dir("restamp-ours", with_launcher=True)
    ref = bench.app_dir("restamp-ref", with_launcher=False)
    served = bench.site.file(target)
    for folder in (ours, ref):
        shutil.copy2(served, os.path.join(folder, "tovu.exe"))
    # A restamp needs the kept signature to be there and the same as the served one.
    shutil.copy2(served + ".minisig", os.path.join(ours, "tovu.exe.minisig"))
    write_script(
        os.path.join(ref, "restamp.sh"),
        [
            "set -e",
            "curl -s %s > /dev/null" % bench.args.probe_url,
            "stamp=$(curl -sI %s | tr -d '\\r' | sed -n 's/^[Ll]ast-[Mm]odified: //p')"
            % bench.args.target_url,
            'touch -d "$stamp" tovu.exe',
            "./tovu.exe",
        ],
    )
    size = bench.site.size(target)

    def restamped(folder, detached):
        def check(figures, warm_up):
            path = os.path.join(folder, "tovu.exe")
            if os.path.getsize(path) != size:
                return "tovu.exe has %d bytes, expected %d" % (os.path.getsize(path), size)
            expected = EARLIER_SERVER_TIME if detached else SERVER_TIME
            if int(os.stat(path).st_mtime) != expected:
                return "tovu.exe time %d, expected %d" % (os.stat(path).st_mtime, expected)
            if os.path.exists(os.path.join(folder, "downtemp.tmp")):
                return "downtemp.tmp left behind"
            if detached and not filecmp.cmp(path + ".minisig", served + ".minisig", shallow=False):
                return "the kept signature changed"
            if warm_up and not filecmp.cmp(path, served, shallow=False):
                return "tovu.exe differs from the served file"
            return started_problem(figures, detached)

        return check

    def earlier_time(folder):
        path = os.path.join(folder, "tovu.exe")
        return lambda: os.utime(path, (EARLIER_SERVER_TIME, EARLIER_SERVER_TIME))

    for folder in (ours, ref):
        earlier_time(folder)()
    nginx = bench.serve(case.name, target)
    try:
        bench.alternate(
            case,
            [
                (
                    "ours",
                    [os.path.join(ours, "tovu_l")],
                    ours,
                    restamped(ours, True),
                    earlier_time(ours),
                ),
                ("ref", ["sh", "restamp.sh"], ref, restamped(ref, False), earlier_time(ref)),
            ],
        )
    finally:
        nginx.stop()
