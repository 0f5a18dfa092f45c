#!/usr/bin/env python3
# Merges the output of several rounds of one benchmark program (Google Benchmark JSON,
# every repetition kept) into one file whose only entries are the medians over all the
# rounds' repetitions, as report.py reads them. scripts/bench runs the sizes (and the
# delays of the relay) in turn, round after round, so that a ratio of two of them is
# taken over the same stretches of time, not over two stretches the machine's load may
# tell apart.
#
#   merge_rounds.py OUT.json ROUND1.json [ROUND2.json ...]
#
# A failed repetition in any round fails the merge (exit 1), as report.py would.
import itertools
import json
import statistics
import sys

# Fields of a repetition that are not figures.
KEEP = ("name", "run_name", "run_type", "family_index", "per_family_instance_index", "repetitions",
        "repetition_index", "threads", "aggregate_name", "aggregate_unit", "time_unit", "label",
        "error_occurred", "error_message")


def main(argv):
    if len(argv) == 2 and argv[1] in ("-h", "--help"):
        with open(__file__, encoding="utf-8") as f:  # the comment at the top of this file
            print("\n".join(l[2:] for l in itertools.takewhile(lambda l: l.startswith("#"), f.read().splitlines()[1:])))
        return 0
    if len(argv) < 3 or any(a.startswith("-") for a in argv[1:]):
        print("usage: merge_rounds.py OUT.json ROUND1.json [ROUND2.json ...]   (merge_rounds.py --help)", file=sys.stderr)
        return 2
    out_path, paths = argv[1], argv[2:]
    context = None
    runs = {}  # run_name -> the repetitions of every round, in the order read
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        if context is None:
            context = data["context"]
        for b in data["benchmarks"]:
            if b.get("error_occurred"):
                print("%s: %s failed: %s" % (path, b.get("run_name"), b.get("error_message")), file=sys.stderr)
                return 1
            if b.get("run_type") == "aggregate":
                continue
            runs.setdefault(b["run_name"], []).append(b)
    merged = []
    for run_name, reps in runs.items():
        first = reps[0]
        entry = {k: first[k] for k in ("family_index", "per_family_instance_index", "threads", "time_unit")
                 if k in first}
        entry.update(name=run_name + "_median", run_name=run_name, run_type="aggregate",
                     aggregate_name="median", repetitions=len(reps))
        for key, value in first.items():
            if key in KEEP or not isinstance(value, (int, float)) or isinstance(value, bool):
                continue
            entry[key] = statistics.median(r[key] for r in reps if key in r)
        merged.append(entry)
    context = dict(context, rounds=len(paths))
    with open(out_path, "w") as f:
        json.dump({"context": context, "benchmarks": merged}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
