"""The benchmark's report: the table of medians and ratios, the goals and their verdicts, the
comparison of several runs, and the figures file (docs/figures.md) that the README links."""

import json

from harness import median
from link import LINK_RTTS_MS

GOAL_LAUNCH_RATIO = 0.25
GOAL_UPDATE_1G_RATIO = 0.8
GOAL_RAW_WITHIN = 0.10
GOAL_UPDATE_RSS_KIB = 8 * 1024
GOAL_RSS_SPREAD = 0.10
GOAL_HASH_WIN32_WITHIN = 1.25
# Over the link: a current launch within GOAL_LINK_LIMIT of a bare HEAD and the start at every
# round trip, and at most GOAL_LINK_CURL of the curl script from GOAL_LINK_CURL_FROM_MS on.
GOAL_LINK_LIMIT = 1.15
GOAL_LINK_CURL = 0.6
GOAL_LINK_CURL_FROM_MS = 50
# Over https:// and the link: within GOAL_LINK_HTTPS_LIMIT of an already started client's HTTPS
# HEAD (curl's, TCP and TLS handshakes included) and the start, at every round trip.
GOAL_LINK_HTTPS_LIMIT = 1.10


def ratio(a, b):
    return a / b if a is not None and b else None


def fmt_time(seconds, scale=None):
    """In ms below 1 s, else in s; `scale`: the value whose unit to use."""
    if seconds is None:
        return "n/a"
    return (
        "%.1f ms" % (seconds * 1000)
        if (seconds if scale is None else scale) < 1
        else "%.2f s" % seconds
    )


def fmt_spread(spread):
    """median (min–max), in the median's unit."""
    if spread is None:
        return "n/a"
    low, mid, high = spread
    return "%s (%s–%s)" % (
        fmt_time(mid),
        fmt_time(low, mid).split()[0],
        fmt_time(high, mid).split()[0],
    )


def fmt_ratio(value):
    return "n/a" if value is None else "%.2f" % value


def fmt_rss(kib):
    return "n/a" if kib is None else "%.1f MiB" % (kib / 1024)


def table(cases, instructions):
    rows = [
        (
            "case",
            "ours wall (min–max)",
            "ref wall (min–max)",
            "wall ratio",
            "ours CPU (min–max)",
            "ref CPU (min–max)",
            "CPU ratio",
            "ours peak RSS",
            "ref peak RSS",
        )
    ]
    for case in cases:
        for label, ours_side, ref_side in case.rows:
            ours, ref = case.medians(ours_side), case.medians(ref_side)
            rows.append(
                (
                    label,
                    fmt_spread(case.spread(ours_side, "wall")),
                    fmt_spread(case.spread(ref_side, "wall")),
                    fmt_ratio(ratio(ours["wall"], ref["wall"])),
                    fmt_spread(case.spread(ours_side, "cpu")),
                    fmt_spread(case.spread(ref_side, "cpu")),
                    fmt_ratio(ratio(ours["cpu"], ref["cpu"])),
                    fmt_rss(ours["rss"]),
                    fmt_rss(ref["rss"]),
                )
            )
    if instructions:
        rows.append(
            (
                "instructions of a current launch (callgrind Ir)",
                "{:,}".format(instructions["instructions"]),
                "",
                "",
                "",
                "",
                "",
                "",
                "",
            )
        )
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    lines = ["| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |" for r in rows]
    lines.insert(1, "|" + "|".join("-" * (w + 2) for w in widths) + "|")
    return "\n".join(lines)


def traffic(cases):
    """What the restamp asked of the server, ours beside the reference."""
    case = next((c for c in cases if c.name == "restamp_64M"), None)
    if case is None:
        return []
    lines = ["restamp 64 MiB, requests and program bytes sent per run (nginx's access log):"]
    for side in ("ours", "ref"):
        runs = case.sides.get(side, [])
        if runs:
            lines.append(
                "  %s: %d (%s), program bytes at most %d"
                % (
                    side,
                    len(runs[-1]["requests"]),
                    ", ".join(runs[-1]["requests"]),
                    max(r["program_bytes"] for r in runs),
                )
            )
    return lines


# The goals, each judged on the figure that stays steady from run to run: the updates and the
# raw transfer with their files on a tmpfs (bound by the network and the hash; a disk's
# write-back makes the disk-bound figures swing), the launch as it is (it writes nothing).
GOALS = (
    ("launch", "current launch: wall ratio <= %.2f" % GOAL_LAUNCH_RATIO),
    ("update_1G", "1 GiB update, files on tmpfs: wall ratio <= %.2f" % GOAL_UPDATE_1G_RATIO),
    (
        "raw_file",
        "raw transfer 1 GiB into a file on tmpfs: CPU time within %d %% of nginx to curl -o into "
        "the same file system (the limit, receiving plus writing as many bytes, beside it)"
        % (GOAL_RAW_WITHIN * 100),
    ),
    (
        "raw_null",
        "raw transfer 1 GiB into /dev/null: CPU time within %d %% of nginx to curl -o /dev/null"
        % (GOAL_RAW_WITHIN * 100),
    ),
    (
        "rss_1G",
        "peak RSS of the launcher in a 1 GiB update, files on tmpfs: <= %d MiB"
        % (GOAL_UPDATE_RSS_KIB // 1024),
    ),
    (
        "rss_size",
        "peak RSS independent of size, files on tmpfs (64 MiB vs 1 GiB within %d %%)"
        % (GOAL_RSS_SPREAD * 100),
    ),
    ("restamp", "restamp of the same release under a new server time: no program byte sent"),
    (
        "hash_win32",
        "BLAKE2b-512 of the shipped win32 build under 32-bit Wine: time within %.2f of the win64 "
        "twin's" % GOAL_HASH_WIN32_WITHIN,
    ),
)
# Over the link: the wall ratio against a bare HEAD at every round trip, against the curl script
# from GOAL_LINK_CURL_FROM_MS on.
GOALS += tuple(
    (
        "link_limit_%d" % rtt,
        "current launch over a %d ms link: wall ratio <= %.2f of a bare HEAD"
        % (rtt, GOAL_LINK_LIMIT),
    )
    for rtt in LINK_RTTS_MS
) + tuple(
    (
        "link_curl_%d" % rtt,
        "current launch over a %d ms link: wall ratio <= %.2f of the curl script"
        % (rtt, GOAL_LINK_CURL),
    )
    for rtt in LINK_RTTS_MS
    if rtt >= GOAL_LINK_CURL_FROM_MS
)
GOALS += tuple(
    (
        "link_https_limit_%d" % rtt,
        "current launch over https:// and a %d ms link: wall ratio <= %.2f of curl's HTTPS HEAD"
        % (rtt, GOAL_LINK_HTTPS_LIMIT),
    )
    for rtt in LINK_RTTS_MS
)


def hash_lines(rates, mib, runs):
    """The hash case's figures: median MiB/s of CPU time (min–max) of each build."""
    if not rates:
        return []
    labels = {
        "native": "native",
        "win64": "win64 twin under Wine",
        "win32": "win32 (shipped) under 32-bit Wine",
    }
    lines = [
        "BLAKE2b-512 of %d MiB in memory, MiB per CPU second, median (min–max) of %d runs:"
        % (mib, runs)
    ]
    for label, values in rates.items():
        lines.append(
            "  %s: %.0f (%.0f–%.0f)" % (labels[label], median(values), min(values), max(values))
        )
    return lines + [""]


def goals(cases, hash_rates=None):
    """One entry per goal: measured (text) and met (True, False, or None when not measured)."""
    by_name = {c.name: c for c in cases}
    judged = {}

    def figure_ratio(key, name, ours, ref, within, figure="wall"):
        case = by_name.get(name)
        r = case and ratio(case.medians(ours)[figure], case.medians(ref)[figure])
        if r:
            rounds = case.round_ratios(ours, ref, figure)
            judged[key] = ("%.2f (rounds %.2f–%.2f)" % (r, min(rounds), max(rounds)), r <= within)

    def rss(name):
        return by_name[name].rss.get("ours") if name in by_name else None

    figure_ratio("launch", "launch", "ours", "ref", GOAL_LAUNCH_RATIO)
    figure_ratio("update_1G", "update_1G_tmpfs", "ours", "ref", GOAL_UPDATE_1G_RATIO)
    # A loopback transfer's wall time on two CPUs swings by a fifth from run to run with where
    # the scheduler puts the server and the client; its CPU time does not.
    figure_ratio("raw_file", "raw_1G_tmpfs", "ours", "ref", 1 + GOAL_RAW_WITHIN, "cpu")
    raw = by_name.get("raw_1G_tmpfs")
    to_limit = raw and ratio(raw.medians("ours")["cpu"], raw.medians("limit")["cpu"])
    if "raw_file" in judged and to_limit:
        text, met = judged["raw_file"]
        judged["raw_file"] = ("%s; %.2f of the limit" % (text, to_limit), met)
    figure_ratio("raw_null", "raw_1G_tmpfs", "ours_null", "ceiling", 1 + GOAL_RAW_WITHIN, "cpu")
    for rtt in LINK_RTTS_MS:
        case = "link_launch_%d" % rtt
        figure_ratio("link_limit_%d" % rtt, case, "ours", "limit", GOAL_LINK_LIMIT)
        if rtt >= GOAL_LINK_CURL_FROM_MS:
            figure_ratio("link_curl_%d" % rtt, case, "ours", "ref", GOAL_LINK_CURL)
    for rtt in LINK_RTTS_MS:
        figure_ratio(
            "link_https_limit_%d" % rtt,
            "link_launch_https_%d" % rtt,
            "ours",
            "limit",
            GOAL_LINK_HTTPS_LIMIT,
        )
    big, small = rss("update_1G_tmpfs"), rss("update_64M_tmpfs")
    if big is not None:
        judged["rss_1G"] = (fmt_rss(big), big <= GOAL_UPDATE_RSS_KIB)
    if big is not None and small is not None:
        judged["rss_size"] = (
            "%s vs %s" % (fmt_rss(small), fmt_rss(big)),
            abs(big - small) / small <= GOAL_RSS_SPREAD,
        )
    restamp = by_name.get("restamp_64M")
    if restamp and restamp.sides.get("ours"):
        sent = max(r["program_bytes"] for r in restamp.sides["ours"])
        judged["restamp"] = ("at most %d bytes per run" % sent, sent == 0)
    rates = hash_rates or {}
    if "win32" in rates and "win64" in rates:
        # Time per byte is the inverse of the rate.
        r = median(rates["win64"]) / median(rates["win32"])
        judged["hash_win32"] = (
            "%.2f (%.0f vs %.0f MiB/s)" % (r, median(rates["win32"]), median(rates["win64"])),
            r <= GOAL_HASH_WIN32_WITHIN,
        )
    return [
        {
            "id": key,
            "goal": text,
            "measured": judged.get(key, ("not measured", None))[0],
            "met": judged.get(key, (None, None))[1],
        }
        for key, text in GOALS
    ]


def verdict(met):
    return {True: "met", False: "MISSED", None: "not measured"}[met]


def compare(paths):
    """The verdicts of several result files side by side; 0 when every goal has one verdict."""
    runs = [json.load(open(p)) for p in paths]
    disagree = []
    for key, _ in GOALS:
        found = [next((g for g in r.get("goals", []) if g.get("id") == key), None) for r in runs]
        verdicts = [verdict(g["met"]) if g else "not measured" for g in found]
        cells = [
            v if g is None or g["met"] is None else "%s %s" % (v, g["measured"])
            for v, g in zip(verdicts, found)
        ]
        print("%-10s %s" % (key, " | ".join(cells)))
        if len(set(verdicts)) > 1:
            disagree.append(key)
    if disagree:
        print("bench: the verdicts of the %d runs differ for %s" % (len(runs), ", ".join(disagree)))
        return 1
    print("bench: the verdicts of the %d runs agree" % len(runs))
    return 0


# Why a goal is missed where the reason is known (measured, see docs/measurements.md); the
# figures file says it beside the verdict.
MISSES_EXPLAINED = {
    "rss_size": "each peak is one warm-up run's, and since the launcher links OpenSSL in, one "
    "case's peak swings by about 1 MiB from run to run, whatever the size: the spread is that "
    'swing, not the size (docs/measurements.md, "The peak resident set")',
}


def figures_file(results):
    """The figures file (markdown): the machine and its load, every goal with its figure and
    verdict, the table, and the run's further figures."""
    on = results["machine"]
    command, shipped_bytes = results.get("command"), results.get("shipped_bytes")
    out = [
        "# The benchmark's figures",
        "",
        "Written by `scripts/bench.sh`, which measured them in the run below; nothing here is "
        'typed by hand. The cases and their references: `bench/` (README, "Figures"); earlier '
        "runs and what was learnt from them: [measurements.md](measurements.md).",
        "",
        "- run: %s UTC%s, %d s"
        % (
            results["started_utc"],
            ", `%s`" % command if command else "",
            results["elapsed_s"],
        ),
        "- machine: %d processors, load average (1 min) %.1f at the start and %.1f at the end "
        "(other work included), kernel %s"
        % (on["cpus"], on["load_average"][0], on["load_average"][1], on["kernel"]),
    ]
    if shipped_bytes is not None:
        out.append(
            "- the shipped `tovu_l.exe` (this run's win32 build): {:,} bytes".format(shipped_bytes)
        )
    out += ["", "## Goals", "", "| goal | measured | verdict |", "|---|---|---|"]
    for g in results["goals"]:
        text = verdict(g["met"])
        if g["met"] is False:
            text += ": " + MISSES_EXPLAINED.get(g["id"], "not explained yet")
        out.append("| %s | %s | %s |" % (g["goal"], g["measured"], text))
    out += ["", "## Figures", "", results["table"], ""]
    extra = [line for line in results.get("lines", []) if line]
    if extra:
        out += ["```"] + extra + ["```"]
    return "\n".join(out).rstrip() + "\n"
