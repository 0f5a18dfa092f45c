# Sourced by db/build and db/pg/load: the inputs made into one SQL script whose every
# line can be traced back to the file and line it came from.

# sql_script OUT MAP OPTIONAL CIPHER FILE...: the files one after the other into OUT,
# @PRIV_CIPHER@ replaced by CIPHER; with OPTIONAL 0 the lines that end in "-- optional"
# become empty lines, so every line keeps its number. MAP receives, per file, the line of
# OUT it starts at and its path (tab-separated).
sql_script() {
  local out=$1 map=$2 optional=$3 cipher=$4 line=1 f n
  shift 4
  : >"$out"
  : >"$map"
  for f in "$@"; do
    printf '%s\t%s\n' "$line" "$f" >>"$map"
    if ((optional)); then cat "$f"; else sed 's/^.*-- optional[[:space:]]*$//' "$f"; fi |
      sed "s/@PRIV_CIPHER@/$cipher/g" >>"$out"
    n=$(wc -l <"$f")
    if [ -n "$(tail -c 1 "$f")" ]; then echo >>"$out"; n=$((n + 1)); fi  # no line end at its end
    line=$((line + n))
  done
}

# sql_where MAP N: "FILE:LINE" of line N of the script ("" when N is outside it).
sql_where() {
  awk -F '\t' -v n="$2" '$1 <= n { start = $1; file = $2 } END { if (file != "") print file ":" (n - start + 1) }' "$1"
}
