#!/usr/bin/env bash
# Runs a Windows program of the Windows build under Wine, in a Wine prefix of the project's
# own outside the tree ($ORVANTA_WINEPREFIX, default ~/.cache/orvanta-windows/wineprefix),
# made on first use. Used as CMake's emulator for the Windows tests.
#   scripts/wine-run.sh program.exe [arguments...]
set -euo pipefail

wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine="$(command -v wine64 || command -v wine || true)"
if [ -z "$wine" ]; then
  echo "wine-run: Wine is missing (Debian package wine64; scripts/windows-deps.sh installs it)" >&2
  exit 1
fi
export WINEPREFIX="${ORVANTA_WINEPREFIX:-$HOME/.cache/orvanta-windows/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installers in the prefix (nothing here needs them), and no menu entries
# on the Linux desktop for what an installer adds to the Start menu.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  "$wine" wineboot --init >/dev/null 2>&1 || true
  "$(dirname "$wine")/wineserver" -w 2>/dev/null || true
fi
# A wineserver that wine starts by itself keeps the caller's standard output and error open
# until it ends, which is after the program has (ctest would wait for its time-out): start
# it here, on /dev/null, unless one serves the prefix already (then this does nothing).
server="$(dirname "$wine")/wineserver"
[ -x "$server" ] || server="$(command -v wineserver || true)"
[ -z "$server" ] || "$server" -p5 </dev/null >/dev/null 2>&1 || true
# Wine hands a Windows program none of the QT_* variables: pass them under another name,
# which the Windows tests' support (tests/support/wineenvironment.cpp) turns back.
while IFS='=' read -r name _; do
  [[ "$name" == QT_* ]] && export "ORVANTA_WINE_$name=${!name}"
done < <(env)
exec "$wine" "$@"
