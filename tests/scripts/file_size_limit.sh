#!/usr/bin/env bash
# A file-size limit (ulimit -f) met at any point of a run. The 200-record
# example runs as `(ulimit -f N; printf 'xxtwo\r' | quorbane)` beside a
# results table of earlier runs, so large that it is the biggest file the
# run writes: its next row is the run's last write. The limits lie below,
# between and above the largest files of a whole run, one of them cuts the
# results table's own new row, and with the last one the run fits. A write
# past the limit fails as on a full disk: no run is killed by SIGXFSZ; one
# that meets the limit ends through its error box (nobody answers: Quit),
# exit code 1 and the report of a write error on standard error; one that
# fits ends normally, with nothing on standard error. "div_wc19.dbf" stays
# byte for byte as it was unless the run ended normally, when it holds one
# whole new row after the old ones; no table's header counts a record that
# is not in its file, nor does a row point at a memo that is not whole; a
# copy quit at leaves no part of its target (the checks of run_checks.py,
# which the disk-full script shares).
set -u
bin=$(realpath "$1")
src=$2
source "$(dirname "$0")/outcome.bash"
/usr/bin/python3 -c 'import dbfread' 2>/dev/null || skip "python3-dbfread missing"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP

mkdir "$work/in"
cp "$src"/examples/{data.txt,cosmap.dbf,cosine.dbf} "$work/in/"

# The results table: fields of the indicators, ROWS rows of earlier runs.
table() {
  /usr/bin/python3 - "$src/tools" "$1" "$2" <<'PY' || fail "fixture"
import sys
sys.path.insert(0, sys.argv[1])
from dbfwrite import write_dbf
fields = [("NAME", "C", 50, 0), ("RAO", "N", 8, 6), ("TRUE", "N", 12, 6), ("DIV", "N", 8, 6),
          ("DIV_STAR", "N", 15, 3), ("GINI", "N", 10, 6), ("SIMPSON", "N", 8, 6), ("SHANNON", "N", 16, 6),
          ("HMAX", "N", 16, 6), ("VARIETY", "N", 16, 6), ("DISP", "N", 8, 6), ("H_HMAX", "N", 12, 6),
          ("NTOT", "N", 8, 0), ("NSUB", "N", 8, 0)]
rows = [["earlier run %d" % (i + 1), 0.25, 2.5 + i % 7, 0.2, 12.345, 0.5, 0.75, 3.25, 4.5,
         0.125, 0.6, 72.5, 224, 10 + i % 90] for i in range(int(sys.argv[3]))]
write_dbf(sys.argv[2], fields, rows)
PY
}

# The files a whole run writes, largest first ("name size"), without a limit.
whole_run() {
  rm -rf "$work/probe" && mkdir "$work/probe" && cp "$work"/in/* "$work/probe/"
  (cd "$work/probe" && printf 'xxtwo\r' | timeout 60 "$bin" >/dev/null 2>"$work/probe.err") ||
    fail "a run without a limit: $(cat -v "$work/probe.err")"
  [ -s "$work/probe.err" ] && fail "a run without a limit: stderr $(cat -v "$work/probe.err")"
  (cd "$work/probe" && find . -maxdepth 1 -type f ! -name data.txt ! -name cosmap.dbf ! -name div_wc19.dbf \
    -printf '%f %s\n') | sort -k2,2nr
}

# A run beside a table of one row gives the largest file of a run. The table
# is then given as many rows as fit below a limit of CUT_KB, some KB above
# that file, so that the next row (196 bytes from byte 482 + 196 * rows)
# crosses the limit, and starts past a limit of CUT_KB - 2.
table "$work/in/div_wc19.dbf" 1
whole_run >"$work/sizes" || exit 1
largest=$(head -1 "$work/sizes" | cut -d' ' -f2)
cut_kb=$((largest / 1024 + 8))
rows=$(((cut_kb * 1024 - 482 - 1) / 196))
table "$work/in/div_wc19.dbf" "$rows"
cp "$work/in/div_wc19.dbf" "$work/original.dbf"
whole_run >"$work/sizes" || exit 1
read -r first first_size <"$work/sizes"
[ "$first_size" -lt $(((cut_kb - 2) * 1024)) ] || fail "the run's largest file, $first, outgrows the table"
new_size=$(stat -c %s "$work/probe/div_wc19.dbf")
[ "$new_size" -gt $((cut_kb * 1024)) ] || fail "the new row does not cross the limit ($new_size bytes)"

# Limits in KB: small ones; a quarter, half and three quarters of each of
# the four largest files and just below its end; a quarter, half and three
# quarters of the way between each two of them, and half-way between the
# next two; the new row cut part-way and kept out whole; room for the run.
limits=$(
  echo 1 8 64
  head -4 "$work/sizes" | while read -r _ size; do
    echo $((size / 4096)) $((size / 2048)) $((size * 3 / 4096)) $((size / 1024 - 1))
  done
  head -6 "$work/sizes" | cut -d' ' -f2 | awk '
    NR > 1 && NR <= 4 { for (k = 1; k <= 3; ++k) print int((last * (4 - k) + $1 * k) / 4096) }
    NR > 4 { print int((last + $1) / 2048) }
    { last = $1 }'
  echo $((cut_kb - 2)) "$cut_kb" $((new_size / 1024 + 2))
)
limits=$(printf '%s\n' $limits | awk '$1 > 0' | sort -nu)
[ "$(echo "$limits" | wc -l)" -ge 14 ] || fail "only $(echo "$limits" | wc -l) limits"

cat >"$work/check.py" <<PY
# check.py DIR ORIGINAL ROWS RC STDERR: one line, "ok ..." or "FAIL ...".
import sys
sys.path.insert(0, "$src/tests/scripts")
from run_checks import copy_problems, results_problems, table_problems

d, original, rows, rc, errfile = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
err = open(errfile, "rb").read()
first = err.split(b"\r\n")[1].decode("cp437") if err.startswith(b"\r\n") else ""
problems = []
if rc not in (0, 1):
    problems.append("exit code %d%s" % (rc, " (killed by SIGXFSZ)" if rc == 153 else ""))
if rc == 1 and not (err.startswith(b"\r\nError ") and " Write error: " in first and "(DOS Error 39)" in first):
    problems.append("not the report of a write error: %r" % err[:120])
if rc == 0 and err:
    problems.append("a normal end with stderr %r" % err[:120])
problems += table_problems(d)
problems += results_problems(d, original, rows, rc, "two")
problems += copy_problems(d, first, rc)
print(("FAIL " + "; ".join(problems)) if problems else "ok", "rc=%d" % rc, first or "normal end")
PY

# One limit, in KB.
run_limit() {
  local kb=$1 d="$work/run.$1" rc
  mkdir "$d" && cp "$work"/in/* "$d/"
  (ulimit -f "$kb" && cd "$d" && printf 'xxtwo\r' | timeout 60 "$bin" >/dev/null) 2>"$d.err"
  rc=$?
  echo "$kb $(/usr/bin/python3 "$work/check.py" "$d" "$work/original.dbf" "$rows" "$rc" "$d.err" 2>&1 | tail -1)"
  rm -rf "$d" "$d.err"
}
export -f run_limit
export work bin rows

printf '%s\n' $limits | xargs -P 4 -I{} bash -c 'run_limit {}' | sort -n >"$work/results"
cat "$work/results"
grep -v '^[0-9]* ok ' "$work/results" && fail "limits above (of $(wc -l <"$work/results"))"
grep -q "^$cut_kb ok rc=1 .*Write error: div_wc19.dbf " "$work/results" ||
  fail "the limit of $cut_kb KB did not cut the results table's new row"
tail -1 "$work/results" | grep -q ' ok rc=0 normal end' || fail "no room at the largest limit"
echo "ok: $(wc -l <"$work/results") limits from 1 KB to $(tail -1 "$work/results" | cut -d' ' -f1) KB"
