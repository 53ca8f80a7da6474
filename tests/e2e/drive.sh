#!/usr/bin/env bash
# Runs inside an X server (xvfb-run) and plays the person at the keyboard: grade 三年级,
# the second week, English, two picks in the course picker, start; then a second start
# that meets the duplicate prompt and answers "Yes to All".
# Widget positions are the main window's fixed geometry (no window manager: the window's
# origin is its client area, and the empty menu bar takes no height). With SCALE=2 (and
# QT_SCALE_FACTOR=2 for the program) every position and size is twice as large.
set -euo pipefail

orvanta=$1 work=$2 artifacts=$3 site_log=$4
console=$artifacts/console.txt
scale=${SCALE:-1}

# shellcheck source=../support/windowdriving.sh
source "$(dirname "$0")/../support/windowdriving.sh"

requests() { grep -c -F -x "200 GET $1" "$site_log" || true; }
has_requests() { [ "$(requests "$1")" -ge "$2" ]; }
lines_in_console() { [ "$(grep -c -F -x "$1" "$console" || true)" -ge "$2" ]; }
app_alive() { kill -0 "$app" 2>/dev/null; }

# act_until DESCRIPTION ACTION CHECK: a click can be lost while a window is still being
# mapped, so the action is repeated (up to three times) until its effect shows.
act_until() {
  local what=$1 action=$2 check=$3
  for attempt in 1 2 3; do
    eval "$action"
    retry 50 0.1 eval "$check" && return 0
    app_alive || fail "the program ended while waiting for: $what"
  done
  fail "no effect seen for: $what"
}

# click WINDOW X Y: X and Y in the window's own (unscaled) pixels.
click() { xdotool mousemove --window "$1" $(($2 * scale)) $(($3 * scale)) click 1; }
title_of() { xdotool getwindowname "$1"; }

wait_for_display
cd "$work"
export XDG_RUNTIME_DIR=$work/.runtime
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
# The program's remembered settings start empty and stay in the working folder.
export XDG_CONFIG_HOME=$work/.config
env -u QT_QPA_PLATFORM QT_QPA_PLATFORM=xcb "$orvanta" >"$console" 2>"$artifacts/stderr.txt" &
app=$!
trap 'kill "$app" 2>/dev/null || true' EXIT

wait_for_main_window "$app" "$artifacts/stderr.txt"
main=$(window_named '^Velmora')
geometry=$(xdotool getwindowgeometry "$main" | sed -n 's/.*Geometry: //p')
[ "$geometry" = "$((653 * scale))x$((732 * scale))" ] || fail "main window is $geometry at scale $scale, not 653x732 scaled"
title=$(title_of "$main")

# Grade: 三年级, first row, third column of the 小学 box. Fetches the week-1 page.
act_until "grade 三年级" 'click "$main" 190 91' 'has_requests /tbkt/tbktxx31/index.html 1'

# Week: open the chooser, step past 请选择 and the first week. Fetches the week-2 page.
act_until "week 2" 'click "$main" 197 430; sleep 0.3; xdotool key Down Down Return' \
  'has_requests /tbkt/tbktxx32/index.html 1'

# Subject: 英语. Grade 3 shows both starts in a two-column picker.
act_until "course picker" 'click "$main" 568 102' 'shown 英语'
picker=$(window_named 英语)
# Beside the main window, so that both show in screenshots and neither hides the other.
xdotool windowmove "$picker" $((660 * scale)) 0
retry 50 0.1 eval '[ "$(xdotool getwindowgeometry "$picker" | sed -n "s/.*Position: \([0-9]*\),.*/\1/p")" = $((660 * scale)) ]' ||
  fail "the picker did not move"
sleep 0.3
import -window "$picker" "$artifacts/picker.png"
echo "picker: $(xdotool getwindowname "$picker"), $(xdotool getwindowgeometry "$picker" | sed -n 's/.*Geometry: //p')"

# Picks: first lesson of 一年级起点 (row 1, left) and second lesson of 三年级起点 (row 2,
# right), selected together with Ctrl clicks (which add nothing yet), then added with Enter
# column by column: the same order as two plain clicks.
ctrl_click() { xdotool mousemove --window "$1" $(($2 * scale)) $(($3 * scale)) keydown ctrl click 1 keyup ctrl; }
ctrl_click "$picker" 165 45
sleep 0.2
ctrl_click "$picker" 447 75
sleep 0.5
import -window "$picker" "$artifacts/picker-several-selected.png"
xdotool windowfocus "$picker"
sleep 0.2
xdotool key Return
sleep 0.5
import -window "$main" "$artifacts/main-selection.png"

# Start: both lessons download; each ends with 删除完成... on the console. The site answers
# segments slowly, so the walk can be seen in progress: the first lesson's row fills and
# the title counts the lessons.
click "$main" 577 421
retry 300 0.05 lines_in_console 正在下载第2个分段 1 || fail "the first lesson's second segment did not start"
walk_title=$(title_of "$main")
import -window "$main" "$artifacts/main-walk-in-progress.png"
echo "title during the walk: $walk_title"
[[ "$walk_title" == "$title - 正在下载第 "[12]"/2 课，总进度 "* ]] || fail "the title shows no progress: $walk_title"
retry 600 0.1 eval 'lines_in_console 删除完成... 2 || shown "^提示$"' || fail "the downloads did not finish"
if shown '^提示$'; then fail "a message box came up during the download (see failure-screen.png)"; fi
sleep 0.3
import -window "$main" "$artifacts/main-downloaded.png"
[ "$(title_of "$main")" = "$title" ] || fail "the title was not restored after the walk: $(title_of "$main")"

# The first row's context menu (a popup window of its own, so the whole screen is taken).
xdotool mousemove --window "$main" $((475 * scale)) $((554 * scale)) click 3
sleep 0.5
import -window root -crop "$((1000 * scale))x$((760 * scale))+0+0" "$artifacts/main-row-menu.png"
xdotool key Escape
sleep 0.3

# Second walk: both rows are done, so 开始下载 would walk nothing; 重新下载 on every row
# (Ctrl+A, Ctrl+R in the list) walks them again, and the record makes the prompt ask.
act_until "duplicate prompt" 'click "$main" 475 554; xdotool key ctrl+a ctrl+r' 'shown "^提示$"'
prompt=$(window_named '^提示$')
sleep 0.3
import -window "$prompt" "$artifacts/duplicate-prompt.png"
xdotool windowfocus "$prompt"
xdotool key alt+a # "全是(&A)" (Yes to All): skip this lesson and every further recorded one
retry 100 0.1 lines_in_console "跳过已下载：三年级-第二周（3月9日-3月13日）-英语-三年级起点-CETV-Unit 2 Colours（第2课时）" 1 ||
  fail "the second start did not skip both lessons"
if shown '^提示$'; then fail "a second prompt came up after Yes to All"; fi
retry 50 0.1 eval '[ "$(title_of "$main")" = "$title" ]' || fail "the title was not restored after the second walk"
sleep 0.3
import -window "$main" "$artifacts/main-skipped.png"

kill "$app"
wait "$app" 2>/dev/null || true
