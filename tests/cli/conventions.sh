#!/usr/bin/env bash
# The command-line conventions of every script and program of the repository: each
# answers -h and --help on stdout with exit 0, and refuses an unknown option, an option
# without its value and a stray argument with a usage line on stderr and exit 2, doing
# nothing else (no build, no install, no file left in the folder it ran in).
#
#   conventions.sh SOURCE_DIR BIN_DIR [WIN_BIN_DIR]
#
# The scripts are found, not listed: every file with a "#!" line under scripts/, bench/,
# db/, tests/ and .ci/ (a file without one is sourced by others). The programs are every
# executable of BIN_DIR but the test and fuzz programs (GoogleTest's and libFuzzer's own
# conventions); with WIN_BIN_DIR and Wine, morel-host.exe too. A script or program that
# takes options names in INCOMPLETE below the calls that must be refused.
set -uo pipefail
case "${1:-}" in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
(($# == 2 || $# == 3)) || { echo "usage: conventions.sh SOURCE_DIR BIN_DIR [WIN_BIN_DIR]   (conventions.sh --help)" >&2; exit 2; }
src=$(realpath "$1") bin=$(realpath "$2") win_bin=${3:+$(realpath "$3")}

# NAME (the path below SOURCE_DIR, or the program's name): calls that lack a value or
# carry one argument too many, separated by "|"; <none> is the call without arguments.
declare -A INCOMPLETE=(
  [scripts/bench]="--sizes|--cpu|--rtt|--build-dir|--cpu x|--sizes 'a b'|--threads|--threads 'a b'|extra"
  [scripts/demo]="--postgres extra|extra"
  [scripts/deps]="--postgres"
  [scripts/fuzz]="-j|-j x"
  [scripts/golden-replies]="--build-dir|extra"
  [scripts/soak]="--threads|--threads x|--sessions|--sessions x|1 2"
  [scripts/test]="extra"
  [.ci/run]="extra"
  [db/build]="--postgres|<none>"
  [db/generate]="--postgres|12|x out.db"
  [db/pg/cluster]="start|bogus /tmp/x"
  [db/pg/load]="url db"
  [bench/smoke.sh]="a b"
  [bench/server_share.sh]="a b c"
  [bench/report.py]="<none>|a --bogus"
  [bench/merge_rounds.py]="out.json"
  [bench/quote_churn.py]="--period"
  [bench/threads.sh]="<none>|--bin|--bin b --results r --threads x|--bin b --results r --threads 2 --rounds"
  [bench/threads_report.py]="<none>|a b --baseline"
  [bench/lock_profile.sh]="<none>|--bin|--bin b --threads"
  [tests/cli/conventions.sh]="a"
  [tests/db/db_tools_test.sh]="a"
  [tests/package/package.sh]="--work|--source"
  [tests/package/reproducible.sh]="--work|--source x"
  [tests/parity/parity.sh]="--work|--source"
  [tests/support/strict_replies.py]="--calls"
  [tests/support/win32_build.sh]="<none>|a b"
  [tests/pg/server.sh]="start|bogus /tmp/x"
  [morel-host]="--lib|--workdir|--log-stderr|--log-stderr loud|--corp x call 1204 a|call 1204|version extra|-- --version"
  [morel-host.exe]="--lib|call 1204|--log-stderr=loud"
  [morel-wsl]="--port|--port x|--password"
  [morel-soak]="--workdir|--seconds x"
  [morel-basket-table]="extra"
  [tuxedo-startup-driver]="<none>|a b"
  [morel_bench_calls]="--constituents|--constituents=x|--workdir="
  [morel_bench_pieces]="--constituents=x"
  [morel_bench_memory]="--constituents=x|--cases extra"
  [morel_bench_relay]="--to|--to x|--to 1"
  [morel_bench_threads]="--threads=x|--threads=2 extra|--sessions=-1"
)

commands=()  # NAME<TAB>COMMAND
while IFS= read -r f; do
  first=$(head -c 64 "$f" | head -1)
  [[ $first == '#!'* ]] || continue
  rel=${f#"$src"/}
  case $first in
    *python*) commands+=("$rel"$'\t'"python3 $f") ;;
    *) commands+=("$rel"$'\t'"bash $f") ;;
  esac
done < <(find "$src/scripts" "$src/bench" "$src/db" "$src/tests" "$src/.ci" -type f \
           ! -name '*.md' ! -name '*.sql' ! -name '*.cpp' ! -name '*.h' ! -name '*.txt' ! -name '*.png' | sort)
while IFS= read -r p; do
  name=${p##*/}
  case $name in *_tests|fuzz_*|*.so|*.so.*) continue ;; esac
  commands+=("$name"$'\t'"$p")
done < <(find "$bin" -maxdepth 1 -type f -perm -u+x | sort)
if [[ -n $win_bin && -f $win_bin/morel-host.exe ]] && command -v wine >/dev/null 2>&1; then
  export WINEPREFIX=${WINEPREFIX:-$src/build/wineprefix} WINEDEBUG=-all
  commands+=("morel-host.exe"$'\t'"wine $win_bin/morel-host.exe")
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/cwd"
passed=0 failed=0
problems=()
note() { problems+=("$*"); }
# run COMMAND ARGS...: in an empty folder, stdin closed, at most 60 s; out, err, rc set.
run() {
  (cd "$work/cwd" && timeout 60 "$@" >"$work/out" 2>"$work/err" </dev/null)
  rc=$?
  tr -d '\r' <"$work/out" >"$work/out.txt"; tr -d '\r' <"$work/err" >"$work/err.txt"
  left=$(ls -A "$work/cwd")
  rm -rf "$work/cwd" && mkdir "$work/cwd"
}
refused() {  # LABEL: the last run refused its arguments as it should
  [[ $rc == 2 ]] || note "$1: exit $rc, expected 2: $(head -c 300 "$work/err.txt")"
  [[ ! -s $work/out.txt ]] || note "$1: stdout: $(head -c 300 "$work/out.txt")"
  grep -qi usage "$work/err.txt" || note "$1: no usage line on stderr: $(head -c 300 "$work/err.txt")"
  [[ -z $left ]] || note "$1: left $left in the folder it ran in"
}

for entry in "${commands[@]}"; do
  name=${entry%%$'\t'*}
  read -r -a cmd <<<"${entry#*$'\t'}"
  problems=()
  for flag in -h --help; do
    run "${cmd[@]}" $flag
    [[ $rc == 0 ]] || note "$flag: exit $rc: $(head -c 300 "$work/err.txt")"
    [[ -s $work/out.txt ]] || note "$flag: nothing on stdout"
    [[ ! -s $work/err.txt ]] || note "$flag: stderr: $(head -c 300 "$work/err.txt")"
    [[ -z $left ]] || note "$flag: left $left in the folder it ran in"
  done
  run "${cmd[@]}" --no-such-option
  refused "--no-such-option"
  if [[ -v INCOMPLETE[$name] ]]; then
    IFS='|' read -r -a cases <<<"${INCOMPLETE[$name]}"
    for c in "${cases[@]}"; do
      if [[ $c == '<none>' ]]; then args=(); else eval "args=($c)"; fi
      run "${cmd[@]}" "${args[@]}"
      refused "'$c'"
    done
  fi
  if ((${#problems[@]})); then
    failed=$((failed + 1))
    echo "FAIL  $name"
    printf '      %s\n' "${problems[@]}"
  else
    passed=$((passed + 1))
    echo "ok    $name"
  fi
done
# A script of the table that matches nothing found went away unnoticed (a program may
# be missing from a build: the sanitizer build has no benchmarks).
for name in "${!INCOMPLETE[@]}"; do
  [[ $name == */* ]] || continue
  found=0
  for entry in "${commands[@]}"; do [[ ${entry%%$'\t'*} == "$name" ]] && found=1; done
  if ((found == 0)); then
    failed=$((failed + 1)); echo "FAIL  $name: in the table of incomplete calls but not found"
  fi
done
echo "conventions: $passed passed, $failed failed"
((failed == 0))
