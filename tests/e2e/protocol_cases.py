#!/usr/bin/env python3
"""The update protocol end to end, against the scripted server as an attacker on the network path
would play it: the signature is fetched and judged before the program, an older signed release
is never put over a newer one, the same release under a new time is only restamped, the GET must
be the file the HEAD announced, and nobody can change the download before it is in place; run
with harness.py's command line.

Each case checks the program's bytes and time, the signature kept beside it, what the server was
asked, the messages, and what was started."""

import contextlib
import email.utils
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

SIGNATURE_PATH = h.SIGNATURE_PATH
# Seconds a run whose signature trickles may take: the fetch ends at 30 s, the rest is the
# start of the program and of Wine.
TRICKLE_RUN_LIMIT_S = 45


def asked(expected, what="requests"):
    """The methods the program's path was asked with, in order."""

    def check(s, result, offered):
        got = h.methods(s.maker)
        h.check(got == expected, "%s: %r" % (what, got))

    return check


def signature_asked_once(s, result, offered):
    asked(["HEAD"], "the program was asked for")(s, result, offered)
    h.check(len(s.maker.requests(SIGNATURE_PATH)) == 1, "the signature was not asked for")


def offer(installed, offered, **serving):
    """Releases 1 and 2, `installed` in place with its signature kept; the server offers
    `offered` (1 or 2) with `serving`'s changes (signature, get: the answers; head_date)."""

    def play(s):
        releases = s.two_releases(installed)
        release = releases[offered - 1]
        changes = {k: v(release) if callable(v) else v for k, v in serving.items()}
        s.maker = s.serve(release, **changes)
        if "head_date" in serving:
            named = email.utils.parsedate_to_datetime(
                serving["head_date"].strip().replace("UTC", "GMT")
            )
            release.when = int(named.timestamp())
        return release

    return play


def signature_answer(release, headers=()):
    return h.http(200, release.signature, list(headers))


def refused_with_reason(name, make, reason, date=None, messages=(h.USING_OLD,)):
    """R1 installed; the offered signature `make(s)` holds but is refused before the program is
    asked for, with `reason` in the diagnostics and `messages`; the old program, its time and
    its kept signature stay, and it starts."""

    def play(s):
        s.install(h.release_1(s))
        offered = make(s)
        headers = ["Date: " + (date if date else h.http_date(time.time()))] if date != "" else []
        s.maker = s.serve(offered, signature=signature_answer(offered, headers))

    return h.Row(
        name,
        play,
        h.kept_and_started,
        list(messages),
        reason=reason,
        target=None,
        also=asked(["HEAD"], "the program was asked for"),
    )


def refused_before_the_program(name, signature_of):
    """A signature that cannot pass: no GET of the program at all, the old one kept."""

    def play(s):
        s.install(h.release_1(s))
        release_2, signature = signature_of(s)
        s.maker = s.serve(release_2, signature=signature)

    return h.Row(
        name,
        play,
        h.kept_and_started,
        [h.USING_OLD],
        target=None,
        also=signature_asked_once,
    )


def signed_in_three_days(s):
    return h.Release(s, "r2", h.RELEASE_2_TRAILER, int(time.time()) + 3 * 86400)


def signed_in_ten_years(s):
    """A release signed on a computer whose clock ran ten years ahead."""
    return h.Release(s, "r9", b"\0tovu-e2e-misdated", int(time.time()) + 3650 * 86400)


def date_from_now(days):
    return "Date: " + h.http_date(time.time() + days * 86400)


def signed_now_with_date(days):
    """R1 installed; a release signed just now, its signature's answer dated `days` from now (a
    server clock that is off): installed all the same."""

    def play(s):
        s.install(h.release_1(s))
        fresh = h.Release(s, "r2", h.RELEASE_2_TRAILER, int(time.time()))
        s.maker = s.serve(fresh, signature=signature_answer(fresh, [date_from_now(days)]))
        return fresh

    return play


def misdated_kept_is_a_floor(s):
    """A mis-dated release installed once (by a launcher from before the rule that refuses one
    at a first install too): its timestamp, ten years ahead of this computer's clock, is a floor
    all the same, since no clock decides a downgrade; the maker's rightly dated release is refused
    as older, and the mis-dated one served again is the installed release."""
    misdated = signed_in_ten_years(s)
    s.install(misdated)
    release_2 = h.release_2(s)
    maker = s.serve(release_2)
    before = h.Before(s)
    result = s.run_launcher(["p"])
    h.expect_reason(result, "update: OlderRelease")
    h.kept_and_started(s, result, before, None, "p", [h.USING_OLD])
    h.check(h.methods(maker) == ["HEAD"], "requests: %r" % h.methods(maker))
    h.script_release(maker, misdated)
    result = s.run_launcher(["q"])
    h.expect_reason(result, "update: InstalledReleaseStays")
    h.kept_and_started(s, result, before, None, "q")


def misdated_first_install(s):
    """Nothing installed; the maker's release signed on a clock ten years ahead is never
    installed, lest it become a floor that refuses every later release: the clock's message,
    then the failed first install's; nothing is kept, and the rightly dated release that follows
    is installed."""
    misdated = signed_in_ten_years(s)
    maker = s.serve(misdated)
    result = s.run_launcher(["p"])
    h.expect_reason(result, "update: FutureTimestamp")
    h.expect_messages(result, [h.CLOCK, h.NO_PROGRAM])
    h.expect_exit_zero(result)
    h.check(h.methods(maker) == ["HEAD"], "requests: %r" % h.methods(maker))
    h.check(h.read(s.target) is None and h.read(s.kept) is None, "something was kept")
    h.expect_clean_folder(s)
    h.expect_nothing_started(s)
    release_2 = h.release_2(s)
    h.script_release(maker, release_2)
    result = s.run_launcher(["q"])
    h.installed_and_started(s, result, None, release_2, "q")


def signed_with_release_1s_time(s):
    return h.Release(s, "r2", h.RELEASE_2_TRAILER, h.RELEASE_1_SIGNED)


def no_signature(s):
    return h.release_2(s), h.http(404, b"not here")


def empty_signature(s):
    return h.release_2(s), h.http(200, b"")


def garbage_signature(s):
    """A cache's error page, say, under the signature's name."""
    return h.release_2(s), h.http(200, b"<html>502 Bad Gateway</html>\n")


def without_timestamp(s):
    release = h.release_2(s, timestamp=False)
    return release, h.http(200, release.signature)


def for_another_file(s):
    release = h.release_2(s, file_field="other.exe")
    return release, h.http(200, release.signature)


def corrupted_copy(s):
    release = h.release_2(s)
    s.install(release, corrupt=True)
    s.maker = s.serve(release)
    return release


def update_with_date(name, head_date):
    """The server's date as `head_date` writes it: the update goes through, and the program
    carries the instant it names."""
    return h.Row(name, offer(1, 2, head_date=head_date), h.installed_and_started, target=None)


def same_release_new_time(signature_headers, stamped):
    """The installed release under a new server time: never downloaded again. No header of the
    signature's answer proves anything about the server's program, whatever it says of its
    time: the program's time stays and every run asks again (the signature twice, the second
    past any cache)."""

    def case(s):
        release = h.release_2(s)
        s.install(release)
        before = h.Before(s)
        maker = s.serve(release, signature=signature_answer(release, signature_headers))
        for params, runs in (("p", 1), ("q", 2)):
            result = s.run_launcher([params])
            end = h.installed_and_started if stamped else h.kept_and_started
            end(s, result, before, release, params)
            h.check(
                h.methods(maker) == ["HEAD"] * runs,
                "the same release was asked for: %r" % h.methods(maker),
            )
        fetches = [r["bytes"].split(" ", 2)[1] for r in maker.requests(SIGNATURE_PATH)]
        query = SIGNATURE_PATH + "?%d" % h.SERVER_TIME
        if stamped:
            h.check(fetches == [query], "signature requests: %r" % fetches)
        else:
            h.check(
                len(fetches) == 4
                and fetches[0::2] == [query, query]
                and all(f.startswith(query + "-") for f in fetches[1::2]),
                "signature requests: %r" % fetches,
            )

    return case


def signature_trickles(s):
    _, release_2 = s.two_releases(installed=1)
    before = h.Before(s)
    head = "HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(release_2.signature)
    steps = [{"send": head}] + [
        step
        for byte in release_2.signature.decode("latin-1")
        for step in ({"sleep": 4}, {"send": byte})
    ]
    maker = s.serve(release_2, signature=steps)
    begun = time.monotonic()
    result = s.run_launcher(["p"])
    elapsed = time.monotonic() - begun
    h.check(elapsed < TRICKLE_RUN_LIMIT_S, "the run took %.0f s" % elapsed)
    h.kept_and_started(s, result, before, None, "p", [h.USING_OLD])
    h.check(h.methods(maker) == ["HEAD"], "the program was asked for")


def paused_get(release):
    """The program's GET, pausing 2 s halfway through the body."""
    half = len(release.bytes) // 2
    return [
        {
            "send": "HTTP/1.1 200 OK\r\nLast-Modified: %s\r\nContent-Length: %d\r\n\r\n"
            % (h.SERVER_DATE, len(release.bytes))
            + release.bytes[:half].decode("latin-1")
        },
        {"sleep": 2},
        {"send": release.bytes[half:].decode("latin-1")},
    ]


def download_tampered(s):
    """Somebody tries to change or swap downtemp.tmp while the launcher downloads it and until
    the rename: natively a dangling symlink planted beforehand (written through, it would make a
    file elsewhere); under Wine another Windows program that keeps opening it for writing and
    moving another file over it. What ends up installed is the signed release or the old one."""
    release_1, release_2 = s.two_releases(installed=1)
    before = h.Before(s)
    download = os.path.join(s.app, "downtemp.tmp")
    elsewhere = os.path.join(s.work, "elsewhere", "planted.exe")
    os.makedirs(os.path.dirname(elsewhere), exist_ok=True)
    # The body pauses halfway, so the tamperer has the open file to work on for a while.
    maker = s.serve(release_2, get=paused_get(release_2))
    tamperer = None
    tampered = {}
    if s.args.mode == "native":
        # A link planted beforehand is never written through nor removed: the update fails
        # once, naming it, and goes through once the name is free.
        os.symlink(elsewhere, download)
        result = s.run_launcher(["o"])
        h.expect_reason(result, "update: NotAFile")
        h.kept_and_started(
            s,
            result,
            before,
            None,
            "o",
            [h.StartsWith(h.ui.NOT_A_FILE_PREFIX), h.USING_OLD],
            clean=False,
        )
        h.check(os.path.islink(download), "the planted link was removed")
        h.check(not os.path.lexists(elsewhere), "the download was written through the symlink")
        os.remove(download)
        h.script_release(maker, release_2, get=paused_get(release_2))
    else:
        junk = os.path.join(s.work, "junk.exe")
        with open(junk, "wb") as f:
            f.write(b"MZ not from the maker")
        # The control: on a file nobody holds, the tamperer does get through.
        control = os.path.join(s.work, "control.exe")
        with open(control, "wb") as f:
            f.write(b"an ordinary file")
        _, out = s.driver.windriver(
            "tamper", "--file", "Z:" + control, "--with", "Z:" + junk, "--timeout", "0.3"
        )
        h.check(
            "written 0" not in out and "replaced 0" not in out,
            "the tamperer cannot change even an ordinary file: %r" % out,
        )

        def tamper():
            tampered["out"] = s.driver.windriver(
                "tamper",
                "--file",
                "Z:" + download,
                "--with",
                "Z:" + junk,
                "--timeout",
                "8",
                timeout=30,
            )[1]

        tamperer = threading.Thread(target=tamper)
        tamperer.start()
    result = s.run_launcher(["p"])
    if tamperer:
        tamperer.join()
        print("  tamperer on downtemp.tmp: %s" % " ".join(tampered.get("out", "").split()))
    h.check(
        h.read(s.target) in (release_2.bytes, release_1.bytes),
        "the installed program is neither the signed release nor the old one",
    )
    h.installed_and_started(s, result, before, release_2, "p")
    h.check(not os.path.lexists(elsewhere), "the download was written through the symlink")
    h.check(h.methods(maker) == ["HEAD", "GET"], "requests: %r" % h.methods(maker))


# --- through a real nginx: what the upload order and the edges serve ----------------------------


class Upload:
    """A maker's document root that nginx serves as the maker's server: files put there as an
    upload puts them (the copy's time is the time of the upload, unless given)."""

    def __init__(self, s, name):
        self.root = os.path.join(s.work, name)
        self.folder = os.path.join(self.root, "swi", "tovu")
        os.makedirs(self.folder, exist_ok=True)
        self.maker_root = self.root

    def put(self, name, data, when):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (when, when))


def access_lines(server):
    with open(os.path.join(server.dir, "access.log"), encoding="utf-8", errors="replace") as f:
        return f.read().splitlines()


def program_gets(server):
    return [line for line in access_lines(server) if '"GET /swi/tovu/tovu.exe ' in line]


def stale_signature_between(s):
    """The maker uploads R2's program, then by mistake R1's signature again (a newer copy of
    the file), then R2's signature. In between, a launcher beside R1 finds the installed
    release's signature: it keeps R1 with R1's own time (no header stamps it with R2's), sends
    no program byte, and once R2's signature is up the next launch installs R2."""
    release_1, release_2 = s.two_releases(installed=1)
    s.scripted_probe()
    upload = Upload(s, "maker")
    upload.put("tovu.exe", release_2.bytes, h.SERVER_TIME)
    upload.put("tovu.exe.minisig", release_1.signature, h.SERVER_TIME + 60)
    nginx = s.nginx(upload, probe=False)
    before = h.Before(s)
    for params in ("p", "q"):
        result = s.run_launcher([params])
        h.expect_reason(result, "update: InstalledReleaseStays")
        h.kept_and_started(s, result, before, None, params)
    h.check(not program_gets(nginx), "a program byte was sent: %r" % program_gets(nginx))
    upload.put("tovu.exe.minisig", release_2.signature, h.SERVER_TIME + 120)
    result = s.run_launcher(["r"])
    h.installed_and_started(s, result, None, release_2, "r")
    h.check(len(program_gets(nginx)) == 1, "program GETs: %r" % program_gets(nginx))


def disagreeing_edges(s):
    """Two nginx edges: the new one serves R2 at its time, a stale one still R1's program and
    time but already R2's signature. R2 installed from the new edge keeps its time when a
    launch meets the stale edge (no time moves backwards), and the new edge then finds it
    current with its HEAD alone."""
    release_1, release_2 = s.two_releases(installed=1)
    s.scripted_probe()
    new_edge, stale_edge = Upload(s, "edge-new"), Upload(s, "edge-stale")
    new_edge.put("tovu.exe", release_2.bytes, h.SERVER_TIME)
    new_edge.put("tovu.exe.minisig", release_2.signature, h.SERVER_TIME)
    stale_edge.put("tovu.exe", release_1.bytes, h.SERVER_TIME - 86400)
    stale_edge.put("tovu.exe.minisig", release_2.signature, h.SERVER_TIME)
    nginx = s.nginx(new_edge, probe=False)
    result = s.run_launcher(["p"])
    h.installed_and_started(s, result, None, release_2, "p")
    nginx.stop()
    # The edges write one access log: each step reads the lines after the last one's.
    seen = len(access_lines(nginx))
    nginx = s.nginx(stale_edge, probe=False)
    before = h.Before(s)
    result = s.run_launcher(["q"])
    h.expect_reason(result, "update: InstalledReleaseStays")
    h.kept_and_started(s, result, before, None, "q")
    gets = [line for line in access_lines(nginx)[seen:] if '"GET /swi/tovu/tovu.exe ' in line]
    h.check(not gets, "the stale edge sent its program: %r" % gets)
    nginx.stop()
    seen = len(access_lines(nginx))
    nginx = s.nginx(new_edge, probe=False)
    result = s.run_launcher(["r"])
    h.kept_and_started(s, result, before, None, "r")
    asked = [line for line in access_lines(nginx)[seen:] if "/swi/tovu/" in line]
    h.check(
        len(asked) == 1 and '"HEAD /swi/tovu/tovu.exe ' in asked[0],
        "the new edge was asked: %r" % asked,
    )


# --- launchers at once in one folder --------------------------------------------------------


# Seconds a row waits for a launcher to have half the download before it would kill it.
KILL_WAIT_S = 60


def launchers_holding(path):
    """(pid, last argument) of each launcher of ours that holds `path` open: a process whose
    environment carries the recorder's variable (every run of ours has it; under WoW64 Wine the
    32-bit program's process is not our descendant, the Wine server starts it) and that has a
    descriptor of the row's own file (under Wine the program's process holds one beside the Wine
    server's)."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % name, "rb") as f:
                if not any(v.startswith(b"TOVU_RECORDER_OUT=") for v in f.read().split(b"\0")):
                    continue
            fds = os.listdir("/proc/%s/fd" % name)
            if not any(os.readlink("/proc/%s/fd/%s" % (name, fd)) == path for fd in fds):
                continue
            with open("/proc/%s/cmdline" % name, "rb") as f:
                arguments = [a for a in f.read().split(b"\0") if a]
        except OSError:
            continue
        found.append((int(name), arguments[-1].decode("utf-8", "replace") if arguments else ""))
    return found


def kill_the_downloader(s, release, stop):
    """Kills (SIGKILL, by its pid) the launcher that holds the download once half of it is
    written; returns its last argument (its name, "l3"), or None when no download reached half
    before `stop` was set."""
    partial = os.path.join(s.app, "downtemp.tmp")
    deadline = time.monotonic() + KILL_WAIT_S
    while time.monotonic() < deadline and not stop.is_set():
        if os.path.exists(partial) and os.path.getsize(partial) >= len(release.bytes) // 2:
            holders = launchers_holding(os.path.realpath(partial))
            if holders:
                for pid, _ in holders:
                    os.kill(pid, signal.SIGKILL)
                return holders[0][1]
        time.sleep(0.02)
    return None


def launchers_at_once(count, exchange=True, kill=False):
    """`count` launchers started together beside R1 while R2 is offered with a slow body: at
    most one of them downloads and installs, the others say that another one is updating (or
    find R2 current), and every one starts what is there; the program and its kept signature are
    one release's, never mixed, never lost. `exchange`: natively, False refuses the exchange
    rename (EINVAL, as NFS, SMB and exFAT answer), so the plain rename's path is taken. `kill`:
    the one that downloads is killed halfway; every other one still ends and starts a whole
    program, and one that claims the download after the kill may download it again."""

    def case(s):
        release_1, release_2 = s.two_releases(installed=1)
        s.scripted_probe()
        maker = s.scripted(h.port_of(s.args.target_url))
        # Each answer by its method: the launchers' HEADs and GETs interleave in any order, and a
        # GET answered with a HEAD's header (its length, no body) would end as ClosedEarly.
        head = h.head_ok(len(release_2.bytes))
        maker.script(h.TARGET_PATH, [("HEAD", head), ("GET", paused_get(release_2))])
        maker.script(SIGNATURE_PATH, [h.http(200, release_2.signature)])
        if not exchange:
            s.driver.wrapper = strace_injecting("renameat2", "error=EINVAL")
        results = [None] * count
        errors = []

        def run(i):
            try:
                env = UNDER_PTRACE if not exchange else None
                results[i] = s.run_launcher(["l%d" % i], extra_env=env)
            except Exception as e:  # noqa: BLE001 - reported below
                errors.append(e)

        threads = [threading.Thread(target=run, args=(i,)) for i in range(count)]
        killed = None
        stop = threading.Event()
        try:
            for thread in threads:
                thread.start()
            if kill:
                killed = kill_the_downloader(s, release_2, stop)
            for thread in threads:
                thread.join()
        finally:
            stop.set()
            s.driver.wrapper = []
        h.check(not errors, "a run failed: %r" % errors)
        h.check(not kill or killed, "no launcher was seen downloading to be killed")
        program, kept = h.read(s.target), h.read(s.kept)
        pairs = {(release_1.bytes, release_1.signature), (release_2.bytes, release_2.signature)}
        h.check((program, kept) in pairs, "the program and its kept signature are not one release")
        gets = h.methods(maker).count("GET")
        h.check(gets <= (2 if kill else 1), "%d launchers downloaded" % gets)
        said = []
        survivors = []
        for i, result in enumerate(results):
            for line in result.reasons:
                print("  l%d %s" % (i, line))
            if "l%d" % i == killed:
                print("  l%d was killed (exit %r)" % (i, result.exit_code))
                continue
            survivors.append("l%d" % i)
            h.expect_exit_zero(result)
            said += result.messages
            # Under Wine the boxes of launchers at once are read by whichever run looks first.
            # A launcher may also find the program started by another one (in use).
            h.check(
                s.args.mode == "wine"
                or result.messages in ([], [h.BUSY, h.USING_OLD], [h.IN_USE, h.USING_OLD]),
                "launcher %d said %r" % (i, result.messages),
            )
        h.check(len(survivors) == count - (1 if kill else 0), "survivors: %r" % survivors)
        # (Under Wine a box may be read by more than one run before it is dismissed: the texts
        # count, not how often they were read.)
        h.check(
            set(said) <= {h.BUSY, h.IN_USE, h.USING_OLD}
            and (s.args.mode == "wine" or said.count(h.USING_OLD) <= count),
            "the launchers said %r" % said,
        )
        deadline = time.monotonic() + h.START_LIMIT_S
        started = []
        while time.monotonic() < deadline:
            started = sorted(r["params"] for r in h.ui.read_records(s.record))
            if len(started) >= len(survivors):
                break
            time.sleep(0.2)
        h.check(started == sorted(survivors), "started: %r" % started)
        if not kill:
            h.expect_clean_folder(s)
        # Alone, the next launch ends with R2 in place.
        h.script_release(maker, release_2)
        result = s.run_launcher(["z"])
        h.expect_exit_zero(result)
        h.check(h.read(s.target) == release_2.bytes, "R2 is not in place after a launch alone")
        h.check(h.read(s.kept) == release_2.signature, "R2's signature is not kept")
        h.expect_clean_folder(s)

    return case


# --- something other than a file at one of the launcher's names ------------------------------


def folder_at(name, kind="folder"):
    """A folder (natively also a FIFO, or a link to a device; at a temporary's name also a file
    with another link, which its claim would refuse only after the whole download) at one of the
    launcher's names beside R1: never moved, filled or removed; the update fails with a message
    naming the path before the program is asked for, R1 starts (or nothing, when the folder is
    at the program's own name), and once the name is free the next launch installs R2."""

    def case(s):
        release_1, release_2 = s.two_releases(installed=1)
        path = os.path.join(s.app, name)
        if os.path.lexists(path):
            os.remove(path)
        if kind == "folder":
            os.makedirs(path)
            with open(os.path.join(path, "inside.txt"), "wb") as f:
                f.write(b"someone's")
        elif kind == "fifo":
            os.mkfifo(path)
        elif kind == "hardlink":
            other = os.path.join(s.work, "other-link")
            with open(other, "wb") as f:
                f.write(b"someone's")
            os.link(other, path)
        else:
            os.symlink("/dev/zero", path)
        maker = s.serve(release_2)
        program = h.read(s.target) if name != "tovu.exe" else None
        program_time = os.stat(s.target).st_mtime_ns if program is not None else None
        begun = time.monotonic()
        result = s.run_launcher(["p"])
        elapsed = time.monotonic() - begun
        h.check(elapsed < TRICKLE_RUN_LIMIT_S, "the run took %.0f s" % elapsed)
        h.expect_reason(result, "update: NotAFile")
        h.check(
            len(result.messages) == 2
            and result.messages[0].startswith(h.ui.NOT_A_FILE_PREFIX)
            and result.messages[0].endswith(name),
            "messages: %r" % result.messages,
        )
        if name == "tovu.exe":
            h.check(result.messages[1] == h.NO_PROGRAM, "messages: %r" % result.messages)
            h.expect_nothing_started(s)
        else:
            h.check(result.messages[1] == h.USING_OLD, "messages: %r" % result.messages)
            # What is at the kept signature's name is not read: a device would never end.
            h.check(h.read(s.target) == program, "the installed program changed")
            h.check(os.stat(s.target).st_mtime_ns == program_time, "the program's time changed")
            h.expect_started_with(s, "p")
        if kind == "folder":
            h.check(h.read(os.path.join(path, "inside.txt")) == b"someone's", "the folder changed")
        elif kind == "hardlink":
            h.check(h.read(other) == b"someone's", "the other link's file changed")
            h.check(os.stat(other).st_nlink == 2, "the link at %s was removed" % name)
        else:
            h.check(os.path.lexists(path), "the thing at %s was removed" % name)
        h.check("GET" not in h.methods(maker), "the program was downloaded")
        if kind == "folder":
            shutil.rmtree(path)
        else:
            os.remove(path)
        h.script_release(maker, release_2)
        result = s.run_launcher(["q"])
        h.installed_and_started(s, result, None, release_2, "q")

    return case


def rows():
    kept = dict(end=h.kept_and_started, target=None)
    installed = dict(end=h.installed_and_started, target=None)
    return [
        h.Row(
            "protocol_older_over_newer",
            offer(2, 1),
            messages=[h.USING_OLD],
            also=asked(["HEAD"], "the older release was asked for"),
            **kept,
        ),
        h.Row("protocol_newer_over_older", offer(1, 2), also=asked(["HEAD", "GET"]), **installed),
        h.Case("protocol_same_release_new_time", same_release_new_time((), stamped=False)),
        h.Case(
            "protocol_same_release_signature_after",
            same_release_new_time(
                ["Last-Modified: " + h.SERVER_DATE, "Date: " + h.SERVER_DATE], stamped=False
            ),
        ),
        refused_with_reason(
            "protocol_signature_in_the_future",
            signed_in_three_days,
            "update: FutureTimestamp",
            messages=[h.CLOCK, h.USING_OLD],
        ),
        refused_with_reason(
            "protocol_signature_in_the_future_no_date",
            signed_in_three_days,
            "update: FutureTimestamp",
            date="",
            messages=[h.CLOCK, h.USING_OLD],
        ),
        # The server's Date decides nothing: a clock far behind, two days behind or ahead, or
        # a Date forged to make a mis-dated signature look current.
        h.Row(
            "protocol_date_far_past",
            offer(
                1,
                2,
                signature=lambda r: signature_answer(r, ["Date: Mon, 01 Jan 1990 00:00:00 GMT"]),
            ),
            **installed,
        ),
        h.Row("protocol_server_clock_two_days_behind", signed_now_with_date(-2), **installed),
        h.Row("protocol_server_clock_two_days_ahead", signed_now_with_date(2), **installed),
        refused_with_reason(
            "protocol_misdated_signature_forged_date",
            signed_in_ten_years,
            "update: FutureTimestamp",
            date=h.http_date(time.time() + 3650 * 86400),
            messages=[h.CLOCK, h.USING_OLD],
        ),
        h.Case("protocol_misdated_kept_signature_is_a_floor", misdated_kept_is_a_floor),
        h.Case("protocol_misdated_first_install", misdated_first_install),
        # A server clock far ahead is no reason to refuse a rightly dated release.
        h.Row(
            "protocol_date_far_future",
            offer(
                1,
                2,
                signature=lambda r: signature_answer(r, ["Date: Fri, 01 Jan 2100 00:00:00 GMT"]),
            ),
            **installed,
        ),
        refused_with_reason(
            "protocol_equal_timestamps",
            signed_with_release_1s_time,
            "update: SameTimestamp",
        ),
        refused_before_the_program("protocol_signature_garbage", garbage_signature),
        update_with_date("protocol_last_modified_far_past", "Mon, 01 Feb 1971 00:00:00 GMT"),
        update_with_date("protocol_last_modified_far_future", "Sat, 01 Jan 2201 00:00:00 GMT"),
        h.Row(
            "protocol_corrupted_local_copy",
            corrupted_copy,
            also=asked(["HEAD", "GET"], "the copy was not mended"),
            **installed,
        ),
        refused_before_the_program("protocol_no_signature", no_signature),
        refused_before_the_program("protocol_empty_signature", empty_signature),
        refused_before_the_program("protocol_signature_without_timestamp", without_timestamp),
        refused_before_the_program("protocol_signature_for_another_file", for_another_file),
        h.Case("protocol_signature_trickles", signature_trickles),
        h.Row(
            "protocol_get_from_another_time",
            offer(1, 2, get=lambda r: h.http(200, r.bytes, ["Last-Modified: " + h.OTHER_DATE])),
            messages=[h.DOWNLOAD_FAILED, h.USING_OLD],
            reason="update: OtherLastModified",
            also=asked(["HEAD", "GET"]),
            **kept,
        ),
        h.Case("protocol_download_tampered", download_tampered),
        h.Case("protocol_stale_signature_between_program_and_signature", stale_signature_between),
        h.Case("protocol_disagreeing_edges", disagreeing_edges),
        h.Case("protocol_two_launchers_at_once", launchers_at_once(2)),
        h.Case("protocol_three_launchers_at_once", launchers_at_once(3)),
        h.Case("protocol_five_launchers_at_once", launchers_at_once(5)),
        h.Case("protocol_eight_launchers_at_once", launchers_at_once(8)),
        h.Case(
            "protocol_five_launchers_at_once_downloader_killed", launchers_at_once(5, kill=True)
        ),
        h.Case(
            "protocol_eight_launchers_at_once_downloader_killed", launchers_at_once(8, kill=True)
        ),
        h.Case(
            "protocol_two_launchers_at_once_without_exchange",
            launchers_at_once(2, exchange=False),
            skip={"wine": "strace refuses a native rename"},
        ),
        h.Case(
            "protocol_three_launchers_at_once_without_exchange",
            launchers_at_once(3, exchange=False),
            skip={"wine": "strace refuses a native rename"},
        ),
        update_with_date("protocol_date_with_trailing_blank", h.SERVER_DATE + " "),
        update_with_date("protocol_date_in_utc", h.SERVER_DATE.replace("GMT", "UTC")),
    ] + file_rows()


# --- the files on every path: the kept signature first, the held download, stamps, modes -------


@contextlib.contextmanager
def small_disk(s):
    """The folder on a small file system of its own (64 MiB), holding what it held."""
    if os.geteuid() != 0:
        raise h.Skip("mounting a small file system needs root")
    saved = {name: h.read(os.path.join(s.app, name)) for name in os.listdir(s.app)}
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", s.app], check=True)
    try:
        for name, data in saved.items():
            with open(os.path.join(s.app, name), "wb") as f:
                f.write(data)
        os.chmod(s.launcher, 0o755)
        yield
    finally:
        subprocess.run(["umount", "-l", s.app], check=False)


def fill_disk(s, pages_left):
    """A filler file that leaves `pages_left` free blocks on the folder's file system."""
    status = os.statvfs(s.app)
    filler = os.path.join(s.app, "filler")
    with open(filler, "ab") as f:
        f.write(b"\0" * ((status.f_bavail - pages_left) * status.f_bsize))
    h.check(os.statvfs(s.app).f_bavail == pages_left, "the file system is not as full as meant")
    return filler


def pages_of(s, size):
    return -(-size // os.statvfs(s.app).f_bsize)


def disk_full(
    pages_left,
    get=None,
    reason="update: DiskFull: the release and its signature need",
    during=None,
    downloaded=False,
):
    """The folder on a file system with `pages_left(s, release)` free blocks (None: all the
    room there is): the update fails with the disk-full message (the room it needs) before the
    outcome's own, the old program, its time and its kept signature stay, nothing is left
    behind; with room again, the next run installs the release. `get(release)`: the program's
    GET, when not the plain one; `during(s, release)`: another program's doing while the
    launcher runs, on a thread of its own; `downloaded`: the download itself went through (the
    dialog says nothing of its own)."""

    def case(s):
        with small_disk(s):
            release_1, release_2 = s.two_releases(installed=1)
            before = h.Before(s)
            maker = s.serve(release_2, get=get(release_2) if get else None)
            if pages_left:
                fill_disk(s, pages_left(s, release_2))
            failures = []

            def another_program():
                try:
                    during(s, release_2)
                except Exception as e:  # noqa: BLE001 - reported below
                    failures.append(e)

            other = threading.Thread(target=another_program) if during else None
            if other:
                other.start()
            result = s.run_launcher(["p"])
            if other:
                other.join()
            h.check(not failures, "the other program failed: %r" % failures)
            filler = os.path.join(s.app, "filler")
            h.expect_reason(result, reason)
            h.kept_and_started(
                s,
                result,
                before,
                None,
                "p",
                ([] if downloaded else [h.DOWNLOAD_FAILED])
                + [h.StartsWith(h.ui.DISK_FULL_PREFIX), h.USING_OLD],
            )
            h.check(h.methods(maker) == ["HEAD", "GET"], "the program was not asked for")
            os.remove(filler)
            h.script_release(maker, release_2)
            h.installed_and_started(s, s.run_launcher(["q"]), before, release_2, "q")

    return case


def fill_once_half_is_written(pages_left):
    """Another program that fills the disk while the download pauses halfway, leaving
    `pages_left(s, release)` free blocks."""

    def during(s, release):
        partial = os.path.join(s.app, "downtemp.tmp")
        half = len(release.bytes) // 2
        deadline = time.monotonic() + KILL_WAIT_S
        while not (os.path.exists(partial) and os.path.getsize(partial) >= half):
            h.check(time.monotonic() < deadline, "the download never reached half")
            time.sleep(0.02)
        fill_disk(s, pages_left(s, release))

    return during


def disk_filled_by_another_program(s):
    """The announced length fits, then another program takes all the room while the download
    pauses halfway: the body's next write finds none."""
    disk_full(
        None,
        get=paused_get,
        reason="update: DiskFull: SinkFailed: write",
        during=fill_once_half_is_written(lambda s, r: 0),
    )(s)


def disk_filled_before_the_signature(s):
    """As above, but the other program leaves room for the rest of the program only: the
    download completes and the kept signature's write finds none."""
    disk_full(
        None,
        get=paused_get,
        reason="update: DiskFull: KeepSignature: write",
        downloaded=True,
        during=fill_once_half_is_written(
            lambda s, r: pages_of(s, len(r.bytes)) - pages_of(s, len(r.bytes) // 2)
        ),
    )(s)


def kept_signature_disk_full(s):
    """Room for exactly the program's blocks: its signature would find none, so the announced
    length is refused before the program's first byte."""
    disk_full(lambda s, r: pages_of(s, len(r.bytes)))(s)


def disk_full_before_download(s):
    """Room for half the program: refused at the GET's announced length."""
    disk_full(lambda s, r: pages_of(s, len(r.bytes) // 2))(s)


def disk_fills_during_download(s):
    """No length announced and room for half the program: the write that finds no room tells
    the same."""
    disk_full(
        lambda s, r: pages_of(s, len(r.bytes) // 2),
        get=lambda r: h.http(200, r.bytes, ["Last-Modified: " + h.SERVER_DATE], length=False),
        reason="update: DiskFull: SinkFailed: write",
    )(s)


# LeakSanitizer cannot run in a process that strace traces.
UNDER_PTRACE = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}


def strace_injecting(syscall, what):
    """The command that runs the launcher with `what` injected at `syscall` (strace's inject=)."""
    return ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + syscall] + [
        "-e",
        "inject=%s:%s" % (syscall, what),
    ]


# Where a crash is played: the syscall and its count at whose entry the launcher is killed, and
# the program and kept signature it leaves there.
CRASH_POINTS = {
    # the kept signature's rename
    "before_the_keep": ("renameat2", 1, ("R1", "R1")),
    # the program's rename
    "between_keep_and_rename": ("renameat2", 2, ("R1", "R2")),
    # the replaced program's removal after the exchange (the unlink before it: the replaced
    # kept signature's removal; the temporaries are claimed, never unlinked first)
    "after_the_rename": ("unlink", 2, ("R2", "R2")),
}


def crash(point):
    """Natively, the launcher killed (strace's SIGKILL at a syscall's entry) at `point` of an
    update from R1 to R2. What it leaves is R1 or R2 with a kept signature no older than the
    program; the next run ends with R2, and R1 served again afterwards is refused."""

    def case(s):
        release_1, release_2 = s.two_releases(installed=1)
        maker = s.serve(release_2)
        syscall, count, left = CRASH_POINTS[point]
        when = ":when=%d" % count
        s.driver.wrapper = strace_injecting(syscall, "signal=KILL" + when)
        try:
            s.run_launcher(["k"], extra_env=UNDER_PTRACE)
        finally:
            s.driver.wrapper = []
        program, kept = h.read(s.target), h.read(s.kept)
        state = (
            "R1" if program == release_1.bytes else "R2" if program == release_2.bytes else "?",
            "R1" if kept == release_1.signature else "R2" if kept == release_2.signature else "?",
        )
        print("  %s: left program %s, kept signature %s" % (point, state[0], state[1]))
        # Never a program newer than its kept floor, nor a floor older than the program.
        h.check(state == left, "left %r, expected %r" % (state, left))
        h.expect_nothing_started(s)
        # A downtemp.tmp left by the crash is never trusted, and the next download rewrites it;
        # where the crash left R2 in place no run downloads, and the leftover stays.
        clean = left[0] != "R2"
        h.script_release(maker, release_2)
        result = s.run_launcher(["q"])
        h.installed_and_started(s, result, None, release_2, "q", clean=clean)
        # R1 served again under a later time: refused.
        later = "Tue, 16 Dec 2025 10:00:00 GMT"
        maker.script(
            h.TARGET_PATH,
            [h.http(200, b"", ["Last-Modified: " + later], length=False)],
        )
        maker.script(SIGNATURE_PATH, [h.http(200, release_1.signature)])
        before = h.Before(s)
        result = s.run_launcher(["r"])
        h.expect_reason(result, "update: OlderRelease")
        h.kept_and_started(s, result, before, None, "r", [h.USING_OLD], clean=clean)

    return case


def download_swapped(s):
    """Natively, another file moved over downtemp.tmp while the download runs (by whoever may
    write the folder): the file put in place is checked to be the one written and checked, the
    stranger is taken out of the program's place again (back to downtemp.tmp, where it stays:
    the launcher removes nothing it did not make), and the old program, its time and its kept
    signature stay."""
    release_1, release_2 = s.two_releases(installed=1)
    before = h.Before(s)
    half = len(release_2.bytes) // 2
    maker = s.serve(release_2, get=paused_get(release_2))
    download = os.path.join(s.app, "downtemp.tmp")
    stranger = os.path.join(s.work, "stranger.exe")
    swapped = {}

    def swap():
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if os.path.exists(download) and os.path.getsize(download) >= half:
                with open(stranger, "wb") as f:
                    f.write(s.recorder_bytes + b"\0stranger")
                os.chmod(stranger, 0o755)
                os.replace(stranger, download)
                swapped["done"] = True
                return
            time.sleep(0.02)

    swapper = threading.Thread(target=swap)
    swapper.start()
    result = s.run_launcher(["p"])
    swapper.join()
    h.check(swapped.get("done"), "the download was never there to swap")
    h.expect_reason(result, "update: Rename")
    h.kept_and_started(s, result, before, None, "p", [h.USING_OLD], clean=False)
    h.check(
        h.read(download) == s.recorder_bytes + b"\0stranger", "the stranger is not where it was put"
    )
    h.check(not os.path.lexists(s.kept + ".tmp"), "a temporary was left")
    h.check(h.methods(maker) == ["HEAD", "GET"], "requests: %r" % h.methods(maker))


def chmod_refused(error):
    """Natively, a file system that refuses modes (strace makes fchmod fail with `error`): a
    diagnostic, and the update goes through."""

    def case(s):
        _, release_2 = s.two_releases(installed=1)
        before = h.Before(s)
        s.serve(release_2)
        s.driver.wrapper = strace_injecting("fchmod", "error=" + error)
        try:
            result = s.run_launcher(["p"], extra_env=UNDER_PTRACE)
        finally:
            s.driver.wrapper = []
        h.expect_reason(result, "chmod")
        h.installed_and_started(s, result, before, release_2, "p")

    return case


def flock_refused(error):
    """Natively, a file system that refuses file locks (some network file systems: strace makes
    flock fail with `error`, a fault of the system's, not of ours): the claim is refused, nothing
    the launcher made is left, the diagnostics line says why, the user is told the download's
    file could not be made, R1 starts; the next launch on a file system with locks installs R2."""

    def case(s):
        release_1, release_2 = s.two_releases(installed=1)
        before = h.Before(s)
        maker = s.serve(release_2)
        s.driver.wrapper = strace_injecting("flock", "error=" + error)
        try:
            result = s.run_launcher(["p"], extra_env=UNDER_PTRACE)
        finally:
            s.driver.wrapper = []
        h.expect_reason(result, "CannotCreate")
        h.expect_reason(result, "refuses file locks")
        h.kept_and_started(
            s, result, before, None, "p", [h.StartsWith(h.ui.CANNOT_CREATE_PREFIX), h.USING_OLD]
        )
        h.check("GET" not in h.methods(maker), "the program was downloaded")
        h.script_release(maker, release_2)
        result = s.run_launcher(["q"])
        h.installed_and_started(s, result, None, release_2, "q")

    return case


def file_rows():
    native = {"wine": "POSIX modes, FIFOs and devices, strace: a native matter"}
    strace_only = {"wine": "flock is the POSIX claim; strace injects into a native process"}
    cases = (
        [
            h.Case("kept_signature_disk_full", kept_signature_disk_full),
            h.Case("disk_full_before_download", disk_full_before_download),
            h.Case("disk_fills_during_download", disk_fills_during_download),
            h.Case("disk_filled_by_another_program", disk_filled_by_another_program),
            h.Case("disk_filled_before_the_signature", disk_filled_before_the_signature),
            h.Case(
                "download_swapped",
                download_swapped,
                skip={"wine": "Windows renames the held file by its handle"},
            ),
            h.Case("chmod_refused_enosys", chmod_refused("ENOSYS"), skip={"wine": "POSIX modes"}),
            h.Case("chmod_refused_eperm", chmod_refused("EPERM"), skip={"wine": "POSIX modes"}),
            h.Case("fifo_as_kept_signature", folder_at("tovu.exe.minisig", "fifo"), skip=native),
            h.Case("fifo_as_program", folder_at("tovu.exe", "fifo"), skip=native),
            h.Case(
                "device_as_kept_signature", folder_at("tovu.exe.minisig", "device"), skip=native
            ),
        ]
        + [
            h.Case("folder_at_" + name.replace(".", "_"), folder_at(name))
            for name in ("tovu.exe", "tovu.exe.minisig", "tovu.exe.minisig.tmp", "downtemp.tmp")
        ]
        + [
            h.Case("hardlink_at_" + name.replace(".", "_"), folder_at(name, "hardlink"))
            for name in ("tovu.exe.minisig.tmp", "downtemp.tmp")
        ]
        + [
            h.Case("flock_refused_" + error.lower(), flock_refused(error), skip=strace_only)
            for error in ("ENOLCK", "EOPNOTSUPP")
        ]
        + [
            h.Case(
                "crash_" + point,
                crash(point),
                skip={"wine": "strace stops a native process at a syscall"},
            )
            for point in CRASH_POINTS
        ]
    )
    for case in cases:
        case.name = "protocol_" + case.name
    return cases


if __name__ == "__main__":
    sys.exit(h.main(rows()))
