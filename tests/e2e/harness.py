"""The runner of the end-to-end case files: their command line, `--list`, the run loop, the scenario
a launcher row runs in, and the checks every file shares.

  CASE_FILE.py --list
  CASE_FILE.py --mode native|wine --build DIR --source DIR --work DIR [--probe-url URL]
               [--target-url URL] [--key KEYFILE] [--wine-state DIR] [--launcher FILE]
               [--native-build DIR] CASE...

`--list` prints one line per case: its name, then `wine` when it also runs under Wine, `ports`
when it listens on the ports compiled into the launcher, `display` when under Wine it puts windows
on the shared display. tests/e2e/E2eTests.cmake registers the CTest tests from these lines.
"""

import argparse
import email.utils
import os
import re
import shutil
import struct
import subprocess
import sys
import time
import urllib.parse

import servers
import ui

NO_NETWORK = "网络未连通!"
USING_OLD = "更新失败，使用旧版程序"
NO_PROGRAM = "更新失败，网络可能有问题"
IN_USE = "本地文件占用中因此无法更新，请退出程序后再试"
DOWNLOAD_FAILED = "下载失败！"
BUSY = "另一个更新程序正在更新，请稍后再试"
# Before the outcome's own message when a release lies more than a day ahead of this computer's
# clock.
CLOCK = "本机的日期和时间可能不正确：新版程序的签名时间比本机时钟晚一天以上。请将本机的日期和时间设置正确后再试"
APPLICATION_TITLE = "更新程序"
MARKER = "百度".encode("gbk")

# Seconds a whole launcher run may take (the silent probe alone takes 5, a HEAD that ends at its
# overall limit, web::kMaxHeadTime, 55).
RUN_LIMIT_S = 70.0
# Seconds the started target may take to write its record.
START_LIMIT_S = 15.0
# Bytes per second the program is sent at where a scenario must see the download dialog.
VISIBLE_DOWNLOAD_RATE = "1m"
# Seconds to wait before concluding that nothing was started.
NOTHING_STARTED_S = 2.0
# Peak resident memory a run may reach, in KiB, whatever the server sends (the sanitizer build
# doubles the release build's figure).
PEAK_RSS_LIMIT_KIB = 128 * 1024
# How much of a program's output a failure shows.
OUTPUT_TAIL_LINES = 20

OLD_TRAILER = b"\0tovu-e2e-old-version"
NEW_TRAILER = b"\0tovu-e2e-new-version"
SERVER_TIME = 1765792800  # 2025-12-15 10:00:00 UTC: the served file's modification time
SERVER_DATE = "Mon, 15 Dec 2025 10:00:00 GMT"  # SERVER_TIME
OTHER_DATE = "Sun, 14 Dec 2025 10:00:00 GMT"  # not the HEAD's SERVER_DATE
TARGET_PATH = "/swi/tovu/tovu.exe"
SIGNATURE_PATH = TARGET_PATH + ".minisig"
# When the two releases were signed (the trusted comment's "timestamp:").
RELEASE_1_SIGNED = 1700000000
RELEASE_2_SIGNED = 1750000000
RELEASE_1_TRAILER = b"\0tovu-e2e-release-1"
RELEASE_2_TRAILER = b"\0tovu-e2e-release-2"
# What the launcher leaves in its folder only while it works.
TEMPORARIES = ("downtemp.tmp", "tovu.exe.minisig.tmp")


# The exit code of a run whose cases were all skipped: CTest's SKIP_RETURN_CODE of every case file's
# tests (tests/e2e/E2eTests.cmake).
SKIPPED = 77


class Failure(Exception):
    pass


class Skip(Exception):
    """A case that cannot be played here (a condition of the machine, not of the launcher)."""


def check(condition, what):
    if not condition:
        raise Failure(what)


# --- what the servers send --------------------------------------------------------------------


def port_of(url):
    return urllib.parse.urlsplit(url).port or 80


def http(status, body=b"", headers=(), length=True):
    lines = ["HTTP/1.1 %d X" % status] + list(headers)
    if length:
        lines.append("Content-Length: %d" % len(body))
    lines.append("Connection: close")
    return [{"send": ("\r\n".join(lines) + "\r\n\r\n") + body.decode("latin-1")}]


def head_ok(length, date=SERVER_DATE):
    return http(200, b"", ["Last-Modified: " + date, "Content-Length: %d" % length], length=False)


def probe_page():
    return http(200, b"<html><title>" + MARKER + b"</title></html>")


def redirect(location):
    return [http(302, b"", ["Location: " + location])]


def http_date(seconds):
    return email.utils.formatdate(seconds, usegmt=True)


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


# --- signing ----------------------------------------------------------------------------------


def sign(key, path, comment=None):
    """Signs `path` as the maker does, beside it as `path`.minisig (`comment`: the trusted
    comment, else minisign's own)."""
    subprocess.run(
        ["minisign", "-S", "-s", key, "-m", path] + (["-t", comment] if comment else []),
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        check=True,
    )


def minisign_keys(folder, name):
    """A fresh key pair without password: (secret key, public key file)."""
    secret, public = os.path.join(folder, name + ".key"), os.path.join(folder, name + ".pub")
    subprocess.run(
        ["minisign", "-G", "-W", "-p", public, "-s", secret],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        check=True,
    )
    return secret, public


class Release:
    """A program signed with the test key: its bytes and its signature."""

    def __init__(self, s, name, trailer, signed_at=None, file_field="tovu.exe", timestamp=True):
        self.bytes = s.recorder_bytes + trailer
        folder = os.path.join(s.work, name)
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "tovu.exe")
        with open(path, "wb") as f:
            f.write(self.bytes)
        comment = None
        if signed_at is not None:
            fields = (["timestamp:%d" % signed_at] if timestamp else []) + [
                "file:" + file_field,
                "hashed",
            ]
            comment = "\t".join(fields)
        sign(s.args.key, path, comment)
        with open(path + ".minisig", "rb") as f:
            self.signature = f.read()
        self.when = None  # the server's time it is stamped with, when not SERVER_TIME


def release_1(s):
    return Release(s, "r1", RELEASE_1_TRAILER, RELEASE_1_SIGNED)


def release_2(s, **fields):
    return Release(s, "r2", RELEASE_2_TRAILER, RELEASE_2_SIGNED, **fields)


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
        self.bytes = program_bytes
        with open(self.program + ".minisig", "rb") as f:
            self.signature = f.read()
        self.when = None


# --- the scenario a launcher case runs in -----------------------------------------------------


def fresh_folder(args, name):
    """The case's own folder below --work, emptied."""
    work = os.path.abspath(os.path.join(args.work, args.mode, name))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    return work


class Scenario:
    """A fresh folder with a copy of the launcher, the servers a case starts, and its runs."""

    def __init__(self, args, name):
        self.args = args
        self.name = name
        self.work = fresh_folder(args, name)
        self.app = os.path.join(self.work, "app")
        os.makedirs(self.app)
        self.driver = ui.driver_for(args)
        launcher_src = args.launcher or self.driver.launcher_path()
        self.launcher = os.path.join(self.app, os.path.basename(launcher_src))
        shutil.copy2(launcher_src, self.launcher)
        with open(self.driver.recorder_path(), "rb") as f:
            self.recorder_bytes = f.read()
        self.target = os.path.join(self.app, "tovu.exe")
        self.kept = self.target + ".minisig"
        self.record = os.path.join(self.work, "started.txt")
        self.extra_env = {}
        self.running = []

    # --- what the case sets up --------------------------------------------------------------
    def place_old_target(self, mtime=SERVER_TIME - 86400):
        self.place(self.recorder_bytes + OLD_TRAILER, mtime)

    def place_current_target(self):
        self.place(self.recorder_bytes + NEW_TRAILER, SERVER_TIME)

    def place(self, data, mtime):
        with open(self.target, "wb") as f:
            f.write(data)
        os.chmod(self.target, 0o755)
        os.utime(self.target, (mtime, mtime))

    def install(self, release, kept=True, corrupt=False, mtime=SERVER_TIME - 86400):
        """`release` as the installed program, a day older than the server's time, with its
        signature kept beside it."""
        self.place(release.bytes if not corrupt else release.bytes[:-3] + b"bad", mtime)
        if kept:
            with open(self.kept, "wb") as f:
                f.write(release.signature)

    def two_releases(self, installed):
        """Releases 1 and 2, signed at their times; release `installed` (1 or 2) in place, with
        its signature kept beside it."""
        releases = (release_1(self), release_2(self))
        self.install(releases[installed - 1])
        return releases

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

    def scripted_probe(self, steps=None):
        """The portal on its compiled-in port: the page with the marker, or `steps`."""
        probe = self.scripted(port_of(self.args.probe_url))
        probe.script("/", [steps or probe_page()])
        return probe

    def scripted_maker(self, scripts):
        """The maker's server on its compiled-in port, with `scripts` (path: responses)."""
        maker = self.scripted(port_of(self.args.target_url))
        for path, responses in scripts.items():
            maker.script(path, responses)
        return maker

    def serve(self, release, signature=None, get=None, head_date=SERVER_DATE):
        """The probe page, and the maker's HEAD, signature and program as scripted."""
        self.scripted_probe()
        maker = self.scripted(port_of(self.args.target_url))
        script_release(maker, release, signature, get, head_date)
        return maker

    def stop(self):
        for server in self.running:
            server.stop()
        self.running = []

    # --- running ------------------------------------------------------------------------------
    def run_launcher(self, arguments=(), extra_env=None, watch_dialog=False):
        env = dict(os.environ, TOVU_RECORDER_OUT=self.record, **self.extra_env)
        env.update(extra_env or {})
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
        return read(self.target)


def script_release(maker, release, signature=None, get=None, head_date=SERVER_DATE):
    """The maker's HEAD, signature and program, scripted afresh on a running server."""
    head = head_ok(len(release.bytes), head_date)
    maker.script(
        TARGET_PATH,
        [head, get or http(200, release.bytes, ["Last-Modified: " + head_date]), head],
    )
    maker.script(SIGNATURE_PATH, [signature or http(200, release.signature)])


def maker_program(s, get_steps):
    """Scripts for the maker's server: HEAD, the new program's good signature (asked for before
    the program), then the GET of the program as `get_steps(bytes)`, so that only a fault there
    can fail the update. Returns the release and the scripts (path: responses)."""
    release = Release(s, "signed", NEW_TRAILER)
    return release, {
        TARGET_PATH: [head_ok(len(release.bytes)), get_steps(release.bytes)],
        SIGNATURE_PATH: [http(200, release.signature)],
    }


def methods(maker, path=TARGET_PATH):
    return [r["bytes"].split(" ", 1)[0] for r in maker.requests(path)]


# --- the checks -------------------------------------------------------------------------------


class StartsWith(str):
    """An expected message of which only the beginning is ours (the system's reason follows)."""


def expect_messages(result, expected):
    got = result.messages
    check(
        len(got) == len(expected)
        and all(
            m.startswith(e) if isinstance(e, StartsWith) else m == e for m, e in zip(got, expected)
        ),
        "messages: expected %r, got %r" % (list(expected), got),
    )


def expect_reason(result, reason):
    """A diagnostic line holds `reason`; every line is printed for the record. The one rule by
    which every case matches the launcher's reasons."""
    for line in result.reasons:
        print("  " + line)
    check(
        any(reason in line for line in result.reasons),
        "no diagnostic line holds %r (got %r)" % (reason, result.reasons),
    )


def expect_exit_zero(result):
    # The launcher itself always ends with 0: another code came from its runtime or from Wine,
    # and their last words name the cause.
    check(
        result.exit_code == 0,
        "exit code: expected 0, got %r; the program's last output:\n%s"
        % (result.exit_code, "\n".join(result.output.splitlines()[-OUTPUT_TAIL_LINES:])),
    )


def expect_bounded_memory(name, result):
    if result.peak_rss_kib is not None:
        check(
            result.peak_rss_kib <= PEAK_RSS_LIMIT_KIB,
            "peak memory %d KiB > %d KiB" % (result.peak_rss_kib, PEAK_RSS_LIMIT_KIB),
        )
        print("  %s: peak memory %d KiB" % (name, result.peak_rss_kib))


def expect_clean_folder(s):
    for name in TEMPORARIES:
        check(not os.path.lexists(os.path.join(s.app, name)), name + " left behind")


def expect_started_with(s, params, args=None):
    """The target started in its folder with `params` as its parameter text, which it split
    into `args` (by default at its blanks)."""
    args = params.split() if args is None else args
    records = s.started_records(True)
    check(len(records) >= 1, "the target was not started")
    record = records[-1]
    check(
        os.path.realpath(ui.linux_path(record["cwd"])) == os.path.realpath(s.app),
        "working directory: expected %s, got %s" % (s.app, record["cwd"]),
    )
    check(
        record["params"] == params,
        "parameter text: expected %r, got %r" % (params, record["params"]),
    )
    check(record["args"] == args, "arguments: expected %r, got %r" % (args, record["args"]))
    return records


def expect_nothing_started(s):
    records = s.started_records(False)
    check(not records, "expected nothing started, got %r" % records)


class Before:
    """The program, its time and its kept signature before a run."""

    def __init__(self, s):
        self.s = s
        self.bytes = read(s.target)
        self.time = os.stat(s.target).st_mtime_ns if self.bytes is not None else None
        self.kept = read(s.kept)

    def expect_kept(self):
        s = self.s
        check(read(s.target) == self.bytes, "the installed program changed")
        if self.bytes is not None:
            check(
                os.stat(s.target).st_mtime_ns == self.time, "the installed program's time changed"
            )
        check(read(s.kept) == self.kept, "the kept signature changed")


def expect_installed(s, release, when=None):
    """`release` in place, stamped with the server's time `when` (the release's own, else
    SERVER_TIME), its signature kept beside it."""
    when = when or release.when or SERVER_TIME
    check(read(s.target) == release.bytes, "the program is not the signed release")
    check(
        int(os.stat(s.target).st_mtime) == when,
        "the program's time: expected %d, got %d" % (when, os.stat(s.target).st_mtime),
    )
    check(read(s.kept) == release.signature, "the release's signature was not kept beside it")


# The three ends of a launcher run. Each checks the messages, the exit code, the folder (`clean`:
# no temporary left) and what was started; `before` is what was in place before the run,
# `release` what the server offered.


def installed_and_started(s, result, before, release, params, messages=(), clean=True):
    expect_messages(result, messages)
    expect_exit_zero(result)
    expect_installed(s, release)
    if clean:
        expect_clean_folder(s)
    expect_started_with(s, params)


def kept_and_started(s, result, before, release, params, messages=(), clean=True):
    expect_messages(result, messages)
    expect_exit_zero(result)
    before.expect_kept()
    if clean:
        expect_clean_folder(s)
    expect_started_with(s, params)


def nothing_started(s, result, before, release, params, messages=()):
    expect_messages(result, messages)
    expect_exit_zero(result)
    before.expect_kept()
    expect_clean_folder(s)
    expect_nothing_started(s)


# --- this computer's clock set back, for one program alone -------------------------------------

# The clock shim (tests/tools/setback_clock.c) in the native build: one library per class of ELF,
# each in the folder that the loader's $LIB names for its class.
SETBACK_CLOCK_FOLDER = os.path.join("tests", "tools", "setback_clock")
SETBACK_CLOCK_NAME = "libsetback_clock.so"
# Seconds the faked clock read by a program may lie from the offset asked for (the run's own
# length, and a busy machine).
CLOCK_READ_SLACK_S = 600


def pe_is_32bit(path):
    """Whether a Windows program is a 32-bit one (its PE header's machine field)."""
    with open(path, "rb") as f:
        header = f.read(4096)
    offset = struct.unpack_from("<I", header, 0x3C)[0]
    return struct.unpack_from("<H", header, offset + 4)[0] == 0x14C


def elf_bits(path):
    """32 or 64: the class of an ELF file."""
    with open(path, "rb") as f:
        ident = f.read(5)
    return {1: 32, 2: 64}.get(ident[4]) if ident[:4] == b"\x7fELF" and len(ident) == 5 else None


def setback_clock_libraries(native_build):
    """The shim's libraries that the native build holds, by class; and why the 32-bit one is
    missing, where its configuration said."""
    folder = os.path.join(native_build, SETBACK_CLOCK_FOLDER)
    found = {}
    lib = os.path.join(folder, "lib")
    for arch in sorted(os.listdir(lib)) if os.path.isdir(lib) else []:
        path = os.path.join(lib, arch, SETBACK_CLOCK_NAME)
        if os.path.isfile(path):
            found[elf_bits(path)] = path
    why = None
    try:
        with open(os.path.join(folder, "i386-missing.txt"), encoding="utf-8") as f:
            why = f.read().strip()
    except FileNotFoundError:
        pass
    return folder, found, why


def clock_back(args, program, seconds):
    """The environment that sets this computer's clock `seconds` back for `program` alone (and
    what it starts; `args.mode`: how it runs, native or wine), by our clock shim
    (tests/tools/setback_clock.c): only the wall clock, not the file times nor the monotonic
    clock the timeouts count by. One LD_PRELOAD path through $LIB gives every process the
    library of its own class: under 32-bit Wine the 64-bit loader gets the 64-bit one and the
    32-bit program the 32-bit one, which also covers the 64-bit-time calls Debian's 32-bit Wine
    makes (__clock_gettime64). Natively the sanitizer's runtime is told that it is not loaded
    first. Where the 32-bit library could not be built, a 32-bit Wine row says SKIP."""
    folder, found, why = setback_clock_libraries(args.native_build)
    if 64 not in found:
        raise Failure(
            "no 64-bit clock shim in %s: build the native tree (target setback_clock)" % folder
        )
    if args.mode == "wine" and pe_is_32bit(program) and 32 not in found:
        raise Skip(
            "no 32-bit clock shim for 32-bit Wine: %s"
            % (why or "%s holds none: build the native tree" % folder)
        )
    env = {
        "LD_PRELOAD": os.path.join(folder, "$LIB", SETBACK_CLOCK_NAME),
        "TOVU_CLOCK_BACK_S": "%d" % seconds,
    }
    if args.mode == "native":
        env["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    return env


def expect_clock_read(result, seconds):
    """The refusal's diagnostics line gives the clock the launcher read: the faked one."""
    lines = [line for line in result.reasons if "update: FutureTimestamp" in line]
    check(lines, "no FutureTimestamp line: %r" % result.reasons)
    found = re.search(r"after this computer's clock, (-?\d+) = ", lines[0])
    check(found, "the line gives no clock: %r" % lines[0])
    read = int(found.group(1))
    wanted = time.time() - seconds
    check(
        abs(read - wanted) < CLOCK_READ_SLACK_S,
        "the launcher read the clock as %d, not %d: the clock shim did not reach it"
        % (read, wanted),
    )


# --- the table and its runner -----------------------------------------------------------------


class Case:
    """A row of a case file's table. `run(context)` plays it and raises Failure. Columns: `wine`:
    it also runs under Wine; `skip`: mode -> why the row does not run there (its test stays
    registered and ends as skipped, with that reason); `ports`: it needs the ports compiled into the launcher; `display`: under Wine it
    puts windows on the shared display."""

    def __init__(self, name, run, wine=True, skip=None, ports=True, display=True):
        self.name = name
        self.run = run
        self.wine = wine
        self.skip = skip or {}
        self.ports = ports
        self.display = display

    def listing(self):
        flags = [f for f, on in (("wine", self.wine), ("ports", self.ports)) if on]
        return " ".join([self.name] + flags + (["display"] if self.display else []))


class Row(Case):
    """One launcher run. `target`: what is in place first ("old", "current" or None); `play(s)`
    starts the servers and sets the scene, and returns the release the server offers (or None);
    `end`: one of the three ends above; `messages`, `reason`: what the launcher must say;
    `arguments`: its command line (the target must start with the first); `also(s, result,
    offered)`: the row's own further checks; `around(s)`: a context manager the run happens in."""

    def __init__(
        self,
        name,
        play,
        end,
        messages=(),
        reason=None,
        target="old",
        arguments=("p",),
        also=None,
        around=None,
        watch_dialog=False,
        limit_file_size=None,
        clean=True,
        **columns,
    ):
        super().__init__(name, self.play, **columns)
        self.scene = play
        self.end = end
        self.messages = list(messages)
        self.reason = reason
        self.target = target
        self.arguments = list(arguments)
        self.also = also
        self.around = around
        self.watch_dialog = watch_dialog
        self.limit_file_size = limit_file_size
        self.clean = clean

    def play(self, s):
        if self.target == "old":
            s.place_old_target()
        elif self.target == "current":
            s.place_current_target()
        offered = self.scene(s)
        before = Before(s)
        s.driver.limit_file_size = self.limit_file_size
        if self.around:
            with self.around(s):
                result = s.run_launcher(self.arguments, watch_dialog=self.watch_dialog)
        else:
            result = s.run_launcher(self.arguments, watch_dialog=self.watch_dialog)
        params = self.arguments[0] if self.arguments else ""
        if self.reason is not None:
            expect_reason(result, self.reason)
        options = {"clean": False} if not self.clean else {}
        self.end(s, result, before, offered, params, self.messages, **options)
        expect_bounded_memory(self.name, result)
        if self.also:
            self.also(s, result, offered)


def parse_arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=("native", "wine"), required=True)
    parser.add_argument("--build", required=True, help="the build tree of the programs under test")
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--probe-url")
    parser.add_argument("--target-url")
    parser.add_argument("--key", help="the secret test key to sign with")
    parser.add_argument("--wine-state")
    parser.add_argument("--launcher", help="the launcher to run, in place of the build's own")
    parser.add_argument("--native-build", help="the native build tree (default --build)")
    parser.add_argument("cases", nargs="+")
    args = parser.parse_args()
    args.native_build = args.native_build or args.build
    return args


def main(cases, context=Scenario):
    """Lists the table (--list) or runs the cases the command line names, each in a fresh
    `context(args, name)`, which `stop()` ends."""
    table = {case.name: case for case in cases}
    if sys.argv[1:] == ["--list"]:
        for case in cases:
            print(case.listing())
        return 0
    args = parse_arguments()
    ends = {"PASS": 0, "SKIP": 0, "FAIL": 0}
    for name in list(table) if args.cases == ["all"] else args.cases:
        case = table[name]
        if args.mode in case.skip:
            ends["SKIP"] += 1
            print("SKIP %s: %s" % (name, case.skip[args.mode]))
            continue
        c = context(args, name)
        end = "FAIL"
        try:
            case.run(c)
            end = "PASS"
            print("PASS %s" % name)
        except Skip as skip:
            end = "SKIP"
            print("SKIP %s: %s" % (name, skip))
        except Failure as failure:
            print("FAIL %s: %s" % (name, failure))
        finally:
            ends[end] += 1
            c.stop()
            if end != "FAIL":
                forget_work(c)
    return exit_code(ends)


def exit_code(ends):
    """1 when a case failed; SKIPPED when none failed and none ran to a pass, so that CTest (the
    tests declare SKIP_RETURN_CODE) counts a row that played nothing as skipped, not passed."""
    if ends["FAIL"]:
        return 1
    return SKIPPED if ends["SKIP"] and not ends["PASS"] else 0


def forget_work(c):
    """A passed case's folder goes: each holds a copy of the launcher and its servers' trees,
    and a whole run's would fill gigabytes. A failed case's stays for its logs, and
    TOVU_KEEP_WORK=1 keeps them all."""
    if os.environ.get("TOVU_KEEP_WORK") != "1" and getattr(c, "work", None):
        shutil.rmtree(c.work, ignore_errors=True)
