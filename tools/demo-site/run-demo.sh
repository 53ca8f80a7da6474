#!/usr/bin/env bash
# Tries the program offline: starts the demo course site on 127.0.0.1, then the program,
# with http_proxy pointing at the site, in a fresh working folder. The site stops when
# the program ends (its last window is closed). The folder, with the downloads, is kept.
# usage: run-demo.sh [BUILD_DIR]
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
orvanta=$build/src/app/orvanta
site=$build/tools/demo-site/orvanta-demo-site
media=$build/tools/demo-site/media

if [ ! -x "$orvanta" ] || [ ! -x "$site" ]; then
  echo "run-demo: $orvanta or $site is missing; build with tests enabled (make demo)" >&2
  exit 1
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "run-demo: no display to show the window on (on a machine without one: xvfb-run make demo)" >&2
  exit 1
fi
"$root/tools/demo-site/make-media.sh" "$media"

work=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-demo.XXXXXX")
# The default save root "D:" is a folder in the working folder here; it must exist.
mkdir "$work/D:"
"$site" --media "$media" --port-file "$work/.site-port" >"$work/site.log" 2>&1 &
site_pid=$!
trap 'kill "$site_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$work/.site-port" ] && break; sleep 0.1; done
if [ ! -s "$work/.site-port" ]; then
  echo "run-demo: the demo site did not start:" >&2
  cat "$work/site.log" >&2
  exit 1
fi
port=$(cat "$work/.site-port")

cat <<MESSAGE
Demo course site: http://127.0.0.1:$port (log: $work/site.log)
Working folder:   $work
Grades with lessons: 三年级, 七年级, 高中课程 (choose a week first), 中考复习, 高中复习.
In 高中复习, 物理 holds an AES-128 encrypted lesson and a fragmented-MP4 lesson.
Try: 三年级, a week, 英语, click lessons in the picker, 开始下载.
Videos land in $work/D:/<grade>/, the record in $work/D:/ydown.txt;
progress lines appear below. Close the window (and the picker) to stop.
MESSAGE

cd "$work"
status=0
http_proxy=http://127.0.0.1:$port no_proxy=127.0.0.1,localhost "$orvanta" || status=$?
echo "Downloads kept in $work/D:"
exit "$status"
