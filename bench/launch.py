"""The launch cases: a current launch (the installed program is the served one) against the
script a user would write (curl the portal, curl -I the program, start it); over a link, also
against a bare HEAD and the start, the limit (link.py serves those)."""

import os
import shutil
import subprocess

from harness import BenchFailure, Case, SERVER_TIME, log, noop, started_problem, write_script


def case_launch(bench):
    """The current launch against nginx on 127.0.0.1."""
    current_launch(bench, "launch", "current launch", lambda: bench.serve("launch", "current"))


def current_launch(bench, name, title, serve, with_limit=False, tls=None):
    """A current launch served by serve() (a server with stop()); with_limit: a bare HEAD and the
    start beside it, the limit over a link. tls: (the https:// launcher, the probe's and the
    target's https:// URLs, the root that issued the servers' certificates): the same launch over
    https://, the reference sides' curl trusting that root."""
    rows = [
        (title + " (ref: curl script)", "ours", "ref"),
        (title + " (ref: a bare HEAD, the limit)", "ours", "limit"),
    ]
    case = Case(name, title, "current", bench.launch_runs, rows if with_limit else None)
    ours = bench.app_dir(name + "-ours", with_launcher=tls is None)
    if tls:
        shutil.copy2(tls[0], os.path.join(ours, "tovu_l"))
    ref = bench.app_dir(name + "-ref", with_launcher=False)
    limit = bench.app_dir(name + "-limit", with_launcher=False)
    for folder in (ours, ref, limit):
        shutil.copy2(bench.site.file("current"), os.path.join(folder, "tovu.exe"))
    probe_url, target_url = (
        (tls[1], tls[2]) if tls else (bench.args.probe_url, bench.args.target_url)
    )
    curl = "curl --cacert %s" % tls[3] if tls else "curl"
    head = "%s -sI %s > /dev/null" % (curl, target_url)
    write_script(
        os.path.join(ref, "launch.sh"),
        ["%s -s %s > /dev/null" % (curl, probe_url), head, "./tovu.exe"],
    )
    write_script(os.path.join(limit, "launch.sh"), [head, "./tovu.exe"])

    def started_unchanged(folder, detached):
        def check(figures, warm_up):
            target = os.path.join(folder, "tovu.exe")
            if int(os.stat(target).st_mtime) != SERVER_TIME:
                return "the current target was changed"
            return started_problem(figures, detached)

        return check

    sides = [
        ("ours", [os.path.join(ours, "tovu_l")], ours, started_unchanged(ours, True), noop),
        ("ref", ["sh", "launch.sh"], ref, started_unchanged(ref, False), noop),
    ]
    if with_limit:
        sides.append(("limit", ["sh", "launch.sh"], limit, started_unchanged(limit, False), noop))
    nginx = serve()
    try:
        bench.alternate(case, sides)
    finally:
        nginx.stop()


def case_callgrind(bench):
    """The instructions of a current launch, the launcher's own process (callgrind)."""
    if not shutil.which("valgrind"):
        log("valgrind is not installed: the instruction count is skipped")
        return None
    folder = bench.app_dir("callgrind", with_launcher=True)
    shutil.copy2(bench.site.file("current"), os.path.join(folder, "tovu.exe"))
    nginx = bench.serve("callgrind", "current")
    try:
        process = subprocess.Popen(
            [
                "valgrind",
                "--tool=callgrind",
                "--callgrind-out-file=callgrind.out.%p",
                os.path.join(folder, "tovu_l"),
            ],
            cwd=folder,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        process.wait()
    finally:
        nginx.stop()
    # The launcher's own process; the forks that start the target write their own files.
    path = os.path.join(folder, "callgrind.out.%d" % process.pid)
    for line in open(path):
        if line.startswith(("summary:", "totals:")):
            return {"instructions": int(line.split()[1]), "profile": path}
    raise BenchFailure("no instruction total in %s" % path)
