#!/usr/bin/env python3
"""The call rule of the folder table, for every folder in one pass.

    folder_calls.py --table TABLE --nm NM [--cxxfilt CXXFILT] [--ignore MEMBER,...]
                    [--folder NAME]... [--rule NAME=A,B] --stamp STAMP

TABLE (written by src/CMakeLists.txt) holds a line per folder of the table:
NAME<TAB>USES<TAB>FILES, the lists ';'-separated, FILES the folder's archive or objects.
No symbol that a folder's files leave undefined may be defined (strongly) by the files
of a folder of the table that is neither the folder itself nor one it USES. Each file
is read by nm once, however many folders are checked. --folder checks only the named
folders (default: every folder whose line has no '!' before its name); --rule replaces
one folder's USES (the tests plant a rule that lacks a folder). The members named in
--ignore define nothing that counts (they stand in for the C runtime in the whole
library). A breach prints every offending member and the folder's rule and exits 1;
otherwise STAMP is written.
"""
import argparse
import os
import subprocess
import sys


def read_table(path):
    table = []  # (name, uses, files, checked by default)
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            name, uses, files = line.split("\t")
            late = name.startswith("!")
            table.append((name.lstrip("!"), [u for u in uses.split(";") if u],
                          [p for p in files.split(";") if p], not late))
    return table


def nm_symbols(nm, files):
    """(defined, undefined) of the files: defined {symbol}, undefined [(symbol, member)]."""
    out = subprocess.run([nm, "-A", "-g"] + files, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, check=False)
    if out.returncode != 0:
        sys.exit(f"{nm} could not read {' '.join(files)}: {out.stderr.decode(errors='replace')}")
    defined, undefined = {}, []
    for raw in out.stdout.decode(errors="replace").splitlines():
        # "ARCHIVE:MEMBER:ADDRESS TYPE NAME" for an archive, "OBJECT:ADDRESS TYPE NAME" for
        # an object; an undefined symbol has no address.
        head, _, rest = raw.rpartition(":")
        parts = rest.split()
        if len(parts) == 3:
            kind, sym = parts[1], parts[2]
        elif len(parts) == 2:
            kind, sym = parts[0], parts[1]
        else:
            continue
        member = os.path.basename(head.split(":")[-1] if ":" in head else head)
        if kind in ("U", "w"):
            # Strong and weak references alike; the member's name kept for the message.
            undefined.append((sym, member))
        elif kind in "TDBRGS" and len(kind) == 1:
            # Strong definitions only: an inline function or a template that two folders
            # both emit (weak, W/V/u) belongs to neither.
            defined.setdefault(member, set()).add(sym)
    return defined, undefined


def demangle(cxxfilt, names):
    if not cxxfilt or not names:
        return {n: n for n in names}
    out = subprocess.run([cxxfilt], input="\n".join(names).encode(), stdout=subprocess.PIPE, check=False)
    shown = out.stdout.decode(errors="replace").splitlines()
    return dict(zip(names, shown)) if len(shown) == len(names) else {n: n for n in names}


def shown_folder(name):
    return name if "/" in name else f"src/{name}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--table", required=True)
    ap.add_argument("--nm", required=True)
    ap.add_argument("--cxxfilt", default="")
    ap.add_argument("--ignore", default="")
    ap.add_argument("--folder", action="append", default=[])
    ap.add_argument("--rule", default="")
    ap.add_argument("--stamp", required=True)
    args = ap.parse_args()

    table = read_table(args.table)
    uses = {name: u for name, u, _, _ in table}
    if args.rule:
        name, _, rule = args.rule.partition("=")
        if name not in uses:
            sys.exit(f"--rule: {name} is not a folder of the table")
        uses[name] = [u for u in rule.split(",") if u]
    checked = args.folder or [name for name, _, _, default in table if default]
    ignore = {m for m in args.ignore.replace(";", ",").split(",") if m}

    # Every folder's files read once: who defines what, and what the checked ones need.
    defined_by = {}  # symbol -> folders that define it
    needs = {}
    for name, _, files, _ in table:
        if not files or not all(os.path.exists(p) for p in files):
            if name in checked:
                sys.exit(f"folder_calls: the files of {shown_folder(name)} are not built: {' '.join(files)}")
            continue
        defined, undefined = nm_symbols(args.nm, files)
        for member, syms in defined.items():
            if member in ignore:
                continue
            for s in syms:
                defined_by.setdefault(s, []).append(name)
        if name in checked:
            needs[name] = undefined

    failed = False
    for name in checked:
        allowed = set(uses[name]) | {name}
        breaches = []
        for sym, member in needs.get(name, []):
            owners = [f for f in defined_by.get(sym, []) if f not in allowed]
            if owners:
                breaches.append((member, sym, owners[0]))
        if not breaches:
            continue
        failed = True
        shown = demangle(args.cxxfilt, sorted({s for _, s, _ in breaches}))
        lines = sorted({f"{m} ({shown_folder(name)}/) uses {shown[s]} of {shown_folder(o)}/"
                        for m, s, o in breaches})
        rule = " ".join(f"{u}/" for u in uses[name]) or "nothing of src/"
        print("calls against the folder rule:\n  " + "\n  ".join(lines), file=sys.stderr)
        print(f"{shown_folder(name)}/ may use {rule} only (src/CMakeLists.txt)", file=sys.stderr)
    if failed:
        return 1
    with open(args.stamp, "w"):
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
