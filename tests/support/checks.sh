# Sourced by the test scripts: `check DESCRIPTION COMMAND...` runs the command and reports
# ok or FAIL, counting failures in $failures; `skip REASON` ends the script as skipped
# (exit 77, ctest's SKIP_RETURN_CODE).

failures=0

check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAIL: $what" >&2
    failures=$((failures + 1))
  fi
}

skip() {
  echo "SKIP: $*"
  exit 77
}
