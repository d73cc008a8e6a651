# Cancel on a terminal, from every source, at the introduction's key wait:
# Alt+C (ESC c), SIGTERM, SIGHUP, SIGINT. Each ends with the cancel report
# on standard error ("\r\nCancelled at: " and the call levels, CR LF after
# each), exit code 0 for Alt+C and 128 + the signal's number for a signal,
# the terminal settings as before and the last screen still in view.
# Ctrl+C is an ordinary key and cancels nothing. A fatal signal also
# restores the terminal. A terminal closed under the waiting program is a
# SIGHUP (129 and the cancel report), also when a shell started it: the
# input's end then comes before the SIGHUP the shell's end brings, or
# without one when the shell ignores it.
# Args: <quorbane-binary> <source-dir>
source "$(dirname "$0")/tmux_lib.bash"

sources="altc alt_upper term hup int"
for s in $sources; do start "$s"; done
for s in $sources; do
  wait_until 10 at_key_wait "$s" || { fail "$s: no key wait"; continue; }
  pid=$(cat "$SCRATCH/$s/pid")
  case $s in
    altc) tm send-keys -t "$s" M-c ;;
    alt_upper) tm send-keys -t "$s" M-C ;;
    term) kill -TERM "$pid" ;;
    hup) kill -HUP "$pid" ;;
    int) kill -INT "$pid" ;;
  esac
done
for s in $sources; do
  # Alt+C is the user's choice (0); a signal ends the run as it ends any
  # process: 128 + the signal's number.
  case $s in
    term) code=$((128 + $(kill -l TERM))) ;;
    hup) code=$((128 + $(kill -l HUP))) ;;
    int) code=$((128 + $(kill -l INT))) ;;
    *) code=0 ;;
  esac
  finished "$s" "$code" || continue
  is_cancel_report "$SCRATCH/$s/err" || { fail "$s: not a cancel report:"; od -c "$SCRATCH/$s/err" | head; }
  at_key_wait "$s" || fail "$s: the last screen is gone"
done

# Ctrl+C answers the key wait like any key: the screen moves on, no cancel.
start ctrlc
if wait_until 10 at_key_wait ctrlc; then
  tm send-keys -t ctrlc C-c
  moved_on() { ! at_key_wait ctrlc; }
  wait_until 10 moved_on || fail "ctrlc: the key wait was not answered"
  sleep 0.2
  grep -q Cancelled "$SCRATCH/ctrlc/err" && fail "ctrlc: Ctrl+C cancelled the run"
else
  fail "ctrlc: no key wait"
fi

# A fatal signal still puts the terminal back before the process dies of it.
for sig in SEGV ABRT; do
  start "fatal_$sig"
  if wait_until 10 at_key_wait "fatal_$sig"; then
    kill -$sig "$(cat "$SCRATCH/fatal_$sig/pid")"
    finished "fatal_$sig" $((128 + $(kill -l $sig)))
  else
    fail "fatal_$sig: no key wait"
  fi
done

# The terminal closed (its tmux session killed) while the program, started
# by a shell, waits for a key. The exit code is kept by a subshell that
# ignores the hangup; the shell that started the program dies of it
# ("dies"), or ignores it too, so that no SIGHUP ever comes ("ignores").
# The program inherits the subshell's ignored SIGHUP, as under nohup: the
# signal stays ignored, but the hang-up at its key wait still ends it (129).
start_closed() {
  local dir=$SCRATCH/$1
  mkdir -p "$dir"
  {
    echo 'ulimit -c 0'
    [ "$2" = ignores ] && echo "trap '' HUP"
    printf "( trap '' HUP; sh -c %s %q 2> err; echo \$? > rc )\n" "'echo \$\$ > pid; exec \"\$0\"'" "$QB"
  } > "$dir/run.sh"
  tm new-session -d -x 80 -y 50 -s "$1" -c "$dir" "sh ./run.sh"
}
for how in dies ignores; do
  start_closed "closed_$how" $how
  if wait_until 10 at_key_wait "closed_$how"; then
    tm kill-session -t "closed_$how"
    rc_written() { [ -s "$SCRATCH/$1/rc" ]; }
    if wait_until 10 rc_written "closed_$how"; then
      [ "$(cat "$SCRATCH/closed_$how/rc")" = 129 ] ||
        fail "closed_$how: exit code $(cat "$SCRATCH/closed_$how/rc"), expected 129"
      is_cancel_report "$SCRATCH/closed_$how/err" ||
        { fail "closed_$how: not a cancel report:"; od -c "$SCRATCH/closed_$how/err" | head; }
    else
      fail "closed_$how: the program did not end"
    fi
  else
    fail "closed_$how: no key wait"
  fi
done

finish_script
