#!/usr/bin/env python3
"""Fails when a source file includes what its place in the layers forbids.

The arrows between the layers are the build's: each `tovu_layer(NAME ... USES tovu_X ...)` of the
top CMakeLists.txt links NAME to the layers it may use, and a file of NAME may include headers of
those folders (and its own) only. Inside a layer, the code that drives another includes its
header and never the other way round: modules (X.cpp and X.h) of one layer whose includes lead
in a circle hold an arrow backwards (say Installation.cpp including UpdateFileU.h, whose
UpdateFileU.cpp drives the installation).

  check-layers.py [--root DIR] [--arrows FILE]
    DIR: the source tree to check (default this file's ../..)
    FILE: the CMakeLists.txt whose tovu_layer calls hold the arrows (default DIR/CMakeLists.txt)
Prints each wrong include as FILE:LINE: and exits 1 when there is one."""

import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"(([^"/]+)/[^"]+)"')
LAYER_CALL = re.compile(r"^\s*tovu_layer\(\s*(\w+)\b(.*?)\)", re.DOTALL | re.MULTILINE)
SOURCE_SUFFIXES = (".cpp", ".h", ".h.in")


def arrows_of(cmake_lists):
    """{layer: the layers it may use}, from the tovu_layer calls' USES."""
    with open(cmake_lists, encoding="utf-8") as f:
        text = re.sub(r"#.*", "", f.read())
    arrows = {}
    for name, arguments in LAYER_CALL.findall(text):
        words = arguments.split()
        uses = words[words.index("USES") + 1 :] if "USES" in words else []
        arrows[name] = {w[len("tovu_") :] for w in uses if re.fullmatch(r"tovu_\w+", w)}
    if not arrows:
        sys.exit("check-layers: no tovu_layer call in %s" % cmake_lists)
    return arrows


def module_of(path):
    """A file's module: its path without its suffix (X.cpp and X.h are one)."""
    for suffix in SOURCE_SUFFIXES:
        if path.endswith(suffix):
            return path[: -len(suffix)]
    return path


def includes_of(root, arrows):
    """Every include of a layer's folder, as (file, line number, line, included path)."""
    for layer in arrows:
        for folder, dirs, files in os.walk(os.path.join(root, layer)):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(folder, name)
                relative = os.path.relpath(path, root).replace(os.sep, "/")
                with open(path, encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        match = INCLUDE.match(line)
                        if match:
                            yield relative, number, line.strip(), match.group(1)


def across_layers(includes, arrows):
    for path, number, line, included in includes:
        layer, target = path.split("/", 1)[0], included.split("/", 1)[0]
        if target in arrows and target != layer and target not in arrows[layer]:
            yield "%s:%d: %s may not include %s/ (%s)" % (path, number, layer, target, line)


def backwards_in_layers(includes):
    """The includes inside a layer that close a circle of modules: one of them is an arrow back
    to the code that drives the includer. A module is code (an X.cpp and its X.h); a header
    without code of its own (types, limits) drives nothing and is no part of a circle."""
    coded = {module_of(path) for path, _, _, _ in includes if path.endswith(".cpp")}
    edges = {}  # module -> {included module: (file, line number)}
    for path, number, _, included in includes:
        source, target = module_of(path), module_of(included)
        same_layer = path.split("/", 1)[0] == included.split("/", 1)[0]
        if same_layer and source != target and source in coded and target in coded:
            edges.setdefault(source, {}).setdefault(target, (path, number))
    told = set()
    for source in sorted(edges):
        if source in told:
            continue
        circle = {
            m for m in edges if path_between(edges, source, m) and path_between(edges, m, source)
        }
        if len(circle) < 2:
            continue
        told |= circle
        target = min(t for t in edges[source] if t in circle)
        way = [source] + path_between(edges, target, source)
        steps = ", ".join("%s:%d includes %s.h" % (*edges[a][b], b) for a, b in zip(way, way[1:]))
        path, number = edges[source][target]
        yield "%s:%d: a circle of includes in %s/: %s; one of them includes the header of the code that drives it" % (
            path,
            number,
            source.split("/", 1)[0],
            steps,
        )


def path_between(edges, start, goal):
    """The modules from `start` to `goal` (both named) along the includes, or None."""
    came_from = {start: None}
    frontier = [start]
    while frontier:
        following = []
        for module in frontier:
            for target in sorted(edges.get(module, {})):
                if target in came_from and target != goal:
                    continue
                came_from.setdefault(target, module)
                if target == goal:
                    way, at = [goal], module
                    while at is not None:
                        way.append(at)
                        at = came_from[at] if at != start else None
                    return list(reversed(way))
                following.append(target)
        frontier = following
    return None


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.join(here, "..", ".."))
    parser.add_argument("--arrows")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    arrows = arrows_of(args.arrows or os.path.join(root, "CMakeLists.txt"))
    includes = list(includes_of(root, arrows))
    problems = list(across_layers(includes, arrows)) + list(backwards_in_layers(includes))
    for problem in problems:
        print(problem)
    print(
        "check-layers: %s"
        % ("%d wrong includes" % len(problems) if problems else "every include follows the layers")
    )
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
