#!/usr/bin/env bash
# Runs inside an X server (xvfb-run): picks two lessons as drive.sh does, starts the walk
# and, while the first lesson's segment is on its way (the demo site answers segments
# slowly), sends the program SIGTERM, as a service manager or `kill` would (or the signal
# named, e.g. HUP, as a closed terminal would), with the course picker still open. The program must end by itself as a window close does.
# The scenario (run-sigterm.sh) moves the signal: sent twice, or while a box is open.
# Writes the exit status to $artifacts/exit-status.
set -euo pipefail

orvanta=$1 work=$2 artifacts=$3 signal=${4:-TERM} scenario=${5:-segment}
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
box_open() { shown '^提示$'; }
case "$scenario" in
  duplicate-prompt)
    retry 200 0.05 box_open || fail "the duplicate prompt did not show"
    ;;
  failures)
    retry 600 0.05 box_open || fail "the failures' message did not show"
    ;;
  *)
    retry 300 0.05 lines_in_console 正在下载第1个分段 1 || fail "the first segment was not asked for"
    sleep 0.5 # the segment is on its way: the site holds every answer for seconds
    if [ "$scenario" = close-question ]; then
      # The window's close button, as a window manager would press it.
      python3 "$(dirname "$0")/../support/closewindow.py" "$main"
      retry 100 0.05 box_open || fail "the question before closing did not show"
      app_alive || fail "the program ended without its question"
    fi
    ;;
esac
sleep 0.3
import -window root -crop 1000x760+0+0 "$artifacts/before-signal.png"
sent=$(date +%s%N)
kill -"$signal" "$app"
if [ "$scenario" = twice ]; then
  sleep 0.05
  kill -"$signal" "$app" 2>/dev/null || true
fi
# A program that goes on after the signal is ended after a while, and fails the checks.
retry 600 0.05 eval '! app_alive' || kill -KILL "$app" 2>/dev/null || true
status=0
wait "$app" || status=$?
ended=$(date +%s%N)
trap - EXIT
echo "$status" >"$artifacts/exit-status"
echo "SIG$signal to exit: $(((ended - sent) / 1000000)) ms"
