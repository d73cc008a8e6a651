# How a script test ends, sourced by the scripts that need it: skip (exit
# 77, which CTest counts as skipped) or fail, each with its reason.
skip() {
  echo "skipped: $*"
  exit 77
}
fail() {
  echo "FAIL: $*"
  exit 1
}
