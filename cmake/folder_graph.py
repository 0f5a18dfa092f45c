#!/usr/bin/env python3
"""The drawing of the tree from its includes, floor by floor.

    folder_graph.py --repo ROOT --table TABLE [--table TABLE]...

Reads each folder of the tables (src/NAME, or NAME for a line outside src/) and the
product folders its files include ("X/..." with X a folder of src/), and prints one line
a folder, top floor first: its floor, its name, and the folders it includes. A folder's
floor is one above the highest floor it includes (the folders below every floor, which
include nothing, are floor 0). Exit 1 when the includes go round in a circle or a
folder includes one that its line does not name; 0 otherwise.
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^/"]+)/')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repo", required=True)
    ap.add_argument("--table", action="append", required=True)
    args = ap.parse_args()

    rules = {}
    for path in args.table:
        with open(path, encoding="utf-8") as f:
            for line in f:
                if line.strip():
                    name, uses, _ = line.rstrip("\n").split("\t")
                    rules[name.lstrip("!")] = [u for u in uses.split(";") if u]
    src = os.path.join(args.repo, "src")
    product = {d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d))}

    arrows = {}
    for name in rules:
        folder = os.path.join(args.repo, name if "/" in name else os.path.join("src", name))
        seen = set()
        for entry in sorted(os.listdir(folder)):
            if not entry.endswith((".cpp", ".h")) or entry.endswith("_test.cpp"):
                continue
            with open(os.path.join(folder, entry), encoding="utf-8", errors="replace") as f:
                for line in f:
                    m = INCLUDE.match(line)
                    if m and m.group(1) in product and m.group(1) != name:
                        seen.add(m.group(1))
        arrows[name] = seen
    for d in product - set(arrows):
        arrows[d] = set()  # a folder below every floor (util/): includes nothing of the product

    floors, failed = {}, False

    def floor(name, path):
        nonlocal failed
        if name in floors:
            return floors[name]
        if name in path:
            print("circle: " + " -> ".join(path[path.index(name):] + [name]), file=sys.stderr)
            failed = True
            return 0
        below = [floor(d, path + [name]) for d in arrows[name]]
        floors[name] = 1 + max(below) if below else 0
        return floors[name]

    for name in arrows:
        floor(name, [])
    for name, targets in arrows.items():
        stray = sorted(t for t in targets if name in rules and t not in rules[name] and t in rules)
        if stray:
            print(f"{name}/ includes {' '.join(s + '/' for s in stray)} outside its line", file=sys.stderr)
            failed = True
    for name in sorted(arrows, key=lambda n: (-floors[n], n)):
        shown = " ".join(t + "/" for t in sorted(arrows[name], key=lambda t: (-floors[t], t)))
        print(f"floor {floors[name]}  {name + '/':18} -> {shown or '(nothing of src/)'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
