#!/usr/bin/env bash
# The failover table: ROUNDS rounds (default 5) of each failover test of the Linux build
# (tests/pg/failover_pg_test.cpp: a primary and a hot standby of their own on loopback,
# 4 threads on db/sessions 4 making the parity calls, the primary lost, the standby
# promoted), as a Markdown table of each round's outage and calls.
#
#   bench/failover.sh [BUILD_DIR [ROUNDS]]     BUILD_DIR default build/linux
#
# Outage: the longest time, from the start of the loss (the shutdown command, or the
# freeze) on, in which no call answered correctly; after the promotion: from the
# promotion's end to the first correct reply of a call started after it.
set -euo pipefail
case "${1:-}" in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
usage() { echo "usage: bench/failover.sh [BUILD_DIR [ROUNDS]]   (bench/failover.sh --help)" >&2; exit 2; }
(($# <= 2)) || usage
[[ ${1:-} != -* ]] || usage
[[ -z ${2:-} || ${2:-} =~ ^[1-9][0-9]*$ ]] || usage
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/linux}
rounds=${2:-5}
tests=$build/bin/pg_tests
[[ -x $tests ]] || { echo "bench/failover.sh: $tests not built" >&2; exit 1; }
echo "| target_session_attrs, loss | round | outage (ms) | after the promotion (ms) | calls | failed | wrong |"
echo "|---|---|---|---|---|---|---|"
for test in ReadWriteCallsFailCleanlyUntilThePromotion PreferStandbyRidesThroughTheLoss \
            FrozenPrimaryIsGivenUpAtTheSilenceLimit; do
  for ((r = 1; r <= rounds; r++)); do
    line=$("$tests" --gtest_filter="PgFailoverTest.$test" 2>&1 | grep '^failover ' || true)
    [[ -n $line ]] || { echo "| $test | $r | did not run | | | | |"; continue; }
    # failover ATTRS: outage O ms (answering A ms after the promotion, the loss took L ms), C calls, F failed, W wrong
    python3 - "$line" "$r" <<'PY'
import re, sys
m = re.match(r"failover (.*): outage (-?\d+) ms \(answering (-?\d+) ms after the promotion, the loss took (\d+) ms\), "
             r"(\d+) calls, (\d+) failed, (\d+) wrong", sys.argv[1])
what, o, a, l, c, f, w = m.groups()
kind = what if "frozen" in what else what + ", shut down at once"
print(f"| {kind} | {sys.argv[2]} | {o} | {a} | {c} | {f} | {w} |")
PY
  done
done
