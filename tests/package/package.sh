#!/usr/bin/env bash
# The packages as an operator gets them, under Wine. The release ZIP unpacked into an
# empty folder holds its one folder and in it exactly what it should (the stripped DLL
# with its debug file, morel-host.exe, the example configuration, the guide, the
# changelog, their digests) and none of the companion libraries; with the platform
# libraries, the sample database and quotes beside it and the example configuration
# filled in, check passes, making the checks the guide's sample shows in their order,
# and a call answers. The trial ZIP unpacked into another empty folder passes check and
# answers a call with nothing but what it holds, its quick start followed word for word
# prints what the quick start says, its digests hold after the first call, and check
# there fails naming a file changed by one byte. Every shipped binary carries the
# project's file version; each ZIP's digest file beside it matches; every entry is
# dated with the commit's time.
#
#   package.sh --linux-bin DIR --win-build DIR --source DIR --work DIR
#
# Exit 0: all passed; 1: a check failed; 2: bad arguments; 77: Wine, the Windows build
# or its packages are missing.
set -uo pipefail

usage() { echo "usage: package.sh --linux-bin DIR --win-build DIR --source DIR --work DIR   (package.sh --help)"; }
linux_bin= win_build= source_dir= work=
while (($#)); do
  case $1 in
    -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;;
    --linux-bin|--win-build|--source|--work)
      (($# >= 2)) || { usage >&2; exit 2; }
      case $1 in
        --linux-bin) linux_bin=$2 ;; --win-build) win_build=$2 ;; --source) source_dir=$2 ;; --work) work=$2 ;;
      esac
      shift 2 ;;
    *) usage >&2; exit 2 ;;
  esac
done
[[ -n $linux_bin && -n $win_build && -n $source_dir && -n $work ]] || { usage >&2; exit 2; }
mkdir -p "$work"
linux_bin=$(realpath "$linux_bin") win_build=$(realpath "$win_build") source_dir=$(realpath "$source_dir") work=$(realpath "$work")

skip() { echo "package: skipped: $*"; exit 77; }
command -v wine >/dev/null 2>&1 || skip "wine is not installed"
zip=$(ls -t "$win_build"/package/morel_data-*-win32.zip 2>/dev/null | head -1)
trial=$(ls -t "$win_build"/package/morel_data-*-win32-trial.zip 2>/dev/null | head -1)
[[ -n $zip && -n $trial ]] || skip "no packages in $win_build/package: cmake --build --preset win32 --target package"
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
# The names of a ZIP's entries, one a line.
entries() { python3 -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$1"; }

rm -rf "$work"
mkdir -p "$work"
name=$(basename "$zip" .zip)
trial_name=$(basename "$trial" .zip)
echo "package: $zip"
echo "package: $trial"

entries "$zip" >"$work/release.list"
entries "$trial" >"$work/trial.list"
check "each ZIP's digest file beside it matches" bash -c "cd '$win_build/package' && sha256sum -c '$name.zip.sha256' '$trial_name.zip.sha256'"
check "the release ZIP holds no database, market-data or workstation library" \
  bash -c "! grep -iE '(sqlbridge|tickport|wtuxws32)\.dll' '$work/release.list'"
check "every entry of both ZIPs is inside the ZIP's own folder" \
  bash -c "! grep -v '^$name/' '$work/release.list' && ! grep -v '^$trial_name/' '$work/trial.list'"
# A ZIP entry holds its time in 2-second steps, in UTC as the package writes it.
dated=${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null)}
check "every entry of both ZIPs is dated with the commit's time ($(date -u -d "@${dated:-0}" '+%F %T') UTC)" \
  python3 -c 'import calendar, sys, zipfile
for z in sys.argv[2:]:
    for i in zipfile.ZipFile(z).infolist():
        t = calendar.timegm(i.date_time + (0, 0, 0))
        if not 0 <= int(sys.argv[1]) - t <= 1: sys.exit("%s: %s" % (i.filename, i.date_time))' "${dated:-0}" "$zip" "$trial"

# unpack ZIP WHAT "FILE ...": ZIP into the empty folder $work/WHAT, where it must make one
# folder of its own name holding exactly the FILEs (sorted) with their digests right;
# then into that folder.
unpack() {
  local zip=$1 what=$2 files=$3 folder listing
  folder=$(basename "$zip" .zip)
  python3 -m zipfile -e "$zip" "$work/$what" || { echo "package: cannot unpack $zip"; exit 1; }
  check "the $what unpacks into one folder, $folder" test "$(ls -A "$work/$what")" == "$folder"
  cd "$work/$what/$folder" || exit 1
  listing=$(ls -A | sort | tr '\n' ' ')
  check "the $what holds exactly its files ($listing)" test "$listing" == "$files "
  check "the $what's SHA256SUMS matches every file" sha256sum -c SHA256SUMS
}

# ---- the release ---------------------------------------------------------------------
unpack "$zip" release \
  "CHANGELOG.md OPERATING.md SHA256SUMS if-config.xml.example morel-host.exe morel_data.dll morel_data.dll.debug"
check "morel_data.dll is stripped and names its debug file" \
  bash -c "! $objdump -h morel_data.dll | grep -q '\.debug_' && $objdump -h morel_data.dll | grep -q '\.gnu_debuglink' &&
           $objdump -h morel_data.dll.debug | grep -q '\.debug_info'"
check "no shipped binary carries a time stamp" \
  bash -c "for f in morel_data.dll morel-host.exe; do $objdump -p \$f | grep -q 'Time/Date.*1970' || { echo \$f; exit 1; }; done"
version=$(wine morel-host.exe --version | tr -d '\r' | sed 's/^morel-host //')
file_ver=${version%%-*}
check "the version has four numbers, the last the commits since the version was set ($version)" \
  bash -c "[[ '$file_ver' =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]]"
check "the plug-in's and morel-host.exe's version resources carry $file_ver and $version" \
  bash -c "for f in morel_data.dll morel-host.exe; do [[ \$(strings -el \$f | grep -A1 -x FileVersion | tail -1) == '$file_ver' ]] &&
             strings -el \$f | grep -qxF -- '$version' || { echo \$f; exit 1; }; done"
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
# The guide's sample of check on a healthy server: the same checks, in the same order.
names() { tr -d '\r' | sed -n 's/^\(ok\|warn\|fail\|skip\) *\([^: ]*\):.*/\2/p'; }
check "the guide's sample of check lists the checks check makes, in their order" \
  diff <(sed -n '/^ok    plugin: C:/,/^check: /p' OPERATING.md | names) <(wine morel-host.exe check | names)
check "a call answers code 0" bash -c "wine morel-host.exe --fail --raw call get_pcf_info '510050|1001' | grep -q '^<out><ErrorMsg code=\"0\"'"
check "OnStart joins the listener" bash -c "wine morel-host.exe --fail start | tr -d '\r' | grep -qx 0"

# ---- the trial kit: nothing but what it holds ------------------------------------------
unpack "$trial" trial \
  "OPERATING.md QUICKSTART.md SHA256SUMS if-config.xml morel-host.exe morel_data.dll purchase.xml quotes.csv sample.db sqlbridge.dll tickport.dll wtuxws32.dll"
check "the trial's SHA256SUMS leaves out if-config.xml, which the first call rewrites" bash -c "! grep -q ' if-config.xml\$' SHA256SUMS"
check "the trial's plug-in is the release's, byte for byte" cmp morel_data.dll "$work/release/$name/morel_data.dll"
check "the companion libraries carry $file_ver" \
  bash -c "for f in sqlbridge.dll tickport.dll wtuxws32.dll; do [[ \$(strings -el \$f | grep -A1 -x FileVersion | tail -1) == '$file_ver' ]] || { echo \$f; exit 1; }; done"
check "morel-host.exe check passes in the trial as it is" wine morel-host.exe check
check "a call in the trial answers code 0" \
  bash -c "wine morel-host.exe --fail --raw call get_pcf_info '510050|1001' | grep -q '^<out><ErrorMsg code=\"0\"'"
check "a purchasing call in the trial answers code 0" \
  bash -c "wine morel-host.exe --fail --raw call get_purchasing_info '<request><instance id=\"3005\" code=\"510050\" baskets=\"2\" type=\"P\" shacc=\"A100000001\" shseat=\"20001\" szacc=\"0100000001\" szseat=\"300001\"/></request>' | grep -q '^<out><ErrorMsg code=\"0\"'"

check "the trial's digests hold after the calls" sha256sum -c --quiet SHA256SUMS
check "morel-host.exe check verifies the trial's SHA256SUMS" bash -c "n=\$(grep -c . SHA256SUMS); wine morel-host.exe check | grep -q \"^ok    package.digests: .*: \$n of \$n files match\""
# One byte of the market-data library changed: check fails naming it.
cp tickport.dll "$work/tickport.dll.kept"
python3 -c 'import sys; b = bytearray(open(sys.argv[1], "rb").read()); b[len(b) // 2] ^= 0x01; open(sys.argv[1], "wb").write(b)' tickport.dll
check "one byte of the trial's tickport.dll changed: check fails naming it" \
  bash -c "wine morel-host.exe check > '$work/tampered.out'; rc=\$?; grep '^fail  package.digests: .*changed since the package was made: tickport.dll' '$work/tampered.out' && test \$rc = 1"
cp "$work/tickport.dll.kept" tickport.dll
check "the trial's quick start, followed word for word in an empty folder, prints what it says" \
  python3 "$source_dir/tests/package/quickstart.py" --zip "$trial" --work "$work/quickstart" --transcript "$work/quickstart.txt"

echo "package: $passed passed, $failed failed"
((failed == 0))
