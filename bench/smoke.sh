#!/usr/bin/env bash
# The benchmarks and their report, briefly: both programs run on a 50-constituent
# database (one short repetition each), report.py turns their output into the table,
# the CSV and the plot scripts, and the table holds every function with its floor and
# every piece; morel-host's timed batch answers a line per call, and the peak heap
# program a line per call that the deployed table shows. Figures are not judged here;
# scripts/bench takes them.
#   smoke.sh BIN_DIR SOURCE_DIR WORK_DIR
set -uo pipefail
# -h/--help prints the comment above.
case "${1:-}" in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
(($# == 3)) || { echo "usage: smoke.sh BIN_DIR SOURCE_DIR WORK_DIR" >&2; exit 2; }
bin=$1 src=$2 work=$3
rm -rf "$work"
mkdir -p "$work/results"
fail() { echo "bench smoke: $*" >&2; exit 1; }
run=(--constituents=50 "--workdir=$work/db" --benchmark_min_time=0.01 --benchmark_out_format=json)
# As scripts/bench does: the calls in rounds, every repetition kept, merged into the
# medians that report.py reads.
for r in 1 2; do
  "$bin/morel_bench_calls" "${run[@]}" --benchmark_repetitions=2 --benchmark_report_aggregates_only=false \
    --benchmark_out="$work/results/round$r-calls-50.json" >"$work/calls.txt" 2>&1 ||
    fail "morel_bench_calls failed: $(tail -5 "$work/calls.txt")"
done
python3 "$src/bench/merge_rounds.py" "$work/results/calls-50.json" "$work/results/round1-calls-50.json" \
  "$work/results/round2-calls-50.json" || fail "merge_rounds.py failed"
python3 -c '
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
sys.exit(0 if runs and all(b["aggregate_name"] == "median" and b["repetitions"] == 4 for b in runs) else 1)
' "$work/results/calls-50.json" || fail "merge_rounds.py: not one median of the four repetitions of each benchmark"
"$bin/morel_bench_pieces" "${run[@]}" --benchmark_out="$work/results/pieces.json" >"$work/pieces.txt" 2>&1 ||
  fail "morel_bench_pieces failed: $(tail -5 "$work/pieces.txt")"
python3 "$src/bench/report.py" "$work/results" >"$work/report.txt" 2>&1
rc=$?
# 3: a target missed, as the library-share targets are on this database size.
[[ $rc -eq 0 || $rc -eq 3 ]] || fail "report.py exited with $rc: $(tail -5 "$work/report.txt")"
table="$work/results/table.md"
for f in get_pcf_info get_purchasing_info:creation get_purchasing_info:redemption \
         get_instance_detail2:etf get_instance_detail2:futures; do
  # function and size, then seven figures and the fetches: the floor columns filled in.
  grep -Eq "^\| $f \| 50 \|( [0-9.]+%? \|){8}" "$table" || fail "no complete row for $f in $table"
done
for p in BM_ResultSetLoad BM_RapidxmlParse BM_LogBelowLevel BM_ReadQuote BM_EncryptPassword; do
  grep -q "| $p |" "$table" || fail "no row for piece $p in $table"
done
for f in bench.csv plot.dat plot.gp; do
  [[ -s $work/results/$f ]] || fail "report.py wrote no $f"
done
# morel-host batch --timing and the peak heap of one call, on the same database.
"$bin/morel_bench_memory" --cases | cut -f2- >"$work/db/calls.txt" || fail "morel_bench_memory --cases failed"
"$bin/morel-host" --workdir "$work/db" batch "$work/db/calls.txt" --repeat 2 --timing >"$work/timing.tsv" \
  2>"$work/timing.err" || fail "morel-host batch --timing failed: $(tail -5 "$work/timing.err")"
[[ $(grep -cE '^timing	[0-9]+	get_[a-z_0-9]+	2	[0-9.]+	[0-9.]+	-?[0-9.]+	[0-9.]+$' "$work/timing.tsv") == 5 ]] ||
  fail "morel-host batch --timing did not answer one line per call: $(head -5 "$work/timing.tsv")"
"$bin/morel_bench_memory" --constituents=50 "--workdir=$work/db" >"$work/results/memory-heap.tsv" 2>&1 ||
  fail "morel_bench_memory failed: $(tail -5 "$work/results/memory-heap.tsv")"
python3 "$src/bench/report.py" "$work/results" --deployed >"$work/deployed.txt" 2>&1
rc=$?
[[ $rc -eq 0 || $rc -eq 3 ]] || fail "report.py --deployed exited with $rc: $(tail -5 "$work/deployed.txt")"
[[ $(grep -c 'peak heap of one call' "$work/results/table-deployed.md") == 5 ]] ||
  fail "no peak heap row for every call in table-deployed.md"
# Many callers on the same database: the program's lines with every call answered code
# 0, and the report of them beside a pgbench line of the same workload.
mkdir -p "$work/threads"
"$bin/morel_bench_threads" --constituents=50 "--workdir=$work/db" --threads=3 --sessions=2 --seconds=0.3 \
  --workloads=mix,get_pcf_info >"$work/threads/round1-lib-direct-t3-s2.tsv" 2>"$work/threads.err" ||
  fail "morel_bench_threads failed: $(tail -5 "$work/threads.err")"
[[ $(grep -cE '^(mix|get_pcf_info)	3	2	[1-9][0-9]*	0.300	[0-9.]+	[0-9.]+	[0-9.]+	0$' \
     "$work/threads/round1-lib-direct-t3-s2.tsv") == 2 ]] ||
  fail "morel_bench_threads: not one line per workload with every call code 0: $(cat "$work/threads/round1-lib-direct-t3-s2.tsv")"
for w in mix get_pcf_info; do
  echo "tps = 100.0 (without initial connection time)" >"$work/threads/round1-pg-direct-t3-$w.txt"
  echo "tps = 200.0 (without initial connection time)" >"$work/threads/round1-pgprep-direct-t3-$w.txt"
done
python3 "$src/bench/threads_report.py" "$work/threads" "$work/results" >"$work/threads-report.txt" 2>&1 ||
  fail "threads_report.py failed: $(tail -5 "$work/threads-report.txt")"
head -1 "$work/results/bench-threads.csv" | grep -qx 'workload,threads,sessions,calls_per_s,p50_ms,p99_ms,server_calls_per_s,server_prepared_calls_per_s' ||
  fail "bench-threads.csv has not the columns of the many-callers table"
grep -qE '^mix,3,2,[0-9.]+,[0-9.]+,[0-9.]+,100\.0,200\.0$' "$work/results/bench-threads.csv" ||
  fail "bench-threads.csv has not both replays of the mix: $(cat "$work/results/bench-threads.csv")"
# The delaying relay passes every byte in order both ways and passes a close on: an
# echo server on loopback behind it, many writes of numbered blocks through it.
python3 - "$bin/morel_bench_relay" <<'PY' || fail "the relay lost, reordered or held back bytes"
import socket, subprocess, sys, threading
srv = socket.socket()
srv.bind(("127.0.0.1", 0))
srv.listen(1)
def echo():
    c, _ = srv.accept()
    while True:
        b = c.recv(65536)
        if not b:
            break
        c.sendall(b)
    c.close()
threading.Thread(target=echo, daemon=True).start()
relay = subprocess.Popen([sys.argv[1], "--to", str(srv.getsockname()[1]), "--delay-us", "300", "--lifetime", "60"],
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE)
try:
    port = int(relay.stdout.readline())
    s = socket.create_connection(("127.0.0.1", port))
    sent = b"".join(b"%06d" % i * 100 for i in range(300))
    for i in range(0, len(sent), 4096):
        s.sendall(sent[i:i + 4096])
    s.shutdown(socket.SHUT_WR)
    got = b""
    s.settimeout(20)
    while True:
        b = s.recv(65536)
        if not b:
            break
        got += b
    sys.exit(0 if got == sent else 1)
finally:
    relay.stdin.close()  # the relay ends when its standard input closes
    relay.wait(timeout=10)
PY
echo "bench smoke: table, CSV and plot data written; timed batch, peak heap and many callers read; the relay passes bytes in order"
