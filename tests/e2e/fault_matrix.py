"""Hostile servers and broken disks, end to end: each row plays a fault with the scripted server
(or limits the launcher's process) and checks the target's bytes and time before and after, what
was left in the folder, what was started, the messages, and the launcher's peak memory."""

import glob
import gzip
import os
import shutil
import subprocess
import time

import launcher_e2e as e2e
import ui

TARGET_PATH = "/swi/tovu/tovu.exe"
SERVER_DATE = "Mon, 15 Dec 2025 10:00:00 GMT"  # e2e.SERVER_TIME
# Peak resident memory a run may reach, in KiB, whatever the server sends (the sanitizer build
# doubles the release build's figure).
PEAK_RSS_LIMIT_KIB = 128 * 1024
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


def probe_page():
    body = b"<html><title>" + e2e.MARKER + b"</title></html>"
    return http(200, body)


def http(status, body=b"", headers=(), length=True):
    lines = ["HTTP/1.1 %d X" % status] + list(headers)
    if length:
        lines.append("Content-Length: %d" % len(body))
    lines.append("Connection: close")
    return [
        {
            "send": ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1").decode("latin-1")
            + body.decode("latin-1")
        }
    ]


def head_ok(length):
    return http(
        200, b"", ["Last-Modified: " + SERVER_DATE, "Content-Length: %d" % length], length=False
    )


class Row:
    def __init__(
        self,
        name,
        probe=None,
        maker=None,
        messages=(e2e.USING_OLD,),
        started=True,
        replaced=False,
        native_only=None,
        limit_file_size=None,
        old_target=True,
        reason="",
    ):
        self.name = name
        self.reason = reason  # what the diagnostic line must hold
        self.probe = probe or [probe_page()]
        self.maker = maker or {}
        self.messages = list(messages)
        self.started = started
        self.replaced = replaced
        self.native_only = native_only  # why the row runs natively only, if it does
        self.limit_file_size = limit_file_size
        self.old_target = old_target


def maker_program(s, get_steps):
    """Scripts for the maker's server: HEAD, the program's good signature (asked for before the
    program), then the GET of the program, so that only the fault itself can fail the update."""
    program = s.recorder_bytes + e2e.NEW_TRAILER
    folder = os.path.join(s.work, "signed")
    os.makedirs(folder, exist_ok=True)
    signed = os.path.join(folder, "tovu.exe")
    with open(signed, "wb") as f:
        f.write(program)
    e2e.sign(s.args.key, signed)
    with open(signed + ".minisig", "rb") as f:
        signature = f.read()
    return program, {
        TARGET_PATH: [head_ok(len(program)), get_steps(program)],
        TARGET_PATH + ".minisig": [http(200, signature)],
    }


def redirect(location):
    return [http(302, b"", ["Location: " + location])]


def rows():
    bomb_line = "X-Bomb: " + "b" * (1024 * 1024)
    many_lines = "".join("X-%d: y\r\n" % i for i in range(100000))
    return [
        Row(
            "header_bomb_long_line",
            reason="HEAD: HeaderTooLarge",
            maker={TARGET_PATH: [[{"send": "HTTP/1.1 200 OK\r\n" + bomb_line + "\r\n\r\n"}]]},
        ),
        Row(
            "header_bomb_many_lines",
            reason="HEAD: HeaderTooLarge",
            maker={TARGET_PATH: [[{"send": "HTTP/1.1 200 OK\r\n" + many_lines + "\r\n"}]]},
        ),
        Row(
            "header_never_ends",
            reason="HEAD: HeaderTooLarge",
            maker={
                TARGET_PATH: [
                    [{"send": "HTTP/1.1 200 OK\r\n"}, {"repeat": {"byte": "h", "count": 10**9}}]
                ]
            },
        ),
        Row(
            "header_trickle",
            reason="HEAD: HeaderTimeout",
            maker={
                TARGET_PATH: [
                    [{"send": "HTTP/1.1 200 OK\r\n"}]
                    + [s for _ in range(40) for s in ({"sleep": 2}, {"send": "x"})]
                ]
            },
        ),
        Row(
            "redirect_loop",
            reason='HEAD: the answer has no "Last-Modified: " line',
            maker={TARGET_PATH: redirect(TARGET_PATH)},
        ),
        Row(
            "redirect_https",
            reason="HEAD: BadRedirect",
            maker={TARGET_PATH: redirect("https://127.0.0.1/swi/tovu/tovu.exe")},
        ),
        Row(
            "redirect_file",
            reason="HEAD: BadRedirect",
            maker={TARGET_PATH: redirect("file:///etc/passwd")},
        ),
        Row(
            "redirect_ftp",
            reason="HEAD: BadRedirect",
            maker={TARGET_PATH: redirect("ftp://127.0.0.1/tovu.exe")},
        ),
        Row(
            "redirect_refused_port",
            reason="HEAD: Connect: connect to 127.0.0.1:1 failed",
            maker={TARGET_PATH: redirect("http://127.0.0.1:1/tovu.exe")},
        ),
        Row(
            "status_http09",
            reason="HEAD: BadResponse: not an HTTP status line",
            maker={TARGET_PATH: [[{"send": "MZ this is a bare body\r\n"}]]},
        ),
        Row(
            "status_icy",
            reason="HEAD: BadResponse: not an HTTP status line",
            maker={
                TARGET_PATH: [
                    [{"send": "ICY 200 OK\r\nLast-Modified: " + SERVER_DATE + "\r\n\r\n"}]
                ]
            },
        ),
        Row(
            "probe_endless_body",
            reason="probe: SinkFailed: body",
            probe=[
                [{"send": "HTTP/1.1 200 OK\r\n\r\n"}, {"repeat": {"byte": "a", "count": 10**9}}]
            ],
            messages=[e2e.NO_NETWORK],
            started=False,
        ),
        Row(
            "probe_gzip_bomb",
            reason="probe: decoded body",
            probe=[
                http(200, gzip.compress(b"\0" * (200 * 1024 * 1024)), ["Content-Encoding: gzip"])
            ],
            messages=[e2e.NO_NETWORK],
            started=False,
        ),
        Row(
            "probe_gzip_garbage",
            reason="probe: not gzip data",
            probe=[http(200, b"this is not gzip" * 10, ["Content-Encoding: gzip"])],
            messages=[e2e.NO_NETWORK],
            started=False,
        ),
        # A byte every 4 s, under the 5 s idle limit, for 4 minutes: the probe ends at 30 s.
        Row(
            "probe_trickle",
            reason="probe: OverallTimeout",
            probe=[
                [{"send": "HTTP/1.1 200 OK\r\n\r\n"}]
                + [s for _ in range(60) for s in ({"sleep": 4}, {"send": "a"})]
            ],
            messages=[e2e.NO_NETWORK],
            started=False,
        ),
    ]


def program_rows():
    """Rows whose scripts need the program's bytes."""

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
                "send": "HTTP/1.1 200 OK\r\nContent-Length: %d\r\nContent-Length: 7\r\n\r\n"
                % len(p)
                + p.decode("latin-1")
            }
        ]

    def full(p):
        return http(200, p)

    def no_length_reset(p):
        return [
            {"send": "HTTP/1.1 200 OK\r\n\r\n" + p[: len(p) // 2].decode("latin-1")},
            {"sleep": 0.2},
            {"reset": True},
        ]

    failed = {"download_failed": True}
    return [
        (
            "body_cut_short",
            cut_short,
            [e2e.USING_OLD],
            dict(failed, reason="download: ClosedEarly"),
        ),
        # Without a length only an orderly close ends the body; what came is then checked.
        (
            "body_without_length_cut_short",
            no_length_cut,
            [e2e.USING_OLD],
            {"reason": "update: BadSignature"},
        ),
        (
            "body_without_length_reset",
            no_length_reset,
            [e2e.USING_OLD],
            dict(
                failed,
                reason="download: Io: receive failed",
                native_only="Wine 8 reports a reset as an orderly close (recv gives 0, SO_ERROR "
                "0, FD_CLOSE no error), so only the signature check catches it there; "
                "Windows and Linux report the reset",
            ),
        ),
        (
            "body_negative_length",
            negative_length,
            [e2e.USING_OLD],
            dict(failed, reason="download: BadResponse: Content-Length"),
        ),
        (
            "body_huge_length",
            huge_length,
            [e2e.USING_OLD],
            dict(failed, reason="download: BadResponse: Content-Length"),
        ),
        (
            "body_duplicate_lengths",
            duplicate_length,
            [e2e.USING_OLD],
            dict(failed, reason="download: BadResponse: conflicting Content-Length lines"),
        ),
        (
            "disk_full",
            full,
            [e2e.USING_OLD],
            dict(failed, limit_file_size=4096, reason="download: SinkFailed: write"),
        ),
    ]


def run_row(s, row, maker_scripts):
    if row.native_only and s.args.mode != "native":
        print("SKIP %s: %s" % (row.name, row.native_only))
        return
    if row.old_target:
        s.place_old_target()
    before = s.target_bytes()
    before_time = os.stat(s.target).st_mtime_ns if before is not None else None
    probe = s.scripted(e2e.port_of(s.args.probe_url))
    probe.script("/", row.probe)
    maker = s.scripted(e2e.port_of(s.args.target_url))
    for path, responses in maker_scripts.items():
        maker.script(path, responses)
    s.driver.limit_file_size = row.limit_file_size
    result = s.run_launcher(["fault"])
    e2e.expect_messages(result, row.messages)
    e2e.expect_reason(result, row.reason)
    e2e.expect_exit_zero(result)
    e2e.check(s.target_bytes() == before, "the old target changed")
    if before is not None:
        e2e.check(os.stat(s.target).st_mtime_ns == before_time, "the old target's time changed")
    e2e.check(not os.path.exists(os.path.join(s.app, "downtemp.tmp")), "downtemp.tmp left behind")
    if row.started:
        e2e.expect_started_with(s, "fault", ["fault"])
    else:
        e2e.expect_nothing_started(s)
    expect_bounded_memory(row.name, result)


def expect_bounded_memory(name, result):
    if result.peak_rss_kib is not None:
        e2e.check(
            result.peak_rss_kib <= PEAK_RSS_LIMIT_KIB,
            "peak memory %d KiB > %d KiB" % (result.peak_rss_kib, PEAK_RSS_LIMIT_KIB),
        )
        print("  %s: peak memory %d KiB" % (name, result.peak_rss_kib))


def make_scenarios():
    scenarios = {}
    for row in rows():
        scenarios["fault_" + row.name] = (lambda r: lambda s: run_row(s, r, r.maker))(row)
    for name, get_steps, messages, options in program_rows():

        def scenario(s, name=name, get_steps=get_steps, messages=messages, options=options):
            _, scripts = maker_program(s, get_steps)
            expected = (["下载失败！"] if options.get("download_failed") else []) + messages
            row = Row(
                name,
                messages=expected,
                limit_file_size=options.get("limit_file_size"),
                native_only=options.get("native_only"),
                reason=options["reason"],
            )
            run_row(s, row, scripts)

        scenarios["fault_" + name] = scenario
    scenarios["fault_killed_during_download"] = killed_during_download
    scenarios["fault_killed_before_rename"] = killed_before_rename
    scenarios["fault_leftover_never_trusted"] = leftover_never_trusted
    scenarios["fault_planted_dll"] = planted_dll
    scenarios["fault_read_only_target"] = read_only_target
    scenarios["fault_read_only_target_unprivileged"] = read_only_target_unprivileged
    scenarios["fault_read_only_folder"] = read_only_folder
    return scenarios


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


def kill_launcher_when(s, scripts, reached, what):
    """Plays `scripts` on the maker's server, kills the launcher by its pid as soon as
    `reached()` holds, and checks that the old program is whole and nothing was started; then
    runs the launcher again against a good server: it recovers."""
    s.place_old_target()
    before = s.target_bytes()
    probe = s.scripted(e2e.port_of(s.args.probe_url))
    probe.script("/", [probe_page()])
    maker = s.scripted(e2e.port_of(s.args.target_url))
    for path, responses in scripts.items():
        maker.script(path, responses)
    launcher = start_launcher(s, ["k"])
    try:
        deadline = time.monotonic() + KILL_WAIT_S
        while time.monotonic() < deadline and not reached(maker) and launcher.poll() is None:
            time.sleep(0.05)
        e2e.check(reached(maker), "the launcher never got " + what)
    finally:
        launcher.kill()
        launcher.wait()
    e2e.check(s.target_bytes() == before, "the old target changed when the launcher was killed")
    e2e.expect_nothing_started(s)

    program, scripts = maker_program(s, lambda p: http(200, p))
    for path, responses in scripts.items():
        maker.script(path, responses)
    result = s.run_launcher(["k"])
    expect_bounded_memory("the run after the kill", result)
    e2e.expect_messages(result, [])
    e2e.expect_exit_zero(result)
    e2e.check(s.target_bytes() == program, "the next run did not install the new program")
    e2e.check(not os.path.exists(os.path.join(s.app, "downtemp.tmp")), "downtemp.tmp left behind")
    e2e.expect_started_with(s, "k", ["k"])


def killed_during_download(s):
    """The launcher killed by its pid mid-download."""
    partial = os.path.join(s.app, "downtemp.tmp")

    def slow(p):
        return [
            {
                "send": "HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(p)
                + p[:4096].decode("latin-1")
            },
            {"hang": 30},
        ]

    _, scripts = maker_program(s, slow)
    kill_launcher_when(
        s,
        scripts,
        lambda maker: os.path.exists(partial) and os.path.getsize(partial) >= 4096,
        "part of the download",
    )


def killed_before_rename(s):
    """The launcher killed once every byte of the program is on disk but before it is proven and
    in place: the body comes without a length and the connection then stays open, so the
    download cannot end. This is what the disk holds when the launcher dies between the check
    and the rename: a whole, unproven downtemp.tmp."""
    program, scripts = maker_program(s, lambda p: http(200, p, length=False) + [{"hang": 30}])
    partial = os.path.join(s.app, "downtemp.tmp")

    def reached(maker):
        return os.path.exists(partial) and os.path.getsize(partial) == len(program)

    kill_launcher_when(s, scripts, reached, "to a complete download")


def expect_old_kept_and_started(s, before, before_time, params):
    e2e.check(s.target_bytes() == before, "the old target changed")
    e2e.check(os.stat(s.target).st_mtime_ns == before_time, "the old target's time changed")
    e2e.check(not os.path.exists(os.path.join(s.app, "downtemp.tmp")), "downtemp.tmp left behind")
    e2e.expect_started_with(s, params, [params])


def serve_good_update(s):
    probe = s.scripted(e2e.port_of(s.args.probe_url))
    probe.script("/", [probe_page()])
    maker = s.scripted(e2e.port_of(s.args.target_url))
    program, scripts = maker_program(s, lambda p: http(200, p))
    for path, responses in scripts.items():
        maker.script(path, responses)
    return program


def read_only_target(s):
    """A target without write permission. In a folder the launcher may write, the file's own
    permission does not stop a rename over it: the update goes through. (Under Wine too: run
    by root it ignores the read-only attribute that it derives from the permissions; Windows
    would refuse to open the file for writing, and the launcher would say it cannot update and
    start the old one, as for a running target.)"""
    s.place_old_target()
    os.chmod(s.target, 0o555)
    program = serve_good_update(s)
    try:
        result = s.run_launcher(["ro"])
    finally:
        os.chmod(s.target, 0o755)
    expect_bounded_memory("read_only_target", result)
    e2e.expect_exit_zero(result)
    e2e.expect_messages(result, [])
    e2e.check(s.target_bytes() == program, "the update did not install the new program")
    e2e.check(
        int(os.stat(s.target).st_mtime) == e2e.SERVER_TIME,
        "the program was not stamped with the server's time",
    )
    e2e.check(not os.path.exists(os.path.join(s.app, "downtemp.tmp")), "downtemp.tmp left behind")
    e2e.expect_started_with(s, "ro", ["ro"])


def read_only_target_unprivileged(s):
    """Natively, run by an unprivileged user who owns a read-only program in a folder they may
    write: a refused write open is no sign of use, the rename over it is allowed, and the
    update goes through with the program's mode kept."""
    if s.args.mode == "wine":
        print("SKIP read_only_target_unprivileged: POSIX permissions of a non-root user")
        return
    if os.geteuid() != 0:
        print("SKIP read_only_target_unprivileged: needs root to run the launcher as another user")
        return
    s.place_old_target()
    program = serve_good_update(s)
    open(s.record, "ab").close()
    for path in [s.app, s.record] + [os.path.join(s.app, n) for n in os.listdir(s.app)]:
        os.chown(path, *UNPRIVILEGED)
    os.chmod(s.target, 0o555)
    s.driver.user = UNPRIVILEGED
    try:
        result = s.run_launcher(["ro"])
    finally:
        s.driver.user = None
    expect_bounded_memory("read_only_target_unprivileged", result)
    e2e.expect_exit_zero(result)
    e2e.expect_messages(result, [])
    e2e.check(s.target_bytes() == program, "the update did not install the new program")
    e2e.check(os.stat(s.target).st_mode & 0o777 == 0o555, "the program's mode was not kept")
    # Stamped through the download's handle before the rename, which its mode does not stop.
    e2e.check(
        int(os.stat(s.target).st_mtime) == e2e.SERVER_TIME,
        "the read-only program was not stamped with the server's time",
    )
    e2e.check(not os.path.exists(os.path.join(s.app, "downtemp.tmp")), "downtemp.tmp left behind")
    e2e.expect_started_with(s, "ro", ["ro"])


def read_only_folder(s):
    """The target's folder cannot be written (natively as an unprivileged user): no temporary
    file can be made, the launcher gives the system's reason, keeps the old program and starts
    it."""
    if s.args.mode == "wine":
        print(
            "SKIP read_only_folder: a folder's read-only attribute does not stop creating files "
            "on Windows, and Wine has no access lists to deny it"
        )
        return
    s.place_old_target()
    before, before_time = s.target_bytes(), os.stat(s.target).st_mtime_ns
    serve_good_update(s)
    user = UNPRIVILEGED if os.geteuid() == 0 else None
    open(s.record, "ab").close()
    if user is not None:
        for path in [s.app, s.record] + [os.path.join(s.app, n) for n in os.listdir(s.app)]:
            os.chown(path, *user)
    os.chmod(s.app, 0o555)
    s.driver.user = user
    try:
        result = s.run_launcher(["ro"])
    finally:
        s.driver.user = None
        os.chmod(s.app, 0o755)
    expect_bounded_memory("read_only_folder", result)
    e2e.expect_exit_zero(result)
    e2e.check(
        len(result.messages) == 2
        and result.messages[0].startswith(ui.CANNOT_CREATE_PREFIX)
        and result.messages[1] == e2e.USING_OLD,
        "messages: expected %r + the reason, then %r; got %r"
        % (ui.CANNOT_CREATE_PREFIX, e2e.USING_OLD, result.messages),
    )
    print("  read_only_folder: %s" % result.messages[0])
    expect_old_kept_and_started(s, before, before_time, "ro")


def leftover_never_trusted(s):
    """A downtemp.tmp left by an earlier run (killed after the download, say) is never put in
    place or run: with the maker's server down, the old program stays and starts."""
    s.place_old_target()
    before = s.target_bytes()
    with open(os.path.join(s.app, "downtemp.tmp"), "wb") as f:
        f.write(s.recorder_bytes + b"\0not from the maker")
    probe = s.scripted(e2e.port_of(s.args.probe_url))
    probe.script("/", [probe_page()])
    result = s.run_launcher(["left"])
    e2e.expect_messages(result, [e2e.USING_OLD])
    e2e.expect_exit_zero(result)
    e2e.check(s.target_bytes() == before, "the leftover replaced the old target")
    e2e.expect_started_with(s, "left", ["left"])


def planted_dll(s):
    """DLLs planted beside the launcher, with Wine told to prefer them to its own, are not
    loaded during a whole update; a program that imports the usual system DLLs at load time
    does load them, so this Wine can tell the two apart."""
    if s.args.mode != "wine":
        print("SKIP planted_dll: a Windows loader matter, played under Wine")
        return
    tools = os.path.join(s.args.build, "tools")

    def plant(names):
        for name in names:
            shutil.copyfile(
                os.path.join(tools, "planted_dll_win.dll"), os.path.join(s.app, name + ".dll")
            )
        return {"TOVU_WINE_DLL_OVERRIDES": ";".join(name + "=n,b" for name in names)}

    def loaded():
        markers = sorted(glob.glob(os.path.join(s.app, "*.dll.loaded")))
        for marker in markers:
            os.remove(marker)
        return [os.path.basename(m)[: -len(".loaded")] for m in markers]

    # The control: loaded planted DLLs make it fail before main, which is fine here.
    control = os.path.join(s.app, "static_imports_win.exe")
    shutil.copyfile(os.path.join(tools, "static_imports_win.exe"), control)
    env = dict(os.environ, **plant(PLANTED_DEPENDENCIES))
    subprocess.run(
        [s.driver.env_script, s.driver.state, "run", control],
        env=env,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
        timeout=CONTROL_LIMIT_S,
    )
    picked_up = loaded()
    print(
        "  a program importing USER32, COMCTL32, SHELL32 at load time loaded: %s"
        % (" ".join(picked_up) or "none")
    )
    e2e.check(
        picked_up,
        "this Wine loads no planted DLL even for a plain program: "
        "the scenario cannot show the difference",
    )

    s.place_old_target()
    program = serve_good_update(s)
    result = s.run_launcher(
        ["planted"], extra_env=plant(PLANTED_DEPENDENCIES + PLANTED_SYSTEM_DLLS)
    )
    expect_bounded_memory("planted_dll", result)
    e2e.expect_messages(result, [])
    e2e.expect_exit_zero(result)
    e2e.check(s.target_bytes() == program, "the update did not install the new program")
    e2e.expect_started_with(s, "planted", ["planted"])
    picked_up = loaded()
    e2e.check(not picked_up, "the launcher loaded planted DLLs: " + " ".join(picked_up))
