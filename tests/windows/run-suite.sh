#!/usr/bin/env bash
# One Qt Test suite of the Windows build under Wine. The log goes to a file, printed
# afterwards: some suites capture the standard output they test, and a Windows program has
# no /dev/stderr to write its log to instead. The suite's own output goes through a file
# too: Wine's services (explorer.exe, services.exe, ...) that a suite happens to start keep
# its output open as long as they run, and ctest would wait on that until its time-out.
#   run-suite.sh SUITE.exe [arguments...]
set -uo pipefail
suite=$1
shift
log=$(basename "$suite" .exe).log
output=$(basename "$suite" .exe).output
rm -f "$log" "$output"
"$(dirname "$0")/../../scripts/wine-run.sh" "$suite" -o "$log,txt" "$@" </dev/null >"$output" 2>&1
status=$?
cat "$output"
[ -f "$log" ] && cat "$log" >&2
exit "$status"
