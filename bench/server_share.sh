#!/usr/bin/env bash
# The PostgreSQL server's own part of a call at 300 constituents: the statements that
# one PCF and one purchasing instance (creation, redemption) send, replayed by pgbench
# without the library, and the purchasing statements once more with the fee statement
# calling a function of sf_fee_total's parameters that returns 0 at once, and without
# the fee statement. Prints a Markdown table (time per call, and per the PCF's).
#
#   bench/server_share.sh ADMIN_URL DBNAME WORKDIR SECONDS
#
#   ADMIN_URL  the server's superuser URL (db/pg/cluster start prints it)
#   DBNAME     a database made by db/generate --postgres with 300 constituents
#   WORKDIR    a folder whose if-config.xml names DBNAME and the bench's account, with
#              quotes.csv (morel_bench_calls --postgres leaves bench-work/pg-n300 so)
#   SECONDS    how long pgbench runs; the scripts are drawn at random in turn, so that
#              each sees the same load
#
# MOREL_BIN names the folder of morel-host and morel_bench_memory, whose --cases are the
# calls (default: build/linux-release/bin). Makes the function sf_fee_now in DBNAME (and
# leaves it: the database is the benchmark's).
set -euo pipefail
case "${1:-}" in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
(($# == 4)) || { echo "usage: bench/server_share.sh ADMIN_URL DBNAME WORKDIR SECONDS" >&2; exit 2; }
admin=$1 db=$2 workdir=$3 seconds=$4
repo=$(cd "$(dirname "$0")/.." && pwd)
bin=${MOREL_BIN:-$repo/build/linux-release/bin}
pgbench=/usr/lib/postgresql/15/bin/pgbench
[ -x "$pgbench" ] || pgbench=$(command -v pgbench) || { echo "bench/server_share.sh: pgbench not found" >&2; exit 1; }
url=${admin%/*}/$db
tmp=$(mktemp -d /tmp/morel-server-share.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

# The benchmarks' calls (NAME, FUNCTION, IN_PARAM a line), as morel_bench_calls makes them.
cases=$("$bin/morel_bench_memory" --cases)
# The statements of one call: the trace's lines after its last connection.
statements() {  # FILE CASE
  local function param
  IFS=$'\t' read -r _ function param < <(awk -F'\t' -v n="$2" '$1 == n' <<<"$cases")
  [ -n "${function:-}" ] || { echo "bench/server_share.sh: morel_bench_memory has no case $2" >&2; exit 1; }
  (cd "$workdir" && SQLBRIDGE_TRACE="$tmp/$1.trace" TICKPORT_QUOTES=quotes.csv \
     "$bin/morel-host" --log-stderr none call "$function" "$param" >/dev/null)
  awk '/^-- connectDb/ { n = 0; delete s; next } /^--/ { next } { s[n++] = $0 } END { for (i = 0; i < n; i++) print s[i] ";" }' \
    "$tmp/$1.trace" >"$tmp/$1.sql"
  [ -s "$tmp/$1.sql" ] || { echo "bench/server_share.sh: $2 ran no statement" >&2; exit 1; }
}
statements pcf get_pcf_info
statements creation get_purchasing_info:creation
statements redemption get_purchasing_info:redemption

args=$(psql "$url" -XAtq -v ON_ERROR_STOP=1 -c "select pg_get_function_arguments('sf_fee_total'::regproc)")
psql "$url" -Xq -v ON_ERROR_STOP=1 -c \
  "create or replace function sf_fee_now($args) returns double precision language plpgsql stable as 'begin return 0; end'"
for k in creation redemption; do
  sed 's/\bsf_fee_total(/sf_fee_now(/g' "$tmp/$k.sql" >"$tmp/$k-now.sql"
  grep -v '^select sf_fee_total(' "$tmp/$k.sql" >"$tmp/$k-nofee.sql"
done

scripts=(pcf creation creation-now creation-nofee redemption redemption-now redemption-nofee)
files=()
for s in "${scripts[@]}"; do files+=(-f "$tmp/$s.sql"); done
"$pgbench" -n -M extended -T "$seconds" "${files[@]}" "$url" >"$tmp/pgbench.txt" 2>&1 ||
  { cat "$tmp/pgbench.txt" >&2; exit 1; }

python3 - "$tmp" "${scripts[@]}" <<'EOF'
import re, sys
tmp, names = sys.argv[1], sys.argv[2:]
text = open(tmp + "/pgbench.txt").read()
ms = {}
for m in re.finditer(r"SQL script \d+: \S*/([\w-]+)\.sql\n(?:.*\n)*? - latency average = ([\d.]+) ms", text):
    ms[m.group(1)] = float(m.group(2))
label = {
    "pcf": "get_pcf_info",
    "creation": "get_purchasing_info:creation",
    "creation-now": "get_purchasing_info:creation, the fee function returning 0 at once",
    "creation-nofee": "get_purchasing_info:creation, without the fee statement",
    "redemption": "get_purchasing_info:redemption",
    "redemption-now": "get_purchasing_info:redemption, the fee function returning 0 at once",
    "redemption-nofee": "get_purchasing_info:redemption, without the fee statement",
}
print("| statements of | statements | server per call (ms) | / get_pcf_info's |")
print("|---|---:|---:|---:|")
for n in names:
    count = sum(1 for _ in open("%s/%s.sql" % (tmp, n)))
    print("| %s | %d | %.3f | %.2f |" % (label[n], count, ms[n], ms[n] / ms["pcf"]))
EOF
