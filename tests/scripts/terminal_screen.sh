# The program on a terminal of 80x50, seen from outside: the introduction
# and its key wait, then (after a lone Esc key) the import's notes and, with no
# data.txt, its retry prompt, answered "y" once the file is there, then the
# import and the map stages, then the viewer-not-found text on
# the cleared screen, left in view after the end; exit code 0, nothing on
# standard error, terminal settings as before.
# Args: <quorbane-binary> <source-dir>
source "$(dirname "$0")/tmux_lib.bash"

SRC_DIR=$(realpath "$2")
source "$(dirname "$0")/earlier_run.bash"
mkdir -p "$SCRATCH/intro"
earlier_run "$SCRATCH/intro" || fail "no earlier run"
mv "$SCRATCH/intro/data.txt" "$SCRATCH/intro/data.later"
start intro
wait_until 10 at_key_wait intro || { fail "no key wait on row 44"; screen intro; finish_script; }

expected_intro=$(cat <<'TEXT'


   This program reads a file (re)named "data.txt" in the same
   folder as the rouine itself. "Data.txt" contains records
   downloaded from WoS in the "plan text" format.
   There is no limitation on the
   number of records.

   First, a file is made with the WC cateroies used under WC
   in these records. (WC--Web-of-Science Cateories--are attibuted
   to each paper. Secondly, a file "analyze.txt" is written. This
   file functions similarly to the file analyze.txt downloadable
   from WoS. This other version of analyze.txt is defined at the
   journal level. The presence of the file cosine.dbf, cos_map.dbf
   us mabdatory. Two more files are needed: cos19net.txt .

   As in tje case of journs, the program generatess a number of
   outputs:

   1. input files for VOSviewer. If VOSviewer.exe is available at
      C:\vosviewer\vosviewer.exe a portfolio map will be automa-
      tically gnerated. Thi is by far the best option. WCs used
      in the set ybder stydtg will be foregrounded.
   2. the file sc.dbf contains the portfolio data.
   3. the file div_wc19.dbf contains the interdisciplinarity
      indicators for this sample in the bottom line. If the file
      div_wc19 does not yet exust, it will be generated. If it
      already exist, a record is added at the bottom with the
      various values. (This same file is similarly used at the
      journal level.)  Div_wc19.dbf contains interdisciplinarity
      indicator-values such as Roa-Stirling, DIV*, Gini,
      variety, disprity, etc. Disparity is based on (1 - cos)
      for the distance within the compoed indictorsa.

One is prompted for the name of the run.

See:
   Tesk Varnholm & Olverd Brisane, Mapping the spread of a set of
   papers over the subject categories of a base map. Journal of
   Portfolio Cartography and Research Metrics
   14(2) (2019), 211-236.

Olverd Brisane, 2009, 2012, 2016, 2019

Press any key to continue...
TEXT
)
actual=$(screen intro | sed -n '1,45p')
[ "$actual" = "$expected_intro" ] || { fail "introduction screen differs:"; diff <(echo "$expected_intro") <(echo "$actual"); }
[ "$(screen intro | sed -n '46,50p' | tr -d '\n')" = "" ] || fail "rows 45-49 are not blank"
[ "$(cursor intro)" = "28,44" ] || fail "cursor at $(cursor intro) during the key wait, expected 28,44"

# A lone Esc (no byte follows) is a key, not the start of a sequence.
tm send-keys -t intro Escape
# The import's notes and their key wait; with no data.txt, the retry prompt.
notes_wait() { screen intro | grep -q '^Any key >'; }
wait_until 10 notes_wait || fail "no key wait of the import's notes"
tm send-keys -t intro Escape
retry_shown() { row_is intro 11 '           Retry? (Y/N)'; }
wait_until 10 retry_shown || fail "no retry prompt: $(row intro 11)"
row_is intro 10 '           There is no file data.txt' || fail "row 10: $(row intro 10)"
mv "$SCRATCH/intro/data.later" "$SCRATCH/intro/data.txt"
tm send-keys -t intro y
viewer_shown() { row_is intro 2 '   VOSviewer could not be found at C:\vosviewer\vosviewer.exe.'; }
wait_until 10 viewer_shown || fail "no viewer-not-found text after the key"
finished intro

expected_viewer=$(cat <<'TEXT'


   VOSviewer could not be found at C:\vosviewer\vosviewer.exe.
   Run the following command manually from the C-prompt:

   vosviewer.exe -map vos2.txt -network cos19net.txt -run_clustering -run_layout
TEXT
)
actual=$(screen intro | sed -n '1,6p')
[ "$actual" = "$expected_viewer" ] || { fail "viewer-not-found screen differs:"; diff <(echo "$expected_viewer") <(echo "$actual"); }
# The fifth line is 81 bytes: its last blank wraps onto row 6, and the sixth
# line ("   ") stands on row 7, where the screen's cursor stays. After the
# end the cursor starts the line below it, for the shell's prompt.
[ "$(screen intro | sed -n '7,50p' | tr -d '\n')" = "" ] || fail "rows 6-49 are not blank"
[ "$(cursor intro)" = "0,8" ] || fail "cursor at $(cursor intro) after the end, expected 0,8"
[ -s "$SCRATCH/intro/err" ] && fail "standard error is not empty: $(od -c "$SCRATCH/intro/err" | head)"

finish_script
