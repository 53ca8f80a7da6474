#!/usr/bin/env bash
# SIGTERM (or the signal named, e.g. HUP) to the real program under Xvfb (drive-sigterm.sh),
# at the moment the scenario names:
#   segment           in the middle of a segment (the default)
#   twice             the same, and the signal again 50 ms later
#   close-question    in the middle of a segment with the question before closing open
#   duplicate-prompt  with the duplicate prompt open (the first lesson is in the record)
#   failures          with the failures' message open after the walk: the first lesson is
#                     done, the second fails (its third segment is no MPEG-TS)
# It ends as a confirmed window close does, with the exit status of a clean end, no partial
# file, no lock left in the save folder, the record as it was (with the done lesson), and
# exactly the lessons not done kept for the next start.
# usage: run-sigterm.sh ORVANTA DEMO_SITE MEDIA_FOLDER ARTIFACTS_FOLDER [SIGNAL [SCENARIO]]
set -euo pipefail

orvanta=$1 site=$2 media=$3 artifacts=$4 signal=${5:-TERM} scenario=${6:-segment}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$here/../support/checks.sh"

command -v xvfb-run >/dev/null || skip "xvfb-run is missing (./scripts/install-deps.sh xvfb xauth)"
for tool in xdotool import; do
  command -v "$tool" >/dev/null || skip "$tool is missing (./scripts/install-deps.sh xdotool imagemagick)"
done
if [ "$scenario" = close-question ]; then
  command -v python3 >/dev/null || skip "python3 is missing (it asks the window to close)"
fi

"$root/tools/demo-site/make-media.sh" "$media"
rm -rf "$artifacts"
mkdir -p "$artifacts"
work=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-sigterm.XXXXXX")
site_pid=
cleanup() {
  [ -n "$site_pid" ] && kill "$site_pid" 2>/dev/null || true
  if [ "$failures" -eq 0 ] && [ -z "${KEEP_WORK:-}" ]; then rm -rf "$work"; else echo "working folder kept: $work"; fi
}
trap cleanup EXIT

delay=5000
if [ "$scenario" = failures ]; then
  # A lesson of three segments or more fails at its third, at once.
  cp -r "$media" "$work/media"
  media=$work/media
  printf 'not a segment\n' >"$media/seg2.ts"
  delay=0
fi
# The first lesson as the record names it: its file name and its id.
record_line='三年级-第二周（3月9日-3月13日）-英语-一年级起点-微课-Unit 2 My family（第1课时）g03-w02-yingyux1-b1-01'

"$site" --media "$media" --port-file "$work/site.port" --segment-delay "$delay" >"$artifacts/site.log" 2>&1 &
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
  [ "$scenario" = duplicate-prompt ] && printf '%s\n' "$record_line" >"$work/app/D:/ydown.txt"
  status=0
  xvfb-run -a -e "$artifacts/xvfb.txt" -s "-screen 0 1280x1024x24 -dpi 96 -nolisten tcp -noreset" \
    "$here/drive-sigterm.sh" "$orvanta" "$work/app" "$artifacts" "$signal" "$scenario" || status=$?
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
if [ "$scenario" = duplicate-prompt ]; then
  check "the record as it was" test "$(cat D:/ydown.txt)" = "$record_line"
elif [ "$scenario" = failures ]; then
  check "the first lesson recorded" test "$(cat D:/ydown.txt)" = "$record_line"
else
  check "nothing recorded" test ! -s D:/ydown.txt
fi
# The lessons of the saved queue, by their page paths, in order.
grep -o '\\"path\\":\\"[^\\]*' .config/Velmora/orvanta.conf | sed 's/.*"//' >"$artifacts/queue.txt" || true
not_done=(/tbkt/weike/g03-w02-yingyux1-b1-01.html /tbkt/cetv/g03-w02-yingyux3-b1-02.html)
[ "$scenario" = failures ] && not_done=(/tbkt/cetv/g03-w02-yingyux3-b1-02.html)
queue_kept() { [ "$(cat "$artifacts/queue.txt")" = "$(printf '%s\n' "${not_done[@]}")" ]; }
check "exactly the lessons not done kept for the next start" queue_kept

echo "artifacts: $artifacts"
[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "SIG$signal ($scenario): all checks passed"
