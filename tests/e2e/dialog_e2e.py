#!/usr/bin/env python3
"""The download dialog end to end: tests/tools/downfile runs it for one URL of the scripted server,
natively (the console form, Ctrl-C as cancel) or under Wine (a real window, read and pressed
with the window driver); run with harness.py's command line.
"""

import contextlib
import errno
import os
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402
import servers  # noqa: E402
import ui  # noqa: E402

Failure = h.Failure
check = h.check

CAPTION = "发现更新文件"
LABEL = "发现可更新的文件，正在下载…………"
CANCEL = "取\u3000消"
FAILED = h.DOWNLOAD_FAILED
CANNOT_DELETE = "目标文件已存在，并且无法删除！"
# Who runs downfile natively where the folder's permissions must count (they do not for root).
UNPRIVILEGED = (65534, 65534)  # nobody, nogroup
BODY_BYTES = 300000
# Seconds the body pauses in the middle, so the dialog can be seen and photographed.
PAUSE_S = 2.0
# Seconds a downfile run may take.
RUN_LIMIT_S = 60.0


def head(length):
    return "HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % length


class Case:
    """One case's folder, its scripted server and its downfile run."""

    def __init__(self, args, name):
        self.args = args
        self.work = h.fresh_folder(args, name)
        self.file = os.path.join(self.work, "downtemp.tmp")
        server = servers.ScriptedServer(args.source, self.work, 0)
        self.server = server
        self.user = None  # natively: (uid, gid) to run downfile as
        self.path = "/dialog/%s/%s/tovu.exe" % (args.mode, name)
        self.url = "http://127.0.0.1:%d%s" % (server.port, self.path)
        self.driver = ui.driver_for(args)

    def run(self, while_shown=None):
        """Runs downfile; `while_shown(case, events)` runs once the dialog is up."""
        exe = "downfile.exe" if self.args.mode == "wine" else "downfile"
        program = os.path.join(self.args.build, "tests", "tools", exe)
        if self.args.mode == "native":
            return self.run_native(program, while_shown)
        return self.run_wine(program, while_shown)

    def run_native(self, program, while_shown):
        process = subprocess.Popen(
            [program, self.url, self.file],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            preexec_fn=ui.child_setup(user=self.user),
        )
        events = {"started": time.time(), "shown": None, "stderr": []}

        def read_stderr():
            buffered = b""
            while True:
                chunk = (
                    process.stderr.read1(4096)
                    if hasattr(process.stderr, "read1")
                    else process.stderr.read(1)
                )
                if not chunk:
                    break
                buffered += chunk
                if events["shown"] is None and CAPTION.encode() in buffered:
                    events["shown"] = time.time()
            events["stderr"] = buffered.decode("utf-8", "replace")

        reader = threading.Thread(target=read_stderr)
        reader.start()
        deadline = time.monotonic() + 10
        while events["shown"] is None and time.monotonic() < deadline and process.poll() is None:
            time.sleep(0.02)
        if while_shown and events["shown"] is not None:
            while_shown(self, events, process)
        # Standard error is the reader thread's alone; communicate() would take from it too.
        out = process.stdout.read()
        process.wait(timeout=RUN_LIMIT_S)
        reader.join()
        text = events["stderr"]
        lines = [line.strip() for line in text.replace("\r", "\n").split("\n")]
        events["messages"] = [
            line
            for line in lines
            if line in ui.BOX_TEXTS or line.startswith(ui.CANNOT_CREATE_PREFIX)
        ]
        events["texts"] = text
        return parse_output(out), events

    def run_wine(self, program, while_shown):
        events = {"started": time.time(), "shown": None, "messages": [], "texts": ""}
        # One driver looks every 50 ms from before the start: the loop below starts a driver per
        # look, which on a slow machine may take longer than the dialog is up.
        watch = self.driver.start_taskbar_watch(CAPTION, RUN_LIMIT_S)
        process = self.driver.wine_popen(program, [self.url, "Z:" + self.file], dict(os.environ))
        try:
            self.serve_wine(process, events, while_shown)
        finally:
            seen = self.driver.end_window_watch(watch)
        if seen is not None:
            events["shown"] = events["shown"] or events["started"]
            events["texts"] = events["texts"] or seen
        return parse_output(process.stdout.read()), events

    def serve_wine(self, process, events, while_shown):
        deadline = time.monotonic() + RUN_LIMIT_S
        handled = False
        pressed = None  # the window of the box pressed last, which may still be up (ui.py)
        while process.poll() is None and time.monotonic() < deadline:
            code, out = self.driver.windriver("wait", "--class", "#32770", "--timeout", "0.3")
            if code == 0:
                if ui.listed_window(out) != pressed:
                    events["messages"].append(ui.parse_box_text(out))
                pressed = ui.listed_window(out)
                self.driver.press_ok(pressed)
                continue
            code, out = self.driver.windriver("wait", "--caption", CAPTION, "--timeout", "0")
            if code == 0:
                if events["shown"] is None:
                    events["shown"] = time.time()
                events["texts"] = out
                if while_shown and not handled:
                    handled = True
                    while_shown(self, events, process)
        if process.poll() is None:
            process.kill()
            raise Failure("downfile did not end within %.0f s" % RUN_LIMIT_S)

    def press_cancel(self, process):
        if self.args.mode == "native":
            process.send_signal(signal.SIGINT)  # Ctrl-C is the console dialog's cancel button
        else:
            code, out = self.driver.windriver("press", "--caption", CAPTION, "--button", CANCEL)
            check(code == 0, "could not press %s: %s" % (CANCEL, out))

    def stop(self):
        self.server.stop()

    def screenshot(self, name):
        if self.args.mode != "wine":
            return None
        display = open(os.path.join(self.args.wine_state, "display")).read().strip()
        path = os.path.join(self.work, name)
        subprocess.run(["import", "-display", ":" + display, "-window", "root", path], check=False)
        return path if os.path.exists(path) else None


def parse_output(data):
    result = {}
    for line in data.decode("utf-8", "replace").splitlines():
        key, _, value = line.partition("=")
        result[key] = value
    return result


def complete(case):
    body = "b" * BODY_BYTES
    case.server.script(
        case.path,
        [[{"send": head(BODY_BYTES) + body[:1000]}, {"sleep": PAUSE_S}, {"send": body[1000:]}]],
    )
    with open(case.file, "wb") as f:
        f.write(b"stale leftover of an earlier run" * 100000)

    def while_shown(c, events, process):
        if c.args.mode == "wine":
            time.sleep(0.5)
            events["screenshot"] = c.screenshot("dialog.png")
            code, out = c.driver.windriver("wait", "--caption", CAPTION, "--timeout", "0")
            if code == 0:
                events["texts"] = out

    output, events = case.run(while_shown)
    check(output.get("result") == "1", "result: expected 1, got %r" % output.get("result"))
    check(
        output.get("state") == "已下载 %d 字节" % BODY_BYTES,
        "final status: expected 已下载 %d 字节, got %r" % (BODY_BYTES, output.get("state")),
    )
    check(
        os.path.getsize(case.file) == BODY_BYTES,
        "file size: expected %d, got %d" % (BODY_BYTES, os.path.getsize(case.file)),
    )
    check(events["messages"] == [], "no message expected, got %r" % events["messages"])
    check(events["shown"] is not None, "the dialog was not seen")
    # The console form has no button to draw; Ctrl-C stands for it.
    for text in (CAPTION, LABEL) + ((CANCEL,) if case.args.mode == "wine" else ()):
        check(
            text in events["texts"], "%r not shown; the dialog showed %r" % (text, events["texts"])
        )
    requests = case.server.requests(case.path)
    check(len(requests) == 1, "expected one request, got %d" % len(requests))
    if case.args.mode == "native":
        # The transfer starts only once the dialog is up.
        check(
            requests[0]["receivedAt"] >= events["shown"] - 0.05,
            "the request came %.3f s before the dialog"
            % (events["shown"] - requests[0]["receivedAt"]),
        )
    if events.get("screenshot"):
        print("  screenshot: %s" % events["screenshot"])


def cancelled(case):
    case.server.script(case.path, [[{"send": head(BODY_BYTES) + "c" * 1000}, {"hang": 30}]])

    def while_shown(c, events, process):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not (
            os.path.exists(c.file) and os.path.getsize(c.file) >= 1000
        ):
            time.sleep(0.05)
        c.press_cancel(process)

    begun = time.monotonic()
    output, events = case.run(while_shown)
    check(output.get("result") == "2", "result: expected 2, got %r" % output.get("result"))
    check(events["messages"] == [], "no message expected, got %r" % events["messages"])
    check(time.monotonic() - begun < 20, "the cancel did not end the transfer at once")
    check(
        os.path.exists(case.file) and os.path.getsize(case.file) == 1000,
        "the partial file should stay with its 1000 bytes",
    )


def not_found(case):
    case.server.script(
        case.path, [[{"send": "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot here\n"}]]
    )
    output, events = case.run()
    check(output.get("result") == "0", "result: expected 0, got %r" % output.get("result"))
    check(
        events["messages"] == [FAILED],
        "messages: expected %r, got %r" % ([FAILED], events["messages"]),
    )


def cut_short(case):
    case.server.script(case.path, [[{"send": head(BODY_BYTES) + "s" * 5000}]])
    output, events = case.run()
    check(output.get("result") == "0", "result: expected 0, got %r" % output.get("result"))
    check(
        events["messages"] == [FAILED],
        "messages: expected %r, got %r" % ([FAILED], events["messages"]),
    )


def more_than_announced(case):
    case.server.script(case.path, [[{"send": head(1000) + "m" * 5000}]])
    output, _ = case.run()
    check(output.get("result") == "1", "result: expected 1, got %r" % output.get("result"))
    check(os.path.getsize(case.file) == 1000, "the file grew past the announced length")


def cannot_create(case):
    # A folder that is not there: the file cannot be made, and the user reads why in the
    # system's own words (Windows: FormatMessageW's text for ERROR_PATH_NOT_FOUND), no more.
    case.file = os.path.join(case.work, "missing", "downtemp.tmp")
    if case.args.mode == "native":
        reason = os.strerror(errno.ENOENT)
    else:
        reason = case.driver.reason(3)
        check(reason, "the window driver could not read the system's text for error 3")
    output, events = case.run()
    check(output.get("result") == "0", "result: expected 0, got %r" % output.get("result"))
    expected = ui.CANNOT_CREATE_PREFIX + reason
    check(
        events["messages"] == [expected],
        "messages: expected %r, got %r" % ([expected], events["messages"]),
    )
    check(case.server.requests(case.path) == [], "a request was sent without a file to write")


@contextlib.contextmanager
def undeletable(case):
    """The earlier download cannot be deleted: natively its folder may not be written (by an
    unprivileged user, where the tests run as root); under Wine the file is read-only, which
    DeleteFileW refuses as Windows does."""
    if case.args.mode == "native":
        folder = os.path.dirname(case.file)
        os.chmod(folder, 0o555)
        if os.geteuid() == 0:
            case.user = UNPRIVILEGED
        try:
            yield
        finally:
            os.chmod(folder, 0o755)
    else:
        os.chmod(case.file, 0o444)
        try:
            yield
        finally:
            os.chmod(case.file, 0o644)


def cannot_delete(case):
    """An earlier download that is there and cannot be deleted: the dialog says so and closes
    before it asks for anything, and the file stays as it was."""
    case.server.script(case.path, [[{"send": head(1000) + "d" * 1000}]])
    case.file = os.path.join(case.work, "held", "downtemp.tmp")
    os.makedirs(os.path.dirname(case.file))
    earlier = b"an earlier run's download"
    with open(case.file, "wb") as f:
        f.write(earlier)
    with undeletable(case):
        output, events = case.run()
    check(output.get("result") == "0", "result: expected 0, got %r" % output.get("result"))
    check(
        events["messages"] == [CANNOT_DELETE],
        "messages: expected %r, got %r" % ([CANNOT_DELETE], events["messages"]),
    )
    check(h.read(case.file) == earlier, "the earlier download changed")
    check(case.server.requests(case.path) == [], "a request was sent with the file still there")


CASES = [
    h.Case(f.__name__, f, ports=False)
    for f in (
        complete,
        cancelled,
        not_found,
        cut_short,
        more_than_announced,
        cannot_create,
        cannot_delete,
    )
]

if __name__ == "__main__":
    sys.exit(h.main(CASES, context=Case))
