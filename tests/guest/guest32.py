#!/usr/bin/env python3
"""Runs the shipped 32-bit build's tests inside a small virtual machine.

For machines whose kernel runs no 32-bit code: qemu (software emulation) boots Debian's kernel
with the root that scripts/guest32-image.sh made, and a copy of this tree (sources and the three
build trees, without object files or test state) at the same paths. In the guest, CTest runs
the tests labelled guest32 (the wine32 ones) under 32-bit Wine, as it would on a host that
runs 32-bit code. The guest has no network device: its servers and clients meet on its own
loopback. Its console is this program's input; the guest's CTest lines are printed as they
come, and the guest's own verdict is the exit code.

Every wait is bounded: the boot, each stretch of silence, the whole run. A guest that cannot be
made, does not boot or ends without a verdict fails with the reason.
"""

import argparse
import os
import re
import selectors
import shlex
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# Seconds from qemu's start to the guest's first line from its /init (measured: 8-10 s).
BOOT_LIMIT_S = 300
# Seconds the guest may print nothing. CTest prints a line per test; the longest case is bounded
# by its own timeout, so silence longer than that means a hung guest.
SILENCE_LIMIT_S = 900
# Seconds qemu may take to end once the guest said it is done.
POWER_OFF_LIMIT_S = 60
# Seconds a kernel under KVM may take to print its first line (well under one where KVM works).
KVM_PROBE_LIMIT_S = 15
# Guest memory: the root as packed and then unpacked (2.3 and 2.1 GB at the start), the tree, the
# Wine prefix and the tests' files, and the lanes' Wine servers and displays.
GUEST_MEMORY_MB = 8192

# Folders of a build tree the guest needs no copy of: the host's test state and work folders
# (the guest makes its own), and the builds' intermediate files.
SKIPPED_BUILD_DIRS = re.compile(
    r"^(wine|Testing|guest32(\..*)?|e2e(-.*)?|dialog(-.*)?|check(-.*)?|differential|"
    r"authenticode|reproducible|key-refused|scripted_server_files|private_network_server|_deps)$"
)
SKIPPED_SUFFIXES = (".o", ".obj", ".a", ".d", ".ninja_deps", ".ninja_log")

VERDICT = re.compile(r"^guest32: exit (\d+)\s*$")
# CTest's line for a test that ended: "12/40 Test #301: wine32.Files .....   Passed    5.10 sec".
TEST_ENDED = re.compile(r"^\s*\d+/\d+ Test +#\d+: (\S+) \.*\s*(\*\*\*)?(\w[\w ()]*?)\s+[\d.]+ sec")
ANSI_ESCAPE = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")
UP = "guest32: up"
# The guest's word on its tests that did not run (tests/support/skipped-tests.py), and its file.
SKIPPED_LINE = "guest32: skipped: "
GUEST_JUNIT = "/tmp/guest32-junit.xml"


def fail(message):
    print("guest32: FAILED: %s" % message, flush=True)
    sys.exit(1)


def tree_files(source, builds):
    """The paths (relative to /) the guest gets: the sources as git sees them, tracked or not
    ignored, and each build tree without intermediates and test state."""
    listed = subprocess.run(
        ["git", "-C", source, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
        check=True,
        capture_output=True,
    ).stdout.split(b"\0")
    files = [os.path.join(source, p.decode()) for p in listed if p]
    files = [f for f in files if os.path.isfile(f)]
    for build in builds:
        if not os.path.isdir(build):
            fail("no folder %s to copy into the guest: build it first" % build)
        for top, dirs, names in os.walk(build):
            if top == build:
                dirs[:] = [d for d in dirs if not SKIPPED_BUILD_DIRS.match(d)]
            dirs[:] = [d for d in dirs if not d.endswith(".dir")]
            files += [os.path.join(top, n) for n in names if not n.endswith(SKIPPED_SUFFIXES)]
    return files


def tree_tops(folders):
    """The folders of `folders` that lie in no other one: the tree's top folders, which the
    guest's /init keeps at their paths over its own mounts (a tmpfs on /tmp, say)."""
    # As the archive names them: the paths given, made absolute.
    real = sorted({os.path.abspath(f) for f in folders})
    tops = [f for f in real if not any(f.startswith(t.rstrip("/") + "/") for t in real if t != f)]
    for top in tops:
        if "\n" in top:
            fail("the guest cannot keep a folder whose name holds a line end: %r" % top)
    return tops


def write_tree_archive(path, files, init, job, tops):
    """A newc cpio of the files at their absolute paths, with the guest's /init, its job and the
    tree's top folders. The kernel unpacks it after the root's own, so these take the place of
    the root's files."""
    with tempfile.TemporaryDirectory() as staging:
        roots = "".join(t + "\n" for t in tops)
        for name, text, mode in (
            ("init", init, 0o755),
            ("tovu-job.sh", job, 0o755),
            ("tovu-roots", roots, 0o644),
        ):
            with open(os.path.join(staging, name), "w", encoding="utf-8") as out:
                out.write(text)
            os.chmod(os.path.join(staging, name), mode)
        with open(path, "wb") as archive:
            # Folders first, each with its parents, so cpio makes them with their modes.
            dirs = set()
            for f in files:
                d = os.path.dirname(f)
                while d not in ("/", "") and d not in dirs:
                    dirs.add(d)
                    d = os.path.dirname(d)
            names = sorted(p.lstrip("/") for p in dirs) + [f.lstrip("/") for f in files]
            listing = "\0".join(names).encode() + b"\0"
            subprocess.run(
                ["cpio", "--null", "-o", "-H", "newc", "--quiet"],
                cwd="/",
                input=listing,
                stdout=archive,
                check=True,
            )
            subprocess.run(
                ["cpio", "--null", "-o", "-H", "newc", "--quiet"],
                cwd=staging,
                input=b"init\0tovu-job.sh\0tovu-roots\0",
                stdout=archive,
                check=True,
            )


def job_script(source, native, ctest_args, jobs, label="guest32"):
    ctest = ["ctest", "--test-dir", native] + (["-L", label] if label else []) + ["-j%d" % jobs]
    ctest += ["--output-on-failure", "--timeout", "600", "--output-junit", GUEST_JUNIT]
    ctest += ctest_args
    # The tests that did not run, and why, come out on the console (SKIPPED_LINE), whose
    # lines the host's summary keeps; the verdict stays CTest's.
    report = [
        "python3",
        os.path.join(source, "tests", "support", "skipped-tests.py"),
        GUEST_JUNIT,
        "--prefix",
        SKIPPED_LINE,
    ]
    return (
        "#!/bin/sh\n"
        "# Written by guest32.py: what the guest runs once it is up.\n"
        "export TOVU_IN_GUEST32=1 HOME=/root LANG=C.UTF-8 LC_ALL=C.UTF-8\n"
        "cd %s || exit 125\n"
        "echo \"guest32: $(nproc) processors, $(free -m | awk '/^Mem:/ {print $2}') MiB\"\n"
        "%s\n"
        "status=$?\n"
        "%s\n"
        "exit $status\n"
        % (
            shlex.quote(source),
            " ".join(shlex.quote(a) for a in ctest),
            " ".join(shlex.quote(a) for a in report),
        )
    )


def kvm_refused(image):
    """Why guests cannot run under KVM here, or None where they can: /dev/kvm opens for reading
    and writing, and the guest's kernel started under it gets to its first line (inside some
    virtual machines KVM takes the guest and never runs it: nothing comes, the host's kernel
    spins). The kernel alone, without a root, ends at once with a panic."""
    try:
        os.close(os.open("/dev/kvm", os.O_RDWR))
    except OSError as error:
        return "/dev/kvm: %s" % error.strerror
    probe = ["qemu-system-x86_64", "-accel", "kvm", "-cpu", "max,-smap", "-m", "256"]
    probe += ["-nographic", "-no-reboot", "-nic", "none", "-kernel"]
    probe += [os.path.join(image, "vmlinuz"), "-append", "console=ttyS0 panic=-1"]
    try:
        out = subprocess.run(
            probe, stdin=subprocess.DEVNULL, capture_output=True, timeout=KVM_PROBE_LIMIT_S
        ).stdout
    except subprocess.TimeoutExpired:
        return "a kernel under KVM printed nothing within %d s" % KVM_PROBE_LIMIT_S
    return None if b"Linux version" in out else "qemu under KVM did not start the kernel"


def qemu_command(image, initrd, processors, kvm):
    # With KVM the guest runs at the processor's own speed; under emulation, a few to fifteen
    # times slower, each processor is a thread of the host's.
    accelerator = "kvm" if kvm else "tcg,thread=multi"
    return [
        "qemu-system-x86_64",
        "-accel",
        accelerator,
        # The newest processor the emulator offers (AVX2 among it), under KVM the host's own: the
        # builds choose their vector code at run time, and the guest should take the paths a
        # user's machine takes. Without SMAP: with it, qemu 7.2's emulation faults the guest
        # kernel on the return to 32-bit code (an oops in every 32-bit Wine process).
        "-cpu",
        "max,-smap",
        "-smp",
        str(processors),
        "-m",
        str(GUEST_MEMORY_MB),
        "-nographic",
        "-no-reboot",
        "-nic",
        "none",
        "-kernel",
        os.path.join(image, "vmlinuz"),
        "-initrd",
        initrd,
        "-append",
        "rdinit=/init console=ttyS0 panic=-1 quiet",
    ]


def run_guest(command, log_path, outcomes, skipped):
    """Starts qemu, prints the guest's console as it comes, and returns the guest's verdict;
    `outcomes` gets each test's outcome as CTest said it (Passed, Failed, Skipped, ...), `skipped`
    the guest's lines on the tests that did not run."""
    start = time.monotonic()
    with open(log_path, "wb") as log:
        qemu = subprocess.Popen(
            command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT
        )
        try:
            return read_console(qemu, log, start, outcomes, skipped)
        finally:
            if qemu.poll() is None:
                qemu.kill()
            qemu.wait()


def read_console(qemu, log, start, outcomes, skipped):
    selector = selectors.DefaultSelector()
    selector.register(qemu.stdout, selectors.EVENT_READ)
    os.set_blocking(qemu.stdout.fileno(), False)
    pending = b""
    up = False
    verdict = None
    last_output = time.monotonic()
    while True:
        now = time.monotonic()
        if not up and now - start > BOOT_LIMIT_S:
            fail("the guest did not come up within %d s (console in %s)" % (BOOT_LIMIT_S, log.name))
        if now - last_output > SILENCE_LIMIT_S:
            fail("the guest printed nothing for %d s (console in %s)" % (SILENCE_LIMIT_S, log.name))
        if verdict is not None and now - verdict[1] > POWER_OFF_LIMIT_S:
            print("guest32: the guest did not power off; ended it", flush=True)
            return verdict[0]
        events = selector.select(timeout=1.0)
        if not events:
            if qemu.poll() is not None:
                break
            continue
        chunk = qemu.stdout.read(65536)
        if not chunk:
            if qemu.poll() is not None or chunk == b"":
                break
            continue
        last_output = time.monotonic()
        log.write(chunk)
        log.flush()
        pending += chunk
        *lines, pending = pending.split(b"\n")
        for raw in lines:
            line = raw.decode("utf-8", "replace").rstrip("\r")
            if line.endswith(UP):
                up = True
                print("guest32: up after %.0f s" % (time.monotonic() - start), flush=True)
                continue
            match = VERDICT.match(line)
            if match:
                verdict = (int(match.group(1)), time.monotonic())
            ended = TEST_ENDED.match(ANSI_ESCAPE.sub("", line))
            if ended:
                outcomes[ended.group(1)] = ended.group(3)
            if line.startswith(SKIPPED_LINE):
                skipped.append(line[len(SKIPPED_LINE) :])
            print(line, flush=True)
    qemu.wait()
    if verdict is None:
        fail(
            "qemu ended (code %s) before the guest gave its verdict (console in %s)"
            % (qemu.returncode, log.name)
        )
    return verdict[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True, help="the source tree")
    parser.add_argument("--native", required=True, help="the native build tree (its CTest)")
    parser.add_argument(
        "--copy", action="append", default=[], help="a further build tree or folder to copy in"
    )
    parser.add_argument("--work", required=True, help="folder for the archive and the console log")
    parser.add_argument("--processors", type=int, default=2)
    parser.add_argument(
        "--jobs", type=int, help="CTest's -j in the guest (default: its processors)"
    )
    parser.add_argument(
        "--label", default="guest32", help="the label of the tests the guest runs ('': any)"
    )
    parser.add_argument(
        "--leave-out", default="", help="a regular expression of tests the guest does not run"
    )
    parser.add_argument("ctest_args", nargs="*", help="further CTest arguments for the guest")
    args = parser.parse_args()
    args.jobs = args.jobs or args.processors
    if args.leave_out:
        say_left_out(args.native, args.leave_out)
        args.ctest_args += ["-E", args.leave_out]

    image = guest_image()
    refused = kvm_refused(image)
    print(
        "guest32: %d processors, %s"
        % (args.processors, "under KVM" if not refused else "under emulation (%s)" % refused),
        flush=True,
    )

    os.makedirs(args.work, exist_ok=True)
    summary_path = os.path.join(args.work, "summary.txt")
    if os.path.exists(summary_path):
        os.remove(summary_path)  # a run that ends early must not leave an earlier one's word
    started = time.monotonic()
    files = tree_files(args.source, [args.native] + args.copy)
    tree_archive = os.path.join(args.work, "tree.cpio")
    with open(os.path.join(HERE, "init.sh"), encoding="utf-8") as init:
        write_tree_archive(
            tree_archive,
            files,
            init.read(),
            job_script(args.source, args.native, args.ctest_args, args.jobs, args.label),
            tree_tops([args.source, args.native] + args.copy),
        )
    # One initramfs: the root, then the tree (the kernel unpacks concatenated archives in order).
    initrd = os.path.join(args.work, "initrd.cpio")
    with open(initrd, "wb") as out:
        for part in (os.path.join(image, "root.cpio"), tree_archive):
            with open(part, "rb") as data:
                while block := data.read(1 << 22):
                    out.write(block)
    os.remove(tree_archive)
    print(
        "guest32: %d files of the tree copied in (%.0f s); booting %s"
        % (len(files), time.monotonic() - started, image),
        flush=True,
    )
    outcomes, skipped = {}, []
    try:
        rc = run_guest(
            qemu_command(image, initrd, args.processors, not refused),
            os.path.join(args.work, "console.log"),
            outcomes,
            skipped,
        )
    finally:
        os.remove(initrd)
    summary = summarize(outcomes, rc, time.monotonic() - started)
    with open(summary_path, "w") as out:
        out.write("\n".join([summary] + ["skipped: " + line for line in skipped]) + "\n")
    print(summary)
    sys.exit(rc)


def say_left_out(native, pattern):
    """Names the tests a small machine leaves out, so the run says what it did not do."""
    listed = subprocess.run(
        ["ctest", "--test-dir", native, "-N", "-L", "guest32", "-R", pattern],
        capture_output=True,
        text=True,
    ).stdout
    # The listing names the fixtures the tests need too.
    names = [n for n in re.findall(r"Test +#\d+: (\S+)", listed) if re.search(pattern, n)]
    print(
        "guest32: left out on this machine, for time (fewer than 4 processors): %d tests: %s"
        % (len(names), " ".join(names)),
        flush=True,
    )


def summarize(outcomes, rc, seconds):
    """One line: how many of the guest's tests ended how, its code and its time."""
    counts = {}
    for outcome in outcomes.values():
        counts[outcome] = counts.get(outcome, 0) + 1
    told = ", ".join("%d %s" % (n, o.lower()) for o, n in sorted(counts.items()))
    return "guest32: %d tests ran in the guest (%s); its CTest ended with code %d after %.0f s" % (
        len(outcomes),
        told or "none",
        rc,
        seconds,
    )


def guest_image():
    """The image's folder, made when missing."""
    made = subprocess.run(
        # The recipe beside this program, whichever tree the guest runs.
        [os.path.join(HERE, "..", "..", "scripts", "guest32-image.sh")],
        capture_output=True,
        text=True,
    )
    if made.returncode != 0:
        fail("the guest's image cannot be made: %s" % (made.stderr.strip() or made.stdout.strip()))
    return made.stdout.strip().splitlines()[-1]


def print_kvm_refused():
    """`guest32.py --kvm-refused`: prints why guests cannot run under KVM here and exits 0, or
    exits 1 where they can (scripts/test.sh sizes the guests by it)."""
    refused = kvm_refused(guest_image())
    if refused:
        print(refused)
    sys.exit(0 if refused else 1)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    if sys.argv[1:] == ["--kvm-refused"]:
        print_kvm_refused()
    main()
