#!/usr/bin/env python3
"""Says which tests of a CTest run did not run, and why, from the run's JUnit file.

  skipped-tests.py JUNIT_FILE [--prefix TEXT]

Prints the count of skipped tests, then one line per test with its reason (the line its output
gave for it: the harness's "SKIP case: why", GoogleTest's message after "Skipped", a script's
"...: SKIP: why"), the disabled tests (known limits), and the GoogleTest cases skipped inside a
test that ran others (one CTest test per suite or filter). Exits 0 whatever it finds; a missing
file is said and is no failure of the run's tests."""

import argparse
import re
import sys
import xml.etree.ElementTree as ElementTree

GTEST_SKIPPED = re.compile(r"^\[  SKIPPED \] (\S+)")
GTEST_SKIP_LINE = re.compile(r":\d+: Skipped$")
SAYS_SKIP = re.compile(r"\bskip", re.IGNORECASE)


def reason_of(output):
    """The reason a skipped test's output gives, or a plain word when it gives none."""
    lines = [line.strip() for line in output.splitlines()]
    for at, line in enumerate(lines):
        # GoogleTest: "file.cpp:109: Skipped", then the message on the next lines.
        if GTEST_SKIP_LINE.search(line) and at + 1 < len(lines) and lines[at + 1]:
            return lines[at + 1]
    said = [l for l in lines if SAYS_SKIP.search(l) and not GTEST_SKIPPED.match(l)]
    if said:
        line = said[-1]
        # The harness's "SKIP name: why" and a script's "name: SKIP: why" keep the why.
        match = re.match(r"^(?:SKIP \S+|[\w.-]+: SKIP): (.*)$", line)
        return match.group(1) if match else line
    return "(its output names no reason)"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("junit")
    parser.add_argument("--prefix", default="")
    args = parser.parse_args()
    say = lambda text: print(args.prefix + text, flush=True)
    try:
        cases = ElementTree.parse(args.junit).getroot().iter("testcase")
    except (OSError, ElementTree.ParseError) as error:
        say("no word on skipped tests: %s" % error)
        return 0
    skipped, disabled, inner = [], [], []
    for case in cases:
        name = case.get("name")
        output = case.findtext("system-out") or ""
        status = case.get("status")
        if status == "disabled":
            disabled.append(name)
        elif status == "notrun" and case.find("skipped") is not None:
            skipped.append((name, reason_of(output)))
        elif status == "run":
            inner += [
                (name, m.group(1)) for m in map(GTEST_SKIPPED.match, output.splitlines()) if m
            ]
    say("%d tests skipped%s" % (len(skipped), ":" if skipped else ""))
    for name, reason in sorted(skipped):
        say("  %s: %s" % (name, reason))
    if disabled:
        say("%d tests disabled (known limits): %s" % (len(disabled), " ".join(sorted(disabled))))
    if inner:
        say("%d cases skipped inside tests that ran others:" % len(inner))
        for name, case in sorted(inner):
            say("  %s: %s" % (name, case))
    return 0


if __name__ == "__main__":
    sys.exit(main())
