# After a run on a terminal, the shell's prompt starts on a line of its own,
# below the screen's text and below what the run wrote to standard error on
# the same terminal, which stays in view: after a normal end, after a cancel
# (SIGTERM at the introduction's key wait) and after "Quit" in an error box
# (the test probe's alternate file that cannot be created). Here the shell's
# prompt is "PROMPT>", printed right after the program ends.
# Args: <quorbane-binary> <source-dir>
source "$(dirname "$0")/tmux_lib.bash"

SRC_DIR=$(realpath "$2")
source "$(dirname "$0")/earlier_run.bash"
PROBE=$(dirname "$QB")/tests/qb_probe

# run_with_prompt NAME PROGRAM [ARG]: like start, but standard error goes to
# the terminal, and the prompt follows the end.
run_with_prompt() {
  local dir=$SCRATCH/$1
  mkdir -p "$dir"
  {
    echo 'ulimit -c 0'
    printf 'sh -c %s %q %s\n' "'echo \$\$ > pid; exec \"\$0\" \"\$@\"'" "$2" "${3:-}"
    echo 'echo $? > rc'
    echo "printf 'PROMPT>'"
    echo 'exec sleep 600'
  } > "$dir/run.sh"
  tm new-session -d -x 80 -y 50 -s "$1" -c "$dir" "sh ./run.sh"
}

ended_here() { [ -s "$SCRATCH/$1/rc" ]; }
prompt_shown() { screen "$1" | grep -q 'PROMPT>'; }

# check_prompt NAME: the prompt stands alone at column 0 of its row, the
# last row with text, and the cursor follows it.
check_prompt() {
  wait_until 10 prompt_shown "$1" || { fail "$1: no prompt"; return 1; }
  local text last
  text=$(screen "$1")
  last=$(printf '%s\n' "$text" | grep -n . | tail -1 | cut -d: -f1)
  [ "$(printf '%s\n' "$text" | sed -n "${last}p")" = "PROMPT>" ] ||
    fail "$1: the prompt's row is '$(printf '%s\n' "$text" | sed -n "${last}p")'"
  [ "$(cursor "$1")" = "7,$((last - 1))" ] || fail "$1: cursor at $(cursor "$1"), expected 7,$((last - 1))"
}

# rows_in_order NAME TEXT...: each text is a whole row, below the one before.
rows_in_order() {
  local name=$1 prev=0 n
  shift
  for want in "$@"; do
    n=$(screen "$name" | grep -n -x -F -- "$want" | head -1 | cut -d: -f1)
    [ -n "$n" ] && [ "$n" -gt "$prev" ] || { fail "$name: no row '$want' below row $prev"; return 1; }
    prev=$n
  done
}

# A normal end: the viewer-not-found text, then the prompt below it.
mkdir -p "$SCRATCH/normal"
earlier_run "$SCRATCH/normal" || fail "no earlier run"
run_with_prompt normal "$QB"
notes_wait() { screen normal | grep -q '^Any key >'; }
if wait_until 10 at_key_wait normal; then
  tm send-keys -t normal x
  wait_until 10 notes_wait || fail "normal: no key wait of the import's notes"
  tm send-keys -t normal x
  wait_until 20 ended_here normal || fail "normal: did not end"
  [ "$(cat "$SCRATCH/normal/rc")" = 0 ] || fail "normal: exit code $(cat "$SCRATCH/normal/rc")"
  check_prompt normal
  rows_in_order normal '   VOSviewer could not be found at C:\vosviewer\vosviewer.exe.' 'PROMPT>'
else
  fail "normal: no key wait"
fi

# A cancel: the report below the introduction, the prompt below the report.
run_with_prompt cancel "$QB"
if wait_until 10 at_key_wait cancel; then
  kill -TERM "$(cat "$SCRATCH/cancel/pid")"
  wait_until 10 ended_here cancel || fail "cancel: did not end"
  [ "$(cat "$SCRATCH/cancel/rc")" = 143 ] || fail "cancel: exit code $(cat "$SCRATCH/cancel/rc"), expected 143"
  check_prompt cancel
  main=$(screen cancel | grep -x 'MAIN ([0-9]*) in driver')
  rows_in_order cancel 'Press any key to continue...' 'Cancelled at: INKEY (0)' '__WAIT (0)' "$main" 'PROMPT>'
else
  fail "cancel: no key wait"
fi

# Quit in the box: its report ends without a line end; the prompt still
# starts a line of its own.
if [ -x "$PROBE" ]; then
  mkdir -p "$SCRATCH/quit/x.txt"
  run_with_prompt quit "$PROBE" alternate
  box_shown() { screen quit | grep -q 'Create error: x.txt'; }
  if wait_until 10 box_shown; then
    tm send-keys -t quit q
    wait_until 10 ended_here quit || fail "quit: did not end"
    [ "$(cat "$SCRATCH/quit/rc")" = 1 ] || fail "quit: exit code $(cat "$SCRATCH/quit/rc")"
    check_prompt quit
    called=$(screen quit | grep -x 'Called from MAIN([0-9]*)')
    rows_in_order quit 'Error TERM/2013  Create error: x.txt (DOS Error 5)' 'Called from SET(0)' "$called" 'PROMPT>'
  else
    fail "quit: no box"
  fi
else
  fail "no probe at $PROBE"
fi

finish_script
