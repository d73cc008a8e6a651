#!/usr/bin/env bash
# A disk that fills at any point of a run. The 200-record example runs in a
# small tmpfs whose free space is set to a mark, with a results table of 18
# earlier runs whose next row crosses a 4 KB page. The marks go from no free
# space to what a whole run needs, in coarse steps and then page by page over
# the end of the run; then the disk is filled to a few pages while the run
# waits for its name, before the results table is written. At every mark the
# run ends normally or through its error box (answered "q", or "d" where
# Default is offered, from piped input; a run that passes over an error with
# "d" and reaches its end lists the error and exits 1); where the disk fills
# in the copy into "abstract.txt" and has room again before Retry, the file
# comes out whole; where the run quits at the write error of a copy ("data2.txt",
# "abstract.txt", the driver's "temp.txt"), the copy's target is left empty
# or absent, never a first part. Afterwards "div_wc19.dbf" holds
# its 18 old rows byte for byte, reads in python3-dbfread, and its header
# counts exactly the rows in the file; no table's header counts a record
# that is not in its file; no table file is shorter than its header (nor an
# index file than its header page); no row points at a memo that is not
# whole in its memo file, whose next free block is not past its end. The
# real 500-record export (when it is there) runs at marks over the whole
# run too, its memo file among those that meet the full disk. Skips where
# tmpfs cannot be mounted.
set -u
bin=$1
src=$2
source "$(dirname "$0")/outcome.bash"
[ "$(id -u)" = 0 ] || skip "not root, so no tmpfs"
/usr/bin/python3 -c 'import dbfread' 2>/dev/null || skip "python3-dbfread missing"
command -v fallocate >/dev/null || skip "fallocate missing"

work=$(mktemp -d)
cleanup() {
  for m in "$work"/mnt.*; do
    [ -d "$m" ] || continue
    umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null
    rmdir "$m" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

mkdir "$work/mnt.probe"
mount -t tmpfs -o size=64m tmpfs "$work/mnt.probe" 2>/dev/null || skip "tmpfs cannot be mounted here"

# The inputs: the example folder and a results table of 18 earlier runs
# (482 header bytes and 196 per row: the 19th row spans offsets 4010-4205).
mkdir "$work/in"
cp "$src"/examples/{data.txt,cosmap.dbf,cosine.dbf} "$work/in/"
/usr/bin/python3 - "$src/tools" "$work/in/div_wc19.dbf" <<'PY' || fail "fixture"
import sys
sys.path.insert(0, sys.argv[1])
from dbfwrite import write_dbf
fields = [("NAME", "C", 50, 0), ("RAO", "N", 8, 6), ("TRUE", "N", 12, 6), ("DIV", "N", 8, 6),
          ("DIV_STAR", "N", 15, 3), ("GINI", "N", 10, 6), ("SIMPSON", "N", 8, 6), ("SHANNON", "N", 16, 6),
          ("HMAX", "N", 16, 6), ("VARIETY", "N", 16, 6), ("DISP", "N", 8, 6), ("H_HMAX", "N", 12, 6),
          ("NTOT", "N", 8, 0), ("NSUB", "N", 8, 0)]
rows = [["earlier run %d" % (i + 1), 0.25 + i / 100, 2.5 + i, 0.2, 12.345 + i, 0.5, 0.75, 3.25, 4.5,
         0.125, 0.6, 72.5, 224, 10 + i] for i in range(18)]
write_dbf(sys.argv[2], fields, rows)
PY
[ "$(stat -c %s "$work/in/div_wc19.dbf")" = 4011 ] || fail "fixture size"

cat >"$work/check.py" <<PY
# check.py DIR ORIGINAL RC STDERR: one line, "ok ..." or "FAIL ...".
import os, struct, sys
sys.path.insert(0, "$src/tests/scripts")
from run_checks import copy_problems, results_problems, table_problems

d, original, rc, errfile = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
err = open(errfile, "rb").read()
first = err.split(b"\r\n")[1].decode("cp437") if rc == 1 and err.startswith(b"\r\n") else "normal end"
# Errors passed over with Default, one line each, and nothing else: the run
# reached its end (its row stored), with exit code 1.
passed_over = rc == 1 and err.startswith(b"\r\nError ") and b"Called from" not in err
problems = []
if rc not in (0, 1):
    problems.append("exit code %d" % rc)
if b"Unrecoverable" in err or b"Cancelled" in err:
    problems.append("stderr %r" % err[:120])
if rc == 1 and not err.startswith(b"\r\nError "):
    problems.append("quit without the error report: %r" % err[:120])
if rc == 0 and err:
    problems.append("a normal end with stderr %r" % err[:120])
problems += table_problems(d)
problems += results_problems(d, original, 18, 0 if passed_over else rc)
problems += copy_problems(d, first, rc)
rows = struct.unpack_from("<I", open(os.path.join(d, "div_wc19.dbf"), "rb").read(), 4)[0]
print(("FAIL " + "; ".join(problems)) if problems else "ok", "rows=%d rc=%d" % (rows, rc), first)
PY

# What a whole run leaves: run once with room to spare.
cp "$work"/in/* "$work/mnt.probe/"
before=$(df -B1 --output=used "$work/mnt.probe" | tail -1)
(cd "$work/mnt.probe" && printf 'xx\n' | timeout 120 "$bin" >/dev/null 2>"$work/err.probe") ||
  fail "the run with room to spare: $(cat -v "$work/err.probe")"
after=$(df -B1 --output=used "$work/mnt.probe" | tail -1)
mkdir "$work/whole"
cp "$work/mnt.probe/abstract.txt" "$work/whole/"
umount "$work/mnt.probe" && rmdir "$work/mnt.probe"
left=$(((after - before + 4095) / 4096))
[ "$left" -gt 64 ] || fail "a whole run left only $left pages"

# One mark: free pages; odd marks answer every box with "q", even ones
# with "d" first (a box without Default ignores it and takes the "q"); a
# second argument "q" answers "q" at any mark. The inputs come from the
# folder $input (in: the example).
run_mark() {
  local m=$1 d="$work/mnt.${input:-in}.$1" keys avail rc
  mkdir "$d" && mount -t tmpfs -o size=64m tmpfs "$d" || {
    echo "$m FAIL mount"
    return
  }
  cp "$work/${input:-in}"/* "$d/"
  avail=$(df -B1 --output=avail "$d" | tail -1)
  [ "$avail" -gt $((m * 4096)) ] && fallocate -l $((avail - m * 4096)) "$d/filler"
  if ((m % 2)) || [ "${2:-}" = q ]; then
    keys=$'xx\n'$(printf 'q%.0s' {1..40})
  else
    keys=$'xx\n'$(printf 'dq%.0s' {1..40})
  fi
  (cd "$d" && printf '%s' "$keys" | timeout 60 "$bin" >/dev/null 2>"$d.err")
  rc=$?
  echo "$m $(/usr/bin/python3 "$work/check.py" "$d" "$work/in/div_wc19.dbf" "$rc" "$d.err" 2>&1 | tail -1)"
  umount "$d" && rmdir "$d"
}
export -f run_mark
export work bin

# What a whole run needs at its peak (more than it leaves, as it erases
# files on the way): the fewest free pages with which it ends normally.
whole() { run_mark "$1" q | grep -q ' ok rows=19 rc=0 normal end'; }
lo=$((left - 1))
hi=$((left * 2))
whole "$hi" || fail "no normal end with $hi free pages"
while ((hi - lo > 1)); do
  mid=$(((lo + hi) / 2))
  if whole "$mid"; then hi=$mid; else lo=$mid; fi
done
need=$hi

# Coarse steps up to the end of the run, then every page over its last 48.
marks=$(seq 0 8 $((need - 49)); seq $((need - 48)) $((need + 2)))
printf '%s\n' $marks | xargs -P 4 -I{} bash -c 'run_mark {}' >"$work/results"
sort -n "$work/results" >"$work/sorted"

grep -v '^[0-9]* ok ' "$work/sorted" && fail "marks above (of $(wc -l <"$work/sorted"))"
tail -1 "$work/sorted" | grep -q 'ok rows=19 rc=0 normal end' || fail "room for the whole run: $(tail -1 "$work/sorted")"
echo "ok: $(wc -l <"$work/sorted") marks from the start, a whole run needs $need free pages"

# The disk fills in the copy of the staging file into "abstract.txt" and has
# room again while the error box waits: Retry writes the rest where it
# stopped, and the run ends normally with the file whole. At the first mark
# whose run met the full disk there; the box is known by the copy's target
# being there while the run waits for a key.
room_mark() {
  local target=$1 m=$2 d="$work/mnt.room" avail rc pid waited=0
  mkdir "$d" && mount -t tmpfs -o size=64m tmpfs "$d" || fail "mount"
  cp "$work"/in/* "$d/"
  avail=$(df -B1 --output=avail "$d" | tail -1)
  fallocate -l $((avail - m * 4096)) "$d/filler"
  mkfifo "$d.in"
  (cd "$d" && exec "$bin") <"$d.in" >/dev/null 2>"$work/err.room" &
  pid=$!
  exec 3>"$d.in"
  printf 'xx' >&3
  until [ -e "$d/$target" ] && grep -q '^7 [^ ]* 0x2 0xffffffff ' "/proc/$pid/syscall" 2>/dev/null; do
    sleep 0.02
    waited=$((waited + 1))
    if [ "$waited" -gt 1500 ] || ! kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null
      exec 3>&-
      wait "$pid" 2>/dev/null
      umount "$d" && rmdir "$d"
      fail "$target at mark $m: the run never waited at the error box"
    fi
  done
  rm "$d/filler"
  printf 'r\n%s' "$(printf 'q%.0s' {1..20})" >&3
  exec 3>&-
  wait "$pid"
  rc=$?
  result=$(/usr/bin/python3 "$work/check.py" "$d" "$work/in/div_wc19.dbf" "$rc" "$work/err.room" 2>&1 | tail -1)
  cmp -s "$d/$target" "$work/whole/$target" || result="FAIL $target is not whole; $result"
  umount "$d" && rmdir "$d"
  rm -f "$d.in"
  case $result in
    "ok rows=19 rc=0 normal end") echo "ok: $target met the full disk at mark $m, Retry with room again" ;;
    *) fail "$target met the full disk at mark $m, Retry with room again: $result" ;;
  esac
}
m=$(grep -m1 "rc=1 Error SDF/1011  Write error: abstract.txt " "$work/sorted" | cut -d' ' -f1)
[ -n "$m" ] || fail "no mark met the full disk in the copy into abstract.txt"
room_mark abstract.txt "$m"

# The real 500-record export: its memo file "core.dbt" takes some 1 MB in
# pass 2, where a disk that filled once left rows pointing past the memo
# file's end. Marks every 96 pages over the whole run, then every 24 around
# those that met the full disk in the memo file.
export500=$src/../shared/data/wos/export-500.txt
if [ -f "$export500" ]; then
  mkdir "$work/in500"
  cp "$work"/in/{cosmap.dbf,cosine.dbf,div_wc19.dbf} "$work/in500/"
  cp "$export500" "$work/in500/data.txt"
  mkdir "$work/mnt.probe500"
  mount -t tmpfs -o size=64m tmpfs "$work/mnt.probe500" || fail "mount"
  cp "$work"/in500/* "$work/mnt.probe500/"
  before=$(df -B1 --output=used "$work/mnt.probe500" | tail -1)
  (cd "$work/mnt.probe500" && printf 'xx\n' | timeout 120 "$bin" >/dev/null 2>"$work/err.probe500") ||
    fail "the 500-record export with room to spare: $(cat -v "$work/err.probe500")"
  after=$(df -B1 --output=used "$work/mnt.probe500" | tail -1)
  umount "$work/mnt.probe500" && rmdir "$work/mnt.probe500"
  left500=$(((after - before + 4095) / 4096))
  export input=in500
  seq 0 96 $((left500 * 3 / 2)) | xargs -P 4 -I{} bash -c 'run_mark {}' >"$work/coarse500"
  grep 'Write error: core.dbt' "$work/coarse500" | while read -r m _; do
    for o in -72 -48 -24 24 48 72; do ((m + o > 0)) && echo $((m + o)); done
  done | sort -un | xargs -r -P 4 -I{} bash -c 'run_mark {}' >"$work/fine500"
  unset input
  sort -n "$work/coarse500" "$work/fine500" >"$work/results500"
  grep -v '^[0-9]* ok ' "$work/results500" && fail "marks above, with the 500-record export"
  tail -1 "$work/results500" | grep -q 'ok rows=19 rc=0 normal end' ||
    fail "room for the whole run of the 500-record export: $(tail -1 "$work/results500")"
  memo=$(grep -c 'Write error: core.dbt' "$work/results500")
  [ "$memo" -gt 0 ] || fail "no mark of the 500-record export met the full disk in core.dbt"
  echo "ok: $(wc -l <"$work/results500") marks with the 500-record export, $memo of them at core.dbt"
elif [ "${CI:-}" = true ]; then
  fail "real export missing: $export500"
else
  echo "skipped: the 500-record export (no $export500)"
fi

# The run's peak lies before its last stage, so the disk is also filled at
# the prompt for the run's name, where the run waits: then only the index
# files of the indicators and the results table's new row are still to be
# written. Marks: free pages left at that moment.
late_mark() {
  local m=$1 d="$work/mnt.late$1" avail rc pid waited=0
  mkdir "$d" && mount -t tmpfs -o size=64m tmpfs "$d" || {
    echo "$m FAIL mount"
    return
  }
  cp "$work"/in/* "$d/"
  mkfifo "$d.in"
  (cd "$d" && exec "$bin") <"$d.in" >/dev/null 2>"$work/err.late$m" &
  pid=$!
  exec 3>"$d.in"
  printf 'xx' >&3
  # Waiting for a key: a poll without a time limit.
  until grep -q '^7 [^ ]* 0x2 0xffffffff ' "/proc/$pid/syscall" 2>/dev/null; do
    sleep 0.02
    waited=$((waited + 1))
    if [ "$waited" -gt 1500 ] || ! kill -0 "$pid" 2>/dev/null; then
      echo "$m FAIL the run never waited at its prompt"
      kill "$pid" 2>/dev/null
      exec 3>&-
      wait "$pid" 2>/dev/null
      umount "$d" && rmdir "$d"
      return
    fi
  done
  avail=$(df -B1 --output=avail "$d" | tail -1)
  [ "$avail" -gt $((m * 4096)) ] && fallocate -l $((avail - m * 4096)) "$d/filler"
  if ((m % 2)); then printf '\n%s' "$(printf 'q%.0s' {1..20})" >&3; else printf '\n%s' "$(printf 'dq%.0s' {1..20})" >&3; fi
  exec 3>&-
  wait "$pid"
  rc=$?
  echo "$m $(/usr/bin/python3 "$work/check.py" "$d" "$work/in/div_wc19.dbf" "$rc" "$work/err.late$m" 2>&1 | tail -1)"
  umount "$d" && rmdir "$d"
  rm -f "$d.in"
}
for m in $(seq 0 16); do late_mark "$m"; done >"$work/late"
grep -v '^[0-9]* ok ' "$work/late" && fail "marks at the prompt above"
grep -q 'Write error: div_wc19.dbf' "$work/late" || {
  cat "$work/late"
  fail "no mark made the results table's new row meet the full disk"
}
tail -1 "$work/late" | grep -q 'ok rows=19 rc=0 normal end' || fail "room at the prompt: $(tail -1 "$work/late")"
echo "ok: $(wc -l <"$work/late") marks at the prompt"
cat "$work/late"

# The normalization meets the full disk: "data2.txt" does not fit. The write
# error box; "d" gives the import up, which fails the run (exit code 1, the
# error's report on standard error as "q" writes it, no short text left to
# pass for the export, no table made), "q" ends it with the report, and no
# short text or table either.
norm_mark() {
  local keys=$1 d="$work/mnt.norm" avail
  mkdir "$d" && mount -t tmpfs -o size=64m tmpfs "$d" || fail "mount"
  cp "$work"/in/* "$d/"
  avail=$(df -B1 --output=avail "$d" | tail -1)
  fallocate -l $((avail - $(stat -c %s "$d/data.txt") / 2)) "$d/filler"
  (cd "$d" && printf '%s' "$keys" | timeout 60 "$bin" >/dev/null 2>"$work/err.norm")
  rc=$?
  ls "$d" >"$work/files.norm"
  data2=$(stat -c %s "$d/data2.txt" 2>/dev/null || echo none)
  umount "$d" && rmdir "$d"
}
for answer in d q; do
  norm_mark "xx$answer"
  [ "$rc" = 1 ] || fail "normalization on a full disk, $answer: exit code $rc"
  grep -q 'Error SDF/1011  Write error: data2.txt (DOS Error 39)' "$work/err.norm" ||
    fail "normalization on a full disk, $answer: $(cat -v "$work/err.norm")"
  case $data2 in 0 | none) ;; *) fail "normalization on a full disk, $answer: data2.txt of $data2 bytes left" ;; esac
  grep -q '^core.dbf$' "$work/files.norm" && fail "normalization on a full disk, $answer: tables were made"
  cp "$work/err.norm" "$work/err.norm.$answer"
done
cmp -s "$work/err.norm.d" "$work/err.norm.q" ||
  fail "normalization on a full disk: Default's report differs from Quit's: $(cat -v "$work/err.norm.d")"
echo "ok: a normalization that meets the full disk imports nothing"
