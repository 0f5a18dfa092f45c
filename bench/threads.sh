#!/usr/bin/env bash
# Many callers on a PostgreSQL server: one host process with N threads calling (the mix
# of the benchmark's calls and each call alone, 300 constituents), with one database
# session and with as many sessions as threads; after each thread count, pgbench with N
# clients replaying the same calls' statements (the server's own throughput, the
# statements taken from the database library's trace of warm calls), once as the
# library's own statements arrive (extended protocol, each parsed anew) and once
# prepared once per client (pgbench -M prepared). Everything runs in rounds, in turn, so that both sides of a ratio see the same
# stretches of the machine; the figures are the medians over the rounds. With --rtt the
# mix once more through bench/'s delaying relay, library and pgbench alike.
# Writes RESULTS/bench-threads.csv and RESULTS/table-threads.md (bench/threads_report.py).
#
#   bench/threads.sh --bin DIR --results DIR --threads "1 2 4 8 12" [--seconds S]
#                    [--rounds R] [--rtt MS] [--cpu LIST] [--one-session] [--check]
#                    [--publish FILE] [--workloads LIST]
#
#   --bin          the folder of morel_bench_threads and morel_bench_relay
#   --seconds      each workload's run, library and pgbench alike (default 4)
#   --rounds       default 2
#   --cpu LIST     the library's process and pgbench on these CPUs (taskset -c); the
#                  server runs where it likes
#   --one-session  sessions 1 only (the library before it could open more)
#   --check        exit 3 when a target of bench/threads_report.py is missed
#   --publish FILE the table copied there too (the machine it ran on named above it)
#   --workloads    the workloads run (default: "mix" and every call alone), e.g. "mix"
# The server is a throwaway one (db/pg/cluster), removed on every way out, as the relay is.
set -euo pipefail
case "${1:-}" in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
repo=$(cd "$(dirname "$0")/.." && pwd)
usage() {
  echo "usage: bench/threads.sh --bin DIR --results DIR --threads LIST [--seconds S] [--rounds R] [--rtt MS]" \
       "[--cpu LIST] [--one-session] [--check] [--publish FILE] [--workloads LIST]" >&2
  exit 2
}
bin="" results="" threads="" seconds=4 rounds=2 rtt="" cpu="" one=0 check=0 publish="" only=""
while (($#)); do
  case "$1" in
    -h|--help|--one-session|--check) ;;
    *) (($# >= 2)) || { echo "${0##*/}: $1 needs a value" >&2; usage; } ;;
  esac
  case "$1" in
    --bin) bin=$2; shift ;;
    --results) results=$2; shift ;;
    --threads) threads=$2; shift ;;
    --seconds) seconds=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    --rtt) rtt=$2; shift ;;
    --cpu) cpu=$2; shift ;;
    --one-session) one=1 ;;
    --check) check=1 ;;
    --publish) publish=$2; shift ;;
    --workloads) only=$2; shift ;;
    *) echo "bench/threads.sh: unknown argument $1" >&2; usage ;;
  esac
  shift
done
[[ -n $bin && -n $results && -n $threads ]] || usage
for n in $threads; do [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "bench/threads.sh: --threads takes counts, e.g. \"1 2 4 8 12\"" >&2; usage; }; done
[[ $rounds =~ ^[1-9][0-9]*$ && $seconds =~ ^[0-9]+([.][0-9]+)?$ ]] || usage
pgbench=/usr/lib/postgresql/15/bin/pgbench
[ -x "$pgbench" ] || pgbench=$(command -v pgbench) || { echo "bench/threads.sh: pgbench not found" >&2; exit 1; }
pin=()
[ -n "$cpu" ] && pin=(taskset -c "$cpu")

out="$results/threads"
rm -rf "$out"; mkdir -p "$out/sql"
pg_dir=$(mktemp -d /tmp/morel-bench-threads-pg.XXXXXX)
relay_pid=""
cleanup() {
  if [ -n "$relay_pid" ]; then kill "$relay_pid" 2>/dev/null; wait "$relay_pid" 2>/dev/null; relay_pid=""; fi
  "$repo/db/pg/cluster" destroy "$pg_dir" >/dev/null 2>&1 || rm -rf "$pg_dir"
}
trap cleanup EXIT
trap 'cleanup; exit 130' INT TERM
echo "== PostgreSQL server in $pg_dir"
pg_env=$("$repo/db/pg/cluster" start "$pg_dir")
admin=$(sed -n 's/^MOREL_PG_ADMIN_URL=//p' <<<"$pg_env")
db=morel_bench_n300
url=${admin%/*}/$db
work="$(dirname "$bin")/bench-work/threads-n300"
common=(--constituents=300 "--workdir=$work" "--postgres=$admin")

echo "== the database of 300 constituents and the calls' statements"
"$bin/morel_bench_threads" "${common[@]}" "--statements=$out/sql" >/dev/null
workloads="mix get_pcf_info get_purchasing_info:creation get_purchasing_info:redemption get_instance_detail2:etf get_instance_detail2:futures"
[ -n "$only" ] && workloads=$only
scripts_of() {  # WORKLOAD: pgbench's -f options
  if [ "$1" = mix ]; then for f in "$out"/sql/*.sql; do printf -- '-f\n%s\n' "$f"; done
  else printf -- '-f\n%s\n' "$out/sql/${1//:/-}.sql"; fi
}

library() {  # TAG THREADS SESSIONS ROUND WORKLOADS [--via-port=PORT]
  local tag=$1 n=$2 s=$3 r=$4 loads=$5; shift 5
  "${pin[@]}" "$bin/morel_bench_threads" "${common[@]}" --reuse-db "$@" --threads="$n" --sessions="$s" \
    --seconds="$seconds" --workloads="${loads// /,}" >"$out/round$r-lib-$tag-t$n-s$s.tsv"
}
server() {  # TAG THREADS ROUND WORKLOADS URL
  local tag=$1 n=$2 r=$3 loads=$4 to=$5 w mode kind file
  for w in $loads; do
    mapfile -t f < <(scripts_of "$w")
    for mode in extended prepared; do
      kind=pg; [ "$mode" = prepared ] && kind=pgprep
      file="$out/round$r-$kind-$tag-t$n-${w//:/-}.txt"
      "${pin[@]}" "$pgbench" -n -M "$mode" -c "$n" -j "$n" -T "$seconds" "${f[@]}" "$to" >"$file" 2>&1 ||
        { cat "$file" >&2; exit 1; }
    done
  done
}
one_tag() {  # TAG WORKLOADS URL [--via-port=PORT]
  local tag=$1 loads=$2 to=$3 r n; shift 3
  for ((r = 1; r <= rounds; r++)); do
    for n in $threads; do
      echo "== $tag: $n thread(s), round $r of $rounds"
      library "$tag" "$n" 1 "$r" "$loads" "$@"
      server "$tag" "$n" "$r" "$loads" "$to"
      if ((!one && n > 1)); then library "$tag" "$n" "$n" "$r" "$loads" "$@"; fi
    done
  done
}

one_tag direct "$workloads" "$url"
if [ -n "$rtt" ]; then
  pg_port=$(sed -n 's|^postgresql://[^@]*@[^:/]*:\([0-9]*\)/.*|\1|p' <<<"$admin")
  us=$(awk -v ms="$rtt" 'BEGIN { printf "%d", ms * 1000 / 2 }')
  "$bin/morel_bench_relay" --to "$pg_port" --delay-us "$us" --lifetime 3600 >"$out/relay.port" &
  relay_pid=$!
  for _ in $(seq 50); do [ -s "$out/relay.port" ] && break; sleep 0.1; done
  relay_port=$(head -1 "$out/relay.port")
  [ -n "$relay_port" ] || { echo "bench/threads.sh: the relay did not start" >&2; exit 1; }
  relay_url=$(sed "s|@127.0.0.1:$pg_port/.*|@127.0.0.1:$relay_port/$db|" <<<"$admin")
  one_tag "rtt$rtt" mix "$relay_url" --via-port="$relay_port"
fi
cleanup
trap - EXIT INT TERM

echo
report=(python3 "$repo/bench/threads_report.py" "$out" "$results")
((check)) && report+=(--check)
status=0
"${report[@]}" || status=$?
if [ -n "$publish" ] && [ -s "$results/table-threads.md" ]; then
  { echo "Measured on: $(nproc) CPUs, $(uptime | sed 's/.*load average/load average/'); $(date -u +%Y-%m-%dT%H:%M:%SZ);" \
      "threads $threads, $rounds round(s) of $seconds s a workload${cpu:+, the host process and pgbench on CPUs $cpu}"
    echo
    cat "$results/table-threads.md"; } >"$publish"
  echo "published: $publish"
fi
exit "$status"
