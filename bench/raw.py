"""The raw transfer: the launcher's HTTP client (bench/rawget) fetching 1 GiB from nginx into a
file, against curl -o into the same file system, and into /dev/null against curl -o /dev/null.
Beside them the limit of a transfer into a file: receiving the bytes (nginx to curl -o
/dev/null) plus writing as many into a file of the same file system (dd from /dev/zero)."""

import filecmp
import os

from harness import MIB, Case, fresh_dir, noop, remove_files


def case_raw(bench, base=None):
    """With `base`, the served file and the written one are there."""
    where = " on tmpfs" if base else ""
    name = "raw_1G" + ("_tmpfs" if base else "")
    case = Case(
        name,
        "raw transfer 1 GiB" + where,
        "1G",
        bench.runs,
        rows=[
            ("raw transfer 1 GiB into a file%s (ref: curl -o file)" % where, "ours", "ref"),
            (
                "raw transfer 1 GiB into a file%s (ref: the limit, receiving plus writing as many"
                " bytes)" % where,
                "ours",
                "limit",
            ),
            (
                "raw transfer 1 GiB into /dev/null%s (ref: curl -o /dev/null)"
                % (", served from tmpfs" if base else ""),
                "ours_null",
                "ceiling",
            ),
        ],
    )
    folder = fresh_dir(os.path.join(base or bench.run_dir, "raw"))
    out = os.path.join(folder, "out.bin")
    size = bench.site.size("1G")

    def wrote(figures, warm_up):
        if figures["code"] != 0:
            return "failed"
        if os.path.getsize(out) != size:
            return "wrote %d bytes, expected %d" % (os.path.getsize(out), size)
        if warm_up and not filecmp.cmp(out, bench.site.file("1G"), shallow=False):
            return "the file differs from the served one"
        return None

    def ok(figures, warm_up):
        return None if figures["code"] == 0 else "failed"

    def wrote_as_many(figures, warm_up):
        if figures["code"] != 0:
            return "failed"
        if os.path.getsize(out) != size:
            return "wrote %d bytes, expected %d" % (os.path.getsize(out), size)
        return None

    def clean():
        remove_files(folder, ["out.bin"])

    nginx = bench.serve(case.name, "1G", base)
    try:
        bench.alternate(
            case,
            [
                ("ours", [bench.rawget, bench.args.target_url, out], folder, wrote, clean),
                ("ref", ["curl", "-s", "-o", out, bench.args.target_url], folder, wrote, clean),
                (
                    "ours_null",
                    [bench.rawget, bench.args.target_url, "/dev/null"],
                    folder,
                    ok,
                    noop,
                ),
                (
                    "ceiling",
                    ["curl", "-s", "-o", "/dev/null", bench.args.target_url],
                    folder,
                    ok,
                    noop,
                ),
                (
                    "write",
                    [
                        "dd",
                        "if=/dev/zero",
                        "of=" + out,
                        "bs=%d" % MIB,
                        "count=%d" % (size // MIB),
                        "status=none",
                    ],
                    folder,
                    wrote_as_many,
                    clean,
                ),
            ],
        )
    finally:
        nginx.stop()
    # The limit of each round: its receiving plus its writing.
    case.sides["limit"] = [
        {figure: received[figure] + written[figure] for figure in ("wall", "cpu", "user")}
        for received, written in zip(case.sides.get("ceiling", []), case.sides.get("write", []))
    ]
