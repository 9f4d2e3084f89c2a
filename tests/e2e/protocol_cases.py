"""The update protocol end to end, against the scripted server as an attacker on the network path
would play it: the signature is fetched and judged before the program, an older signed release
is never put over a newer one, the same release under a new time is only restamped, the GET must
be the file the HEAD announced, and nobody can change the download before it is in place.

Each case checks the program's bytes and time, the signature kept beside it, what the server was
asked, the messages, and what was started."""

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
    return maker


def methods(maker, path):
    return [r["bytes"].split(" ", 1)[0] for r in maker.requests(path)]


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

    def installed(self, release):
        e2e.check(read(self.s.target) == release.bytes, "the program is not the signed release")
        e2e.check(
            int(os.stat(self.s.target).st_mtime) == e2e.SERVER_TIME,
            "the program was not stamped with the server's time",
        )
        e2e.check(
            read(kept_path(self.s)) == release.signature,
            "the release's signature was not kept beside it",
        )


def expect_clean_folder(s):
    for name in ("downtemp.tmp", "tovu.exe.minisig.tmp"):
        e2e.check(not os.path.exists(os.path.join(s.app, name)), name + " left behind")


def run(s, messages, params="p"):
    result = s.run_launcher([params])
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
    e2e.check(
        methods(maker, fm.TARGET_PATH) == ["HEAD", "GET"],
        "requests: %r" % methods(maker, fm.TARGET_PATH),
    )
    e2e.expect_started_with(s, "p", ["p"])


def same_release_new_time(s):
    release = Release(s, "r2", RELEASE_2_TRAILER, RELEASE_2_SIGNED)
    install(s, release)
    expect = Expect(s)
    maker = serve(s, release)
    run(s, [])
    expect.installed(release)
    e2e.check(methods(maker, fm.TARGET_PATH) == ["HEAD"], "the same release was downloaded again")
    run(s, [], params="q")
    e2e.check(
        methods(maker, fm.TARGET_PATH) == ["HEAD", "HEAD"],
        "the next run asked for more than the HEAD",
    )
    e2e.check(len(maker.requests(SIGNATURE_PATH)) == 1, "the next run asked for the signature")
    e2e.expect_started_with(s, "q", ["q"])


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
    e2e.check(
        methods(maker, fm.TARGET_PATH) == ["HEAD", "GET"],
        "requests: %r" % methods(maker, fm.TARGET_PATH),
    )
    e2e.expect_started_with(s, "p", ["p"])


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
    half = len(release_2.bytes) // 2
    get = [
        {
            "send": "HTTP/1.1 200 OK\r\nLast-Modified: %s\r\nContent-Length: %d\r\n\r\n"
            % (fm.SERVER_DATE, len(release_2.bytes))
            + release_2.bytes[:half].decode("latin-1")
        },
        {"sleep": 2},
        {"send": release_2.bytes[half:].decode("latin-1")},
    ]
    maker = serve(s, release_2, get=get)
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
    e2e.check(
        methods(maker, fm.TARGET_PATH) == ["HEAD", "GET"],
        "requests: %r" % methods(maker, fm.TARGET_PATH),
    )
    e2e.expect_started_with(s, "p", ["p"])


def update_with_date(head_date):
    """The server's date as `head_date` writes it: the update goes through, and the program
    carries the instant it names."""

    def case(s):
        _, release_2, expect = two_releases(s, installed=1)
        serve(s, release_2, head_date=head_date)
        run(s, [])
        expect.installed(release_2)
        e2e.expect_started_with(s, "p", ["p"])

    return case


def make_scenarios():
    cases = {
        "older_over_newer": older_over_newer,
        "newer_over_older": newer_over_older,
        "same_release_new_time": same_release_new_time,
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
    return {"protocol_" + name: case for name, case in cases.items()}
