# Sourced by the terminal checks: earlier_run DIR writes into DIR an export
# of one record in one category and a base map of that category, so that a
# run goes through every stage quickly.
# Needs SRC_DIR, the source folder (for tools/dbfwrite.py).
earlier_run() {
  printf 'PT J\nWC Ecology\nER\n' > "$1/data.txt"
  /usr/bin/python3 - "$SRC_DIR/tools" "$1" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
from dbfwrite import write_dbf
write_dbf(sys.argv[2] + "/cosmap.dbf", [("SC", "C", 60, 0), ("X", "N", 10, 4), ("Y", "N", 10, 4),
          ("CLUSTER", "N", 3, 0), ("NUMBER", "N", 6, 0)], [["ECOLOGY", 0.5, -0.25, 2, 0]])
PY
}
