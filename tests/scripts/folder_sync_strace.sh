#!/usr/bin/env bash
# The results table's new name is kept on disk: a whole run of the example
# in a folder without "div_wc19.dbf", traced by strace, gives the table its
# name (a link or a rename to "div_wc19.dbf", or the file created there
# only where none stands) and after that opens the folder holding the name
# and syncs it (an fsync of the folder's descriptor before it is closed).
# Skips where strace is missing or cannot trace here.
# Args: <quorbane-binary> <source-dir>
set -u
bin=$(realpath "$1")
src=$2
source "$(dirname "$0")/outcome.bash"
command -v strace >/dev/null || skip "strace missing (tools/install-deps test installs it)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP

strace -f -o /dev/null true 2>"$work/probe.err" ||
  skip "strace cannot trace here (tracing not permitted?): $(head -c 300 "$work/probe.err")"

mkdir "$work/run"
cp "$src"/examples/{data.txt,cosmap.dbf,cosine.dbf} "$work/run/"
calls='/^(open|openat|openat2|link|linkat|rename|renameat|renameat2|fsync|fdatasync|close)$'
(cd "$work/run" && printf 'xx\n' | timeout 120 strace -qq -ff -o "$work/trace" -e trace="$calls" "$bin" \
  >/dev/null 2>"$work/err")
rc=$?
[ "$rc" = 0 ] || fail "the traced run ended with exit code $rc: $(head -c 300 "$work/err" | cat -v)"
[ -s "$work/run/div_wc19.dbf" ] || fail "the traced run made no div_wc19.dbf"
ls "$work"/trace.* >/dev/null 2>&1 || fail "strace wrote no trace"

# One process's calls, in order: after the call that names the table, an
# open of its folder ("." or the folder's full path) with O_DIRECTORY, then
# an fsync of that descriptor before its close. Prints what it found.
check='
function quoted(line, n,   s, i, q) {  # the n-th quoted argument; n = 0: the last
  s = line
  for (i = 1; match(s, /"[^"]*"/); ++i) {
    q = substr(s, RSTART + 1, RLENGTH - 2)
    s = substr(s, RSTART + RLENGTH)
    if (i == n) return q
  }
  return n == 0 ? q : ""
}
function result(line) { return match(line, / = -?[0-9]+/) ? substr(line, RSTART + 3, RLENGTH - 3) + 0 : -1 }
function table(path) { return path ~ /(^|\/)div_wc19\.dbf$/ }
function folder(path) { return path == "." || path == dir || path == dir "/" }
{
  call = $0
  sub(/\(.*/, "", call)
  if (state == 0) {
    if ((call ~ /^(link|linkat|rename|renameat|renameat2)$/ && table(quoted($0, 0)) && result($0) == 0) ||
        (call ~ /^open/ && table(quoted($0, 1)) && /O_CREAT/ && /O_EXCL/ && result($0) >= 0)) {
      state = 1
      named = $0
    }
  } else if (state == 1) {
    if (call ~ /^open/ && /O_DIRECTORY/ && folder(quoted($0, 1)) && result($0) >= 0) {
      state = 2
      fd = result($0)
    }
  } else if (state == 2) {
    if (call == "fsync" && $0 ~ "^fsync\\(" fd "\\)") {
      print "named: " named
      print "synced: " $0
      state = 3
      exit
    }
    if (call == "close" && $0 ~ "^close\\(" fd "\\)") state = 1
  }
}
END { if (state == 1 || state == 2) print "named: " named }
'
dir=$(cd "$work/run" && pwd -P)
found=
for t in "$work"/trace.*; do
  out=$(awk -v dir="$dir" "$check" "$t")
  [ -n "$out" ] || continue
  found=$out
  case $out in *synced:*) break ;; esac
done
case $found in
  *synced:*) echo "ok: the folder is synced after the table takes its name"; printf '%s\n' "$found" ;;
  *named:*) fail "the folder holding the name is not synced after $(printf "%s\n" "$found" | sed -n "1s/^named: //p")" ;;
  *) fail "no call that gave div_wc19.dbf its name in the trace" ;;
esac
