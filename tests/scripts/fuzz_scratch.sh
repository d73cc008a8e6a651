#!/usr/bin/env bash
# The fuzz targets' replays make their scratch folders under TMPDIR and
# remove them at their end: with TMPDIR a folder of its own, a replay of one
# input of each corpus leaves that folder empty.
# Args: <quorbane-binary> <source-dir>
set -u
bin_dir=$(dirname "${1:?usage: script <quorbane-binary> <source-dir>}")
src=${2:?usage: script <quorbane-binary> <source-dir>}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
for target in dbf_open import_stages map_stages; do
  prog=$bin_dir/fuzz/fuzz_$target
  [ -x "$prog" ] || { echo "no replay program $prog: skipped"; exit 77; }
  input=$(find "$src/fuzz/corpus/$target" -type f | sort | head -n 1)
  mkdir "$work/$target"
  TMPDIR=$work/$target "$prog" "$input" >/dev/null || { echo "FAIL: $target: the replay failed"; failed=1; }
  left=$(ls -A "$work/$target")
  [ -z "$left" ] || { echo "FAIL: $target left $left in TMPDIR"; failed=1; }
done
[ $failed = 0 ] && echo "all checks passed"
exit $failed
