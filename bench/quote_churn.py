#!/usr/bin/env python3
"""Resident memory of one host process while its quote file changes often.

morel-host makes the calls of tests/parity/calls.txt on several threads on the sample
database while this script rewrites the quote file every INTERVAL milliseconds (every
price moved, so every quote handed out is superseded); it prints the host's resident
memory at the start and every 10 seconds.

  bench/quote_churn.py [--bin DIR] [--seconds N] [--interval-ms MS] [--threads N] [--check-ms MS]

--check-ms is tickport's TICKPORT_CHECK_MS (default here 0: every fetch looks at the
file, so every change is read; tickport's own default is 1000).
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
source = os.path.dirname(here)


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", default=os.path.join(source, "build", "linux", "bin"))
    ap.add_argument("--seconds", type=int, default=60)
    ap.add_argument("--interval-ms", type=float, default=5)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--check-ms", default="0")
    a = ap.parse_args()

    work = tempfile.mkdtemp(prefix="morel-churn-")
    subprocess.run([os.path.join(source, "db", "build"), os.path.join(work, "sample.db")], check=True,
                   stdout=subprocess.DEVNULL)
    with open(os.path.join(work, "if-config.xml"), "w") as f:
        f.write("<if-config><log><loglevel>3</loglevel></log><db><dbname>sample.db</dbname>"
                "<username>morel_ro</username><password>ro_pass</password><encryptkey></encryptkey></db>"
                "</if-config>\n")
    with open(os.path.join(source, "db", "sample", "quotes.csv")) as f:
        lines = [l.rstrip("\n").split(",") for l in f if l.strip() and not l.startswith("#")]
    quotes = os.path.join(work, "quotes.csv")

    def write_quotes(gen):
        rnd = random.Random(gen)
        out = []
        for fields in lines:
            f = list(fields)
            for i in range(2, 13):  # last price and bid prices moved
                try:
                    f[i] = "%.3f" % (float(f[i]) * (1 + rnd.uniform(-0.001, 0.001)))
                except (ValueError, IndexError):
                    pass
            out.append(",".join(f))
        tmp = quotes + ".new"
        with open(tmp, "w") as q:
            q.write("\n".join(out) + "\n")
        os.replace(tmp, quotes)

    write_quotes(0)
    env = dict(os.environ, TICKPORT_QUOTES=quotes, TICKPORT_CHECK_MS=a.check_ms)
    host = subprocess.Popen([os.path.join(a.bin, "morel-host"), "--workdir", work, "batch",
                             os.path.join(source, "tests", "parity", "calls.txt"), "--threads", str(a.threads),
                             "--repeat", "100000000", "--quiet"], env=env, stderr=subprocess.DEVNULL)
    start = time.monotonic()
    gen, next_sample = 1, 0.0
    try:
        while time.monotonic() - start < a.seconds and host.poll() is None:
            write_quotes(gen)
            gen += 1
            elapsed = time.monotonic() - start
            if elapsed >= next_sample:
                print(f"{elapsed:6.1f} s  {rss_kib(host.pid) / 1024:7.1f} MiB  ({gen} quote files)", flush=True)
                next_sample += 10
            time.sleep(a.interval_ms / 1000.0)
        print(f"{time.monotonic() - start:6.1f} s  {rss_kib(host.pid) / 1024:7.1f} MiB  ({gen} quote files)")
    finally:
        host.kill()
        host.wait()
        subprocess.run(["rm", "-rf", work])
    return 0


if __name__ == "__main__":
    sys.exit(main())
