#!/usr/bin/env bash
# Every script and program of the repository answers -h and --help on stdout with exit 0
# and rejects an unknown argument with a short usage on stderr and exit 2, doing nothing
# else (no build, no install, no test run).
#   conventions.sh SOURCE_DIR BIN_DIR
set -uo pipefail
case "${1:-}" in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
(($# == 2)) || { echo "usage: conventions.sh SOURCE_DIR BIN_DIR" >&2; exit 2; }
src=$1 bin=$2
passed=0 failed=0
fail() { failed=$((failed + 1)); echo "FAIL  $*"; }
commands=(
  "bash $src/scripts/deps" "bash $src/scripts/demo" "bash $src/scripts/test" "bash $src/scripts/bench"
  "bash $src/scripts/fuzz" "bash $src/scripts/golden-replies" "bash $src/scripts/soak" "$src/db/build" "$src/db/generate" "$src/db/pg/cluster" "$src/db/pg/load"
  "bash $src/tests/parity/parity.sh" "bash $src/tests/package/package.sh" "bash $src/tests/db/db_tools_test.sh"
  "bash $src/tests/cli/conventions.sh" "bash $src/bench/smoke.sh" "python3 $src/bench/report.py" "python3 $src/bench/quote_churn.py"
  "bash $src/bench/threads.sh" "python3 $src/bench/threads_report.py"
  "bash $src/.ci/run" "$bin/morel-host" "$bin/morel-wsl" "$bin/morel-soak"
)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for c in "${commands[@]}"; do
  name=${c##*/}
  ok=1
  for flag in -h --help; do
    (cd "$work" && $c $flag >"$work/out" 2>"$work/err" </dev/null); rc=$?
    [[ $rc == 0 ]] || { fail "$name $flag: exit $rc: $(head -c 300 "$work/err")"; ok=0; }
    [[ -s $work/out ]] || { fail "$name $flag: nothing on stdout"; ok=0; }
    [[ ! -s $work/err ]] || { fail "$name $flag: stderr: $(head -c 300 "$work/err")"; ok=0; }
  done
  (cd "$work" && $c --no-such-option >"$work/out" 2>"$work/err" </dev/null); rc=$?
  [[ $rc == 2 ]] || { fail "$name --no-such-option: exit $rc, expected 2: $(head -c 300 "$work/err")"; ok=0; }
  [[ ! -s $work/out ]] || { fail "$name --no-such-option: stdout: $(head -c 300 "$work/out")"; ok=0; }
  grep -qi usage "$work/err" || { fail "$name --no-such-option: no usage on stderr: $(head -c 300 "$work/err")"; ok=0; }
  ((ok)) && { passed=$((passed + 1)); echo "ok    $name"; }
done
echo "$passed passed, $failed failed"
((failed == 0))
