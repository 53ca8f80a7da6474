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

# The offscreen platform of a Windows Qt draws text only with the fonts of one folder (none
# by default): it gets the folder of the Chinese font the Linux suites use.
font=$(fc-match -f '%{file}' 'WenQuanYi Micro Hei')
export QT_QPA_FONTDIR="Z:$(dirname "$font")"

# The stream suites' media are made by ffmpeg and openssl, which a Windows QProcess under Wine
# cannot drive: the Linux build's run of one of them makes them all into a folder first, and
# the Windows runs take them from there (Wine's drive Z: is the Linux root).
media="$windows/tests/hls-media"
rm -rf "$media"
echo "windows-test: the stream suites' media, made by the Linux build's run of one of them"
ORVANTA_HLS_MEDIA="$media" QT_QPA_PLATFORM=offscreen "$linux/tests/tst_hlsencryption" -o "$media.log,txt" >/dev/null ||
  { cat "$media.log" >&2; exit 1; }

echo "windows-test: the test suites under Wine"
ORVANTA_HLS_MEDIA="Z:$media" QT_QPA_PLATFORM=offscreen ctest --test-dir "$windows" --output-on-failure -j2 --timeout 600
echo "windows-test: suites passed ($((SECONDS - started)) s)"

"$root/tests/windows/installer-e2e.sh" "$root" "$windows" "$linux"
echo "windows-test: all passed ($((SECONDS - started)) s)"
