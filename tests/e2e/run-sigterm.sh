#!/usr/bin/env bash
# SIGTERM (or the signal named, e.g. HUP) to the real program in the middle of a segment,
# under Xvfb (drive-sigterm.sh):
# it ends as a window close does, with the exit status of a clean end, no partial file,
# no lock left in the save folder, and the two unfinished lessons kept for the next start.
# usage: run-sigterm.sh ORVANTA DEMO_SITE MEDIA_FOLDER ARTIFACTS_FOLDER [SIGNAL]
set -euo pipefail

orvanta=$1 site=$2 media=$3 artifacts=$4 signal=${5:-TERM}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$here/../support/checks.sh"

command -v xvfb-run >/dev/null || skip "xvfb-run is missing (./scripts/install-deps.sh xvfb xauth)"
for tool in xdotool import; do
  command -v "$tool" >/dev/null || skip "$tool is missing (./scripts/install-deps.sh xdotool imagemagick)"
done

"$root/tools/demo-site/make-media.sh" "$media"
rm -rf "$artifacts"
mkdir -p "$artifacts"
work=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-sigterm.XXXXXX")
site_pid=
cleanup() {
  [ -n "$site_pid" ] && kill "$site_pid" 2>/dev/null || true
  if [ "$failures" -eq 0 ]; then rm -rf "$work"; else echo "working folder kept: $work"; fi
}
trap cleanup EXIT

"$site" --media "$media" --port-file "$work/site.port" --segment-delay 5000 >"$artifacts/site.log" 2>&1 &
site_pid=$!
for _ in $(seq 100); do [ -s "$work/site.port" ] && break; sleep 0.1; done
[ -s "$work/site.port" ] || { echo "FAIL: the demo site did not start" >&2; exit 1; }
export http_proxy=http://127.0.0.1:$(cat "$work/site.port") no_proxy=127.0.0.1,localhost
unset HTTP_PROXY NO_PROXY

# An X server that never answers (status 75, before the program starts) is replaced by a
# new one, up to three times.
for attempt in 1 2 3; do
  rm -rf "$work/app"
  mkdir -p "$work/app/D:"
  status=0
  xvfb-run -a -e "$artifacts/xvfb.txt" -s "-screen 0 1280x1024x24 -dpi 96 -nolisten tcp -noreset" \
    "$here/drive-sigterm.sh" "$orvanta" "$work/app" "$artifacts" "$signal" || status=$?
  [ "$status" -eq 0 ] && break
  if [ "$status" -ne 75 ] || [ "$attempt" -eq 3 ]; then
    failures=1
    for part in console stderr xvfb; do
      echo "--- $part" >&2
      cat "$artifacts/$part.txt" >&2 || true
    done
    exit 1
  fi
  echo "the X server did not answer (attempt $attempt); starting a new one" >&2
done

cd "$work/app"
check "exit status of a clean end" test "$(cat "$artifacts/exit-status")" = 0
find D: | LC_ALL=C sort >"$artifacts/files.txt"
no_partial() { ! grep -E '\.part~?$' "$artifacts/files.txt"; }
check "no partial file under the save folder" no_partial
check "no lock left in the save folder" test ! -e D:/ydown.lock
check "nothing recorded" test ! -s D:/ydown.txt
queue_kept() {
  grep -q -F 'unfinished_lessons' .config/Velmora/orvanta.conf &&
    grep -q -F 'Unit 2 My family' .config/Velmora/orvanta.conf &&
    grep -q -F 'Unit 2 Colours' .config/Velmora/orvanta.conf
}
check "both lessons kept for the next start" queue_kept

echo "artifacts: $artifacts"
[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "SIG$signal: all checks passed"
