# Helpers for the terminal checks (sourced by the *.sh scripts here): a
# private tmux server, and panes of 80 columns by 50 rows that each run the
# program in a scratch folder of their own, recording its process id, its
# standard error, its exit code and the terminal settings before and after.

QB=${1:?usage: script <quorbane-binary> <source-dir>}
QB=$(cd "$(dirname "$QB")" && pwd)/$(basename "$QB")
command -v tmux >/dev/null 2>&1 || { echo "tmux is not installed: skipped"; exit 77; }

SCRATCH=$(mktemp -d)
# The server's socket in the scratch folder, so that nothing is left elsewhere.
SOCKET=$SCRATCH/tmux.sock
FAILED=0
tm() { tmux -S "$SOCKET" -f /dev/null "$@"; }
cleanup() { tm kill-server >/dev/null 2>&1; rm -rf "$SCRATCH"; }
trap cleanup EXIT

fail() { echo "FAIL: $*"; FAILED=1; }

# start NAME: runs the program in pane NAME, folder $SCRATCH/NAME.
start() {
  local dir=$SCRATCH/$1
  mkdir -p "$dir"
  {
    echo 'ulimit -c 0'
    echo 'stty -g > before'
    printf 'sh -c %s %q 2> err\n' "'echo \$\$ > pid; exec \"\$0\"'" "$QB"
    echo 'echo $? > rc'
    echo 'stty -g > after'
    echo 'exec sleep 600'
  } > "$dir/run.sh"
  tm new-session -d -x 80 -y 50 -s "$1" -c "$dir" "sh ./run.sh"
  local size
  size=$(tm display -p -t "$1" '#{pane_width}x#{pane_height}')
  [ "$size" = 80x50 ] || { echo "pane is $size, not 80x50: skipped"; exit 77; }
}

# screen NAME: the pane's text, one line per row (trailing blanks cut).
screen() { tm capture-pane -p -t "$1"; }
# row NAME N: the text of row N (0-based).
row() { screen "$1" | sed -n "$(($2 + 1))p"; }
cursor() { tm display -p -t "$1" '#{cursor_x},#{cursor_y}'; }

# wait_until SECONDS COMMAND...: true once COMMAND succeeds.
wait_until() {
  local limit=$(($1 * 10)) i=0
  shift
  while ! "$@"; do
    i=$((i + 1))
    [ $i -ge $limit ] && return 1
    sleep 0.1
  done
}

row_is() { [ "$(row "$1" "$2")" = "$3" ]; }
ended() { [ -s "$SCRATCH/$1/after" ]; }
at_key_wait() { row_is "$1" 44 "Press any key to continue..."; }

# finished NAME [CODE]: waits for the end; checks the exit code (0 unless
# given), unchanged terminal settings and a visible cursor.
finished() {
  local dir=$SCRATCH/$1
  wait_until 10 ended "$1" || { fail "$1: the program did not end"; return 1; }
  [ "$(cat "$dir/rc")" = "${2:-0}" ] || fail "$1: exit code $(cat "$dir/rc"), expected ${2:-0}"
  cmp -s "$dir/before" "$dir/after" || fail "$1: terminal settings changed: $(cat "$dir/before") -> $(cat "$dir/after")"
  [ "$(tm display -p -t "$1" '#{cursor_flag}')" = 1 ] || fail "$1: cursor left hidden"
}

# is_cancel_report FILE: "\r\nCancelled at: " and one level per line, each
# ended by CR LF, the key wait's levels first and MAIN among them.
is_cancel_report() {
  local text
  text=$(od -An -c "$1" | tr -s ' \n' ' ')
  case "$text" in
    ' \r \n C a n c e l l e d a t : I N K E Y ( 0 ) \r \n _ _ W A I T ( 0 ) \r \n '*) ;;
    *) return 1 ;;
  esac
  # Every line ends with CR LF, and there is no other CR.
  [ "$(tr -cd '\n' < "$1" | wc -c)" = "$(tr -cd '\r' < "$1" | wc -c)" ] || return 1
  [ "$(tail -c 2 "$1" | od -An -c | tr -d ' ')" = '\r\n' ] || return 1
  grep -q '^MAIN ([0-9]*)' "$1"
}

finish_script() {
  [ $FAILED = 0 ] && echo "all checks passed"
  exit $FAILED
}
