#!/usr/bin/env bash
# Runs inside an X server (xvfb-run): picks two lessons as drive.sh does, starts the walk
# and, while the first lesson's segment is on its way (the demo site answers segments
# slowly), sends the program SIGTERM, as a service manager or `kill` would (or the signal
# named, e.g. HUP, as a closed terminal would), with the course picker still open. The program must end by itself as a window close does.
# Writes the exit status to $artifacts/exit-status.
set -euo pipefail

orvanta=$1 work=$2 artifacts=$3 signal=${4:-TERM}
console=$artifacts/console.txt
source "$(dirname "$0")/../support/windowdriving.sh"

lines_in_console() { [ "$(grep -c -F -x "$1" "$console" || true)" -ge "$2" ]; }
app_alive() { kill -0 "$app" 2>/dev/null; }
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }
requests() { grep -c -F "GET $1" "$artifacts/site.log" || true; }

wait_for_display
cd "$work"
export XDG_RUNTIME_DIR=$work/.runtime
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
export XDG_CONFIG_HOME=$work/.config
env -u QT_QPA_PLATFORM QT_QPA_PLATFORM=xcb "$orvanta" >"$console" 2>"$artifacts/stderr.txt" &
app=$!
trap 'kill -KILL "$app" 2>/dev/null || true' EXIT

wait_for_main_window "$app" "$artifacts/stderr.txt"
main=$(window_named '^Velmora')
for attempt in 1 2 3; do
  click "$main" 190 91
  retry 50 0.1 eval '[ "$(requests /tbkt/tbktxx31/index.html)" -ge 1 ]' && break
done
for attempt in 1 2 3; do
  click "$main" 197 430; sleep 0.3; xdotool key Down Down Return
  retry 50 0.1 eval '[ "$(requests /tbkt/tbktxx32/index.html)" -ge 1 ]' && break
done
for attempt in 1 2 3; do
  click "$main" 568 102
  retry 50 0.1 shown 英语 && break
done
picker=$(window_named 英语)
[ -n "$picker" ] || fail "the course picker did not open"
xdotool windowmove "$picker" 660 0
sleep 0.5
click "$picker" 165 45
sleep 0.3
click "$picker" 447 75
sleep 0.3

click "$main" 577 421
retry 300 0.05 lines_in_console 正在下载第1个分段 1 || fail "the first segment was not asked for"
sleep 0.5 # the segment is on its way: the site holds every answer for seconds
import -window root -crop 1000x760+0+0 "$artifacts/before-signal.png"
sent=$(date +%s%N)
kill -"$signal" "$app"
status=0
wait "$app" || status=$?
ended=$(date +%s%N)
trap - EXIT
echo "$status" >"$artifacts/exit-status"
echo "SIG$signal to exit: $(((ended - sent) / 1000000)) ms"
