#!/usr/bin/env python3
"""The trial's quick start followed word for word: the trial ZIP unpacked into an empty
folder, each command of the guide run there in its order (under Wine), and what it
prints held against the guide's text. Without --write a difference is a failure; with
--write the guide's blocks are made from the run instead (the guide is the one named by
--guide; by default the one inside the ZIP).

  quickstart.py --zip TRIAL.zip --work DIR [--guide FILE] [--write] [--transcript FILE]

Marks in the guide, each an HTML comment before a fenced block:
  <!-- run head=N tail=M -->   "> morel-host.exe ARGS": the first N and last M lines
  <!-- run lines=REGEX -->     the lines matching REGEX, each run of others as one "…"
  <!-- file NAME -->           the block is the text of the file NAME of the folder
  <!-- stderr -->              every line a command prints on standard error, and no other
Every command must exit 0. The folder's path and the kit's version are shown as the
guide's C:\\morel\\morel_data-VERSION-win32-trial.

Exit 0: the guide holds (or was written); 1: it does not; 2: bad arguments;
77: Wine is missing."""
import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import zipfile

GAP = "…"
MARK = re.compile(r"^<!-- (run|file|stderr)\b ?(.*?) ?-->$")


def blocks(lines):
    """(mark, arguments, first line of the block's text, line after its end)."""
    out = []
    i = 0
    while i < len(lines):
        m = MARK.match(lines[i])
        if m and i + 1 < len(lines) and lines[i + 1] == "```":
            end = lines.index("```", i + 2)
            out.append((m.group(1), m.group(2), i + 2, end))
            i = end
        i += 1
    return out


def select(text_lines, args):
    opts = dict(a.split("=", 1) for a in shlex.split(args) if "=" in a)
    if "lines" in opts:
        keep = re.compile(opts["lines"])
        shown = []
        for line in text_lines:
            if keep.search(line):
                shown.append(line)
            elif not shown or shown[-1] != GAP:
                shown.append(GAP)
        return shown
    head, tail = int(opts.get("head", 0)), int(opts.get("tail", 0))
    if len(text_lines) <= head + tail:
        return text_lines
    return text_lines[:head] + [GAP] + (text_lines[-tail:] if tail else [])


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--zip", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--guide")
    p.add_argument("--write", action="store_true")
    p.add_argument("--transcript")
    a = p.parse_args()
    wine = shutil.which("wine")
    if not wine:
        print("quickstart: skipped: wine is not installed")
        return 77

    work = os.path.realpath(a.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    with zipfile.ZipFile(a.zip) as z:
        z.extractall(work)
    (top,) = os.listdir(work)
    folder = os.path.join(work, top)
    version = re.sub(r"^morel_data-(.*)-win32-trial$", r"\1", top)
    guide_path = a.guide or os.path.join(folder, "QUICKSTART.md")
    with open(guide_path, encoding="utf-8") as f:
        lines = f.read().split("\n")

    env = dict(os.environ, WINEDEBUG="-all")
    env.pop("TICKPORT_QUOTES", None)
    wine_folder = "Z:" + folder.replace("/", "\\")

    def shown(text):
        text = text.replace("\r", "").replace(wine_folder, "C:\\morel\\" + top).replace(folder, "C:\\morel\\" + top)
        text = text.replace(version, "VERSION")
        if not text:
            return []
        return text.split("\n")[:-1] if text.endswith("\n") else text.split("\n")

    made = {}
    errors = []
    stderr_seen = []
    transcript = []
    for kind, args, first, end in blocks(lines):
        if kind == "run":
            command = lines[first]
            if not command.startswith("> morel-host.exe "):
                errors.append(f"line {first + 1}: a run block starts with > morel-host.exe: {command}")
                continue
            argv = shlex.split(command[len("> morel-host.exe "):])
            r = subprocess.run([wine, "morel-host.exe"] + argv, cwd=folder, env=env, capture_output=True, timeout=600)
            out, err = shown(r.stdout.decode("utf-8", "replace")), shown(r.stderr.decode("utf-8", "replace"))
            transcript += [command] + out + err + ([f"(exit {r.returncode})"] if r.returncode else [])
            if r.returncode != 0:
                errors.append(f"{command}: exit {r.returncode}")
            for line in err:
                if line not in stderr_seen:
                    stderr_seen.append(line)
            made[first] = [command] + select(out, args)
        elif kind == "file":
            with open(os.path.join(folder, args), encoding="utf-8") as f:
                made[first] = shown(f.read())
    for kind, args, first, end in blocks(lines):
        if kind == "stderr":
            made[first] = stderr_seen

    result = list(lines)
    for kind, args, first, end in reversed(blocks(lines)):
        want = made.get(first)
        if want is None:
            continue
        if lines[first:end] != want:
            if a.write:
                result[first:end] = want
            else:
                errors.append(f"{guide_path}:{first + 1}: the guide says\n  " + "\n  ".join(lines[first:end]) +
                              "\nthe run printed\n  " + "\n  ".join(want))
    if a.transcript:
        with open(a.transcript, "w", encoding="utf-8") as f:
            f.write("\n".join(transcript) + "\n")
    if a.write:
        with open(guide_path, "w", encoding="utf-8") as f:
            f.write("\n".join(result))
        print(f"quickstart: wrote {guide_path}")
    for e in errors:
        print("quickstart: " + e)
    return 1 if errors and not a.write else 0


if __name__ == "__main__":
    sys.exit(main())
