#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# The program's layers run one way: every #include "..." in the program's
# folders names a file of its own layer or a lower one, and no files include
# each other in a circle (a .cpp and its .h count as one unit, so that a call
# into another file's functions shows as the include of its header). A call
# up through a hook that a higher layer sets is the intended way up and is
# not an include. Before the tree is read, the checks are run over a small
# tree made here with one upward include and one circle, which they must find.
#
# Usage: layers_test.py SOURCE_DIR
import os
import re
import sys
import tempfile

LAYERS = ["core", "output", "sync", "audio", "input", "render", "session", "app"]   # bottom up
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_includes(root):
    """(file, line, included) for every quoted include of the layers' files."""
    found = []
    for layer in LAYERS:
        folder = os.path.join(root, layer)
        for dirpath, _, names in os.walk(folder):
            for name in sorted(names):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8") as source:
                    for number, text in enumerate(source, 1):
                        match = INCLUDE.match(text)
                        if match:
                            found.append((os.path.relpath(path, root), number, match.group(1)))
    return found


def layer_of(path):
    top = path.split("/", 1)[0]
    return LAYERS.index(top) if top in LAYERS else None


def upward_includes(includes):
    faults = []
    for path, number, included in includes:
        mine, theirs = layer_of(path), layer_of(included)
        if theirs is None:
            faults.append(f"{path}:{number}: includes {included}, which is in no layer")
        elif theirs > mine:
            faults.append(f"{path}:{number}: {LAYERS[mine]} includes {included} of the higher layer "
                          f"{LAYERS[theirs]}")
    return faults


def unit_of(path):
    return os.path.splitext(path)[0]


def circles(includes):
    """Each circle of units, as the includes that close it, found by Tarjan's strongly connected components."""
    edges = {}
    for path, number, included in includes:
        source, target = unit_of(path), unit_of(included)
        if source != target:
            edges.setdefault(source, {}).setdefault(target, f"{path}:{number}")
    index, low, stack, on_stack, components = {}, {}, [], set(), []

    def visit(unit):
        index[unit] = low[unit] = len(index)
        stack.append(unit)
        on_stack.add(unit)
        for target in edges.get(unit, {}):
            if target not in index:
                visit(target)
                low[unit] = min(low[unit], low[target])
            elif target in on_stack:
                low[unit] = min(low[unit], index[target])
        if low[unit] == index[unit]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == unit:
                    break
            if len(component) > 1:
                components.append(sorted(component))

    sys.setrecursionlimit(10000)
    for unit in sorted(edges):
        if unit not in index:
            visit(unit)
    faults = []
    for component in components:
        cycle = shortest_cycle(edges, component)
        links = [f"{edges[a][b]} includes {b}" for a, b in zip(cycle, cycle[1:] + cycle[:1])]
        faults.append("a circle of " + ", ".join(component) + ", for one:\n    " + "\n    ".join(links))
    return faults


def shortest_cycle(edges, component):
    """The units of a shortest circle through the component's first unit, in order."""
    members, start = set(component), component[0]
    came_from, frontier = {start: None}, [start]
    while frontier:
        following = []
        for unit in frontier:
            for target in sorted(edges.get(unit, {})):
                if target == start:
                    cycle = [unit]
                    while came_from[cycle[-1]] is not None:
                        cycle.append(came_from[cycle[-1]])
                    return cycle[::-1]
                if target in members and target not in came_from:
                    came_from[target] = unit
                    following.append(target)
        frontier = following
    return [start]


def faults_of(root):
    includes = read_includes(root)
    return upward_includes(includes) + circles(includes), len(includes)


def checks_find_planted_faults():
    """The checks find an upward include and a circle through three units in a tree made for them."""
    files = {
        "core/a.h": "",
        "core/a.cpp": '#include "core/a.h"\n',
        "audio/b.h": "",
        "audio/b.cpp": '#include "audio/b.h"\n#include "audio/c.h"\n',
        "audio/c.h": "",
        "audio/c.cpp": '#include "audio/d.h"\n',
        "audio/d.h": '#include "audio/b.h"\n',
        "input/e.cpp": '#include "core/a.h"\n#include "session/f.h"\n',
        "session/f.h": '#include "audio/b.h"\n',
    }
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as out:
                out.write(text)
        faults, _ = faults_of(root)
    upward = [f for f in faults if "higher layer" in f]
    circle = [f for f in faults if f.startswith("a circle")]
    ok = (upward == ["input/e.cpp:2: input includes session/f.h of the higher layer session"] and
          len(circle) == 1 and circle[0].startswith("a circle of audio/b, audio/c, audio/d,") and
          "audio/d.h:1 includes audio/b" in circle[0] and len(faults) == 2)
    if not ok:
        print("the checks miss what was planted in a made tree:\n" + "\n".join(faults))
    return ok


def main():
    if len(sys.argv) != 2:
        print("usage: layers_test.py SOURCE_DIR")
        return 2
    if not checks_find_planted_faults():
        return 1
    faults, count = faults_of(sys.argv[1])
    if count == 0:
        print(f"no includes found under {sys.argv[1]}")
        return 1
    for fault in faults:
        print(fault)
    if faults:
        print("layers, bottom up: " + ", ".join(LAYERS))
        return 1
    print(f"{count} includes run downward or within their layer, in no circle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
