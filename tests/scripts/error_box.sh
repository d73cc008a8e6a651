#!/usr/bin/env bash
# The error box from outside: an alternate file that cannot be created (its
# name is a directory) and an alternate file whose writes fail.
set -u
bin_dir=$(dirname "$1")
probe="$bin_dir/tests/qb_probe"
[ -x "$probe" ] || { echo "no probe at $probe"; exit 1; }
command -v tmux >/dev/null || { echo "tmux missing"; exit 77; }
work=$(mktemp -d)
sock="$work/tmux.sock"
trap 'tmux -S "$sock" kill-server 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Quit: exit code 1 and the exact report (piped input answers the box).
mkdir "$work/x.txt"
(cd "$work" && printf 'q' | "$probe" alternate >"$work/out" 2>"$work/err"); rc=$?
[ $rc -eq 1 ] || fail "quit exit code $rc"
line=$(grep -n 'SET(rt, setting::AltFile, Value("x.txt")' "$2/tests/probe/probe_main.cpp" | cut -d: -f1)
printf '\r\nError TERM/2013  Create error: x.txt (DOS Error 5)\r\nCalled from SET(0)  \r\nCalled from MAIN(%s)  ' \
  "$((line - 1))" >"$work/expected"
cmp -s "$work/err" "$work/expected" || { od -c "$work/err" | head; od -c "$work/expected" | head; fail "quit report"; }

# Default: the run goes on to its end, but without the file: the error is
# listed on standard error and the exit code is 1.
(cd "$work" && printf 'd' | "$probe" alternate >/dev/null 2>"$work/err"); rc=$?
[ $rc -eq 1 ] || fail "default exit code $rc"
printf '\r\nError TERM/2013  Create error: x.txt (DOS Error 5)' >"$work/expected"
cmp -s "$work/err" "$work/expected" || { od -c "$work/err" | head; fail "default's listed error"; }

# Retry after the directory is removed creates the file (in tmux, so the box waits).
tmux -S "$sock" new-session -d -x 80 -y 25 -c "$work" "$probe alternate; echo rc=\$? > $work/rc"
for i in $(seq 50); do
  tmux -S "$sock" capture-pane -p | grep -q 'Create error: x.txt' && break
  sleep 0.1
done
tmux -S "$sock" capture-pane -p | grep -q '(DOS Error 5)' || fail "box not shown"
tmux -S "$sock" capture-pane -p | grep -q 'Quit    Retry    Default' || fail "buttons not shown"
rmdir "$work/x.txt"
tmux -S "$sock" send-keys r
for i in $(seq 50); do [ -f "$work/rc" ] && break; sleep 0.1; done
[ "$(cat "$work/rc" 2>/dev/null)" = "rc=0" ] || fail "retry run: $(cat "$work/rc" 2>/dev/null)"
[ "$(od -An -tx1 "$work/x.txt" | tr -d ' \n')" = "0d0a7772697474656e1a" ] || fail "retried file bytes"

# A write that fails reaches the box as "Write error".
(cd "$work" && printf 'q' | "$probe" write >/dev/null 2>"$work/err"); rc=$?
[ $rc -eq 1 ] || fail "write-error exit code $rc"
grep -q 'Error TERM/2013  Write error: y.txt (DOS Error' "$work/err" || { cat "$work/err"; fail "write error report"; }
echo ok
