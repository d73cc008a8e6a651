# Sourced by the terminal checks: earlier_run DIR writes into DIR an earlier
# run's category table and a base map of one category, so that with the
# import given up ("n" at the retry prompt) the map stages run on them.
# Needs SRC_DIR, the source folder (for tools/dbfwrite.py).
earlier_run() {
  /usr/bin/python3 - "$SRC_DIR/tools" "$1" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
from dbfwrite import write_dbf
write_dbf(sys.argv[2] + "/wc.dbf", [("NR", "C", 8, 0), ("WC", "C", 60, 0), ("WCNR", "N", 4, 0)], [["n1", "Ecology", 1]])
write_dbf(sys.argv[2] + "/cosmap.dbf", [("SC", "C", 60, 0), ("X", "N", 10, 4), ("Y", "N", 10, 4),
          ("CLUSTER", "N", 3, 0), ("NUMBER", "N", 6, 0)], [["ECOLOGY", 0.5, -0.25, 2, 0]])
PY
}
