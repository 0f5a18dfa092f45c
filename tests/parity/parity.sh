#!/usr/bin/env bash
# The Windows build answers the same bytes as the Linux build: every call of calls.txt,
# the function table and the version text, each build in its own fresh folder with a
# copy of the same sample database; and morel_data.dll exports exactly the seven entry
# points and imports only Windows system libraries.
# Both builds' replies, UTF-8 and indented (morel-host --pretty), are also compared with
# the golden replies kept beside calls.txt (replies.txt), so a change of any reply shows
# as a diff in review; --update-golden writes that file from the Linux build instead
# (scripts/golden-replies runs it); --golden checks the Linux build's replies against
# that file alone, with no Wine or Windows build (the test goldens, on every Linux
# build). Both builds also answer the same with db/sessions 1 and with 4 sessions under
# eight threads.
# Exit 0: all checks passed; 1: a check failed; 77: Wine or the Windows build is missing.
set -uo pipefail

usage() {
  echo "usage: $0 --linux-bin DIR --win-bin DIR --source DIR --work DIR"
  echo "       $0 --update-golden|--golden --linux-bin DIR --source DIR --work DIR"
}
linux_bin= win_bin= source_dir= work= update_golden=0 golden_only=0
while (($#)); do
  case $1 in
    --linux-bin|--win-bin|--source|--work) (($# >= 2)) || { usage >&2; exit 2; } ;;
  esac
  case $1 in
    --linux-bin) linux_bin=$2; shift 2 ;;
    --win-bin) win_bin=$2; shift 2 ;;
    --source) source_dir=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --update-golden) update_golden=1; shift ;;
    --golden) golden_only=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
[[ -n $linux_bin && -n $source_dir && -n $work ]] || { usage >&2; exit 2; }
((update_golden || golden_only)) || [[ -n $win_bin ]] || { usage >&2; exit 2; }
golden=$source_dir/tests/parity/replies.txt

skip() { echo "parity: skipped: $*"; exit 77; }
if ((!update_golden && !golden_only)); then
command -v wine >/dev/null 2>&1 || skip "wine is not installed"
[[ -f $win_bin/morel-host.exe && -f $win_bin/morel_data.dll ]] ||
  skip "no Windows build in $win_bin (morel-host.exe, morel_data.dll): build the win32 preset"
objdump=i686-w64-mingw32-objdump
command -v $objdump >/dev/null 2>&1 || skip "$objdump is not installed"
fi

export WINEPREFIX="${WINEPREFIX:-$source_dir/build/wineprefix}"
export WINEDEBUG=-all
unset TICKPORT_QUOTES

passed=0 failed=0
pass() { passed=$((passed + 1)); echo "ok    $*"; }
fail() { failed=$((failed + 1)); echo "FAIL  $*"; }
readable() { iconv -f GBK -t UTF-8 -c 2>/dev/null || cat; }

# Shows where two byte strings part: the offset and a window of each around it.
show_difference() {
  local LC_ALL=C  # lengths and offsets in bytes
  local a=$1 b=$2 off
  off=$(cmp <(printf '%s' "$a") <(printf '%s' "$b") 2>/dev/null | sed -n 's/.* byte \([0-9]*\).*/\1/p')
  [[ -z $off ]] && off=$(( ${#a} < ${#b} ? ${#a} + 1 : ${#b} + 1 ))  # one is a prefix of the other
  local from=$(( off > 80 ? off - 80 : 1 ))
  echo "      first difference at byte $off (lengths: linux ${#a}, windows ${#b})"
  # Line ends inside a reply are shown as \n.
  echo "      linux  : ...$(printf '%s' "$a" | tail -c +$from | head -c 200 | readable | sed -z 's/\n/\\n/g')..."
  echo "      windows: ...$(printf '%s' "$b" | tail -c +$from | head -c 200 | readable | sed -z 's/\n/\\n/g')..."
}

rm -rf "$work"
mkdir -p "$work/lin" "$work/win" "$work/common"

# ---- the same starting point for both builds -------------------------------------
if [[ ! -x $source_dir/db/build ]]; then
  echo "parity: $source_dir/db/build is missing"; exit 1
fi
if ! "$source_dir/db/build" "$work/common/sample.db" >"$work/common/db-build.log" 2>&1; then
  echo "parity: db/build failed:"; cat "$work/common/db-build.log"; exit 1
fi
# Relative names, so that one configuration serves both builds.
cat >"$work/common/if-config.xml" <<'CONFIG'
<?xml version="1.0" encoding="GBK"?>
<if-config>
	<log>
		<loglevel>0</loglevel>
	</log>
	<db>
		<dbname>sample.db</dbname>
		<username>morel_ro</username>
		<password>ro_pass</password>
		<encryptkey></encryptkey>
	</db>
	<Q9AppServer>
		<TuxedoIp></TuxedoIp>
		<TuxedoPassword></TuxedoPassword>
	</Q9AppServer>
</if-config>
CONFIG
cp "$source_dir/db/sample/quotes.csv" "$work/common/quotes.csv" || { echo "parity: no sample quotes"; exit 1; }
cp "$source_dir/tests/parity/calls.txt" "$work/common/calls.txt"
cp "$work/common/"{sample.db,if-config.xml,quotes.csv,calls.txt} "$work/lin/"
cp "$work/common/"{sample.db,if-config.xml,quotes.csv,calls.txt} "$work/win/"
mapfile -t calls < <(tr -d '\r' <"$work/common/calls.txt" | grep -v -e '^#' -e '^$')

# ---- runs ---------------------------------------------------------------------------
# Each build: the batch first (the first call opens the database), the same batch
# indented for reading, then the two listings.
run_linux() { (cd "$work/lin" && "$linux_bin/morel-host" "$@"); }
run_windows() { (cd "$work/win" && wine "$win_bin/morel-host.exe" "$@"); }

# The golden form of a side's indented replies: each call's line, then its reply.
golden_form() {
  local -a replies
  mapfile -d '' -t replies <"$1"
  echo "# The replies of calls.txt on the sample database (db/build), UTF-8 and indented"
  echo "# (morel-host --pretty): the parity test compares both builds with this file."
  echo "# Written by scripts/golden-replies; regenerate it only for a reply changed on purpose."
  for i in "${!calls[@]}"; do
    printf '=== %s\n%s\n' "${calls[$i]}" "${replies[$i]-(no reply)}"
  done
}

if ((update_golden || golden_only)); then
  run_linux --raw --print0 batch calls.txt >"$work/lin/batch.out" 2>"$work/lin/batch.err" ||
    { echo "parity: the Linux batch failed:"; head -c 2000 "$work/lin/batch.err"; exit 1; }
  run_linux --pretty --print0 batch calls.txt >"$work/lin/pretty.out" 2>"$work/lin/pretty.err" ||
    { echo "parity: the Linux batch failed:"; head -c 2000 "$work/lin/pretty.err"; exit 1; }
  if ((update_golden)); then
    golden_form "$work/lin/pretty.out" >"$golden"
    echo "parity: wrote $golden (${#calls[@]} replies)"
    exit 0
  fi
  [[ -f $golden ]] || { echo "parity: $golden is missing (scripts/golden-replies writes it)"; exit 1; }
  golden_form "$work/lin/pretty.out" >"$work/lin/replies.txt"
  if cmp -s "$golden" "$work/lin/replies.txt"; then
    echo "ok    golden replies (linux): ${#calls[@]} replies as in tests/parity/replies.txt"
    exit 0
  fi
  echo "FAIL  golden replies (linux): the replies differ from tests/parity/replies.txt" \
    "(a change made on purpose: scripts/golden-replies)"
  diff -u "$golden" "$work/lin/replies.txt" | head -60 | sed 's/^/      /'
  exit 1
fi

for side in linux windows; do
  dir=$work/${side:0:3}
  run_$side --raw --print0 batch calls.txt >"$dir/batch.out" 2>"$dir/batch.err"; echo $? >"$dir/batch.rc"
  run_$side --pretty --print0 batch calls.txt >"$dir/pretty.out" 2>"$dir/pretty.err"; echo $? >"$dir/pretty.rc"
  run_$side --raw functions >"$dir/functions.out" 2>"$dir/functions.err"; echo $? >"$dir/functions.rc"
  run_$side --raw version >"$dir/version.out" 2>"$dir/version.err"; echo $? >"$dir/version.rc"
done

for what in batch pretty functions version; do
  for side in lin win; do
    if [[ $(cat "$work/$side/$what.rc") != 0 ]]; then
      fail "$what exits with $(cat "$work/$side/$what.rc") on ${side}: $(head -c 2000 "$work/$side/$what.err")"
    fi
  done
done

# ---- the calls: one reply per call, each ended by a NUL byte (replies hold line ends) ----
mapfile -d '' -t lin_replies <"$work/lin/batch.out"
mapfile -d '' -t win_replies <"$work/win/batch.out"
if ((${#lin_replies[@]} != ${#calls[@]} || ${#win_replies[@]} != ${#calls[@]})); then
  fail "batch: ${#calls[@]} calls, ${#lin_replies[@]} replies on linux, ${#win_replies[@]} on windows"
  cmp "$work/lin/batch.out" "$work/win/batch.out" >/dev/null ||
    diff <(readable <"$work/lin/batch.out") <(readable <"$work/win/batch.out") | head -40
else
  for i in "${!calls[@]}"; do
    label=$(printf '%s' "${calls[$i]}" | tr '\t' ' ' | head -c 100 | readable)
    if [[ ${lin_replies[$i]} == "${win_replies[$i]}" ]]; then
      pass "$label"
    else
      fail "$label"
      show_difference "${lin_replies[$i]}" "${win_replies[$i]}"
    fi
  done
fi

# ---- the golden replies ----------------------------------------------------------------
if [[ ! -f $golden ]]; then
  fail "golden replies: $golden is missing (scripts/golden-replies writes it)"
else
  for side in lin win; do
    golden_form "$work/$side/pretty.out" >"$work/$side/replies.txt"
    if cmp -s "$golden" "$work/$side/replies.txt"; then
      pass "golden replies ($side)"
    else
      fail "golden replies ($side): the replies differ from tests/parity/replies.txt (a change made on purpose: scripts/golden-replies)"
      diff -u "$golden" "$work/$side/replies.txt" | head -60 | sed 's/^/      /'
    fi
  done
fi

for what in functions version; do
  if cmp -s "$work/lin/$what.out" "$work/win/$what.out"; then
    pass "$what"
  else
    fail "$what"
    diff <(readable <"$work/lin/$what.out") <(readable <"$work/win/$what.out") | sed 's/^/      /'
  fi
done

# ---- db/sessions ------------------------------------------------------------------------
# 1: the same replies and the same log lines as a folder without the key (the number that
# ends a line, often a time in milliseconds, aside). 4: eight threads making every call three times each answer, call by call,
# what the calls made alone answered, on sessions opened as the threads needed them:
# each opened session closes its limited stage once, so two to four such lines.
run_in() {  # SIDE DIR ARGS...
  local side=$1 dir=$2; shift 2
  if [[ $side == linux ]]; then (cd "$dir" && "$linux_bin/morel-host" "$@")
  else (cd "$dir" && wine "$win_bin/morel-host.exe" "$@"); fi
}
log_texts() { iconv -f GBK -t UTF-8 -c "$1" | cut -d' ' -f3- | sed 's/[0-9]*$/N/'; }  # a line's last number: a time
for side in linux windows; do
  one=$work/${side:0:3}-sessions-1 four=$work/${side:0:3}-sessions-4
  for dir in "$one" "$four"; do
    mkdir -p "$dir"
    cp "$work/common/"{sample.db,quotes.csv,calls.txt} "$dir/"
  done
  # One folder for both runs, so that the paths the log names are the same.
  cp "$work/common/if-config.xml" "$one/"
  run_in $side "$one" --raw --print0 batch calls.txt >"$one/default.out" 2>"$one/default.err"
  mv "$one/morel-host.log" "$one/default.log"
  sed "s|</encryptkey>|</encryptkey><sessions>1</sessions>|" "$work/common/if-config.xml" >"$one/if-config.xml"
  sed "s|</encryptkey>|</encryptkey><sessions>4</sessions>|" "$work/common/if-config.xml" >"$four/if-config.xml"
  run_in $side "$one" --raw --print0 batch calls.txt >"$one/batch.out" 2>"$one/batch.err"
  if cmp -s "$one/default.out" "$one/batch.out" && [[ -s $one/batch.out ]] &&
     diff <(log_texts "$one/default.log") <(log_texts "$one/morel-host.log") >"$one/log.diff"; then
    pass "db/sessions 1 ($side): the replies and log lines of the default"
  else
    fail "db/sessions 1 ($side): replies or log lines differ from the default"
    head -20 "$one/log.diff" | sed 's/^/      /'
  fi
  run_in $side "$four" --raw --print0 batch calls.txt --threads 8 --repeat 3 --check \
    >"$four/batch.out" 2>"$four/batch.err"; rc=$?
  mapfile -d '' -t four_replies <"$four/batch.out"
  wrong=0
  for k in "${!four_replies[@]}"; do
    [[ ${four_replies[$k]} == "${lin_replies[$((k % ${#calls[@]}))]}" ]] || wrong=$((wrong + 1))
  done
  opened=$(grep -c "$(printf '释放数据库连接上下文' | iconv -f UTF-8 -t GBK)" "$four/morel-host.log")
  if ((rc == 0 && ${#four_replies[@]} == ${#calls[@]} * 24 && wrong == 0 && opened >= 2 && opened <= 4)); then
    pass "db/sessions 4 ($side): 8 threads x 3 x ${#calls[@]} calls answer the single-thread replies on $opened sessions"
  else
    fail "db/sessions 4 ($side): exit $rc, ${#four_replies[@]} replies, $wrong differ from the single-thread replies," \
      "$opened sessions opened: $(head -c 600 "$four/batch.err" | readable)"
  fi
done

# ---- what the DLL exports and imports -------------------------------------------------
dump=$($objdump -p "$win_bin/morel_data.dll")
exports=$(printf '%s\n' "$dump" | awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next}
  on && /^[[:space:]]*\[/ {print $NF; next} on {exit}' | sort | tr '\n' ' ')
expected="GetBizFunctionsInfo GetLibVersion OnLoad OnStart OnStop OnUnload SetIKnown "
if [[ $exports == "$expected" ]]; then
  pass "morel_data.dll exports: $exports"
else
  fail "morel_data.dll exports: '$exports', expected '$expected'"
fi

system_dlls=" kernel32.dll msvcrt.dll advapi32.dll user32.dll ws2_32.dll mswsock.dll shell32.dll ole32.dll
  oleaut32.dll gdi32.dll winmm.dll shlwapi.dll version.dll ntdll.dll iphlpapi.dll secur32.dll crypt32.dll
  bcrypt.dll rpcrt4.dll psapi.dll dbghelp.dll ucrtbase.dll "
imports=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r')
foreign=
for dll in $imports; do
  lower=${dll,,}
  [[ $lower == api-ms-win-* || $system_dlls == *" $lower "* ]] || foreign+="$dll "
done
if [[ -z $foreign && -n $imports ]]; then
  pass "morel_data.dll imports only system libraries: $(echo $imports)"
else
  fail "morel_data.dll imports libraries that are not Windows system libraries: ${foreign:-(no imports found)}"
fi

echo "$passed passed, $failed failed"
((failed == 0))
