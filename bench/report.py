#!/usr/bin/env python3
# Reads the JSON output of morel_bench_calls (one file per database size) and of
# morel_bench_pieces, and writes the table of medians and targets: as Markdown (printed
# and written), as CSV, and the data and script of the time-per-call plot for gnuplot.
#
#   report.py RESULTS_DIR      (reads calls-N.json and pieces.json, writes table.md,
#                               bench.csv, plot.dat, plot.gp there)
#   report.py RESULTS_DIR --postgres
#                              (the runs on a PostgreSQL server: reads calls-postgres-N.json,
#                               writes table-postgres.md, bench-postgres.csv,
#                               plot-postgres.dat, plot-postgres.gp)
#   report.py RESULTS_DIR --deployed
#                              (the figures of the deployed setting: the server through the
#                               delaying relay, calls-rtt-MS-300.json; the Windows build under
#                               Wine beside the Linux build, dll-linux.tsv and dll-windows.tsv
#                               with host-cases.txt; memory, memory-rss.tsv and
#                               memory-heap.tsv; writes table-deployed.md, bench-deployed.csv)
# Exit status 3 when a target of the table is missed.
import csv
import glob
import json
import os
import platform
import re
import sys

SIZES = [50, 300, 1000, 2000]
# Growth from 300 to 2000 constituents; on a server, get_purchasing_info at 300 against
# get_pcf_info at 300, and its statements per instance.
GROWTH_FROM, GROWTH_TO, GROWTH_LIMIT = 300, 2000, 8.0
LOAD_LIMIT = 1.5
LOG_BELOW_LIMIT_NS = 50.0
QUOTE_LIMIT_NS = 200.0
PURCHASING_AT, PURCHASING_LIMIT, STATEMENTS_LIMIT = 300, 3.0, 10
RTT_LIMIT = 1.5         # time per call with the added round trip / without
# The Windows build's own time per call under Wine / the Linux build's: shown beside the
# targets for information only. Wine's C runtime and its server are not a Windows
# server's, so the figure says little of the plug-in where it is deployed.
DLL_LIMIT = 1.5
RSS_GROWTH_LIMIT = 0.05  # resident memory after 10,000 calls over the figure after 1,000
HEAP_LIMIT = 4.0        # one call's peak heap / (dataset texts + reply)

TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

PIECES = {
    "BM_ResultSetLoad": "CResultSet::Load of the PCF dataset text, 2,000 rows",
    "BM_RapidxmlParse": "bare rapidxml parse of the same text (with its copy)",
    "BM_LogBelowLevel": "log line below the level (debug at level 3)",
    "BM_LogDelivered": "log line delivered (error at level 3, host side a no-op)",
    "BM_ReadQuote": "quote look-up (ReadQuote)",
    "BM_TickFetch": "the market-data library's tickFetch alone",
    "BM_EncryptPassword": "password cipher: encrypt",
    "BM_DecryptPassword": "password cipher: decrypt",
}


def medians(path):
    with open(path) as f:
        data = json.load(f)
    out = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        if b.get("error_occurred"):
            raise SystemExit("%s: %s failed: %s" % (path, b["run_name"], b.get("error_message")))
        name = b["run_name"]
        if name.endswith("/real_time"):
            name = name[: -len("/real_time")]
        # Without repetitions there is no aggregate: the single run stands for itself.
        if b.get("run_type") == "aggregate" or name not in out:
            out[name] = b
    # In the order the benchmarks were registered: with interleaved repetitions the file
    # lists them in the order they happened to end.
    order = lambda item: (item[1].get("family_index", 0), item[1].get("per_family_instance_index", 0))
    return data["context"], dict(sorted(out.items(), key=order))


def machine(context):
    model = platform.processor() or "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    mem = ""
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemTotal"):
                    mem = "%.0f GiB" % (int(line.split()[1]) / 1048576.0)
                    break
    except OSError:
        pass
    load = ", ".join("%.1f" % x for x in context.get("load_avg", []))
    try:
        cores = len(os.sched_getaffinity(0))  # what nproc prints
    except (AttributeError, OSError):
        cores = context.get("num_cpus", 0)
    return "%s (/proc/cpuinfo), nproc %d, %d MHz, %s memory, %s; load average %s; %s" % (
        model, cores, context.get("mhz_per_cpu", 0), mem,
        platform.platform(terse=True), load, context.get("date", ""))


def fmt_ms(v):
    return "%.3f" % v if v < 10 else "%.2f" % v if v < 100 else "%.1f" % v


def fmt_ns(v):
    return "%.1f ns" % v if v < 1e3 else "%.2f us" % (v / 1e3) if v < 1e6 else "%.2f ms" % (v / 1e6)


def target_table(targets, md, rows):
    """Appends the target table; true when every target is met. A target whose sixth
    element is true is information: shown with its limit, never missed."""
    met_all = True
    if targets:
        md.append("")
        md.append("| target | figure | limit | met |")
        md.append("|---|---:|---:|:---:|")
        for target in targets:
            name, value, limit, shown, shown_limit = target[:5]
            info = len(target) > 5 and target[5]
            met = value <= limit
            if not info:
                met_all = met_all and met
            verdict = "information" if info else "yes" if met else "**no**"
            md.append("| %s | %s | %s | %s |" % (name, shown, shown_limit, verdict))
            rows.append(["target", name, "", "%.6f" % value, "", "", "", "", "", "%.6f" % limit,
                         "information" if info else "yes" if met else "no", "", ""])
    return met_all


def read_tsv(path, kind):
    out = []
    if not os.path.exists(path):
        return out
    with open(path) as f:
        for line in f:
            cells = line.rstrip("\n").split("\t")
            if cells[0] == kind:
                out.append(cells[1:])
    return out


def deployed(rdir):
    md = []
    rows = []
    context = {}
    targets = []

    # The server through the relay: one file per added round trip.
    rtt_runs = {}
    for path in glob.glob(os.path.join(rdir, "calls-rtt-*-300.json")):
        m = re.fullmatch(r"calls-rtt-([0-9.]+)-300\.json", os.path.basename(path))
        if m:
            context, rtt_runs[float(m.group(1))] = medians(path)
    if rtt_runs:
        md.append("")
        md.append("PostgreSQL server through bench/'s relay (morel_bench_relay: TCP on 127.0.0.1, every byte held for half "
                  "the added round trip in each direction; this kernel has no netem), 300 constituents:")
        md.append("")
        md.append("| function | added round trip (ms) | measured round trip (ms) | median per call (ms) | database (ms) | library (ms) | fetches | time / time without delay |")
        md.append("|---|---:|---:|---:|---:|---:|---:|---:|")
        base = rtt_runs.get(0.0, {})
        for ms in sorted(rtt_runs):
            runs = rtt_runs[ms]
            rt = runs.get("round_trip/300")
            rt_ms = rt["real_time"] * TO_NS[rt["time_unit"]] / 1e6 if rt else None
            for name, b in runs.items():
                if name.startswith("round_trip"):
                    continue
                f = name.rsplit("/", 1)[0]
                wall = b["real_time"] * TO_NS[b["time_unit"]] / 1e6
                b0 = base.get(name)
                wall0 = b0["real_time"] * TO_NS[b0["time_unit"]] / 1e6 if b0 else None
                ratio = wall / wall0 if wall0 else None
                md.append("| %s | %s | %s | %s | %s | %s | %.0f | %s |" % (
                    f, "%g" % ms, fmt_ms(rt_ms) if rt_ms is not None else "", fmt_ms(wall), fmt_ms(b.get("db_ns", 0) / 1e6),
                    fmt_ms(b.get("lib_ns", 0) / 1e6), b.get("fetches", 0), "%.2f" % ratio if ratio else ""))
                rows.append(["rtt", f, 300, "%.6f" % wall, "ms", "%.6f" % (b.get("db_ns", 0) / 1e6),
                             "%.6f" % (b.get("lib_ns", 0) / 1e6), "", "%.0f" % b.get("fetches", 0), "", "", "", "",
                             "%g" % ms, "%.6f" % rt_ms if rt_ms is not None else ""])
                if ms > 0 and ratio:
                    targets.append(("%s at 300 with %g ms added round trip / without" % (f, ms), ratio, RTT_LIMIT,
                                    "%.2f" % ratio, "%.1f" % RTT_LIMIT))

    # The Windows build under Wine beside the Linux build.
    names_path = os.path.join(rdir, "host-cases.txt")
    names = open(names_path).read().split() if os.path.exists(names_path) else []
    lin = {int(c[0]): c for c in read_tsv(os.path.join(rdir, "dll-linux.tsv"), "timing")}
    win = {int(c[0]): c for c in read_tsv(os.path.join(rdir, "dll-windows.tsv"), "timing")}
    if lin and win:
        repeat = next(iter(lin.values()))[2]
        md.append("")
        md.append("For information (Wine's C runtime and its server are not a Windows server's), the 32-bit DLL under "
                  "Wine (morel-host.exe, morel_data.dll, sqlbridge.dll with SQLite in the host's "
                  "process) beside the Linux build (morel-host, libmorel_data.so), both `morel-host batch --repeat %s "
                  "--timing` on the same SQLite database of 300 constituents; medians per call. own: the call less the "
                  "time inside the database library (sqlbridge's counter around its fetch functions, the same on both builds):"
                  % repeat)
        md.append("")
        md.append("| function | Linux (ms) | DLL (ms) | whole: DLL / Linux | Linux own (ms) | DLL own (ms) | own: DLL / Linux | statements | database per statement, Linux / DLL (ms) |")
        md.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
        for line in sorted(lin):
            if line not in win:
                continue
            l, w = lin[line], win[line]
            name = names[line - 1] if line - 1 < len(names) else l[1]
            lw, ww, lo, wo = float(l[3]), float(w[3]), float(l[5]), float(w[5])
            st = float(l[6])
            per = "%.3f / %.3f" % (float(l[4]) / st, float(w[4]) / st) if st else ""
            md.append("| %s | %s | %s | %.2f | %s | %s | %.2f | %.0f | %s |" % (
                name if name != "trivial" else "a call that runs no statement (get_instance_detail2 12a)",
                fmt_ms(lw), fmt_ms(ww), ww / lw, fmt_ms(lo), fmt_ms(wo), wo / lo, st, per))
            rows.append(["dll", name, 300, "%.6f" % ww, "ms", "%.6f" % float(w[4]), "%.6f" % wo, "", "%.0f" % st, "", "",
                         "", "", "", "", "%.6f" % lw, "%.6f" % lo])
            if name != "trivial":
                targets.append(("DLL under Wine (information): own time of %s at 300 / Linux build's" % name,
                                wo / lo, DLL_LIMIT, "%.2f" % (wo / lo), "%.1f" % DLL_LIMIT, True))

    # Memory.
    rss = {int(c[0]): (int(c[1]), int(c[2])) for c in read_tsv(os.path.join(rdir, "memory-rss.tsv"), "memory")}
    heap = read_tsv(os.path.join(rdir, "memory-heap.tsv"), "heap")
    if rss or heap:
        md.append("")
        md.append("| memory | figure |")
        md.append("|---|---:|")
        for calls_made in sorted(rss):
            md.append("| one morel-host process (Linux build), mixed calls at 300 constituents: resident after %d calls "
                      "(peak so far) | %.1f MiB (%.1f MiB) |" % (calls_made, rss[calls_made][0] / 1024.0, rss[calls_made][1] / 1024.0))
            rows.append(["rss", "after %d calls" % calls_made, 300, "%d" % rss[calls_made][0], "KiB", "", "", "", "", "", "",
                         "", "", "", "", "", ""])
        if 1000 in rss and 10000 in rss:
            g = rss[10000][0] / float(rss[1000][0]) - 1
            targets.append(("resident memory after 10,000 calls over the figure after 1,000", g, RSS_GROWTH_LIMIT,
                            "%+.1f%%" % (100 * g), "%.0f%%" % (100 * RSS_GROWTH_LIMIT)))
        for name, n, peak, texts, reply in heap:
            peak, texts, reply = int(peak), int(texts), int(reply)
            r = peak / float(texts + reply) if texts + reply else 0
            md.append("| %s at %s: peak heap of one call / (dataset texts received + reply) | %.0f KiB / (%.0f + %.0f KiB) = %.2f |"
                      % (name, n, peak / 1024.0, texts / 1024.0, reply / 1024.0, r))
            rows.append(["heap", name, n, "%d" % peak, "bytes", "", "", "", "", "", "", "", "", "", "", "%d" % texts, "%d" % reply])
            targets.append(("%s at %s: peak heap / (texts + reply)" % (name, n), r, HEAP_LIMIT, "%.2f" % r, "%.1f" % HEAP_LIMIT))
        md.append("")
        md.append("peak heap: the highest level of the process's malloc family during the call above the level before it "
                  "(the plug-in, the host's request and reply records, the database library and SQLite alike).")

    if not md:
        raise SystemExit("report.py: no deployed results in " + rdir)
    md.insert(0, "Measured on: " + machine(context))
    met_all = target_table(targets, md, rows)
    text = "\n".join(md) + "\n"
    sys.stdout.write(text)
    with open(os.path.join(rdir, "table-deployed.md"), "w") as f:
        f.write(text)
    with open(os.path.join(rdir, "bench-deployed.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["section", "name", "constituents", "median", "unit", "db_ms", "lib_ms", "lib_share_pct", "fetches",
                    "limit", "met", "floor_ms", "floor_share_pct", "added_rtt_ms", "round_trip_ms", "linux_ms_or_texts",
                    "linux_lib_ms_or_reply"])
        w.writerows(rows)
    return 0 if met_all else 3


def main():
    args = sys.argv[1:]
    if args in (["-h"], ["--help"]):
        # The comment at the top of this file.
        with open(os.path.abspath(__file__), encoding="utf-8") as f:
            for line in f.read().splitlines()[1:]:
                if not line.startswith("#"):
                    break
                print(line[2:])
        return 0
    server = "--postgres" in args
    if "--deployed" in args:
        args = [a for a in args if a != "--deployed"]
        if len(args) != 1 or args[0].startswith("-"):
            sys.stderr.write("usage: report.py RESULTS_DIR [--postgres | --deployed]\n")
            return 2
        return deployed(args[0])
    args = [a for a in args if a != "--postgres"]
    if len(args) != 1 or args[0].startswith("-"):
        sys.stderr.write("usage: report.py RESULTS_DIR [--postgres | --deployed]\n")
        return 2
    rdir = args[0]
    # calls-N.json (SQLite) or calls-postgres-N.json; outputs named alike.
    prefix = "calls-postgres-" if server else "calls-"
    suffix = "-postgres" if server else ""

    calls = {}  # (function, n) -> dict
    floors = {}  # (function, n) -> ms of the least work any library does for the call
    round_trips = {}  # n -> ms of an empty statement on the server
    context = None
    paths = [p for p in glob.glob(os.path.join(rdir, prefix + "*.json"))
             if re.fullmatch(re.escape(prefix) + r"[0-9]+\.json", os.path.basename(p))]
    for path in sorted(paths):
        ctx, runs = medians(path)
        context = context or ctx
        for name, b in runs.items():
            function, n = name.rsplit("/", 1)
            n = int(n)
            wall_ns = b["real_time"] * TO_NS[b["time_unit"]]
            if function == "round_trip":
                round_trips[n] = wall_ns / 1e6
                continue
            if function.startswith("floor:"):
                floors[(function[len("floor:"):], n)] = wall_ns / 1e6
                continue
            db_ns = b.get("db_ns", 0.0)
            calls[(function, n)] = {
                "ms": wall_ns / 1e6,
                "db_ms": db_ns / 1e6,
                "lib_ms": b.get("lib_ns", wall_ns - db_ns) / 1e6,
                "share": b.get("lib_share", 0.0),
                "fetches": b.get("fetches", 0.0),
            }
    pieces_path = os.path.join(rdir, "pieces.json")
    pieces = {}
    if not server and os.path.exists(pieces_path):
        ctx, runs = medians(pieces_path)
        context = context or ctx
        for name, b in runs.items():
            pieces[name] = b["real_time"] * TO_NS[b["time_unit"]]
    if not calls and not pieces:
        raise SystemExit("report.py: no results in " + rdir)

    functions = []
    for (f, _n) in sorted(calls):
        if f not in functions:
            functions.append(f)
    order = ["get_pcf_info", "get_purchasing_info", "get_instance_detail2"]
    functions.sort(key=lambda f: (order.index(f.split(":")[0]) if f.split(":")[0] in order else 9, f))

    md = []
    rows = []  # CSV
    md.append("Measured on: " + machine(context or {}))
    if server:
        md.append("")
        md.append("Database: a PostgreSQL server on the same machine, reached over loopback TCP (127.0.0.1)"
                  + ("; an empty statement through fetchSql takes %s ms (median)" % fmt_ms(min(round_trips.values()))
                     if round_trips else ""))
    md.append("")
    md.append("| function | constituents | median per call (ms) | database (ms) | library (ms) | database share | library share | floor (ms) | floor share | fetches | time / time at 300 |")
    md.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for f in functions:
        base = calls.get((f, GROWTH_FROM))
        for n in SIZES:
            c = calls.get((f, n))
            if not c:
                continue
            growth = c["ms"] / base["ms"] if base else None
            fl = floors.get((f, n))
            fl_share = fl / (fl + c["db_ms"]) if fl is not None and fl + c["db_ms"] > 0 else None
            md.append("| %s | %d | %s | %s | %s | %.1f%% | %.1f%% | %s | %s | %.0f | %s |" % (
                f, n, fmt_ms(c["ms"]), fmt_ms(c["db_ms"]), fmt_ms(c["lib_ms"]), 100 * (1 - c["share"]), 100 * c["share"],
                fmt_ms(fl) if fl is not None else "", "%.1f%%" % (100 * fl_share) if fl_share is not None else "",
                c["fetches"], "%.2f" % growth if growth is not None else ""))
            rows.append(["call", f, n, "%.6f" % c["ms"], "ms", "%.6f" % c["db_ms"], "%.6f" % c["lib_ms"],
                         "%.2f" % (100 * c["share"]), "%.0f" % c["fetches"], "", "",
                         "%.6f" % fl if fl is not None else "", "%.2f" % (100 * fl_share) if fl_share is not None else ""])

    if floors:
        md.append("")
        md.append("floor: the least any library does with what the call fetched and answers, without the database "
                  "(a copy and one bare rapidxml parse of each dataset text, one quote look-up per constituent, one copy "
                  "of the reply); floor share: floor / (floor + database), the smallest library share the call can have.")

    if pieces:
        md.append("")
        md.append("| piece | benchmark | median per call |")
        md.append("|---|---|---:|")
        for name, ns in pieces.items():
            md.append("| %s | %s | %s |" % (PIECES.get(name, name), name, fmt_ns(ns)))
            rows.append(["piece", name, "", "%.3f" % ns, "ns", "", "", "", "", "", "", "", ""])

    targets = []
    pcf = calls.get(("get_pcf_info", PURCHASING_AT))
    for f in functions:
        c = calls.get((f, PURCHASING_AT))
        if not server or not f.startswith("get_purchasing_info") or not c:
            continue
        if pcf:
            r = c["ms"] / pcf["ms"]
            targets.append(("%s at %d / get_pcf_info at %d" % (f, PURCHASING_AT, PURCHASING_AT), r, PURCHASING_LIMIT,
                            "%.2f" % r, "%.1f" % PURCHASING_LIMIT))
        targets.append(("%s: statements per instance at %d" % (f, PURCHASING_AT), c["fetches"], STATEMENTS_LIMIT,
                        "%.0f" % c["fetches"], "%d" % STATEMENTS_LIMIT))
    for f in functions:
        a, b = calls.get((f, GROWTH_FROM)), calls.get((f, GROWTH_TO))
        if a and b:
            g = b["ms"] / a["ms"]
            targets.append(("%s: time at %d / time at %d" % (f, GROWTH_TO, GROWTH_FROM), g, GROWTH_LIMIT, "%.2f" % g, "%.1f" % GROWTH_LIMIT))
    if "BM_ResultSetLoad" in pieces and "BM_RapidxmlParse" in pieces:
        r = pieces["BM_ResultSetLoad"] / pieces["BM_RapidxmlParse"]
        targets.append(("CResultSet::Load / bare rapidxml parse (2000 rows)", r, LOAD_LIMIT, "%.2f" % r, "%.1f" % LOAD_LIMIT))
    if "BM_LogBelowLevel" in pieces:
        v = pieces["BM_LogBelowLevel"]
        targets.append(("log line below the level", v, LOG_BELOW_LIMIT_NS, fmt_ns(v), fmt_ns(LOG_BELOW_LIMIT_NS)))
    if "BM_ReadQuote" in pieces:
        v = pieces["BM_ReadQuote"]
        targets.append(("quote look-up (ReadQuote)", v, QUOTE_LIMIT_NS, fmt_ns(v), fmt_ns(QUOTE_LIMIT_NS)))

    met_all = target_table(targets, md, rows)

    text = "\n".join(md) + "\n"
    sys.stdout.write(text)
    with open(os.path.join(rdir, "table%s.md" % suffix), "w") as f:
        f.write(text)
    with open(os.path.join(rdir, "bench%s.csv" % suffix), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["section", "name", "constituents", "median", "unit", "db_ms", "lib_ms", "lib_share_pct",
                    "fetches", "limit", "met", "floor_ms", "floor_share_pct"])
        w.writerows(rows)

    # Plot: one line per function (whole call), dashed the database's part of it.
    dat = "plot%s.dat" % suffix
    with open(os.path.join(rdir, dat), "w") as f:
        for f_name in functions:
            f.write("# %s\n" % f_name)
            for n in SIZES:
                c = calls.get((f_name, n))
                if c:
                    f.write("%d %.6f %.6f\n" % (n, c["ms"], c["db_ms"]))
            f.write("\n\n")
    plots = []
    for i, f_name in enumerate(functions):
        plots.append("'%s' index %d using 1:2 with linespoints lw 2 lc %d pt 7 title '%s'" % (dat, i, i + 1, f_name))
        plots.append("'' index %d using 1:3 with lines dt 2 lc %d notitle" % (i, i + 1))
    with open(os.path.join(rdir, "plot%s.gp" % suffix), "w") as f:
        f.write("set terminal pngcairo size 1000,640 noenhanced font ',10'\n")
        f.write("set output 'time-per-call%s.png'\n" % suffix)
        f.write("set title 'Time per call against constituents%s (solid: whole call, dashed: inside the database library)'\n"
                % (", PostgreSQL on loopback" if server else ""))
        f.write("set xlabel 'constituents'\nset ylabel 'ms per call (median)'\n")
        f.write("set logscale xy\nset grid\nset key top left\nset xrange [40:2500]\nset xtics (50, 100, 300, 1000, 2000)\n")
        f.write("plot " + ", \\\n     ".join(plots) + "\n")
    return 0 if met_all else 3


if __name__ == "__main__":
    sys.exit(main())
