#!/usr/bin/env bash
# One Qt Test suite of the Windows build under Wine. The log goes to a file, printed
# afterwards: some suites capture the standard output they test, and a Windows program has
# no /dev/stderr to write its log to instead.
#   run-suite.sh SUITE.exe [arguments...]
set -uo pipefail
suite=$1
shift
log=$(basename "$suite" .exe).log
rm -f "$log"
"$(dirname "$0")/../../scripts/wine-run.sh" "$suite" -o "$log,txt" "$@"
status=$?
[ -f "$log" ] && cat "$log" >&2
exit "$status"
