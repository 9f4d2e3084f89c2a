"""Running a program of ours and reading its messages: natively (messages are lines on standard
error) or under Wine (message boxes read and dismissed with the window driver)."""

import atexit
import json
import os
import re
import resource
import select
import signal
import threading
import subprocess
import time

BOX_TEXTS = (
    "网络未连通!",
    "更新失败，使用旧版程序",
    "更新失败，网络可能有问题",
    "本地文件占用中因此无法更新，请退出程序后再试",
    "下载失败！",
    "目标文件已存在，并且无法删除！",
    "另一个更新程序正在更新，请稍后再试",
    "本机的日期和时间可能不正确：新版程序的签名时间比本机时钟晚一天以上。请将本机的日期和时间设置正确后再试",
)
# The message when the temporary file cannot be made; the system's reason follows it.
CANNOT_CREATE_PREFIX = "无法创建临时文件："
# The message when something other than a file is at one of the launcher's names; its path
# follows it.
NOT_A_FILE_PREFIX = "此处不是文件因此无法更新，请移走后再试："
# The message when the program's disk has no room for the release; the room it needs follows.
DISK_FULL_PREFIX = "磁盘空间不足，无法下载更新。程序所在的磁盘至少需要 "
MESSAGE_PREFIXES = (CANNOT_CREATE_PREFIX, NOT_A_FILE_PREFIX, DISK_FULL_PREFIX)
DIALOG_CAPTION = "发现更新文件"
# Seconds one window-driver look may wait for a window before the loop checks the program again.
DRIVER_POLL_S = 0.5
# Seconds a taskbar watch may take to begin looking (a Wine program's start on a busy machine).
TASKBAR_WATCH_START_S = 30.0
# Seconds a taskbar watch may still take to print and end once the program has ended.
TASKBAR_WATCH_GRACE_S = 2.0
# How a diagnostic line begins; under Wine it is an OutputDebugString line of Wine's seh channel
# (text outside ASCII shows as "?").
REASON_PREFIX = "tovu_l: "
WINE_DEBUG_STRING = re.compile(r':OutputDebugStringA "(tovu_l: .*)"$')


class Result:
    def __init__(self):
        self.exit_code = None
        self.messages = []  # texts of the message boxes, in order
        self.first_message_after = None  # seconds from start to the first message
        self.first_message_at = None  # when the first message was seen (time.time())
        # Seconds the program stood waiting for the driver: from each message box's reading to
        # its button's press (under Wine, a program of its own each).
        self.box_wait_s = 0.0
        self.dialog_seen = False
        self.dialog_texts = []  # texts read from the download dialog
        self.taskbar_buttons = None  # under Wine: the captions of the program's taskbar buttons
        # while the dialog was up
        self.output = ""
        self.reasons = []  # the diagnostic lines, "tovu_l: <operation>: <reason>"
        self.peak_rss_kib = None  # the program's peak resident memory, where measurable


def read_records(path):
    """The records the target program (tests/tools/recorder) appended, one JSON object per line."""
    try:
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []


def linux_path(path):
    """A path the recorder wrote, as a Linux path (Wine's drive Z: is the Linux root)."""
    if len(path) >= 2 and path[1] == ":" and path[0] in "Zz":
        return path[2:].replace("\\", "/") or "/"
    return path


def child_setup(limit=None, user=None):
    """What a child runs before its program. limit: a full disk as the program sees it (writes
    beyond `limit` bytes fail with EFBIG). user: (uid, gid) to run as, where file permissions
    count (they do not for root)."""

    def setup():
        if limit is not None:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        if user is not None:
            os.setgroups([])
            os.setgid(user[1])
            os.setuid(user[0])

    return setup


class NativeDriver:
    def __init__(self, args):
        self.build = args.build
        self.limit_file_size = None  # bytes: the largest file the program may write
        self.user = None  # (uid, gid) to run the program as; None: as the tests run
        self.wrapper = []  # a command the program runs under (strace injecting a fault, say)

    def launcher_path(self):
        return os.path.join(self.build, "launcher", "tovu_l")

    def recorder_path(self):
        return os.path.join(self.build, "tests", "tools", "recorder")

    def run(self, program, arguments, env, limit_s, work, watch_dialog=False):
        """watch_dialog: a download dialog is expected (its status lines on standard error
        tell whether it was seen, whatever this says)."""
        result = Result()
        begun = time.monotonic()
        process = subprocess.Popen(
            self.wrapper + [program] + arguments,
            env=env,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            preexec_fn=child_setup(self.limit_file_size, self.user),
        )
        timer = threading.Timer(limit_s, process.kill)
        timer.start()
        try:
            stderr = process.stderr.read()
            _, status, usage = os.wait4(process.pid, 0)
        finally:
            timer.cancel()
        process.returncode = os.waitstatus_to_exitcode(status)
        result.exit_code = process.returncode
        result.peak_rss_kib = usage.ru_maxrss
        text = stderr.decode("utf-8", "replace")
        result.output = text
        lines = [line.strip() for line in text.replace("\r", "\n").split("\n")]
        result.messages = [
            line for line in lines if line in BOX_TEXTS or line.startswith(MESSAGE_PREFIXES)
        ]
        result.reasons = [line for line in lines if line.startswith(REASON_PREFIX)]
        if result.messages:
            # Lines are not time-stamped; the whole run bounds the first message's time.
            result.first_message_after = time.monotonic() - begun
            result.first_message_at = time.time()
        result.dialog_seen = DIALOG_CAPTION in text
        return result

    def start_holding(self, program, record, work, claim=None):
        """`program` (a copy of the recorder) running; with `claim`, holding that file as a
        launcher at work holds its download's."""
        env = dict(os.environ, TOVU_RECORDER_OUT=record, TOVU_RECORDER_HOLD_S="60")
        if claim:
            env["TOVU_RECORDER_CLAIM"] = claim
        return Held(subprocess.Popen([program], env=env, cwd=os.path.dirname(program)), record)


class Held:
    """A started copy of the target that keeps running (so its file is in use)."""

    def __init__(self, process, record):
        self.process = process
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and not read_records(record):
            time.sleep(0.05)
        if not read_records(record):
            raise RuntimeError("the holding copy of the target did not start")
        os.remove(record)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


class ServedDriver:
    """A window driver that answers looks on its standard input, and what it printed beyond the
    last line read."""

    def __init__(self, process):
        self.process = process
        self.pending = b""

    def end(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


class WineDriver:
    def __init__(self, args):
        self.build = args.build
        self.source = args.source
        self.state = args.wine_state
        self.env_script = os.path.join(args.source, "tests", "wine", "wine-env.sh")
        self.limit_file_size = None  # bytes: the largest file the program may write
        self.served = {}  # thread id: the ServedDriver that answers its looks
        self.served_lock = threading.Lock()
        atexit.register(self.close)

    def launcher_path(self):
        return os.path.join(self.build, "launcher", "tovu_l.exe")

    def recorder_path(self):
        return os.path.join(self.build, "tests", "tools", "recorder.exe")

    def windriver(self, *words, timeout=30):
        """Asks the window driver; returns its exit code and what it printed. One driver per
        thread serves every look (`windriver_win serve`): a Wine start per look would cost more
        than the looking, seconds on a slow machine."""
        if any("\t" in w or "\n" in w for w in words):
            raise ValueError("a window-driver word with a tab or line end: %r" % (words,))
        served = self.served_driver()
        served.process.stdin.write(("\t".join(words) + "\n").encode())
        served.process.stdin.flush()
        deadline = time.monotonic() + timeout
        lines = []
        while True:
            line = self.answer_line(served, deadline)
            if line.startswith("done "):
                return int(line[len("done ") :]), "".join(lines)
            lines.append(line)

    def served_driver(self):
        with self.served_lock:
            served = self.served.get(threading.get_ident())
            if served is None or served.process.poll() is not None:
                served = ServedDriver(
                    subprocess.Popen(
                        [
                            self.env_script,
                            self.state,
                            "run",
                            os.path.join(self.build, "tests", "tools", "windriver_win.exe"),
                            "serve",
                        ],
                        stdin=subprocess.PIPE,
                        stdout=subprocess.PIPE,
                        stderr=subprocess.DEVNULL,
                    )
                )
                self.served[threading.get_ident()] = served
            return served

    def answer_line(self, served, deadline):
        # Read through the descriptor with a buffer of our own: a buffered reader may hold
        # lines that select() cannot see.
        while b"\n" not in served.pending:
            left = deadline - time.monotonic()
            out = served.process.stdout
            ready = left > 0 and select.select([out], [], [], left)[0]
            chunk = os.read(out.fileno(), 65536) if ready else b""
            if not chunk:
                # Silent past the deadline or gone: the next look gets a new driver.
                served.end()
                raise RuntimeError("the window driver did not answer in time (or ended)")
            served.pending += chunk
        line, _, served.pending = served.pending.partition(b"\n")
        return line.decode("utf-8", "replace") + "\n"

    def close(self):
        """Ends the served drivers (this object's own processes)."""
        with self.served_lock:
            for served in self.served.values():
                served.end()
            self.served.clear()

    def wine_popen(self, program, arguments, env):
        return subprocess.Popen(
            [self.env_script, self.state, "run", program] + arguments,
            env=env,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            preexec_fn=child_setup(self.limit_file_size),
        )

    def run(
        self,
        program,
        arguments,
        env,
        limit_s,
        work,
        on_dialog=None,
        watch=None,
        watch_dialog=False,
    ):
        """watch: (caption, callback) of a further window to act on once, while the program
        runs (the started target's window, say). watch_dialog: a download dialog is expected;
        it counts as seen, and the program's taskbar buttons are read (result.taskbar_buttons),
        by a driver that looks for it from the start."""
        env = windows_env(env)
        result = Result()
        begun = time.monotonic()
        # One driver process looks from before the program starts, every 50 ms, so however
        # briefly the dialog is up, it is read while it is.
        taskbar_watch = self.start_taskbar_watch(DIALOG_CAPTION, limit_s) if watch_dialog else None
        process = self.wine_popen(program, arguments, env)
        try:
            self.serve(process, result, begun, limit_s, on_dialog, watch)
        finally:
            if taskbar_watch is not None:
                result.taskbar_buttons = self.end_taskbar_watch(taskbar_watch)
                result.dialog_seen = result.dialog_seen or result.taskbar_buttons is not None
        return result

    def serve(self, process, result, begun, limit_s, on_dialog, watch):
        deadline = begun + limit_s
        pressed = None  # the window of the box pressed last
        while not self.reaped(process, result):
            if time.monotonic() > deadline:
                process.kill()
                process.wait()
                raise RuntimeError("the program did not end within %.0f s" % limit_s)
            box = self.find_message_box()
            if box is not None:
                window, text = box
                # The press is posted: on a busy machine the box may still be up at the next
                # look. Read again, it is pressed again, not counted again.
                if window != pressed:
                    if result.first_message_after is None:
                        result.first_message_after = time.monotonic() - begun
                        result.first_message_at = time.time()
                    result.messages.append(text)
                pressed = window
                read_at = time.monotonic()
                self.press_ok(window)
                result.box_wait_s += time.monotonic() - read_at
                continue
            texts = self.find_dialog()
            if texts is not None:
                result.dialog_seen = True
                result.dialog_texts = texts
                if on_dialog:
                    on_dialog(self, result)
            if watch is not None:
                caption, callback = watch
                code, _ = self.windriver("wait", "--caption", caption, "--timeout", "0")
                if code == 0:
                    callback(self)
                    watch = None
        result.exit_code = process.returncode
        if watch is not None:
            # The program may start its window only after the launcher has ended.
            caption, callback = watch
            code, _ = self.windriver("wait", "--caption", caption, "--timeout", "15")
            if code == 0:
                callback(self)
        result.output = process.stdout.read().decode("utf-8", "replace")
        result.reasons = [
            unescape_debug_string(m.group(1))
            for m in map(WINE_DEBUG_STRING.search, result.output.splitlines())
            if m
        ]

    @staticmethod
    def reaped(process, result):
        """Whether the program has ended; then its exit code and peak memory are in `result`
        (the process that wine-env.sh becomes is the Windows program's own)."""
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid == 0:
            return False
        process.returncode = os.waitstatus_to_exitcode(status)
        result.peak_rss_kib = usage.ru_maxrss
        return True

    def find_message_box(self):
        # Message boxes are the only dialog-class windows; the launcher's own boxes have an
        # empty caption, the download dialog's carry the application's title.
        code, out = self.windriver("wait", "--class", "#32770", "--timeout", str(DRIVER_POLL_S))
        if code != 0:
            return None
        return listed_window(out), parse_box_text(out)

    def start_taskbar_watch(self, caption, limit_s):
        """A driver that waits for the window `caption` and reads its program's taskbar
        buttons while it is up."""
        windriver = os.path.join(self.build, "tests", "tools", "windriver_win.exe")
        command = ["taskbar", "--caption", caption, "--timeout", str(limit_s)]
        watch = subprocess.Popen(
            [self.env_script, self.state, "run", windriver] + command,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
        )
        ready, _, _ = select.select([watch.stdout], [], [], TASKBAR_WATCH_START_S)
        if not ready or watch.stdout.readline() != b"looking\n":
            watch.kill()
            watch.wait()
            raise RuntimeError(
                "the taskbar watch did not begin within %.0f s" % TASKBAR_WATCH_START_S
            )
        return watch

    @staticmethod
    def end_taskbar_watch(watch):
        """The captions the watch read, or None when it never saw the window up."""
        seen = WineDriver.end_window_watch(watch)
        if seen is None:
            return None
        lines = seen.splitlines()
        return [line[len("button ") :] for line in lines if line.startswith("button ")]

    @staticmethod
    def end_window_watch(watch):
        """What the watch printed of the window and its taskbar buttons, or None when it never
        saw the window up. Once the program has ended the window cannot come; a watch that is
        done is given a moment to print and end before it is stopped."""
        try:
            out, _ = watch.communicate(timeout=TASKBAR_WATCH_GRACE_S)
        except subprocess.TimeoutExpired:
            watch.kill()
            out, _ = watch.communicate()
        if watch.returncode != 0:
            return None
        return out.decode("utf-8", "replace")

    def reason(self, code):
        """The system's text for an error code, in its default language."""
        status, out = self.windriver("reason", "--code", str(code))
        return out.strip() if status == 0 else None

    def press_ok(self, window):
        """Presses OK on the box `window` (as listed) only, or on any box where the listing named
        none: a box read again before the first press closed it may be gone by now (it is not
        waited for), and a press by class alone would reach the next box before it was read."""
        if window is None:
            self.windriver("press", "--class", "#32770", "--button", "1")
        else:
            self.windriver(
                "press", "--window", window, "--class", "#32770", "--timeout", "0", "--button", "1"
            )

    def find_dialog(self):
        code, out = self.windriver("wait", "--caption", DIALOG_CAPTION, "--timeout", "0")
        if code != 0:
            return None
        return out.splitlines()

    def start_holding(self, program, record, work, claim=None):
        env = dict(os.environ, TOVU_RECORDER_OUT=record, TOVU_RECORDER_HOLD_S="60")
        if claim:
            env["TOVU_RECORDER_CLAIM"] = "Z:" + claim
        return Held(self.wine_popen(program, [], windows_env(env)), record)


def unescape_debug_string(text):
    """Wine's debug channels write a string's quotes, backslashes and control characters
    escaped with a backslash."""
    return re.sub(
        r"\\(.)", lambda m: {"n": "\n", "t": "\t", "r": "\r"}.get(m.group(1), m.group(1)), text
    )


def windows_env(env):
    """The recorder's output path as the Windows side names it (drive Z: is the Linux root)."""
    env = dict(env, TOVU_WINE_DEBUG_OUTPUT="1")
    if env.get("TOVU_RECORDER_OUT", "").startswith("/"):
        env["TOVU_RECORDER_OUT"] = "Z:" + env["TOVU_RECORDER_OUT"]
    return env


def listed_window(out):
    """The window's handle in the window driver's listing of it."""
    for line in out.splitlines():
        if line.startswith("window "):
            return line[len("window ") :]
    return None


def parse_box_text(out):
    """The message text out of the window driver's listing of a message box."""
    for line in out.splitlines():
        if line.startswith("text "):
            return line[len("text ") :]
    return out.strip()


def driver_for(args):
    return NativeDriver(args) if args.mode == "native" else WineDriver(args)
