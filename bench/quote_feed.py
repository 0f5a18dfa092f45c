#!/usr/bin/env python3
"""Latency of callers while a fast feed rewrites the quote file.

morel_bench_threads makes get_pcf_info calls on THREADS threads (300 constituents,
SQLite) with tickport looking at the quote file every CHECK_MS milliseconds, first
against a still file, then while this script replaces the file (a new file renamed over
it) every INTERVAL milliseconds with every price moved; the file holds SECURITIES
securities (the constituents' quotes and made-up ones). Rounds alternate the two, and
the medians over the rounds are printed: calls per second, p50 and p99 of a call, and
the ratio of the feed's p99 to the still file's.

  bench/quote_feed.py [--bin DIR] [--lib-dir DIR] [--seconds N] [--rounds N] [--threads N]
                      [--securities N] [--interval-ms MS] [--check-ms MS] [--cpu LIST]

--lib-dir puts another build's libtickport.so first on the loader's path (to compare
builds of the market-data library with the same plug-in). --cpu pins the benchmark
(taskset) and leaves the feed where it runs. The folder is the benchmark's own
(--workdir, default build/linux-release/bench-work/quote-feed); its quotes.csv is the
file written.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
source = os.path.dirname(here)


def feed_texts(base_lines, securities, variants):
    """variants texts of the quote file; consecutive ones differ in every price."""
    lines = list(base_lines)
    code = 900000
    while len(lines) < securities:
        lines.append(["2", str(code), "10.00"] + ["10.00"] * 10 + ["100"] * 10 + ["10.01"] * 10 + ["100"] * 10)
        code += 1
    lines = lines[:max(securities, len(base_lines))]
    texts = []
    for k in range(variants):
        out = []
        for f in lines:
            g = list(f)
            for i in list(range(2, 13)) + list(range(23, 33)):
                if i < len(g):
                    try:
                        g[i] = "%.3f" % (float(g[i]) + 0.001 * (k + 1))
                    except ValueError:
                        pass
            out.append(",".join(g))
        texts.append("\n".join(out) + "\n")
    return texts


def run_bench(a, workdir, env):
    cmd = [os.path.join(a.bin, "morel_bench_threads"), "--threads=%d" % a.threads, "--workloads=get_pcf_info",
           "--seconds=%g" % a.seconds, "--workdir=" + workdir]
    if a.cpu:
        cmd = ["taskset", "-c", a.cpu] + cmd
    out = subprocess.run(cmd, env=env, check=True, stdout=subprocess.PIPE, text=True).stdout
    for line in out.splitlines():
        f = line.split("\t")
        if f and f[0] == "get_pcf_info":
            return {"calls_per_s": float(f[5]), "p50": float(f[6]), "p99": float(f[7]), "failed": int(f[8])}
    raise RuntimeError("no get_pcf_info line in:\n" + out)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", default=os.path.join(source, "build", "linux-release", "bin"))
    ap.add_argument("--lib-dir", default="")
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--securities", type=int, default=5000)
    ap.add_argument("--interval-ms", type=float, default=100)
    ap.add_argument("--check-ms", default="100")
    ap.add_argument("--cpu", default="")
    ap.add_argument("--workdir", default=os.path.join(source, "build", "linux-release", "bench-work", "quote-feed"))
    a = ap.parse_args()

    os.makedirs(a.workdir, exist_ok=True)
    # The working folder (database and the constituents' quotes) made by a first short run.
    env = dict(os.environ, TICKPORT_CHECK_MS=a.check_ms)
    if a.lib_dir:
        env["LD_LIBRARY_PATH"] = a.lib_dir + (":" + env["LD_LIBRARY_PATH"] if env.get("LD_LIBRARY_PATH") else "")
    subprocess.run([os.path.join(a.bin, "morel_bench_threads"), "--threads=1", "--workloads=get_pcf_info",
                    "--seconds=0.2", "--workdir=" + a.workdir], env=env, check=True, stdout=subprocess.DEVNULL)
    # The benchmark reads the folder's quotes.csv: the constituents' quotes as made with the
    # database are kept beside it, and the file is written from them.
    feed = os.path.join(a.workdir, "quotes.csv")
    base_path = os.path.join(a.workdir, "quotes.base.csv")
    db = os.path.join(a.workdir, "trade.db")
    if not os.path.exists(base_path) or (os.path.exists(db) and os.path.getmtime(base_path) < os.path.getmtime(db)):
        shutil.copyfile(feed, base_path)
    with open(base_path) as f:
        base = [l.rstrip("\n").split(",") for l in f if l.strip() and not l.startswith("#")]
    texts = feed_texts(base, a.securities, 10)

    def write(text):
        tmp = feed + ".new"
        with open(tmp, "w") as q:
            q.write(text)
        os.replace(tmp, feed)

    results = {"still": [], "feed": []}
    written = [0]
    for r in range(a.rounds):
        for mode in ("still", "feed"):
            write(texts[0])
            time.sleep(1.5)  # older than any settle time
            stop = threading.Event()

            def feeder():
                k = 1
                next_at = time.monotonic()
                while not stop.is_set():
                    next_at += a.interval_ms / 1000.0
                    delay = next_at - time.monotonic()
                    if delay > 0:
                        stop.wait(delay)
                    write(texts[k % len(texts)])
                    written[0] += 1
                    k += 1

            t = threading.Thread(target=feeder) if mode == "feed" else None
            if t:
                t.start()
            try:
                res = run_bench(a, a.workdir, env)
            finally:
                stop.set()
                if t:
                    t.join()
            results[mode].append(res)
            print("round %d %-5s %8.1f calls/s  p50 %.3f ms  p99 %.3f ms  failed %d" %
                  (r + 1, mode, res["calls_per_s"], res["p50"], res["p99"], res["failed"]), file=sys.stderr)

    print("file\tcalls_per_s\tp50_ms\tp99_ms\tfailed")
    med = {}
    for mode in ("still", "feed"):
        m = {k: statistics.median(x[k] for x in results[mode]) for k in ("calls_per_s", "p50", "p99")}
        med[mode] = m
        print("%s\t%.1f\t%.3f\t%.3f\t%d" % (mode, m["calls_per_s"], m["p50"], m["p99"],
                                            sum(x["failed"] for x in results[mode])))
    print("feed p99 / still p99\t%.2f" % (med["feed"]["p99"] / med["still"]["p99"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
