#!/usr/bin/env bash
# On a real terminal (tmux): while the viewer runs, the terminal is in cooked
# mode with echo on and the cursor shown; the program waits for the viewer and
# ends with exit code 0. Args: <quorbane-binary> <source-dir>. Exit 77 = skip.
set -u
bin=$(realpath "$1")
command -v tmux >/dev/null || { echo "tmux missing: skipped"; exit 77; }

tmp=$(mktemp -d)
sock="$tmp/tmux.sock"
session=viewer
cleanup() {
  tmux -S "$sock" kill-server >/dev/null 2>&1
  rm -rf "$tmp"
}
trap cleanup EXIT

mkdir -p "$tmp/drive/vosviewer" "$tmp/work"
SRC_DIR=$(realpath "$2")
source "$(dirname "$0")/earlier_run.bash"
earlier_run "$tmp/work" || { echo "FAIL: no earlier run"; exit 1; }
# The fake viewer records the terminal's modes, then holds until the check
# of the cursor is done (at most ten seconds), so the program must wait.
cat > "$tmp/drive/vosviewer/vosviewer.exe" <<'EOF'
#!/bin/sh
stty -a > viewer-stty.txt 2>&1; echo "stty-exit=$?" >> viewer-stty.txt
echo "FAKE VIEWER RUNNING"
touch viewer-ready
i=0
while [ ! -e viewer-go ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
echo done > viewer-done.txt
EOF
chmod 755 "$tmp/drive/vosviewer/vosviewer.exe"

tmux -S "$sock" -f /dev/null new-session -d -s $session -x 80 -y 25 \
  "cd '$tmp/work' && '$bin' --qv:drive-c='$tmp/drive'; echo \$? > '$tmp/exit'; sleep 30"

fail() {
  echo "FAIL: $*"
  tmux -S "$sock" capture-pane -p -t $session 2>/dev/null
  exit 1
}

wait_for() {  # file, tenths of a second
  local i=0
  while [ ! -e "$1" ] && [ $i -lt "$2" ]; do sleep 0.1; i=$((i + 1)); done
  [ -e "$1" ]
}

# The introduction's key wait: Enter is one key both to a raw and a cooked terminal.
# Wait for the prompt when the console shows it (at most three seconds).
i=0
until tmux -S "$sock" capture-pane -p -t $session | grep -q 'Press any key' || [ $i -ge 30 ]; do
  sleep 0.1
  i=$((i + 1))
done
tmux -S "$sock" send-keys -t $session Enter
# The import's notes wait for a key; then the run goes through to the viewer.
shown() {  # text, tenths of a second
  local i=0
  until tmux -S "$sock" capture-pane -p -t $session | grep -q "$1" || [ $i -ge "$2" ]; do
    sleep 0.1
    i=$((i + 1))
  done
}
shown 'Any key >' 30
tmux -S "$sock" send-keys -t $session Enter
wait_for "$tmp/work/viewer-ready" 100 || fail "the viewer was not started"

cursor=$(tmux -S "$sock" display -p -t $session '#{cursor_flag}')
if [ -e "$tmp/exit" ]; then
  fail "the program ended while the viewer was still running"
fi
touch "$tmp/work/viewer-go"
wait_for "$tmp/exit" 100 || fail "the program did not end"

status=0
stty=$(cat "$tmp/work/viewer-stty.txt")
echo "$stty" | grep -q 'stty-exit=0' || { echo "stty failed: $stty"; status=1; }
for mode in icanon echo isig; do
  echo "$stty" | grep -Eq "(^|[ ;])$mode( |;|$)" || { echo "terminal not cooked: no $mode"; status=1; }
done
[ "$cursor" = 1 ] || { echo "cursor hidden while the viewer ran"; status=1; }
[ "$(cat "$tmp/work/viewer-done.txt" 2>/dev/null)" = done ] || { echo "viewer did not finish"; status=1; }
cmp -s "$tmp/drive/vosviewer/vosviewer.exe" "$tmp/work/vosviewer.exe" || { echo "copy differs"; status=1; }
[ "$(cat "$tmp/exit")" = 0 ] || { echo "exit code $(cat "$tmp/exit")"; status=1; }
[ $status = 0 ] && echo "viewer on a terminal: ok"
exit $status
