#!/usr/bin/env python3
"""Hostile servers and broken disks, end to end: each row plays a fault with the scripted server
(or limits the launcher's process) and checks the target's bytes and time before and after, what
was left in the folder, what was started, the messages, and the launcher's peak memory; run with
harness.py's command line."""

import contextlib
import glob
import gzip
import os
import shutil
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402
import ui  # noqa: E402

TARGET_PATH = h.TARGET_PATH
# Who runs the launcher where file permissions must count (they do not for root).
UNPRIVILEGED = (65534, 65534)  # nobody, nogroup
# Names a planted DLL would take: dependencies of the system DLLs a program uses (imm32 and
# version are what Wine's USER32, COMCTL32 and SHELL32 pull in; the rest are the usual suspects
# on Windows), and, for the launcher, the delay-loaded DLLs themselves.
PLANTED_DEPENDENCIES = [
    "uxtheme",
    "version",
    "imm32",
    "dwmapi",
    "winmm",
    "cryptbase",
    "iphlpapi",
    "dnsapi",
    "mswsock",
    "userenv",
]
PLANTED_SYSTEM_DLLS = ["comctl32", "shell32", "ws2_32"]
# Seconds the planted-DLL control program may run.
CONTROL_LIMIT_S = 30
# Seconds the launcher may take to reach the point where a row kills it: a bound on the wait,
# not a judgement of speed, so with room for Wine's start in the emulated 32-bit guest on a
# busy host (20 s once ran out there before the download was whole).
KILL_WAIT_S = 60

http = h.http


def scripted(probe=None, maker=None):
    """The portal (its page with the marker, or `probe`'s steps) and the maker as scripted."""

    def play(s):
        s.scripted_probe(probe)
        s.scripted_maker(maker or {})

    return play


def program_fault(get_steps):
    """The maker's HEAD and signature are good; its GET of the program is `get_steps(bytes)`."""

    def play(s):
        s.scripted_probe()
        release, scripts = h.maker_program(s, get_steps)
        s.scripted_maker(scripts)
        return release

    return play


def serve_good_update(s):
    return program_fault(lambda p: http(200, p))(s)


def header_fault(name, reason, steps):
    """The HEAD's answer is `steps`: the old program stays and starts."""
    return h.Row(
        "fault_" + name,
        scripted(maker={TARGET_PATH: [steps]}),
        h.kept_and_started,
        [h.USING_OLD],
        reason=reason,
        arguments=["fault"],
    )


# The HEAD's overall limit (web::kMaxHeadTime), and the seconds each answer of a relocation chain
# waits: each well within the connect, header and idle limits, the chain as a whole past it.
HEAD_LIMIT_S = 55
HOPS = 5
HOP_S = (HEAD_LIMIT_S + 5) / HOPS


def slow_relocations(s):
    """The HEAD relocated four times, each answer HOP_S late, the last one with the time; then a
    good signature and program, which a launcher without the HEAD's overall limit installs."""
    s.scripted_probe()
    release, scripts = h.maker_program(s, lambda p: http(200, p))
    head, get = scripts[TARGET_PATH]
    hops = ["/swi/tovu/hop%d" % i for i in range(1, HOPS)]
    for here, there in zip([TARGET_PATH] + hops, hops + [None]):
        answer = redirect(there) if there else head
        late = [{"sleep": HOP_S}] + answer
        scripts[here] = [late, get] if here == TARGET_PATH else [late]
    s.scripted_maker(scripts)
    return release


def gzip_in_two(first, second):
    """One gzip member holding `first` then `second`, cut where all of `first` can be decoded."""
    packer = zlib.compressobj(9, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
    head = packer.compress(first) + packer.flush(zlib.Z_SYNC_FLUSH)
    return head, packer.compress(second) + packer.flush()


def probe_page_in_pieces(parts):
    """The portal's gzip page in `parts` (the marker in the first), sent once in one write and once
    with a pause after each part: the probe's verdict is the same, the network is up both times
    and the update goes through."""

    def case(s):
        header = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n"
        texts = [header + part.decode("latin-1") for part in parts[:1]]
        texts += [part.decode("latin-1") for part in parts[1:]]
        probe = s.scripted_probe()
        maker = s.scripted(h.port_of(s.args.target_url))
        for delivery, steps in (
            ("one write", [{"send": "".join(texts)}]),
            (
                "a pause after each part",
                [st for t in texts for st in ({"send": t}, {"sleep": 0.5})],
            ),
        ):
            print("  " + delivery)
            s.place_old_target()
            for stale in (s.kept, s.record):
                if os.path.exists(stale):
                    os.remove(stale)
            probe.script("/", [steps])
            release, scripts = h.maker_program(s, lambda p: http(200, p))
            for path, responses in scripts.items():
                maker.script(path, responses)
            result = s.run_launcher(["pieces"])
            h.installed_and_started(s, result, None, release, "pieces")

    return case


def probe_fault(name, reason, steps):
    """The portal's answer is `steps`: the network counts as down, nothing starts."""
    return h.Row(
        "fault_" + name,
        scripted(probe=steps),
        h.nothing_started,
        [h.NO_NETWORK],
        reason=reason,
        arguments=["fault"],
    )


def download_fault(name, get_steps, reason, failed=True, **options):
    """The program's GET is `get_steps(bytes)`: the old program stays and starts. A failed
    download's reason reaches the update's own line, named as the dialog named it."""

    def update_names_it(s, result, offered):
        h.expect_reason(result, "update: " + reason[len("download: ") :])

    return h.Row(
        "fault_" + name,
        program_fault(get_steps),
        h.kept_and_started,
        ([h.DOWNLOAD_FAILED] if failed else []) + [h.USING_OLD],
        reason=reason,
        arguments=["fault"],
        also=update_names_it if failed and reason.startswith("download: ") else None,
        **options,
    )


def redirect(location):
    return h.redirect(location)[0]


def cut_short(p):
    return [
        {
            "send": "HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(p)
            + p[: len(p) // 2].decode("latin-1")
        }
    ]


def no_length_cut(p):
    return [{"send": "HTTP/1.1 200 OK\r\n\r\n" + p[: len(p) // 2].decode("latin-1")}]


def negative_length(p):
    return [{"send": "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n" + p.decode("latin-1")}]


def huge_length(p):
    return [
        {
            "send": "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n"
            + p.decode("latin-1")
        }
    ]


def duplicate_length(p):
    return [
        {
            "send": "HTTP/1.1 200 OK\r\nContent-Length: %d\r\nContent-Length: 7\r\n\r\n" % len(p)
            + p.decode("latin-1")
        }
    ]


def no_length_reset(p):
    return [
        {"send": "HTTP/1.1 200 OK\r\n\r\n" + p[: len(p) // 2].decode("latin-1")},
        {"sleep": 0.2},
        {"reset": True},
    ]


# --- rows that kill the launcher, then run it again against a good server ---------------------


def start_launcher(s, arguments):
    """The launcher, not waited for: its process's pid is the one to kill (under Wine the
    program runs in the process that wine-env.sh becomes)."""
    env = dict(os.environ, TOVU_RECORDER_OUT=s.record)
    if s.args.mode == "wine":
        return s.driver.wine_popen(s.launcher, arguments, ui.windows_env(env))
    return subprocess.Popen(
        [s.launcher] + arguments,
        env=env,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )


def killed_when(get_steps, reached, what):
    """Plays `get_steps` as the program's GET, kills the launcher by its pid as soon as
    `reached(s, release)` holds, and checks that the old program is whole and nothing was
    started; the row's run then meets a good server: it recovers."""

    def play(s):
        before = s.target_bytes()
        s.scripted_probe()
        release, scripts = h.maker_program(s, get_steps)
        maker = s.scripted_maker(scripts)
        launcher = start_launcher(s, ["k"])
        try:
            deadline = time.monotonic() + KILL_WAIT_S
            while (
                time.monotonic() < deadline and not reached(s, release) and launcher.poll() is None
            ):
                time.sleep(0.05)
            h.check(reached(s, release), "the launcher never got " + what)
        finally:
            launcher.kill()
            launcher.wait()
        h.check(s.target_bytes() == before, "the old target changed when the launcher was killed")
        h.expect_nothing_started(s)
        h.script_release(maker, release, get=http(200, release.bytes))
        return release

    return play


def download_holds(s, size):
    partial = os.path.join(s.app, "downtemp.tmp")
    return os.path.exists(partial) and os.path.getsize(partial) >= size


def slow_download(p):
    return [
        {
            "send": "HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(p)
            + p[:4096].decode("latin-1")
        },
        {"hang": 30},
    ]


# --- rows on the folder and the program's file ------------------------------------------------


def read_only_target(s):
    os.chmod(s.target, 0o555)
    return serve_good_update(s)


def give_folder_to(s, user):
    open(s.record, "ab").close()
    for path in [s.app, s.record] + [os.path.join(s.app, n) for n in os.listdir(s.app)]:
        os.chown(path, *user)


def read_only_target_unprivileged(s):
    if os.geteuid() != 0:
        raise h.Skip("needs root to run the launcher as another user")
    release = serve_good_update(s)
    give_folder_to(s, UNPRIVILEGED)
    os.chmod(s.target, 0o555)
    s.driver.user = UNPRIVILEGED
    return release


def mode_kept(s, result, offered):
    h.check(os.stat(s.target).st_mode & 0o777 == 0o555, "the program's mode was not kept")


def folder_unwritable(s):
    serve_good_update(s)
    if os.geteuid() == 0:
        give_folder_to(s, UNPRIVILEGED)
        s.driver.user = UNPRIVILEGED


@contextlib.contextmanager
def folder_read_only(s):
    os.chmod(s.app, 0o555)
    try:
        yield
    finally:
        os.chmod(s.app, 0o755)


def print_reason_message(s, result, offered):
    print("  read_only_folder: %s" % result.messages[0])


def leftover(s):
    with open(os.path.join(s.app, "downtemp.tmp"), "wb") as f:
        f.write(s.recorder_bytes + b"\0not from the maker")
    s.scripted_probe()


# --- a Windows loader matter --------------------------------------------------------------------


def plant(s, names):
    tools = os.path.join(s.args.build, "tests", "tools")
    for name in names:
        shutil.copyfile(
            os.path.join(tools, "planted_dll_win.dll"), os.path.join(s.app, name + ".dll")
        )
    return {"TOVU_WINE_DLL_OVERRIDES": ";".join(name + "=n,b" for name in names)}


def loaded(s):
    markers = sorted(glob.glob(os.path.join(s.app, "*.dll.loaded")))
    for marker in markers:
        os.remove(marker)
    return [os.path.basename(m)[: -len(".loaded")] for m in markers]


def planted_dlls(s):
    """DLLs planted beside the launcher, with Wine told to prefer them to its own; first a
    program that imports the usual system DLLs at load time must load them, so this Wine can
    tell the two apart."""
    # The control: loaded planted DLLs make it fail before main, which is fine here.
    control = os.path.join(s.app, "static_imports_win.exe")
    shutil.copyfile(os.path.join(s.args.build, "tests", "tools", "static_imports_win.exe"), control)
    env = dict(os.environ, **plant(s, PLANTED_DEPENDENCIES))
    subprocess.run(
        [s.driver.env_script, s.driver.state, "run", control],
        env=env,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
        timeout=CONTROL_LIMIT_S,
    )
    picked_up = loaded(s)
    print(
        "  a program importing USER32, COMCTL32, SHELL32 at load time loaded: %s"
        % (" ".join(picked_up) or "none")
    )
    h.check(
        picked_up,
        "this Wine loads no planted DLL even for a plain program: "
        "the scenario cannot show the difference",
    )
    release = serve_good_update(s)
    s.extra_env = plant(s, PLANTED_DEPENDENCIES + PLANTED_SYSTEM_DLLS)
    return release


def none_loaded(s, result, offered):
    picked_up = loaded(s)
    h.check(not picked_up, "the launcher loaded planted DLLs: " + " ".join(picked_up))


def rows():
    bomb_line = "X-Bomb: " + "b" * (1024 * 1024)
    many_lines = "".join("X-%d: y\r\n" % i for i in range(100000))
    page = b"<html><title>" + h.MARKER + b"</title></html>"
    return [
        # The probe's page decides, not where a read ended: what follows the marker is not
        # read, in its piece or a later one.
        h.Case(
            "fault_probe_pieces_junk_after_gzip",
            probe_page_in_pieces([gzip.compress(page), b"junk after the gzip member"]),
        ),
        h.Case(
            "fault_probe_pieces_large_tail",
            probe_page_in_pieces(gzip_in_two(page, b"\0" * (40 * 1024 * 1024))),
        ),
        header_fault(
            "header_bomb_long_line",
            "HEAD: HeaderTooLarge",
            [{"send": "HTTP/1.1 200 OK\r\n" + bomb_line + "\r\n\r\n"}],
        ),
        header_fault(
            "header_bomb_many_lines",
            "HEAD: HeaderTooLarge",
            [{"send": "HTTP/1.1 200 OK\r\n" + many_lines + "\r\n"}],
        ),
        header_fault(
            "header_never_ends",
            "HEAD: HeaderTooLarge",
            [{"send": "HTTP/1.1 200 OK\r\n"}, {"repeat": {"byte": "h", "count": 10**9}}],
        ),
        header_fault(
            "header_trickle",
            "HEAD: HeaderTimeout",
            [{"send": "HTTP/1.1 200 OK\r\n"}]
            + [s for _ in range(40) for s in ({"sleep": 2}, {"send": "x"})],
        ),
        header_fault(
            "redirect_loop",
            "HEAD: the answer has no Last-Modified line with a value",
            redirect(TARGET_PATH),
        ),
        # Followed now (https:// beneath the same requests): nothing listens on port 1.
        header_fault(
            "redirect_https",
            "HEAD: Connect: connect to 127.0.0.1:1 failed",
            redirect("https://127.0.0.1:1/swi/tovu/tovu.exe"),
        ),
        header_fault("redirect_file", "HEAD: BadRedirect", redirect("file:///etc/passwd")),
        header_fault("redirect_ftp", "HEAD: BadRedirect", redirect("ftp://127.0.0.1/tovu.exe")),
        header_fault(
            "redirect_refused_port",
            "HEAD: Connect: connect to 127.0.0.1:1 failed",
            redirect("http://127.0.0.1:1/tovu.exe"),
        ),
        header_fault(
            "status_http09",
            "HEAD: BadResponse: not an HTTP status line",
            [{"send": "MZ this is a bare body\r\n"}],
        ),
        header_fault(
            "status_icy",
            "HEAD: BadResponse: not an HTTP status line",
            [{"send": "ICY 200 OK\r\nLast-Modified: " + h.SERVER_DATE + "\r\n\r\n"}],
        ),
        # The HEAD's relocations together past its overall limit: it ends there without a server
        # time, so the old program stays and starts.
        h.Row(
            "fault_head_slow_relocations",
            slow_relocations,
            h.kept_and_started,
            [h.USING_OLD],
            reason="HEAD: OverallTimeout",
            arguments=["fault"],
        ),
        probe_fault(
            "probe_endless_body",
            "probe: SinkFailed: body",
            [{"send": "HTTP/1.1 200 OK\r\n\r\n"}, {"repeat": {"byte": "a", "count": 10**9}}],
        ),
        probe_fault(
            "probe_gzip_bomb",
            "probe: decoded body",
            http(200, gzip.compress(b"\0" * (200 * 1024 * 1024)), ["Content-Encoding: gzip"]),
        ),
        probe_fault(
            "probe_gzip_garbage",
            "probe: not gzip data",
            http(200, b"this is not gzip" * 10, ["Content-Encoding: gzip"]),
        ),
        # A byte every 4 s, under the 5 s idle limit, for 4 minutes: the probe ends at 30 s.
        probe_fault(
            "probe_trickle",
            "probe: OverallTimeout",
            [{"send": "HTTP/1.1 200 OK\r\n\r\n"}]
            + [s for _ in range(60) for s in ({"sleep": 4}, {"send": "a"})],
        ),
        download_fault("body_cut_short", cut_short, "download: ClosedEarly"),
        # Without a length only an orderly close ends the body; what came is then checked.
        download_fault(
            "body_without_length_cut_short",
            no_length_cut,
            "update: BadSignature",
            failed=False,
        ),
        download_fault(
            "body_without_length_reset",
            no_length_reset,
            "download: Io: receive failed",
            skip={
                "wine": "Wine 8 reports a reset as an orderly close (recv gives 0, SO_ERROR "
                "0, FD_CLOSE no error), so only the signature check catches it there; "
                "Windows and Linux report the reset"
            },
        ),
        download_fault(
            "body_negative_length", negative_length, "download: BadResponse: Content-Length"
        ),
        download_fault("body_huge_length", huge_length, "download: BadResponse: Content-Length"),
        download_fault(
            "body_duplicate_lengths",
            duplicate_length,
            "download: BadResponse: conflicting Content-Length lines",
        ),
        download_fault(
            "disk_full",
            lambda p: http(200, p),
            "download: SinkFailed: write",
            limit_file_size=4096,
        ),
        # The launcher killed by its pid mid-download.
        h.Row(
            "fault_killed_during_download",
            killed_when(
                slow_download, lambda s, r: download_holds(s, 4096), "part of the download"
            ),
            h.installed_and_started,
            arguments=["k"],
        ),
        # The launcher killed once every byte of the program is on disk but before it is proven
        # and in place: the body comes without a length and the connection then stays open, so
        # the download cannot end. This is what the disk holds when the launcher dies between
        # the check and the rename: a whole, unproven downtemp.tmp.
        h.Row(
            "fault_killed_before_rename",
            killed_when(
                lambda p: http(200, p, length=False) + [{"hang": 30}],
                lambda s, r: download_holds(s, len(r.bytes)),
                "to a complete download",
            ),
            h.installed_and_started,
            arguments=["k"],
        ),
        # A downtemp.tmp left by an earlier run (killed after the download, say) is never put in
        # place or run: with the maker's server down, the old program stays and starts.
        h.Row(
            "fault_leftover_never_trusted",
            leftover,
            h.kept_and_started,
            [h.USING_OLD],
            arguments=["left"],
            clean=False,
        ),
        # DLLs planted beside the launcher are not loaded during a whole update.
        h.Row(
            "fault_planted_dll",
            planted_dlls,
            h.installed_and_started,
            arguments=["planted"],
            also=none_loaded,
            skip={"native": "a Windows loader matter, played under Wine"},
        ),
        # A target without write permission. In a folder the launcher may write, the file's own
        # permission does not stop a rename over it: the update goes through. (Under Wine too:
        # run by root it ignores the read-only attribute that it derives from the permissions;
        # Windows would refuse to open the file for writing, and the launcher would say it
        # cannot update and start the old one, as for a running target.)
        h.Row(
            "fault_read_only_target",
            read_only_target,
            h.installed_and_started,
            arguments=["ro"],
        ),
        # Natively, run by an unprivileged user who owns a read-only program in a folder they
        # may write: a refused write open is no sign of use, the rename over it is allowed, and
        # the update goes through with the program's mode kept (stamped through the download's
        # handle before the rename, which its mode does not stop).
        h.Row(
            "fault_read_only_target_unprivileged",
            read_only_target_unprivileged,
            h.installed_and_started,
            arguments=["ro"],
            also=mode_kept,
            skip={"wine": "POSIX permissions of a non-root user"},
        ),
        # The target's folder cannot be written (natively as an unprivileged user): no temporary
        # file can be made, the launcher gives the system's reason, keeps the old program and
        # starts it.
        h.Row(
            "fault_read_only_folder",
            folder_unwritable,
            h.kept_and_started,
            [h.StartsWith(ui.CANNOT_CREATE_PREFIX), h.USING_OLD],
            arguments=["ro"],
            around=folder_read_only,
            also=print_reason_message,
            skip={
                "wine": "a folder's read-only attribute does not stop creating files on Windows, "
                "and Wine has no access lists to deny it"
            },
        ),
    ]


if __name__ == "__main__":
    sys.exit(h.main(rows()))
