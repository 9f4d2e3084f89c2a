"""Whole-process figures of one command from the kernel's own accounting.

The command runs under a forked measuring process that makes itself the subreaper of everything
the command starts (PR_SET_CHILD_SUBREAPER), so a program the command detaches from itself (the
launcher starts its target through a double fork) is still waited for and counted:

- wall: from just before the command starts until the last of its processes has ended;
- cpu: user + system time of all of them, from wait4's rusage of each reaped process (which
  includes the children that process waited for itself); user: the user part alone;
- rss (only when asked for): the command's own peak resident set in KiB, that of its largest
  process among those it waited for itself.

The peak resident set cannot come from our own wait4: a process started by this (large) Python
process inherits Python's peak at exec (Linux keeps the larger of the old and the new address
space's peak across exec), so every command would seem to need 11 MiB. GNU time, small itself,
forks the command and reads the command's own figure; its own start costs a few milliseconds, so
a run that asks for the resident set is not used for time or CPU.
"""

import ctypes
import json
import os
import shutil
import signal
import time

PR_SET_CHILD_SUBREAPER = 36
# Seconds one measured command may take before it and its processes are killed.
RUN_LIMIT_S = 120.0


class RunFailed(Exception):
    pass


def _become_subreaper():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def _run_and_reap(program, argv, env, actions):
    """Starts the program and waits for it and every process it leaves behind."""
    begun = time.perf_counter()
    main_pid = os.posix_spawn(program, argv, env, file_actions=actions)
    processes = []
    main_figures = None
    while True:
        try:
            pid, status, usage = os.wait4(-1, 0)
        except ChildProcessError:
            break
        figures = {
            "code": os.waitstatus_to_exitcode(status),
            "cpu": usage.ru_utime + usage.ru_stime,
            "user": usage.ru_utime,
        }
        if pid == main_pid:
            figures["wall"] = time.perf_counter() - begun
            main_figures = figures
        else:
            processes.append(figures)
    wall = time.perf_counter() - begun
    return {
        "wall": wall,
        "cpu": main_figures["cpu"] + sum(p["cpu"] for p in processes),
        "user": main_figures["user"] + sum(p["user"] for p in processes),
        "code": main_figures["code"],
        "main": main_figures,
        "detached": processes,
    }


def _measure_in_child(argv, cwd, env, stderr_path, rss_path):
    _become_subreaper()
    if rss_path:
        argv = ["/usr/bin/time", "-f", "%M", "-o", rss_path] + list(argv)
    os.chdir(cwd)  # this process is the command's alone: its folder can be the command's
    signal.signal(signal.SIGALRM, lambda *_: os.killpg(0, signal.SIGKILL))
    with open(stderr_path, "wb") as stderr:
        # posix_spawn (vfork and exec) rather than subprocess, whose own work would count.
        actions = [
            (os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
            (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
            (os.POSIX_SPAWN_DUP2, stderr.fileno(), 2),
        ]
        # This process was just forked: the first start and wait would copy the pages they
        # touch (copy-on-write) and count that. A program that does nothing takes that cost.
        _run_and_reap("/bin/true", ["/bin/true"], os.environ, actions)
        signal.alarm(int(RUN_LIMIT_S))
        result = _run_and_reap(
            shutil.which(argv[0]) or argv[0], argv, os.environ if env is None else env, actions
        )
        signal.alarm(0)
    if rss_path:
        with open(rss_path) as f:
            result["rss"] = int(f.read().split()[-1])
    return result


def measure(argv, cwd, env=None, stderr_path=os.devnull, rss_path=None):
    """Runs argv in cwd and returns its figures; raises RunFailed when it could not be measured.
    With rss_path (a scratch file), the figures include the peak resident set."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        code = 0
        try:
            os.setpgid(0, 0)  # the time limit kills this group, never the harness
            result = _measure_in_child(argv, cwd, env, stderr_path, rss_path)
        except BaseException as e:  # reported to the parent, which raises it
            result = {"error": "%s: %s" % (type(e).__name__, e)}
            code = 1
        with os.fdopen(write_end, "w") as f:
            json.dump(result, f)
        os._exit(code)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        text = f.read()
    os.waitpid(pid, 0)
    try:
        result = json.loads(text)
    except ValueError:
        raise RunFailed("the measuring process of %r ended without a result" % argv)
    if "error" in result:
        raise RunFailed("measuring %r failed: %s" % (argv, result["error"]))
    return result
