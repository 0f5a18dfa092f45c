#!/usr/bin/env bash
# The release package as an operator gets it: the ZIP of the Windows build unpacked into
# an empty folder holds what it should (the stripped DLL with its debug file and version
# resource, morel-host.exe, the example configuration, the guide, their digests); with
# the platform libraries, the sample database and quotes beside it and the example
# configuration filled in, morel-host.exe check passes and a call answers, under Wine.
# Exit 0: all passed; 1: a check failed; 77: Wine, the Windows build or its package is missing.
set -uo pipefail

usage() { echo "usage: $0 --linux-bin DIR --win-build DIR --source DIR --work DIR" >&2; exit 2; }
case "${1:-}" in -h|--help) echo "usage: $0 --linux-bin DIR --win-build DIR --source DIR --work DIR"; exit 0 ;; esac
linux_bin= win_build= source_dir= work=
while (($#)); do
  case $1 in
    --linux-bin) linux_bin=$2; shift 2 ;;
    --win-build) win_build=$2; shift 2 ;;
    --source) source_dir=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) usage ;;
  esac
done
[[ -n $linux_bin && -n $win_build && -n $source_dir && -n $work ]] || usage

skip() { echo "package: skipped: $*"; exit 77; }
command -v wine >/dev/null 2>&1 || skip "wine is not installed"
zip=$(ls -t "$win_build"/package/morel_data-*-win32.zip 2>/dev/null | head -1)
[[ -n $zip ]] || skip "no package in $win_build/package: cmake --build --preset win32 --target package"
objdump=i686-w64-mingw32-objdump
command -v $objdump >/dev/null 2>&1 || skip "$objdump is not installed"
export WINEPREFIX="${WINEPREFIX:-$source_dir/build/wineprefix}"
export WINEDEBUG=-all
unset TICKPORT_QUOTES

passed=0 failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@" >"$work/last.out" 2>&1; then passed=$((passed + 1)); echo "ok    $what"
  else failed=$((failed + 1)); echo "FAIL  $what"; sed 's/^/      /' "$work/last.out" | head -40; fi
}

rm -rf "$work"
mkdir -p "$work/unpacked"
echo "package: $zip"
python3 -m zipfile -e "$zip" "$work/unpacked" || { echo "package: cannot unpack $zip"; exit 1; }
cd "$work/unpacked"

listing=$(ls -A | sort | tr '\n' ' ')
check "the package holds exactly its six files ($listing)" \
  test "$listing" == "OPERATING.md SHA256SUMS if-config.xml.example morel-host.exe morel_data.dll morel_data.dll.debug "
check "SHA256SUMS matches every file" sha256sum -c SHA256SUMS
check "morel_data.dll is stripped and names its debug file" \
  bash -c "! $objdump -h morel_data.dll | grep -q '\.debug_' && $objdump -h morel_data.dll | grep -q '\.gnu_debuglink' &&
           $objdump -h morel_data.dll.debug | grep -q '\.debug_info'"
version=$(wine morel-host.exe --version | tr -d '\r' | sed 's/^morel-host //')
check "the version resource carries the project's version ($version)" \
  bash -c "strings -el morel_data.dll | grep -qxF -- '$version' && strings -el morel_data.dll | grep -qx ProductVersion"
check "GetLibVersion keeps its text" bash -c "wine morel-host.exe version | grep -qx 'Feb  8 2018'"

# The trading machine: the platform libraries beside the plug-in, the database, the
# quotes, a listener, and the example configuration filled in.
cp "$win_build"/bin/{sqlbridge,tickport,wtuxws32}.dll .
"$source_dir/db/build" sample.db >/dev/null || { echo "package: db/build failed"; exit 1; }
cp "$source_dir/db/sample/quotes.csv" .
"$linux_bin/morel-wsl" --port 0 --password app-secret >"$work/wsl.out" 2>&1 &
wsl_pid=$!
trap 'kill $wsl_pid 2>/dev/null; wait $wsl_pid 2>/dev/null' EXIT
for _ in $(seq 50); do grep -q listening "$work/wsl.out" && break; sleep 0.1; done
addr=$(sed -n 's/^listening //p' "$work/wsl.out" | head -1)
sed -e 's|<dbname>[^<]*</dbname>|<dbname>sample.db</dbname>|' -e 's|<password>[^<]*</password>|<password>ro_pass</password>|' \
    -e "s|<TuxedoIp>[^<]*</TuxedoIp>|<TuxedoIp>$addr</TuxedoIp>|" \
    -e 's|<TuxedoPassword>[^<]*</TuxedoPassword>|<TuxedoPassword>app-secret</TuxedoPassword>|' \
    if-config.xml.example >if-config.xml
before=$(sha256sum if-config.xml)
check "morel-host.exe check passes" wine morel-host.exe check
check "check leaves if-config.xml as it was" test "$before" == "$(sha256sum if-config.xml)"
check "a call answers code 0" bash -c "wine morel-host.exe --fail --raw call get_pcf_info '510050|1001' | grep -q '^<out><ErrorMsg code=\"0\"'"
check "OnStart joins the listener" bash -c "wine morel-host.exe --fail start | tr -d '\r' | grep -qx 0"

echo "$passed passed, $failed failed"
((failed == 0))
