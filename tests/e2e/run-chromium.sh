#!/usr/bin/env bash
# A real client plays what the merge writes: three demo lessons (MPEG-TS, AES-128
# encrypted, fragmented MP4) are downloaded from the demo site by the downloader, and
# headless Chromium opens each output in a <video> element of a file:// page, plays it
# muted and must report no error, the playlist's duration and a running clock. A
# screenshot of each page is kept in the artifacts folder. `make test` installs Debian's
# Chromium; run by hand without it, the check is skipped.
# usage: run-chromium.sh DOWNLOAD_HELPER DEMO_SITE MEDIA_FOLDER ARTIFACTS_FOLDER
set -euo pipefail

helper=$1 site=$2 media=$3 artifacts=$4
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$here/../support/checks.sh"

command -v chromium >/dev/null || skip "chromium is missing (apt-get install chromium)"
command -v python3 >/dev/null || skip "python3 is missing"

"$root/tools/demo-site/make-media.sh" "$media"
rm -rf "$artifacts"
mkdir -p "$artifacts"
work=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-chromium.XXXXXX")
site_pid=
cleanup() {
  [ -n "$site_pid" ] && kill "$site_pid" 2>/dev/null || true
  if [ "$failures" -eq 0 ]; then rm -rf "$work"; else echo "working folder kept: $work"; fi
}
trap cleanup EXIT

"$site" --media "$media" --port-file "$work/site.port" >"$artifacts/site.log" 2>&1 &
site_pid=$!
for _ in $(seq 100); do [ -s "$work/site.port" ] && break; sleep 0.1; done
[ -s "$work/site.port" ] || { echo "FAIL: the demo site did not start" >&2; exit 1; }
base=http://127.0.0.1:$(cat "$work/site.port")
unset http_proxy HTTP_PROXY
mkdir -p "$work/save"

plays_in_chromium() { # kind lesson-id playlist-path
  local kind=$1 id=$2 playlist=$3 seconds output
  seconds=$(python3 -c 'import sys, urllib.request; print(sum(float(l[8:].split(",")[0]) for l in urllib.request.urlopen(sys.argv[1]).read().decode().splitlines() if l.startswith("#EXTINF:")))' "$base$playlist")
  "$helper" "$work/save" "$base$playlist" "$id" "$kind" lessons >"$artifacts/$kind.console.txt" || return 1
  output=$work/save/lessons/$kind.mp4
  python3 "$here/chromium-plays.py" "$output" "$seconds" "$artifacts/$kind.png"
}
check "MPEG-TS lesson plays in Chromium" plays_in_chromium ts g03-w02-yingyux3-b1-02 /media/g03-w02-yingyux3-b1-02/index.m3u8
check "encrypted lesson plays in Chromium" plays_in_chromium aes g12-w00-wuli1-b1-01 /tbkt/media/g12-w00-wuli1-b1-01/index.m3u8
check "fragmented MP4 lesson plays in Chromium" plays_in_chromium fmp4 g12-w00-wuli1-b1-02 /media/g12-w00-wuli1-b1-02/index.m3u8

echo "artifacts: $artifacts"
[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
