#!/usr/bin/env bash
# The lock profile of many callers: morel_bench_threads making the mix of the calls on
# N threads against a throwaway PostgreSQL server (300 constituents), with the profiler
# bench/lock_profile.cpp loaded; prints the call chains that waited longest for a lock
# or a condition (a call waiting for a database session waits on one), frames named by
# addr2line, and the thread-seconds the run had.
#
#   bench/lock_profile.sh --bin DIR [--threads N] [--sessions S] [--seconds T] [--cpu LIST]
#
#   defaults: 12 threads, 12 sessions, 10 seconds
set -euo pipefail
case "${1:-}" in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
repo=$(cd "$(dirname "$0")/.." && pwd)
usage() { echo "usage: bench/lock_profile.sh --bin DIR [--threads N] [--sessions S] [--seconds T] [--cpu LIST]" >&2; exit 2; }
bin="" threads=12 sessions=12 seconds=10 cpu=""
while (($#)); do
  # Every option takes a value.
  [[ $1 != --* ]] || (($# >= 2)) || { echo "bench/lock_profile.sh: $1 needs a value" >&2; usage; }
  case "$1" in
    --bin) bin=$2; shift ;;
    --threads) threads=$2; shift ;;
    --sessions) sessions=$2; shift ;;
    --seconds) seconds=$2; shift ;;
    --cpu) cpu=$2; shift ;;
    *) echo "bench/lock_profile.sh: unknown argument $1" >&2; usage ;;
  esac
  shift
done
[ -n "$bin" ] || usage
bin=$(cd "$bin" && pwd)
pin=()
[ -n "$cpu" ] && pin=(taskset -c "$cpu")
pg_dir=$(mktemp -d /tmp/morel-lock-profile-pg.XXXXXX)
tmp=$(mktemp -d /tmp/morel-lock-profile.XXXXXX)
cleanup() { "$repo/db/pg/cluster" destroy "$pg_dir" >/dev/null 2>&1 || rm -rf "$pg_dir"; rm -rf "$tmp"; }
trap cleanup EXIT
trap 'cleanup; exit 130' INT TERM
admin=$("$repo/db/pg/cluster" start "$pg_dir" | sed -n 's/^MOREL_PG_ADMIN_URL=//p')
MOREL_LOCK_PROFILE="$tmp/profile.tsv" LD_PRELOAD="$bin/libmorel_lock_profile.so" "${pin[@]}" \
  "$bin/morel_bench_threads" --constituents=300 "--workdir=$(dirname "$bin")/bench-work/lock-profile-n300" \
  "--postgres=$admin" --threads="$threads" --sessions="$sessions" --seconds="$seconds" --workloads=mix >"$tmp/run.tsv"
cat "$tmp/run.tsv"
echo "thread-seconds of the run: $(awk -v n="$threads" -v s="$seconds" 'BEGIN { print n * s }')"
echo
# MODULE+0xOFF -> function (module) for the modules of the build; others as they are.
name() {
  local module=${1%%+*} off=${1#*+} path=""
  for p in "$bin/$module" $(ldconfig -p | awk -v m="$module" '$1 == m { print $NF }'); do [ -f "$p" ] && { path=$p; break; }; done
  if [ -n "$path" ] && fn=$(addr2line -f -C -e "$path" "$off" 2>/dev/null | head -1) && [ "$fn" != "??" ]; then
    printf '%s (%s)' "$fn" "$module"
  else
    printf '%s' "$1"
  fi
}
printf 'seconds\twaits\tkind\tchain\n'
head -15 "$tmp/profile.tsv" | while IFS=$'\t' read -r secs count kind chain; do
  out=""
  IFS=' ' read -r -a frames <<<"${chain// <- / }"
  for f in "${frames[@]}"; do out+="${out:+ <- }$(name "$f")"; done
  printf '%s\t%s\t%s\t%s\n' "$secs" "$count" "$kind" "$out"
done
