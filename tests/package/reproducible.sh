#!/usr/bin/env bash
# Two builds of one commit give the same bytes: the committed HEAD of SOURCE cloned into
# two folders of different names and depths, each built with the win32 preset and
# packaged; every binary of both packages compared byte for byte (the plug-in stripped
# and its debug file, whose digest the plug-in's debug link carries, morel-host.exe, the
# companion libraries), and the unstripped plug-in too. Uncommitted changes are not in
# the clones: the check is of the build, not of the work in progress.
#
#   reproducible.sh --source DIR --work DIR
#
# MOREL_JOBS caps the build jobs of the two builds together (default: every processor).
# Exit 0: the same bytes; 1: a difference or a failed build; 2: bad arguments;
# 77: git or the cross toolchain is missing, or SOURCE is not a git checkout.
set -uo pipefail

usage() { echo "usage: reproducible.sh --source DIR --work DIR   (reproducible.sh --help)"; }
source_dir= work= jobs=${MOREL_JOBS:-$(nproc)}
while (($#)); do
  case $1 in
    -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;;
    --source|--work)
      (($# >= 2)) || { usage >&2; exit 2; }
      case $1 in --source) source_dir=$2 ;; --work) work=$2 ;; esac
      shift 2 ;;
    *) usage >&2; exit 2 ;;
  esac
done
[[ -n $source_dir && -n $work ]] || { usage >&2; exit 2; }
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "reproducible.sh: MOREL_JOBS must be a number of build jobs, not '$jobs'" >&2; usage >&2; exit 2; }
jobs=$(((jobs + 1) / 2))  # each of the two builds

skip() { echo "reproducible: skipped: $*"; exit 77; }
command -v git >/dev/null 2>&1 || skip "git is not installed"
command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 || skip "the mingw-w64 cross compiler is not installed (scripts/deps win32)"
source_dir=$(realpath "$source_dir")
commit=$(git -C "$source_dir" rev-parse HEAD 2>/dev/null) || skip "$source_dir is not a git checkout"
[[ -f $source_dir/deps/sqlite3/sqlite3.c ]] || skip "no SQLite amalgamation in $source_dir/deps (scripts/deps)"

rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")
# Two places that share no path: another name, another depth.
dirs=("$work/a/morel" "$work/b/deeper/elsewhere")
build_one() {  # DIR: clone, build, package; the log in DIR.log
  local dir=$1
  {
    git clone --quiet --no-checkout "$source_dir" "$dir" &&
      git -C "$dir" checkout --quiet "$commit" &&
      mkdir -p "$dir/deps" && cp -r "$source_dir/deps/sqlite3" "$dir/deps/" &&
      cmake --preset win32 -S "$dir" >/dev/null &&
      cmake --build "$dir/build/win32" -j"$jobs" --target package
  } >"$dir.log" 2>&1
}
mkdir -p "$work/a" "$work/b/deeper"
echo "reproducible: commit $commit, built in ${dirs[0]} and ${dirs[1]}"
build_one "${dirs[0]}" & pid_a=$!
build_one "${dirs[1]}" & pid_b=$!
status=0
wait $pid_a || { echo "reproducible: the build in ${dirs[0]} failed:"; tail -30 "${dirs[0]}.log"; status=1; }
wait $pid_b || { echo "reproducible: the build in ${dirs[1]} failed:"; tail -30 "${dirs[1]}.log"; status=1; }
((status == 0)) || exit 1

passed=0 failed=0
compare() {  # RELATIVE_PATH of a file in both builds
  if cmp -s "${dirs[0]}/$1" "${dirs[1]}/$1"; then passed=$((passed + 1)); echo "ok    $1: the same bytes"
  else failed=$((failed + 1)); echo "FAIL  $1: the two builds differ ($(cmp "${dirs[0]}/$1" "${dirs[1]}/$1" 2>&1 | head -1))"; fi
}
compare build/win32/bin/morel_data.dll
cd "${dirs[0]}/build/win32/package" || exit 1
for f in morel_data-*-win32/*.dll morel_data-*-win32/*.debug morel_data-*-win32/*.exe morel_data-*-win32-trial/*.dll; do
  [[ -f $f ]] || { failed=$((failed + 1)); echo "FAIL  no $f in the package"; continue; }
  compare "build/win32/package/$f"
done
echo "reproducible: $passed passed, $failed failed"
((failed == 0))
