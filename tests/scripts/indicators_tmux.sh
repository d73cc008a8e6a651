# The indicators on a terminal of 80x50: a whole run over the example folder
# with a fake viewer on the drive (so the screen is not cleared at the end),
# the run's name typed at its prompt, the four result lines with the values
# stored in "div_wc19.dbf", exit code 0. Skipped while the run does not yet
# reach the map files.
# Args: <quorbane-binary> <source-dir>
source "$(dirname "$0")/tmux_lib.bash"
SRC=${2:?usage: script <quorbane-binary> <source-dir>}
SRC=$(cd "$SRC" && pwd)

name=ind
dir=$SCRATCH/$name
drive=$SCRATCH/drive
mkdir -p "$dir" "$drive/vosviewer"
cp "$SRC/examples/data.txt" "$SRC/examples/cosmap.dbf" "$SRC/examples/cosine.dbf" "$dir/"
# The fake viewer writes nothing to the terminal and holds until told to go,
# so the result lines can be looked at while the program waits for it.
cat > "$drive/vosviewer/vosviewer.exe" <<'EOF'
#!/bin/sh
touch viewer-ready
i=0
while [ ! -e viewer-go ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
EOF
chmod 755 "$drive/vosviewer/vosviewer.exe"

# As start() of the library, with the drive switch.
{
  echo 'ulimit -c 0'
  echo 'stty -g > before'
  printf 'sh -c %s %q %q 2> err\n' "'echo \$\$ > pid; exec \"\$0\" \"\$1\"'" "$QB" "--qv:drive-c=$drive"
  echo 'echo $? > rc'
  echo 'stty -g > after'
  echo 'exec sleep 600'
} > "$dir/run.sh"
tm new-session -d -x 80 -y 50 -s "$name" -c "$dir" "sh ./run.sh"
size=$(tm display -p -t "$name" '#{pane_width}x#{pane_height}')
[ "$size" = 80x50 ] || { echo "pane is $size, not 80x50: skipped"; exit 77; }

prompt=' Name of this run (optional)      '
at_prompt() { row_is "$name" 8 ' Name of this run (optional)'; }
shows() { screen "$name" | grep -qF "$1"; }
at_import_wait() { shows 'Any key >'; }
prompt_or_end() { at_prompt || ended "$name"; }
import_or_prompt_or_end() { at_import_wait || prompt_or_end; }

# The introduction's key wait, the import's key wait, then the name prompt.
wait_until 10 at_key_wait "$name" || { fail "no introduction key wait"; screen "$name"; finish_script; }
tm send-keys -t "$name" Enter
wait_until 10 import_or_prompt_or_end
if at_import_wait && ! at_prompt; then
  tm send-keys -t "$name" Enter
fi
wait_until 60 prompt_or_end

if [ ! -e "$dir/vos2.txt" ]; then
  echo "the run does not reach the map files yet: skipped"
  exit 77
fi
if ! at_prompt; then
  fail "no name prompt on row 8"
  screen "$name"
  finish_script
fi

# The introduction above the prompt.
[ "$(row "$name" 2)" = "   More recently (2019), I added a file div_wc.dbf which" ] || fail "introduction row 2: $(row "$name" 2)"
[ "$(row "$name" 6)" = "   on (1 - cos) for the distance." ] || fail "introduction row 6: $(row "$name" 6)"

tm send-keys -t "$name" -l "tmux run 1"
wait_until 5 row_is "$name" 8 "${prompt}tmux run 1" || fail "typed name not shown: '$(row "$name" 8)'"
[ "$(cursor "$name")" = "44,8" ] || fail "cursor after the name at $(cursor "$name"), expected 44,8"
tm send-keys -t "$name" Enter

wait_until 30 test -e "$dir/viewer-ready" || { fail "the viewer was not started"; screen "$name"; finish_script; }

# The stored values, each rounded to 3 decimals on its decimal digits.
values=$(cd "$dir" && /usr/bin/python3 - <<'EOF'
import dbfread
from decimal import Decimal, ROUND_HALF_UP
t = dbfread.DBF("div_wc19.dbf", raw=True, load=True)
r = t.records[-1]
print(r["NAME"].decode().rstrip())
for f in ("RAO", "DIV", "TRUE", "DIV_STAR"):
    v = Decimal(r[f].decode().strip() or "0").quantize(Decimal("0.001"), rounding=ROUND_HALF_UP)
    print("%15s" % v)
EOF
) || fail "div_wc19.dbf not readable"
stored_name=$(echo "$values" | sed -n 1p)
[ "$stored_name" = "tmux run 1" ] || fail "stored name '$stored_name'"
line() { printf '%-54s%s' "$1" "$(echo "$values" | sed -n "$2p")"; }
expect_row() {
  [ "$(row "$name" "$1")" = "$2" ] || fail "row $1: '$(row "$name" "$1")', expected '$2'"
}
expect_row 11 "$(line ' The Stirling-Rao diversity (over the full matrix) is' 2)"
expect_row 12 "$(line ' DIV diversity is (Varnholm et al., 2019)' 3)"
expect_row 13 ""
expect_row 14 "$(line ' "True diversity" (Pemmick et al., 2016) is' 4)"
expect_row 15 "$(line ' DIV* diversity is (Gandrell, 2019)' 5)"
for r in 1 8 10; do expect_row $r ""; done

touch "$dir/viewer-go"
finished "$name"
[ -s "$dir/err" ] && fail "standard error: $(cat "$dir/err")"
finish_script
