#!/usr/bin/env bash
# make windows-test: the Windows build's test suites under Wine (ctest runs each through
# scripts/wine-run.sh), then the installer and the installed program in Xvfb against the
# demo site (installer-e2e.sh).
#   run-windows-tests.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
windows=$(cd "$1" && pwd)
linux=$(cd "$2" && pwd)
started=$SECONDS

# The suites' Wine prefix is made once and kept outside the tree.
"$root/scripts/wine-run.sh" cmd /c exit >/dev/null 2>&1 || true

# tst_hlsstreams makes its media with ffmpeg and openssl: Wine starts a Linux program, but a
# Windows QProcess never sees its output or its end. Named here so that it is not forgotten;
# the rest must pass.
not_under_wine='^(tst_hlsstreams)$'

echo "windows-test: the test suites under Wine (not yet: ${not_under_wine})"
QT_QPA_PLATFORM=offscreen ctest --test-dir "$windows" --output-on-failure -j2 --timeout 600 \
  -E "$not_under_wine"
echo "windows-test: suites passed ($((SECONDS - started)) s)"

"$root/tests/windows/installer-e2e.sh" "$root" "$windows" "$linux"
echo "windows-test: all passed ($((SECONDS - started)) s)"
