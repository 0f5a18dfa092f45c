#!/usr/bin/env bash
# The tests that run the Windows build run the build of today's sources: this brings
# the Windows build folder up to date (its programs, libraries and packages) before
# them (the CTest fixture morel_win32_build). A folder never configured is left alone:
# those tests then skip, each saying what to build.
#
#   win32_build.sh WIN_BUILD_DIR
#
# MOREL_JOBS caps the build jobs (default: every processor).
# Exit 0: up to date, or no Windows build; 1: the build failed; 2: bad arguments.
set -uo pipefail
case "${1:-}" in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
usage() { echo "usage: win32_build.sh WIN_BUILD_DIR   (win32_build.sh --help)" >&2; exit 2; }
(($# == 1)) && [[ $1 != -* ]] || usage
dir=$1
jobs=${MOREL_JOBS:-$(nproc)}
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "win32_build.sh: MOREL_JOBS must be a number of build jobs, not '$jobs'" >&2; usage; }
if [[ ! -f $dir/CMakeCache.txt ]]; then
  echo "win32_build: no Windows build in $dir; the tests that run it skip" \
       "(cmake --preset win32 && cmake --build --preset win32 --target package)"
  exit 0
fi
echo "win32_build: bringing $dir up to date"
cmake --build "$dir" -j"$jobs" >"$dir/fixture-build.log" 2>&1 &&
  cmake --build "$dir" --target package >>"$dir/fixture-build.log" 2>&1 ||
  { echo "win32_build: the Windows build failed (the Wine tests would run an old build):"; tail -40 "$dir/fixture-build.log"; exit 1; }
echo "win32_build: $dir is up to date"
