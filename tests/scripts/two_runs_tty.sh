# Two runs in one folder on terminals: while the first waits at its
# introduction, a second one started there prints one line on its terminal
# and ends with exit code 1, without drawing a screen, changing the
# terminal's settings or touching a file of the folder; the first goes on
# undisturbed and is cancelled as usual.
# Args: <quorbane-binary> <source-dir>
source "$(dirname "$0")/tmux_lib.bash"

start first
wait_until 10 at_key_wait first || { fail "first: no key wait"; finish_script; }
work=$SCRATCH/first
listing() { (cd "$work" && ls -la --time-style=full-iso); }

# The second run writes its standard error to its terminal, as a user sees it.
rec=$SCRATCH/second
mkdir -p "$rec"
before_listing=$(listing)
{
  echo 'stty -g > before'
  printf '(cd %q && exec %q); echo $? > rc\n' "$work" "$QB"
  echo 'stty -g > after'
  echo 'exec sleep 600'
} > "$rec/run.sh"
tm new-session -d -x 80 -y 50 -s second -c "$rec" "sh ./run.sh"
wait_until 10 test -s "$rec/after" || { fail "second: did not end"; finish_script; }
[ "$(cat "$rec/rc")" = 1 ] || fail "second: exit code $(cat "$rec/rc"), expected 1"
cmp -s "$rec/before" "$rec/after" || fail "second: terminal settings changed"
[ "$(tm display -p -t second '#{cursor_flag}')" = 1 ] || fail "second: cursor hidden"
# The screen holds the message (its wrapped rows joined) and nothing else.
expected="quorbane: another run is already working in this folder ($(cd "$work" && pwd -P)). Start again when it has ended."
shown=$(tm capture-pane -p -J -t second)
[ "$(printf '%s\n' "$shown" | sed -n 1p)" = "$expected" ] || fail "second: message is '$(printf '%s\n' "$shown" | sed -n 1p)'"
[ -z "$(printf '%s\n' "$shown" | sed -n '2,$p' | tr -d ' \n')" ] || { fail "second: more than the message on screen:"; printf '%s\n' "$shown"; }
after_listing=$(listing)
[ "$after_listing" = "$before_listing" ] || { fail "second: the folder changed"; diff <(echo "$before_listing") <(echo "$after_listing"); }

# The first run is still where it was and ends as usual.
at_key_wait first || fail "first: its screen changed"
tm send-keys -t first M-c
finished first && { is_cancel_report "$work/err" || fail "first: not a cancel report"; }

finish_script
