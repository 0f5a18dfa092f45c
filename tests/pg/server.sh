#!/usr/bin/env bash
# The PostgreSQL server of the server tests, as a CTest fixture (morel_pg_server): start
# makes a throwaway server in DIR (db/pg/cluster; its settings in DIR/env, which the
# tests read) and stop removes it again. A server named in the environment
# (MOREL_PG_URL, MOREL_PG_ADMIN_URL, MOREL_PG_CLUSTER) is used instead and left alone.
#
#   server.sh start|stop DIR
#
# Exit 0: done; 1: the server did not start; 2: bad arguments; 77: no PostgreSQL 15
# server programs (scripts/deps postgres), the tests skip.
set -uo pipefail
case "${1:-}" in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
usage() { echo "usage: server.sh start|stop DIR   (server.sh --help)" >&2; exit 2; }
(($# == 2)) || usage
cmd=$1 dir=$2
cluster="$(cd "$(dirname "$0")/../.." && pwd)/db/pg/cluster"
given=0
[[ -n ${MOREL_PG_URL:-} && -n ${MOREL_PG_ADMIN_URL:-} && -n ${MOREL_PG_CLUSTER:-} ]] && given=1
case $cmd in
  start)
    if ((given)); then echo "pg server: the one of MOREL_PG_URL ($MOREL_PG_URL)"; exit 0; fi
    [[ -x ${MOREL_PG_BINDIR:-/usr/lib/postgresql/15/bin}/pg_ctl ]] ||
      { echo "pg server: skipped: no PostgreSQL 15 server programs (scripts/deps postgres)"; exit 77; }
    # A server left by an interrupted run goes first.
    "$cluster" destroy "$dir" >/dev/null 2>&1 || rm -rf "$dir"
    "$cluster" start "$dir" >/dev/null || { echo "pg server: cannot start a server in $dir"; exit 1; }
    echo "pg server: $(sed -n 's/^MOREL_PG_URL=//p' "$dir/env") in $dir"
    ;;
  stop)
    ((given)) && exit 0
    "$cluster" destroy "$dir" >/dev/null 2>&1 || rm -rf "$dir"
    if [[ -e $dir ]]; then echo "pg server: $dir was left behind"; exit 1; fi
    echo "pg server: $dir removed"
    ;;
  *) usage ;;
esac
