#!/usr/bin/env bash
# End-to-end test of the real program: the demo course site stands in for the course
# site (as the http_proxy), the program runs in a real X window under Xvfb and is driven
# with xdotool (drive.sh). Afterwards the files under the save root, the download record,
# the console lines and the remuxed videos are checked. Screenshots, the console and the
# site's request log are kept in the artifacts folder.
# usage: run-e2e.sh ORVANTA DEMO_SITE MEDIA_FOLDER ARTIFACTS_FOLDER
set -euo pipefail

orvanta=$1 site=$2 media=$3 artifacts=$4
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$here/../support/checks.sh"

command -v xvfb-run >/dev/null || skip "xvfb-run is missing (./scripts/install-deps.sh xvfb xauth)"
for tool in xdotool import ffmpeg ffprobe; do
  command -v "$tool" >/dev/null || skip "$tool is missing (./scripts/install-deps.sh xdotool imagemagick ffmpeg)"
done

"$root/tools/demo-site/make-media.sh" "$media"
rm -rf "$artifacts"
mkdir -p "$artifacts"
work=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-e2e.XXXXXX")
site_pid=
cleanup() {
  [ -n "$site_pid" ] && kill "$site_pid" 2>/dev/null || true
  if [ "$failures" -eq 0 ] && [ "${keep:-}" != 1 ]; then rm -rf "$work"; else echo "working folder kept: $work"; fi
}
trap cleanup EXIT

# start_site LOG: the demo site on a free port of 127.0.0.1, answering segments slowly
# enough that a walk can be seen in progress. The program sees its built-in course-site
# host through the proxy; playlists that name 127.0.0.1 are fetched directly.
start_site() {
  local log=$1
  if [ -n "$site_pid" ]; then
    kill "$site_pid" 2>/dev/null || true
    wait "$site_pid" 2>/dev/null || true
  fi
  rm -f "$work/site.port"
  mkdir -p "$(dirname "$log")"
  "$site" --media "$media" --port-file "$work/site.port" --segment-delay 500 >"$log" 2>&1 &
  site_pid=$!
  for _ in $(seq 100); do [ -s "$work/site.port" ] && break; sleep 0.1; done
  [ -s "$work/site.port" ] || { keep=1; echo "FAIL: the demo site did not start" >&2; cat "$log" >&2; exit 1; }
  export http_proxy=http://127.0.0.1:$(cat "$work/site.port") no_proxy=127.0.0.1,localhost
  unset HTTP_PROXY NO_PROXY
}

# drive APP_FOLDER ARTIFACTS SCREEN [ENV...]: one run of drive.sh in its own X server. The
# save root is the default "D:", a folder in the app folder on this system. An X server
# that never answers (drive.sh's status 75, before the program starts) is replaced by a
# new one, up to three times; Xvfb's own messages are kept in ARTIFACTS/xvfb.txt.
drive() {
  local app=$1 out=$2 screen=$3 attempt status
  shift 3
  mkdir -p "$app/D:" "$out"
  for attempt in 1 2 3; do
    status=0
    env "$@" xvfb-run -a -e "$out/xvfb.txt" -s "-screen 0 ${screen}x24 -dpi 96 -nolisten tcp -noreset" \
      "$here/drive.sh" "$orvanta" "$app" "$out" "$out/site.log" || status=$?
    [ "$status" -eq 0 ] && return 0
    [ "$status" -eq 75 ] && [ "$attempt" -lt 3 ] || break
    echo "the X server did not answer (attempt $attempt); starting a new one" >&2
    cat "$out/xvfb.txt" >&2 || true
  done
  keep=1
  echo "--- console" >&2
  cat "$out/console.txt" >&2 || true
  echo "--- stderr" >&2
  cat "$out/stderr.txt" >&2 || true
  echo "--- Xvfb" >&2
  cat "$out/xvfb.txt" >&2 || true
  exit 1
}

# No bus answers, as in the Qt Test suites: the machine is not held awake by a test, and
# each start says the computer may sleep.
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/no-bus DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus
start_site "$artifacts/site.log"
drive "$work/app" "$artifacts" 1280x1024

cd "$work/app"
grade=三年级
week="第二周（3月9日-3月13日）"
first="$grade-$week-英语-一年级起点-微课-Unit 2 My family（第1课时）"
first_id=g03-w02-yingyux1-b1-01
first_segments=2
second="$grade-$week-英语-三年级起点-CETV-Unit 2 Colours（第2课时）"
second_id=g03-w02-yingyux3-b1-02
second_segments=3

lesson_lines() { # name id segments: what one downloaded lesson prints
  printf '%s\n' 开始下载: "$1"
  for k in $(seq "$3"); do printf '正在下载第%d个分段\n' "$k"; done
  printf '%s\n' 分段下载完成 开始合并文件 "" 合并文件完毕... 开始写入下载记录： "$1$2" 开始删除缓存TS文件... 删除完成...
}
{
  lesson_lines "$first" "$first_id" "$first_segments"
  lesson_lines "$second" "$second_id" "$second_segments"
  printf '跳过已下载：%s\n' "$first" "$second"
} >"$work/console.expected"
sleep_note='^无法阻止电脑休眠（.*），下载时电脑可能进入睡眠$'
check "one line per start says the computer may sleep" test "$(grep -c "$sleep_note" "$artifacts/console.txt")" = 2
grep -v "$sleep_note" "$artifacts/console.txt" >"$work/console.downloads"
check "console lines of both starts" diff -u "$work/console.expected" "$work/console.downloads"

printf '%s\n' "$first$first_id" "$second$second_id" >"$work/record.expected"
check "download record D:/ydown.txt" diff -u "$work/record.expected" D:/ydown.txt

printf '%s\n' D: D:/cache D:/ydown.txt "D:/$grade" "D:/$grade/$first.mp4" "D:/$grade/$second.mp4" |
  LC_ALL=C sort >"$work/files.expected"
find D: | LC_ALL=C sort >"$artifacts/files.txt"
check "files under the save root (cache emptied, no failure log)" diff -u "$work/files.expected" "$artifacts/files.txt"

remuxed_as_expected() { # video segments: an MP4, index in front, with the segments' video frames
  local file=$PWD/$1 parts=() format frames source_frames ftyp_size
  for ((k = 0; k < $2; k++)); do parts+=("$media/seg$k.ts"); done
  format=$(ffprobe -v error -show_entries format=format_name -of default=nw=1:nk=1 "$file")
  [ "$format" = "mov,mp4,m4a,3gp,3g2,mj2" ] || { echo "   $1: $format" >&2; return 1; }
  # The box after ftyp is the index (moov), not the media.
  ftyp_size=$(od -An -tu4 --endian=big -N4 "$file" | tr -d ' ')
  [ "$(dd if="$file" bs=1 skip=$((ftyp_size + 4)) count=4 status=none)" = moov ] || { echo "   $1: no moov in front" >&2; return 1; }
  frames=$(ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets -of default=nw=1:nk=1 "$file" | head -n1)
  source_frames=$(cat "${parts[@]}" | ffprobe -v error -select_streams v -count_packets \
    -show_entries stream=nb_read_packets -of default=nw=1:nk=1 - | head -n1)
  [ "$frames" = "$source_frames" ] || { echo "   $1: $frames video frames, segments $source_frames" >&2; return 1; }
}
plays() { # video seconds: decodes without error and lasts about that long
  local file=$PWD/$1 errors duration # absolute: ffmpeg would read "D:" as a protocol name
  if ! errors=$(ffmpeg -nostdin -v error -i "$file" -f null - 2>&1) || [ -n "$errors" ]; then
    echo "$errors" >&2
    return 1
  fi
  duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$file")
  echo "   $1: $duration s"
  awk -v d="$duration" -v want="$2" 'BEGIN { exit !(d > want - 0.5 && d < want + 0.5) }'
}
check "first video is an MP4 of its $first_segments segments" remuxed_as_expected "D:/$grade/$first.mp4" "$first_segments"
check "second video is an MP4 of its $second_segments segments" remuxed_as_expected "D:/$grade/$second.mp4" "$second_segments"
check "first video plays" plays "D:/$grade/$first.mp4" $((first_segments * 2))
check "second video plays" plays "D:/$grade/$second.mp4" $((second_segments * 2))

fetched_once() { # path...: each requested exactly once
  for path in "$@"; do
    [ "$(grep -c -F -x "200 GET $path" "$artifacts/site.log")" -eq 1 ] || { echo "   $path" >&2; return 1; }
  done
}
check "course-site playlist and segments fetched once each, through the proxy" fetched_once \
  "/tbkt/media/$first_id/index.m3u8" "/tbkt/media/$first_id/seg0.ts" "/tbkt/media/$first_id/seg1.ts"
check "direct playlist and segments fetched once each" fetched_once \
  "/media/$second_id/index.m3u8" /media/seg0.ts /media/seg1.ts /media/seg2.ts

# The same walk on a 200% display: the window keeps its designed size in points, drawn
# twice as large, and every click lands where it did at 100%.
start_site "$artifacts/scale2/site.log"
drive "$work/app2" "$artifacts/scale2" 2600x1600 SCALE=2 QT_SCALE_FACTOR=2
grep -v "$sleep_note" "$artifacts/scale2/console.txt" >"$work/console2.downloads"
check "console lines at scale 2" diff -u "$work/console.expected" "$work/console2.downloads"
record_in() { (cd "$1" && diff -u "$work/record.expected" D:/ydown.txt); }
check "download record at scale 2" record_in "$work/app2"

echo "artifacts: $artifacts"
[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "e2e: all checks passed"
