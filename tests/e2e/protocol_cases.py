#!/usr/bin/env python3
"""The update protocol end to end, against the scripted server as an attacker on the network path
would play it: the signature is fetched and judged before the program, an older signed release
is never put over a newer one, the same release under a new time is only restamped, the GET must
be the file the HEAD announced, and nobody can change the download before it is in place; run
with harness.py's command line.

Each case checks the program's bytes and time, the signature kept beside it, what the server was
asked, the messages, and what was started."""

import email.utils
import os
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


def refused_with_reason(name, make, reason, date=None):
    """R1 installed; the offered signature `make(s)` holds but is refused before the program is
    asked for, with `reason` in the diagnostics; the old program, its time and its kept
    signature stay, and it starts."""

    def play(s):
        s.install(h.release_1(s))
        offered = make(s)
        headers = ["Date: " + (date if date else h.http_date(time.time()))] if date != "" else []
        s.maker = s.serve(offered, signature=signature_answer(offered, headers))

    return h.Row(
        name,
        play,
        h.kept_and_started,
        [h.USING_OLD],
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
    """The installed release under a new server time: never downloaded again. Its signature's
    answer as old as the program or older (no Last-Modified here) proves nothing about the
    server's program: the time stays and every run asks again (the signature twice, the second
    past any cache). An answer written after the program's time lets it be stamped."""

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
        os.symlink(elsewhere, download)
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
            same_release_new_time(["Last-Modified: " + h.SERVER_DATE], stamped=True),
        ),
        refused_with_reason(
            "protocol_signature_in_the_future",
            signed_in_three_days,
            "update: FutureTimestamp",
        ),
        refused_with_reason(
            "protocol_signature_in_the_future_no_date",
            signed_in_three_days,
            "update: FutureTimestamp",
            date="",
        ),
        refused_with_reason(
            "protocol_date_far_past",
            h.release_2,
            "update: FutureTimestamp",
            date="Mon, 01 Jan 1990 00:00:00 GMT",
        ),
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
            also=asked(["HEAD", "GET"]),
            **kept,
        ),
        h.Case("protocol_download_tampered", download_tampered),
        update_with_date("protocol_date_with_trailing_blank", h.SERVER_DATE + " "),
        update_with_date("protocol_date_in_utc", h.SERVER_DATE.replace("GMT", "UTC")),
    ] + file_rows()


# --- the files on every path: the kept signature first, the held download, stamps, modes -------


def kept_signature_disk_full(s):
    """The folder on a file system that is full once the download is written: the new release's
    signature cannot be kept, so the update fails and the old program, its time and its kept
    signature stay; with room again, the next run installs the release."""
    if os.geteuid() != 0:
        raise h.Skip("mounting a small file system needs root")
    release_1, release_2 = s.two_releases(installed=1)
    saved = {name: h.read(os.path.join(s.app, name)) for name in os.listdir(s.app)}
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", s.app], check=True)
    try:
        for name, data in saved.items():
            with open(os.path.join(s.app, name), "wb") as f:
                f.write(data)
        s.install(release_1)
        os.chmod(s.launcher, 0o755)
        before = h.Before(s)
        maker = s.serve(release_2)
        # Room for exactly the download: the signature's temporary finds none.
        status = os.statvfs(s.app)
        pages = -(-len(release_2.bytes) // status.f_bsize)
        filler = os.path.join(s.app, "filler")
        with open(filler, "wb") as f:
            f.write(b"\0" * ((status.f_bavail - pages) * status.f_bsize))
        h.check(os.statvfs(s.app).f_bavail == pages, "the file system is not as full as meant")
        result = s.run_launcher(["p"])
        h.expect_reason(result, "update: KeepSignature")
        h.kept_and_started(s, result, before, None, "p", [h.USING_OLD])
        h.check(h.methods(maker) == ["HEAD", "GET"], "the program was not fetched")
        os.remove(filler)
        h.script_release(maker, release_2)
        h.installed_and_started(s, s.run_launcher(["q"]), before, release_2, "q")
    finally:
        subprocess.run(["umount", "-l", s.app], check=False)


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
    # the replaced program's removal after the exchange (the unlinks before it: the two
    # temporaries' names made free, the replaced kept signature's removal)
    "after_the_rename": ("unlink", 4, ("R2", "R2")),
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
    stranger is taken out again, and the old program, its time and its kept signature stay."""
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
    h.kept_and_started(s, result, before, None, "p", [h.USING_OLD])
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


def not_a_file(name, kind):
    """Natively, a FIFO or a device under one of the launcher's own names: never opened as a
    file (it would block, or never end), it counts as absent, and R2 is installed in time."""

    def case(s):
        _, release_2 = s.two_releases(installed=1)
        before = h.Before(s)
        path = os.path.join(s.app, name)
        os.remove(path)
        if kind == "fifo":
            os.mkfifo(path)
        else:
            os.symlink("/dev/zero", path)
        s.serve(release_2)
        begun = time.monotonic()
        result = s.run_launcher(["p"])
        elapsed = time.monotonic() - begun
        h.check(elapsed < TRICKLE_RUN_LIMIT_S, "the run took %.0f s" % elapsed)
        h.installed_and_started(s, result, before, release_2, "p")

    return case


def file_rows():
    native = {"wine": "POSIX modes, FIFOs and devices, strace: a native matter"}
    cases = [
        h.Case("kept_signature_disk_full", kept_signature_disk_full),
        h.Case(
            "download_swapped",
            download_swapped,
            skip={"wine": "Windows renames the held file by its handle"},
        ),
        h.Case("chmod_refused_enosys", chmod_refused("ENOSYS"), skip={"wine": "POSIX modes"}),
        h.Case("chmod_refused_eperm", chmod_refused("EPERM"), skip={"wine": "POSIX modes"}),
        h.Case("fifo_as_kept_signature", not_a_file("tovu.exe.minisig", "fifo"), skip=native),
        h.Case("fifo_as_program", not_a_file("tovu.exe", "fifo"), skip=native),
        h.Case("device_as_kept_signature", not_a_file("tovu.exe.minisig", "device"), skip=native),
    ] + [
        h.Case(
            "crash_" + point,
            crash(point),
            skip={"wine": "strace stops a native process at a syscall"},
        )
        for point in CRASH_POINTS
    ]
    for case in cases:
        case.name = "protocol_" + case.name
    return cases


if __name__ == "__main__":
    sys.exit(h.main(rows()))
