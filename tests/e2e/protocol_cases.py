"""The update protocol end to end, against the scripted server as an attacker on the network path
would play it: the signature is fetched and judged before the program, an older signed release
is never put over a newer one, the same release under a new time is only restamped, the GET must
be the file the HEAD announced, and nobody can change the download before it is in place.

Each case checks the program's bytes and time, the signature kept beside it, what the server was
asked, the messages, and what was started."""

import email.utils
import os
import subprocess
import threading
import time

import fault_matrix as fm
import launcher_e2e as e2e

SIGNATURE_PATH = fm.TARGET_PATH + ".minisig"
# When the two releases were signed (the trusted comment's "timestamp:").
RELEASE_1_SIGNED = 1700000000
RELEASE_2_SIGNED = 1750000000
RELEASE_1_TRAILER = b"\0tovu-e2e-release-1"
RELEASE_2_TRAILER = b"\0tovu-e2e-release-2"
OTHER_DATE = "Sun, 14 Dec 2025 10:00:00 GMT"  # not the HEAD's SERVER_DATE
# Seconds a run whose signature trickles may take: the fetch ends at 30 s, the rest is the
# start of the program and of Wine.
TRICKLE_RUN_LIMIT_S = 45


class Release:
    def __init__(self, s, name, trailer, signed_at, file_field="tovu.exe", timestamp=True):
        self.bytes = s.recorder_bytes + trailer
        folder = os.path.join(s.work, name)
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "tovu.exe")
        with open(path, "wb") as f:
            f.write(self.bytes)
        fields = (["timestamp:%d" % signed_at] if timestamp else []) + [
            "file:" + file_field,
            "hashed",
        ]
        subprocess.run(
            ["minisign", "-S", "-s", s.args.key, "-m", path, "-t", "\t".join(fields)],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            check=True,
        )
        with open(path + ".minisig", "rb") as f:
            self.signature = f.read()


def kept_path(s):
    return s.target + ".minisig"


def install(s, release, kept=True, corrupt=False, mtime=e2e.SERVER_TIME - 86400):
    """`release` as the installed program, a day older than the server's time, with its
    signature kept beside it."""
    with open(s.target, "wb") as f:
        f.write(release.bytes if not corrupt else release.bytes[:-3] + b"bad")
    os.chmod(s.target, 0o755)
    os.utime(s.target, (mtime, mtime))
    if kept:
        with open(kept_path(s), "wb") as f:
            f.write(release.signature)


def two_releases(s, installed):
    """Releases 1 and 2, signed at their times; release `installed` (1 or 2) in place, with its
    signature kept beside it, and what is there noted for the checks."""
    releases = (
        Release(s, "r1", RELEASE_1_TRAILER, RELEASE_1_SIGNED),
        Release(s, "r2", RELEASE_2_TRAILER, RELEASE_2_SIGNED),
    )
    install(s, releases[installed - 1])
    return releases + (Expect(s),)


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def serve(s, release, signature=None, get=None, head_date=fm.SERVER_DATE):
    """The probe page, and the maker's HEAD, signature and program as scripted."""
    probe = s.scripted(e2e.port_of(s.args.probe_url))
    probe.script("/", [fm.probe_page()])
    maker = s.scripted(e2e.port_of(s.args.target_url))
    script_release(maker, release, signature, get, head_date)
    return maker


def script_release(maker, release, signature=None, get=None, head_date=fm.SERVER_DATE):
    """The maker's HEAD, signature and program, scripted afresh on a running server."""
    head = fm.http(
        200,
        b"",
        ["Last-Modified: " + head_date, "Content-Length: %d" % len(release.bytes)],
        length=False,
    )
    maker.script(
        fm.TARGET_PATH,
        [head, get or fm.http(200, release.bytes, ["Last-Modified: " + head_date]), head],
    )
    maker.script(SIGNATURE_PATH, [signature or fm.http(200, release.signature)])


def methods(maker, path):
    return [r["bytes"].split(" ", 1)[0] for r in maker.requests(path)]


def expect_program_requests(maker, expected):
    """The methods the program's path was asked with, in order."""
    asked = methods(maker, fm.TARGET_PATH)
    e2e.check(asked == expected, "requests: %r" % asked)


class Expect:
    def __init__(self, s):
        self.s = s
        self.before = read(s.target)
        self.before_time = os.stat(s.target).st_mtime_ns if self.before is not None else None
        self.kept_before = read(kept_path(s))

    def kept_as_was(self):
        e2e.check(read(self.s.target) == self.before, "the installed program changed")
        e2e.check(
            os.stat(self.s.target).st_mtime_ns == self.before_time,
            "the installed program's time changed",
        )
        e2e.check(read(kept_path(self.s)) == self.kept_before, "the kept signature changed")

    def installed(self, release, when=e2e.SERVER_TIME):
        e2e.check(read(self.s.target) == release.bytes, "the program is not the signed release")
        e2e.check(
            int(os.stat(self.s.target).st_mtime) == when,
            "the program was not stamped with the server's time",
        )
        e2e.check(
            read(kept_path(self.s)) == release.signature,
            "the release's signature was not kept beside it",
        )


def expect_clean_folder(s):
    for name in ("downtemp.tmp", "tovu.exe.minisig.tmp"):
        e2e.check(not os.path.exists(os.path.join(s.app, name)), name + " left behind")


def run(s, messages, params="p", extra_env=None):
    result = s.run_launcher([params], extra_env=extra_env)
    e2e.expect_messages(result, messages)
    e2e.expect_exit_zero(result)
    expect_clean_folder(s)
    return result


def older_over_newer(s):
    release_1, _, expect = two_releases(s, installed=2)
    maker = serve(s, release_1)
    run(s, [e2e.USING_OLD])
    expect.kept_as_was()
    e2e.check(methods(maker, fm.TARGET_PATH) == ["HEAD"], "the older release was asked for")
    e2e.expect_started_with(s, "p", ["p"])


def newer_over_older(s):
    _, release_2, expect = two_releases(s, installed=1)
    maker = serve(s, release_2)
    run(s, [])
    expect.installed(release_2)
    expect_program_requests(maker, ["HEAD", "GET"])
    e2e.expect_started_with(s, "p", ["p"])


def signature_answer(release, headers=()):
    return fm.http(200, release.signature, list(headers))


def same_release_new_time(signature_headers, stamped):
    """The installed release under a new server time: never downloaded again. Its signature's
    answer as old as the program or older (no Last-Modified here) proves nothing about the
    server's program: the time stays and every run asks again (the signature twice, the second
    past any cache). An answer written after the program's time lets it be stamped."""

    def case(s):
        release = Release(s, "r2", RELEASE_2_TRAILER, RELEASE_2_SIGNED)
        install(s, release)
        expect = Expect(s)
        maker = serve(s, release, signature=signature_answer(release, signature_headers))
        for params, runs in (("p", 1), ("q", 2)):
            run(s, [], params=params)
            e2e.check(
                methods(maker, fm.TARGET_PATH) == ["HEAD"] * runs,
                "the same release was asked for: %r" % methods(maker, fm.TARGET_PATH),
            )
            e2e.expect_started_with(s, params, [params])
            if stamped:
                expect.installed(release)
            else:
                expect.kept_as_was()
        fetches = [r["bytes"].split(" ", 2)[1] for r in maker.requests(SIGNATURE_PATH)]
        query = SIGNATURE_PATH + "?%d" % e2e.SERVER_TIME
        if stamped:
            e2e.check(fetches == [query], "signature requests: %r" % fetches)
        else:
            e2e.check(
                len(fetches) == 4
                and fetches[0::2] == [query, query]
                and all(f.startswith(query + "-") for f in fetches[1::2]),
                "signature requests: %r" % fetches,
            )

    return case


def http_date(seconds):
    return email.utils.formatdate(seconds, usegmt=True)


def refused_with_reason(make, reason, date=None):
    """R1 installed; the offered signature `make(s)` holds but is refused before the program is
    asked for, with `reason` in the diagnostics; the old program, its time and its kept
    signature stay, and it starts."""

    def case(s):
        release_1 = Release(s, "r1", RELEASE_1_TRAILER, RELEASE_1_SIGNED)
        install(s, release_1)
        expect = Expect(s)
        offered = make(s)
        headers = ["Date: " + (date if date else http_date(time.time()))] if date != "" else []
        maker = serve(s, offered, signature=signature_answer(offered, headers))
        result = run(s, [e2e.USING_OLD])
        e2e.expect_reason(result, reason)
        expect.kept_as_was()
        e2e.check(methods(maker, fm.TARGET_PATH) == ["HEAD"], "the program was asked for")
        e2e.expect_started_with(s, "p", ["p"])

    return case


def signed_in_three_days(s):
    return Release(s, "r2", RELEASE_2_TRAILER, int(time.time()) + 3 * 86400)


def signed_with_release_1s_time(s):
    return Release(s, "r2", RELEASE_2_TRAILER, RELEASE_1_SIGNED)


def date_far_future(s):
    """A server clock far ahead is no reason to refuse a rightly dated release."""
    _, release_2, expect = two_releases(s, installed=1)
    serve(
        s, release_2, signature=signature_answer(release_2, ["Date: Fri, 01 Jan 2100 00:00:00 GMT"])
    )
    run(s, [])
    expect.installed(release_2)
    e2e.expect_started_with(s, "p", ["p"])


def corrupted_local_copy(s):
    release = Release(s, "r2", RELEASE_2_TRAILER, RELEASE_2_SIGNED)
    install(s, release, corrupt=True)
    expect = Expect(s)
    maker = serve(s, release)
    run(s, [])
    expect.installed(release)
    e2e.check(methods(maker, fm.TARGET_PATH) == ["HEAD", "GET"], "the copy was not mended")


def refused_before_the_program(signature_of):
    """A signature that cannot pass: no GET of the program at all, the old one kept."""

    def case(s):
        release_1 = Release(s, "r1", RELEASE_1_TRAILER, RELEASE_1_SIGNED)
        install(s, release_1)
        expect = Expect(s)
        release_2, signature = signature_of(s)
        maker = serve(s, release_2, signature=signature)
        run(s, [e2e.USING_OLD])
        expect.kept_as_was()
        e2e.check(methods(maker, fm.TARGET_PATH) == ["HEAD"], "the program was asked for")
        e2e.check(len(maker.requests(SIGNATURE_PATH)) == 1, "the signature was not asked for")
        e2e.expect_started_with(s, "p", ["p"])

    return case


def no_signature(s):
    return Release(s, "r2", RELEASE_2_TRAILER, RELEASE_2_SIGNED), fm.http(404, b"not here")


def empty_signature(s):
    return Release(s, "r2", RELEASE_2_TRAILER, RELEASE_2_SIGNED), fm.http(200, b"")


def garbage_signature(s):
    """A cache's error page, say, under the signature's name."""
    release = Release(s, "r2", RELEASE_2_TRAILER, RELEASE_2_SIGNED)
    return release, fm.http(200, b"<html>502 Bad Gateway</html>\n")


def without_timestamp(s):
    release = Release(s, "r2", RELEASE_2_TRAILER, RELEASE_2_SIGNED, timestamp=False)
    return release, fm.http(200, release.signature)


def for_another_file(s):
    release = Release(s, "r2", RELEASE_2_TRAILER, RELEASE_2_SIGNED, file_field="other.exe")
    return release, fm.http(200, release.signature)


def signature_trickles(s):
    _, release_2, expect = two_releases(s, installed=1)
    head = "HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(release_2.signature)
    steps = [{"send": head}] + [
        step
        for byte in release_2.signature.decode("latin-1")
        for step in ({"sleep": 4}, {"send": byte})
    ]
    maker = serve(s, release_2, signature=steps)
    begun = time.monotonic()
    run(s, [e2e.USING_OLD])
    elapsed = time.monotonic() - begun
    e2e.check(elapsed < TRICKLE_RUN_LIMIT_S, "the run took %.0f s" % elapsed)
    expect.kept_as_was()
    e2e.check(methods(maker, fm.TARGET_PATH) == ["HEAD"], "the program was asked for")
    e2e.expect_started_with(s, "p", ["p"])


def get_from_another_time(s):
    _, release_2, expect = two_releases(s, installed=1)
    maker = serve(s, release_2, get=fm.http(200, release_2.bytes, ["Last-Modified: " + OTHER_DATE]))
    run(s, ["下载失败！", e2e.USING_OLD])
    expect.kept_as_was()
    expect_program_requests(maker, ["HEAD", "GET"])
    e2e.expect_started_with(s, "p", ["p"])


def paused_get(release):
    """The program's GET, pausing 2 s halfway through the body."""
    half = len(release.bytes) // 2
    return [
        {
            "send": "HTTP/1.1 200 OK\r\nLast-Modified: %s\r\nContent-Length: %d\r\n\r\n"
            % (fm.SERVER_DATE, len(release.bytes))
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
    release_1, release_2, _ = two_releases(s, installed=1)
    download = os.path.join(s.app, "downtemp.tmp")
    elsewhere = os.path.join(s.work, "elsewhere", "planted.exe")
    os.makedirs(os.path.dirname(elsewhere), exist_ok=True)
    # The body pauses halfway, so the tamperer has the open file to work on for a while.
    maker = serve(s, release_2, get=paused_get(release_2))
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
        e2e.check(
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
    run(s, [])
    if tamperer:
        tamperer.join()
        print("  tamperer on downtemp.tmp: %s" % " ".join(tampered.get("out", "").split()))
    e2e.check(
        read(s.target) in (release_2.bytes, release_1.bytes),
        "the installed program is neither the signed release nor the old one",
    )
    e2e.check(read(s.target) == release_2.bytes, "the signed release was not installed")
    e2e.check(read(kept_path(s)) == release_2.signature, "the release's signature was not kept")
    e2e.check(not os.path.lexists(elsewhere), "the download was written through the symlink")
    expect_program_requests(maker, ["HEAD", "GET"])
    e2e.expect_started_with(s, "p", ["p"])


def update_with_date(head_date):
    """The server's date as `head_date` writes it: the update goes through, and the program
    carries the instant it names."""

    def case(s):
        _, release_2, expect = two_releases(s, installed=1)
        serve(s, release_2, head_date=head_date)
        run(s, [])
        named = email.utils.parsedate_to_datetime(head_date.strip().replace("UTC", "GMT"))
        expect.installed(release_2, when=int(named.timestamp()))
        e2e.expect_started_with(s, "p", ["p"])

    return case


def make_scenarios():
    cases = {
        "older_over_newer": older_over_newer,
        "newer_over_older": newer_over_older,
        "same_release_new_time": same_release_new_time((), stamped=False),
        "same_release_signature_after": same_release_new_time(
            ["Last-Modified: " + fm.SERVER_DATE], stamped=True
        ),
        "signature_in_the_future": refused_with_reason(
            signed_in_three_days, "update: FutureTimestamp"
        ),
        "signature_in_the_future_no_date": refused_with_reason(
            signed_in_three_days, "update: FutureTimestamp", date=""
        ),
        "date_far_past": refused_with_reason(
            lambda s: Release(s, "r2", RELEASE_2_TRAILER, RELEASE_2_SIGNED),
            "update: FutureTimestamp",
            date="Mon, 01 Jan 1990 00:00:00 GMT",
        ),
        "date_far_future": date_far_future,
        "equal_timestamps": refused_with_reason(
            signed_with_release_1s_time, "update: SameTimestamp"
        ),
        "signature_garbage": refused_before_the_program(garbage_signature),
        "last_modified_far_past": update_with_date("Mon, 01 Feb 1971 00:00:00 GMT"),
        "last_modified_far_future": update_with_date("Sat, 01 Jan 2201 00:00:00 GMT"),
        "corrupted_local_copy": corrupted_local_copy,
        "no_signature": refused_before_the_program(no_signature),
        "empty_signature": refused_before_the_program(empty_signature),
        "signature_without_timestamp": refused_before_the_program(without_timestamp),
        "signature_for_another_file": refused_before_the_program(for_another_file),
        "signature_trickles": signature_trickles,
        "get_from_another_time": get_from_another_time,
        "download_tampered": download_tampered,
        "date_with_trailing_blank": update_with_date(fm.SERVER_DATE + " "),
        "date_in_utc": update_with_date(fm.SERVER_DATE.replace("GMT", "UTC")),
    }
    scenarios = {"protocol_" + name: case for name, case in cases.items()}
    scenarios.update(make_file_scenarios())
    return scenarios


# --- the files on every path: the kept signature first, the held download, stamps, modes -------


def native_only(s, name, why):
    if s.args.mode != "native":
        print("SKIP %s: %s" % (name, why))
        return False
    return True


def kept_signature_disk_full(s):
    """The folder on a file system that is full once the download is written: the new release's
    signature cannot be kept, so the update fails and the old program, its time and its kept
    signature stay; with room again, the next run installs the release."""
    if os.geteuid() != 0:
        print("SKIP kept_signature_disk_full: mounting a small file system needs root")
        return
    release_1, release_2, _ = two_releases(s, installed=1)
    saved = {name: read(os.path.join(s.app, name)) for name in os.listdir(s.app)}
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", s.app], check=True)
    try:
        for name, data in saved.items():
            with open(os.path.join(s.app, name), "wb") as f:
                f.write(data)
        install(s, release_1)
        os.chmod(s.launcher, 0o755)
        expect = Expect(s)
        maker = serve(s, release_2)
        # Room for exactly the download: the signature's temporary finds none.
        status = os.statvfs(s.app)
        pages = -(-len(release_2.bytes) // status.f_bsize)
        filler = os.path.join(s.app, "filler")
        with open(filler, "wb") as f:
            f.write(b"\0" * ((status.f_bavail - pages) * status.f_bsize))
        e2e.check(os.statvfs(s.app).f_bavail == pages, "the file system is not as full as meant")
        result = run(s, [e2e.USING_OLD])
        e2e.expect_reason(result, "update: KeepSignature")
        expect.kept_as_was()
        e2e.check(methods(maker, fm.TARGET_PATH) == ["HEAD", "GET"], "the program was not fetched")
        e2e.expect_started_with(s, "p", ["p"])
        os.remove(filler)
        script_release(maker, release_2)
        run(s, [], params="q")
        expect.installed(release_2)
        e2e.expect_started_with(s, "q", ["q"])
    finally:
        subprocess.run(["umount", "-l", s.app], check=False)


# LeakSanitizer cannot run in a process that strace traces.
UNDER_PTRACE = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}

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
        if not native_only(s, "crash_" + point, "strace stops a native process at a syscall"):
            return
        release_1, release_2, _ = two_releases(s, installed=1)
        maker = serve(s, release_2)
        syscall, count, left = CRASH_POINTS[point]
        when = ":when=%d" % count
        s.driver.wrapper = [
            "strace",
            "-f",
            "-qq",
            "-o",
            "/dev/null",
            "-e",
            "trace=%s" % syscall,
            "-e",
            "inject=%s:signal=KILL%s" % (syscall, when),
        ]
        try:
            s.run_launcher(["k"], extra_env=UNDER_PTRACE)
        finally:
            s.driver.wrapper = []
        program, kept = read(s.target), read(kept_path(s))
        state = (
            "R1" if program == release_1.bytes else "R2" if program == release_2.bytes else "?",
            "R1" if kept == release_1.signature else "R2" if kept == release_2.signature else "?",
        )
        print("  %s: left program %s, kept signature %s" % (point, state[0], state[1]))
        # Never a program newer than its kept floor, nor a floor older than the program.
        e2e.check(state == left, "left %r, expected %r" % (state, left))
        e2e.expect_nothing_started(s)
        # A downtemp.tmp left by the crash is never trusted, and the next download rewrites it.
        script_release(maker, release_2)
        result = s.run_launcher(["q"])
        e2e.expect_messages(result, [])
        e2e.expect_exit_zero(result)
        e2e.check(read(s.target) == release_2.bytes, "the next run did not end with R2")
        e2e.check(read(kept_path(s)) == release_2.signature, "R2's signature was not kept")
        e2e.expect_started_with(s, "q", ["q"])
        # R1 served again under a later time: refused.
        later = "Tue, 16 Dec 2025 10:00:00 GMT"
        maker.script(
            fm.TARGET_PATH,
            [fm.http(200, b"", ["Last-Modified: " + later], length=False)],
        )
        maker.script(SIGNATURE_PATH, [fm.http(200, release_1.signature)])
        result = s.run_launcher(["r"])
        e2e.expect_messages(result, [e2e.USING_OLD])
        e2e.expect_reason(result, "update: OlderRelease")
        e2e.check(read(s.target) == release_2.bytes, "the older release was put back")
        e2e.expect_started_with(s, "r", ["r"])

    return case


def download_swapped(s):
    """Natively, another file moved over downtemp.tmp while the download runs (by whoever may
    write the folder): the file put in place is checked to be the one written and checked, the
    stranger is taken out again, and the old program, its time and its kept signature stay."""
    if not native_only(s, "download_swapped", "Windows renames the held file by its handle"):
        return
    release_1, release_2, expect = two_releases(s, installed=1)
    half = len(release_2.bytes) // 2
    maker = serve(s, release_2, get=paused_get(release_2))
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
    result = run(s, [e2e.USING_OLD])
    swapper.join()
    e2e.check(swapped.get("done"), "the download was never there to swap")
    e2e.expect_reason(result, "update: Rename")
    expect.kept_as_was()
    expect_program_requests(maker, ["HEAD", "GET"])
    e2e.expect_started_with(s, "p", ["p"])


def chmod_refused(error):
    """Natively, a file system that refuses modes (strace makes fchmod fail with `error`): a
    diagnostic, and the update goes through."""

    def case(s):
        if not native_only(s, "chmod_refused", "POSIX modes"):
            return
        _, release_2, expect = two_releases(s, installed=1)
        serve(s, release_2)
        s.driver.wrapper = [
            "strace",
            "-f",
            "-qq",
            "-o",
            "/dev/null",
            "-e",
            "trace=fchmod",
            "-e",
            "inject=fchmod:error=%s" % error,
        ]
        try:
            result = run(s, [], extra_env=UNDER_PTRACE)
        finally:
            s.driver.wrapper = []
        e2e.expect_reason(result, "chmod")
        expect.installed(release_2)
        e2e.expect_started_with(s, "p", ["p"])

    return case


def not_a_file(name, kind):
    """Natively, a FIFO or a device under one of the launcher's own names: never opened as a
    file (it would block, or never end), it counts as absent, and R2 is installed in time."""

    def case(s):
        if not native_only(s, "not_a_file", "FIFOs and devices are POSIX files"):
            return
        _, release_2, expect = two_releases(s, installed=1)
        path = os.path.join(s.app, name)
        os.remove(path)
        if kind == "fifo":
            os.mkfifo(path)
        else:
            os.symlink("/dev/zero", path)
        serve(s, release_2)
        begun = time.monotonic()
        run(s, [])
        elapsed = time.monotonic() - begun
        e2e.check(elapsed < TRICKLE_RUN_LIMIT_S, "the run took %.0f s" % elapsed)
        expect.installed(release_2)
        e2e.expect_started_with(s, "p", ["p"])

    return case


def make_file_scenarios():
    cases = {
        "kept_signature_disk_full": kept_signature_disk_full,
        "download_swapped": download_swapped,
        "chmod_refused_enosys": chmod_refused("ENOSYS"),
        "chmod_refused_eperm": chmod_refused("EPERM"),
        "fifo_as_kept_signature": not_a_file("tovu.exe.minisig", "fifo"),
        "fifo_as_program": not_a_file("tovu.exe", "fifo"),
        "device_as_kept_signature": not_a_file("tovu.exe.minisig", "device"),
    }
    cases.update({"crash_" + point: crash(point) for point in CRASH_POINTS})
    return {"protocol_" + name: case for name, case in cases.items()}
