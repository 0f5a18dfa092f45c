#!/usr/bin/env python3
# The many-callers table of bench/threads.sh: reads the library's runs
# (roundR-lib-TAG-tN-sS.tsv, morel_bench_threads) and pgbench's
# (roundR-pg-TAG-tN-WORKLOAD.txt, statements parsed anew each time, and
# roundR-pgprep-TAG-tN-WORKLOAD.txt, prepared once per client), takes the medians over
# the rounds, and writes
# RESULTS/bench-threads.csv and RESULTS/table-threads.md (printed too).
#
#   threads_report.py RUNS_DIR RESULTS_DIR [--check] [--baseline CSV]
#
# TAG "direct" is the server on loopback; "rttMS" the mix through the delaying relay,
# whose rows carry the workload "mix@rttMS". --baseline: an earlier bench-threads.csv
# (default bench/threads-baseline.csv beside this script, the library with its one
# session): sessions 1 must stay within noise of it, library / server at least
# BASELINE_SHARE of the earlier figure (the median over the thread counts). Exit status 3 with --check when a target is
# missed, 1 when a run failed or a call was not answered code 0.
import csv
import glob
import os
import re
import statistics
import sys

MIX_SHARE = 1.0        # sessions = threads, mix, library / server (unprepared) at every count
PREPARED_SHARE = 0.6   # sessions = threads, mix, library / server prepared at 8 and 12 threads
PREPARED_SHARE_AT = (8, 12)
P99_FACTOR = 3.0       # p99 at 8 threads (sessions 8) / p50 at 1 thread
RELAY_SHARE = 0.5      # through the relay, sessions = threads, mix at 8 threads
BASELINE_SHARE = 0.8   # sessions 1: library / server against the baseline's
WORKLOADS = ["mix", "get_pcf_info", "get_purchasing_info:creation", "get_purchasing_info:redemption",
             "get_instance_detail2:etf", "get_instance_detail2:futures"]
COLUMNS = ["workload", "threads", "sessions", "calls_per_s", "p50_ms", "p99_ms", "server_calls_per_s",
           "server_prepared_calls_per_s"]


def median(values):
    return statistics.median(values) if values else float("nan")


def read_runs(runs):
    lib, server, prepared, failed = {}, {}, {}, 0
    for path in sorted(glob.glob(os.path.join(runs, "round*-lib-*.tsv"))):
        tag = re.match(r"round\d+-lib-(.+)-t\d+-s\d+\.tsv$", os.path.basename(path)).group(1)
        with open(path) as f:
            for row in csv.DictReader(f, delimiter="\t"):
                key = (tag, row["workload"], int(row["threads"]), int(row["sessions"]))
                lib.setdefault(key, []).append(row)
                failed += int(row["failed"])
    for path in sorted(glob.glob(os.path.join(runs, "round*-pg*-*.txt"))):
        m = re.match(r"round\d+-(pg|pgprep)-(.+)-t(\d+)-(.+)\.txt$", os.path.basename(path))
        if not m:
            continue
        text = open(path).read()
        tps = re.search(r"^tps = ([\d.]+)", text, re.M)
        if not tps:
            print("threads_report.py: no tps in %s" % path, file=sys.stderr)
            sys.exit(1)
        workload = m.group(4).replace("-", ":", 1) if m.group(4) != "mix" else "mix"
        into = prepared if m.group(1) == "pgprep" else server
        into.setdefault((m.group(2), workload, int(m.group(3))), []).append(float(tps.group(1)))
    return lib, server, prepared, failed


USAGE = "usage: threads_report.py RUNS_DIR RESULTS_DIR [--check] [--baseline CSV]"


def main(argv):
    if len(argv) > 1 and argv[1] in ("-h", "--help"):
        with open(__file__) as f:
            for line in f.readlines()[1:]:
                if not line.startswith("#"):
                    break
                print(line[2:].rstrip())
        return 0
    for a in argv[1:]:
        if a.startswith("-") and a not in ("--check", "--baseline"):
            print("threads_report.py: unknown argument %s\n%s" % (a, USAGE), file=sys.stderr)
            return 2
    args = [a for a in argv[1:] if not a.startswith("--")]
    check = "--check" in argv
    baseline_path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "threads-baseline.csv")
    if "--baseline" in argv:
        at = argv.index("--baseline")
        if at + 1 >= len(argv):
            print("threads_report.py: --baseline needs a file\n%s" % USAGE, file=sys.stderr)
            return 2
        baseline_path = argv[at + 1]
        args.remove(baseline_path)
    if len(args) != 2:
        print(USAGE, file=sys.stderr)
        return 2
    runs, results = args
    lib, server, prepared, failed = read_runs(runs)
    if not lib:
        print("threads_report.py: no runs in %s" % runs, file=sys.stderr)
        return 1

    rows = []
    def order(key):  # the server on loopback first, the mix first, the calls as the benchmarks list them
        tag, workload, threads, sessions = key
        return (tag != "direct", tag, workload != "mix", WORKLOADS.index(workload) if workload in WORKLOADS else 99,
                workload, threads, sessions)

    for (tag, workload, threads, sessions), reps in sorted(lib.items(), key=lambda kv: order(kv[0])):
        srv = median(server.get((tag, workload, threads), []))
        prep = median(prepared.get((tag, workload, threads), []))
        rows.append({
            "workload": workload if tag == "direct" else "%s@%s" % (workload, tag),
            "threads": threads, "sessions": sessions,
            "calls_per_s": median([float(r["calls_per_s"]) for r in reps]),
            "p50_ms": median([float(r["p50_ms"]) for r in reps]),
            "p99_ms": median([float(r["p99_ms"]) for r in reps]),
            "server_calls_per_s": srv,
            "server_prepared_calls_per_s": prep,
            "tag": tag, "plain": workload,
        })
    with open(os.path.join(results, "bench-threads.csv"), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(COLUMNS)
        for r in rows:
            w.writerow([r["workload"], r["threads"], r["sessions"], "%.1f" % r["calls_per_s"], "%.3f" % r["p50_ms"],
                        "%.3f" % r["p99_ms"], "%.1f" % r["server_calls_per_s"],
                        "%.1f" % r["server_prepared_calls_per_s"]])

    def find(workload, threads, sessions):
        for r in rows:
            if r["workload"] == workload and r["threads"] == threads and r["sessions"] == sessions:
                return r
        return None

    def share(r, of="server_calls_per_s"):
        return r["calls_per_s"] / r[of] if r and r[of] > 0 else float("nan")

    def prep_share(r):
        return share(r, "server_prepared_calls_per_s")

    out = []
    for workload in dict.fromkeys(r["workload"] for r in rows):
        out.append("%s:" % workload)
        out.append("")
        out.append("| threads | sessions | library calls/s | p50 / p99 ms | server alone calls/s | library / server "
                   "| server prepared calls/s | library / prepared |")
        out.append("|---:|---:|---:|---:|---:|---:|---:|---:|")
        for r in rows:
            if r["workload"] != workload:
                continue
            out.append("| %d | %d | %.0f | %.1f / %.1f | %.0f | %.2f | %.0f | %.2f |" % (
                r["threads"], r["sessions"], r["calls_per_s"], r["p50_ms"], r["p99_ms"], r["server_calls_per_s"],
                share(r), r["server_prepared_calls_per_s"], prep_share(r)))
        out.append("")

    targets = []  # (what, figure, limit, met)
    for r in rows:
        if r["workload"] == "mix" and r["sessions"] == r["threads"] and r["threads"] in (1, 4, 8, 12):
            n = r["threads"]
            targets.append(("mix, %d threads, %d sessions: library / server" % (n, n), share(r), ">= %.2f" % MIX_SHARE,
                            share(r) >= MIX_SHARE))
    for n in PREPARED_SHARE_AT:
        r = find("mix", n, n)
        if r:
            targets.append(("mix, %d threads, %d sessions: library / server prepared" % (n, n), prep_share(r),
                            ">= %.2f" % PREPARED_SHARE, prep_share(r) >= PREPARED_SHARE))
    r8, r1 = find("mix", 8, 8), find("mix", 1, 1)
    if r8 and r1:
        targets.append(("mix, 8 threads, 8 sessions: p99 / p50 at 1 thread", r8["p99_ms"] / r1["p50_ms"],
                        "<= %.1f" % P99_FACTOR, r8["p99_ms"] <= P99_FACTOR * r1["p50_ms"]))
    for r in rows:
        if r["tag"] != "direct" and r["plain"] == "mix" and r["threads"] == 8 and r["sessions"] == 8:
            targets.append(("%s, 8 threads, 8 sessions: library / server" % r["workload"], share(r),
                            ">= %.2f" % RELAY_SHARE, share(r) >= RELAY_SHARE))
    if os.path.exists(baseline_path):
        # One session is as fast as a serialised connection can be; its library / server
        # moves with the machine's load more than the server alone does, so the figure is
        # the median over the thread counts of each run's against the baseline's.
        with open(baseline_path) as f:
            base = {(b["workload"], int(b["threads"])): b for b in csv.DictReader(f) if b["sessions"] == "1"}
        for workload in dict.fromkeys(r["workload"] for r in rows if r["plain"] == "mix"):
            against = []
            for r in rows:
                b = base.get((workload, r["threads"]))
                if r["workload"] == workload and r["sessions"] == 1 and b:
                    against.append(share(r) / (float(b["calls_per_s"]) / float(b["server_calls_per_s"])))
            if against:
                figure = median(against)
                targets.append(("%s, 1 session: library / server against the baseline's, median over %d thread "
                                "counts" % (workload, len(against)), figure, ">= %.2f" % BASELINE_SHARE,
                                figure >= BASELINE_SHARE))
    if targets:
        out.append("| target | figure | limit | met |")
        out.append("|---|---:|---:|:---:|")
        for what, figure, limit, met in targets:
            out.append("| %s | %.2f | %s | %s |" % (what, figure, limit, "yes" if met else "**no**"))
    text = "\n".join(out) + "\n"
    with open(os.path.join(results, "table-threads.md"), "w") as f:
        f.write(text)
    print(text, end="")
    print("table: %s  csv: %s" % (os.path.join(results, "table-threads.md"), os.path.join(results, "bench-threads.csv")))
    if failed:
        print("threads_report.py: %d calls were not answered code 0" % failed, file=sys.stderr)
        return 1
    if check and not all(t[3] for t in targets):
        return 3
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
