#!/usr/bin/env python3
"""Fails when a source file includes a header of a folder its own folder may not depend on.

The layers, each allowed only the arrows below (and itself):
  launcher -> web, update, system, platform
  update   -> web, net, platform
  web      -> net, platform
  system   -> platform
  net      -> platform
  platform -> (nothing)
  check-layers.py [--root DIR]   (DIR: the source root, default this file's ../..)
Prints each wrong include as FILE:LINE: and exits 1 when there is one."""

import argparse
import os
import re
import sys

ALLOWED = {
    "launcher": {"web", "update", "system", "platform"},
    "update": {"web", "net", "platform"},
    "web": {"net", "platform"},
    "system": {"platform"},
    "net": {"platform"},
    "platform": set(),
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/')


def wrong_includes(root):
    for layer, allowed in ALLOWED.items():
        for folder, _, files in os.walk(os.path.join(root, layer)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h", ".h.in")):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        match = INCLUDE.match(line)
                        if (
                            match
                            and match.group(1) in ALLOWED
                            and match.group(1) != layer
                            and match.group(1) not in allowed
                        ):
                            yield "%s:%d: %s may not include %s/ (%s)" % (
                                os.path.relpath(path, root),
                                number,
                                layer,
                                match.group(1),
                                line.strip(),
                            )


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), "..", ".."))
    args = parser.parse_args()
    problems = list(wrong_includes(os.path.abspath(args.root)))
    for problem in problems:
        print(problem)
    print(
        "check-layers: %s"
        % ("%d wrong includes" % len(problems) if problems else "every include follows the layers")
    )
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
