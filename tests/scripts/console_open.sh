# The console without a terminal: standard input or output not open at all
# (internal error 10001, exit code 1, the report appended to "qv_out.log"),
# and break signals while the program waits on a pipe that stays open (the
# signal wakes the wait: cancel report, 128 + the signal's number, the last screen printed
# as plain text), and output to a pipe that nobody reads any more (with no
# input, the run ends at its first key wait: its report, exit code 1).
# Args: <quorbane-binary> <source-dir>
QB=${1:?usage: script <quorbane-binary> <source-dir>}
QB=$(cd "$(dirname "$QB")" && pwd)/$(basename "$QB")
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
cd "$SCRATCH" || exit 1
FAILED=0
fail() { echo "FAIL: $*"; FAILED=1; }

check_open_failure() {  # name message, run with the redirections already set
  local name=$1 message=$2 rc=$3
  [ "$rc" = 1 ] || fail "$name: exit code $rc, expected 1"
  [ "$(cat "$name.err")" = "$(printf '\r\nUnrecoverable error 10001: %s\r' "$message")" ] ||
    { fail "$name: standard error:"; od -c "$name.err"; }
}

"$QB" <&- 2> input.err; check_open_failure input "Can't allocate console (input)" $?
"$QB" >&- 2> output.err; check_open_failure output "Can't allocate console (output)" $?
"$QB" <&- >&- 2> both.err; check_open_failure both "Can't allocate console" $?

# The log: three blocks, appended in order.
log=qv_out.log
[ "$(grep -c '^Application Internal Error - ' $log)" = 3 ] || fail "log has not three reports"
[ "$(grep '^Unrecoverable error' $log)" = "Unrecoverable error 10001: Can't allocate console (input)
Unrecoverable error 10001: Can't allocate console (output)
Unrecoverable error 10001: Can't allocate console" ] || { fail "log messages:"; cat $log; }
[ "$(grep -c '^------------------------------------------------------------------------$' $log)" = 3 ] ||
  fail "log blocks are not ended by 72 dashes"
grep -q "^Terminated at: [0-9]\{4\}\.[0-9][0-9]\.[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]$" $log ||
  fail "log has no time stamp line"

# Break signals while the key wait blocks on a pipe.
for sig in TERM HUP INT; do
  rm -f keys
  mkfifo keys
  # With the signals at their defaults: a background job of a script starts
  # with SIGINT ignored, which the program would keep ignoring.
  env --default-signal=HUP,INT,TERM "$QB" < keys > $sig.out 2> $sig.err &
  pid=$!
  exec 3> keys  # the writer stays open: the program has to wait
  # Wait until the program sits at its key wait (it has presented the prompt).
  for i in $(seq 50); do
    [ -r /proc/$pid/wchan ] && grep -qE 'poll|select' /proc/$pid/wchan 2>/dev/null && break
    sleep 0.1
  done
  kill -$sig $pid
  wait $pid
  rc=$?
  exec 3>&-
  expected=$((128 + $(kill -l $sig)))
  [ "$rc" = "$expected" ] || fail "$sig: exit code $rc, expected $expected"
  head -c 17 $sig.err | od -c | grep -q 'C   a   n   c   e   l   l   e   d' || { fail "$sig: no cancel report"; od -c $sig.err | head; }
  [ "$(tail -n 1 $sig.out)" = "Press any key to continue..." ] || { fail "$sig: last screen not printed"; cat $sig.out; }
  grep -q $'\x1b' $sig.out && fail "$sig: escape sequences in output that is not a terminal"
done

# Output to a pipe whose reader has gone: the screen text is lost, the run
# still ends through its shut-down, as it would without the reader's going.
"$QB" < /dev/null 2> gone.err | { exec 0<&-; sleep 0.5; }
rc=${PIPESTATUS[0]}
[ "$rc" = 1 ] || fail "reader gone: exit code $rc, expected 1"
grep -q 'Input ended at: ' gone.err || fail "reader gone: no report of the input's end"

# Standard error to a pipe whose reader has gone: the report is lost, the
# run still ends through its shut-down with the report's exit code.
"$QB" < /dev/null 2>&1 >/dev/null | { exec 0<&-; sleep 0.5; }
rc=${PIPESTATUS[0]}
[ "$rc" = 1 ] || fail "error reader gone: exit code $rc, expected 1"

[ $FAILED = 0 ] && echo "all checks passed"
exit $FAILED
