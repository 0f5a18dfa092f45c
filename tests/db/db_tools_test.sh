#!/usr/bin/env bash
# db/build and db/generate: row counts, GBK texts, the optional columns, failures that
# leave the old database whole, and a deterministic generator.
#   db_tools_test.sh DB_DIR WORK_DIR
set -uo pipefail
# -h/--help prints the comment above.
case "${1:-}" in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
(($# == 2)) || { echo "usage: db_tools_test.sh DB_DIR WORK_DIR" >&2; exit 2; }
db=$1
work=$2
rm -rf "$work" && mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect() {  # expect WHAT EXPECTED ACTUAL
  [ "$2" == "$3" ] || fail "$1: expected [$2], got [$3]"
}
q() { sqlite3 -batch "$1" "$2"; }
gbk_hex() { printf '%s' "$1" | iconv -f UTF-8 -t GBK | od -An -tx1 | tr -d ' \n' | tr a-f A-F; }
probe() {  # the dictionary probe the product runs for an optional column
  q "$1" "select count(*) isexist from user_tab_cols where table_name = upper('$2') and column_name = upper('$3')"
}

# --- the sample
s="$work/sample.db"
"$db/build" "$s" || fail "db/build of the sample failed"
while read -r table count; do
  expect "rows of $table" "$count" "$(q "$s" "select count(*) from $table")"
done <<'ROWS'
tetfbasicinfo 3
tetfstocklistinfo 61
tstockinfo 62
tcl_tradeinstance 9
tcl_tradeinstancedetail 4
tinstancestock 90
tunitstock 61
tcl_revisedprice 4
tstockholder 3
sqlbridge_users 2
dual 1
ROWS
expect "GBK name" "$(gbk_hex '江海银行')" "$(q "$s" "select hex(vc_stock_name) from tstockinfo where vc_inter_code = '600000.SH'")"
expect "privileged password" "$(tr -d ' \r\n' < "$db/PRIV_CIPHER.txt")" \
  "$(q "$s" "select vc_password from qzuserpassword where l_user_type = 5 and vc_user_name = 'morel_trade'")"
expect "server version" "10.2.0.1.0" "$(q "$s" 'select VerSion from "v$instance"')"
expect "optional column present" "1" "$(probe "$s" tetfstocklistinfo en_purchase_balance)"
expect "full outer join" "2" "$(q "$s" "select count(*) from (select 1 k) a full outer join (select 2 k) b on a.k = b.k")"
expect "every quoted security is known" "" \
  "$(grep -v '^#' "$db/sample/quotes.csv" | cut -d, -f1,2 | while IFS=, read -r m c; do
       [ "$(q "$s" "select count(*) from tstockinfo where c_market_no = '$m' and vc_report_code = '$c'")" == 1 ] || echo "$m,$c"; done)"
expect "43 fields a line" "" "$(grep -v '^#' "$db/sample/quotes.csv" | awk -F, 'NF != 43')"

# --- without the optional columns
o="$work/older.db"
"$db/build" --without-optional "$o" || fail "db/build --without-optional failed"
for col in "tetfstocklistinfo en_purchase_balance" "tetfstocklistinfo en_redeem_balance" "tetfbasicinfo c_type"; do
  expect "no $col" "0" "$(probe "$o" $col)"
done
expect "stock lists without the optional columns" "61" "$(q "$o" "select count(*) from tetfstocklistinfo")"

# --- extra files: loaded after the sample as GBK; an SQL error keeps the old database
extra="$work/extra.sql"
printf "update tstockinfo set vc_stock_name = '测试改名' where vc_inter_code = '600000.SH';\n" > "$extra"
"$db/build" "$s" "$extra" || fail "db/build with an extra file failed"
expect "extra file in GBK" "$(gbk_hex '测试改名')" "$(q "$s" "select hex(vc_stock_name) from tstockinfo where vc_inter_code = '600000.SH'")"
bad="$work/bad.sql"
printf "insert into tstockinfo (vc_inter_code) values ('X');\ninsert into no_such_table values (1);\n" > "$bad"
before=$(md5sum < "$s")
if msg=$("$db/build" "$s" "$bad" 2>&1); then fail "db/build accepted an SQL error"; fi
expect "the failing statement named by file and line" "db/build: $bad:1: NOT NULL constraint failed" "${msg%%: tstockinfo*}"
printf "select 1;\n\n  select x from no_such_table;\n" > "$bad"
msg=$("$db/build" --without-optional "$s" "$bad" 2>&1)
expect "the line within its file" "db/build: $bad:3: no such table: no_such_table" "$msg"
expect "old database kept" "$before" "$(md5sum < "$s")"
[ ! -e "$s.tmp" ] || fail "db/build left $s.tmp behind"

# --- the cipher file is required by the sample
nocipher="$work/db-copy"
cp -r "$db" "$nocipher" && rm -f "$nocipher/PRIV_CIPHER.txt"
msg=$("$nocipher/build" "$work/x.db" 2>&1) && fail "db/build ran without PRIV_CIPHER.txt"
[[ "$msg" == *PRIV_CIPHER.txt* ]] || fail "no clear message without PRIV_CIPHER.txt: $msg"
"$nocipher/build" --no-sample "$work/x.db" || fail "the schema alone needs no cipher file"

# --- the generator
g="$work/gen.db"
"$db/generate" 2000 "$g" "$work/gen.csv" || fail "db/generate 2000 failed"
while read -r what count; do
  expect "generated $what" "$count" "$(q "$g" "select count(*) from $what")"
done <<'ROWS'
tetfstocklistinfo 2000
tstockinfo 2001
tcl_tradeinstancedetail 2000
tinstancestock 5101
tcl_revisedprice 200
qzuserpassword 1
ROWS
expect "generated list of GEN001" "2000" "$(q "$g" "select l_record_num from tetfbasicinfo where vc_report_code = 'GEN001'")"
expect "cash types" "0:200 1:1200 2:200 3:200 4:200" \
  "$(q "$g" "select group_concat(t || ':' || n, ' ') from (select c_cash_type t, count(*) n from tetfstocklistinfo group by 1 order by 1)")"
expect "generated GBK name" "$(gbk_hex '生成股0001')" "$(q "$g" "select hex(vc_stock_name) from tstockinfo where vc_inter_code = '600001.SH'")"
expect "a quote for every security" "2001" "$(grep -vc '^#' "$work/gen.csv")"
"$db/generate" 2000 "$work/gen2.db" "$work/gen2.csv" || fail "second db/generate failed"
expect "deterministic quotes" "$(md5sum < "$work/gen.csv")" "$(md5sum < "$work/gen2.csv")"
expect "deterministic rows" "$(sqlite3 "$g" .dump | md5sum)" "$(sqlite3 "$work/gen2.db" .dump | md5sum)"
for n in 0 100001 x; do
  if "$db/generate" "$n" "$work/bad.db" 2>/dev/null; then fail "db/generate accepted N=$n"; fi
done

((failures == 0)) && echo "db tools: all checks passed"
exit $((failures > 0))
