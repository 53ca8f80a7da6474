#!/usr/bin/env bash
# The Windows installer as a person would use it, under Wine in Xvfb: a silent per-user
# install into a fresh Wine prefix, the Start-menu entry and the uninstall entry checked,
# the installed program started against the demo course site, 三年级, the second week,
# 英语, one lesson picked and downloaded to D:\三年级\, screenshots kept; then a log-off
# in the middle of the next lesson, which must leave no partial file and no lock and keep
# the lesson for the next start; the next starts at 120, 144 and 192 dpi drawn at that
# scale; then the uninstaller.
# Artifacts: <windows build>/windows-e2e-artifacts.
#   installer-e2e.sh SOURCE_DIR WINDOWS_BUILD_DIR LINUX_BUILD_DIR
set -euo pipefail

root=$1 windows=$2 linux=$3
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$windows/CMakeCache.txt")
setup=$root/dist/orvanta-$version-win64-setup.exe
site=$linux/tools/demo-site/orvanta-demo-site
media=$linux/tools/demo-site/media
artifacts=$windows/windows-e2e-artifacts
[ -f "$setup" ] || { echo "installer-e2e: $setup is missing (make windows)" >&2; exit 1; }
[ -x "$site" ] || { echo "installer-e2e: $site is missing (make build)" >&2; exit 1; }

rm -rf "$artifacts" && mkdir -p "$artifacts"
work=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-windows-e2e.XXXXXX")
export ORVANTA_WINEPREFIX=$work/wineprefix WINEPREFIX=$work/wineprefix
"$root/tools/demo-site/make-media.sh" "$media"

# The rest runs in an X server of its own; one that never answers (status 75) is replaced
# by a new one, up to three times, and Xvfb's own messages are shown then.
if [ -z "${ORVANTA_E2E_IN_X:-}" ]; then
  xvfb_log=$(mktemp "${TMPDIR:-/tmp}/orvanta-xvfb.XXXXXX")
  for attempt in 1 2 3; do
    status=0
    env ORVANTA_E2E_IN_X=1 xvfb-run -a -e "$xvfb_log" -s "-screen 0 1600x1600x24 -noreset" "$0" "$@" || status=$?
    [ "$status" -eq 75 ] && [ "$attempt" -lt 3 ] || break
    echo "installer-e2e: the X server did not answer (attempt $attempt); starting a new one" >&2
    cat "$xvfb_log" >&2
  done
  [ "$status" -eq 0 ] || { echo "--- Xvfb" >&2; cat "$xvfb_log" >&2; }
  rm -rf "$xvfb_log" "$work"
  exit "$status"
fi

# shellcheck source=../support/windowdriving.sh
source "$root/tests/support/windowdriving.sh"
wait_for_display
wine_run() { "$root/scripts/wine-run.sh" "$@"; }

# A fresh prefix; the drive D: is a folder of the working folder, as on a machine with a
# second disk.
echo "installer-e2e: installing $(basename "$setup") silently"
wine_run cmd /c exit >/dev/null 2>&1 || true
mkdir -p "$work/drive-d"
rm -f "$ORVANTA_WINEPREFIX/dosdevices/d:" "$ORVANTA_WINEPREFIX/dosdevices/d::"
ln -s "$work/drive-d" "$ORVANTA_WINEPREFIX/dosdevices/d:"
wine_run "$setup" /S
/usr/lib/wine/wineserver -w 2>/dev/null || true

user_dir=$(find "$ORVANTA_WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)
installed="$user_dir/AppData/Local/Programs/Velmora Orvanta"
[ -f "$installed/orvanta.exe" ] || fail "orvanta.exe was not installed under $installed"
[ -f "$installed/uninstall.exe" ] || fail "no uninstaller was installed"
link="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Velmora 课程视频下载.lnk"
[ -f "$link" ] || fail "no Start-menu entry 'Velmora 课程视频下载'"
grep -q 'example.velmora.orvanta' "$ORVANTA_WINEPREFIX/user.reg" || fail "no uninstall entry in the user's registry"
echo "installer-e2e: installed in ${installed#"$ORVANTA_WINEPREFIX/"}; Start-menu entry and uninstall entry present"

start_site() { # NAME [options...]: a demo site logging to $work/NAME.log, its port in $work/NAME.port
  local name=$1
  shift
  "$site" --media "$media" --port-file "$work/$name.port" "$@" >"$work/$name.log" 2>&1 &
  site_pids+=("$!")
  retry 100 0.1 test -s "$work/$name.port" || fail "the demo site did not start"
}
site_pids=()
trap 'kill "${site_pids[@]}" 2>/dev/null || true; kill "${app:-}" 2>/dev/null || true; /usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
start_site site
start_site slow-site --segment-delay 5000

site_log=$work/site.log
requests() { grep -c -F -x "200 GET $1" "$site_log" || true; }
has_requests() { [ "$(requests "$1")" -ge "$2" ]; }
lines_in_console() { [ "$(grep -c -F -x "$1" "$console" || true)" -ge "$2" ]; }
act_until() {
  local what=$1 action=$2 check=$3
  for _ in 1 2 3; do
    eval "$action"
    retry 50 0.2 eval "$check" && return 0
  done
  fail "no effect seen for: $what"
}

# The program as the Start-menu entry starts it: in its own folder, through the proxy
# variable that points at the demo site NAME; its lines go to $artifacts/NAME-console.txt.
start_program() {
  site_log=$work/$1.log
  console=$artifacts/$1-console.txt
  (cd "$installed" && http_proxy=http://127.0.0.1:$(cat "$work/$1.port") no_proxy=127.0.0.1,localhost \
    "$root/scripts/wine-run.sh" "$installed/orvanta.exe" >"$console" 2>"$artifacts/$1-stderr.txt") 2>/dev/null &
  app=$!
  retry 600 0.1 shown '^Velmora' || fail "the main window did not appear"
  main=$(window_named '^Velmora')
  sleep 1
  # Wine may give the window a frame of its own: find where the 653x732 client area starts.
  read -r width height < <(xdotool getwindowgeometry "$main" | sed -n 's/.*Geometry: \([0-9]*\)x\([0-9]*\)/\1 \2/p')
  dx=$(((width - 653) / 2))
  dy=$((height - 732 - dx))
}
# Ends the program and waits until Wine has taken its window down, so the next start does
# not find the old one.
stop_program() {
  kill "$app" 2>/dev/null || true
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  { wait "$app"; } 2>/dev/null || true
  retry 100 0.1 eval '! shown "^Velmora"' || fail "the program's window outlived it"
}
click() { xdotool mousemove --window "$1" $(($2 + ${4:-$dx})) $(($3 + ${5:-$dy})) click 1; }

# 三年级, the second week, 英语, and the lesson at X Y of the course picker.
pick_lesson() {
  act_until "grade 三年级" 'click "$main" 190 91' 'has_requests /tbkt/tbktxx31/index.html 1'
  act_until "week 2" 'click "$main" 197 430; sleep 0.5; xdotool key Down Down Return' \
    'has_requests /tbkt/tbktxx32/index.html 1'
  act_until "course picker" 'click "$main" 568 102' 'shown 英语'
  picker=$(window_named 英语)
  xdotool windowmove "$picker" 700 0
  sleep 1
  click "$picker" "$1" "$2" 0 0
  sleep 1
}

start_program site
import -window root "$artifacts/started.png"
pick_lesson 165 45
import -window root "$artifacts/picked.png"
click "$main" 577 421
retry 1200 0.1 eval 'lines_in_console 删除完成... 1 || shown "^提示$"' || fail "the download did not finish"
shown '^提示$' && fail "a message box came up during the download"
sleep 1
import -window root "$artifacts/downloaded.png"

video=$(find "$work/drive-d/三年级" -name '*.mp4' | head -n 1)
[ -n "$video" ] || fail "no video under D:\\三年级"
grep -q . "$work/drive-d/ydown.txt" || fail "no record line in D:\\ydown.txt"
echo "installer-e2e: downloaded ${video#"$work/drive-d/"} ($(stat -c %s "$video") bytes)"
if command -v ffprobe >/dev/null; then
  ffprobe -v error -show_entries format=format_name,duration -of default=nw=1 "$video"
fi
stop_program

# The user logs off while the next lesson is on its way (the slow site holds every segment
# for seconds): the session's end reaches the window, which must leave no partial output
# and no lock in D:\ and keep the lesson for the next start before the system ends it.
start_program slow-site
pick_lesson 165 75
click "$main" 577 421
partial_seen() { [ -n "$(find "$work/drive-d" -name '*.part' | head -n 1)" ]; }
retry 300 0.1 partial_seen || fail "the second lesson's merge did not begin"
[ -e "$work/drive-d/ydown.lock" ] || fail "no lock in D:\\ during the walk"
import -window root "$artifacts/before-log-off.png"
WINEPREFIX=$ORVANTA_WINEPREFIX WINEDEBUG=-all timeout 60 /usr/lib/wine/wine64 wineboot --end-session >/dev/null 2>&1 &
log_off=$!
retry 300 0.1 eval '! kill -0 "$app" 2>/dev/null' || {
  shown '^提示$' && fail "a question held the log-off up"
  fail "the program outlived the end of the session"
}
wait "$log_off" || true
/usr/lib/wine/wineserver -w 2>/dev/null || true
find "$work/drive-d" | LC_ALL=C sort >"$artifacts/log-off-files.txt"
! grep -E '\.part$' "$artifacts/log-off-files.txt" || fail "a partial file outlived the log-off"
[ ! -e "$work/drive-d/ydown.lock" ] || fail "the lock outlived the log-off"
queue_kept() { grep -A3 -F 'unfinished_lessons' "$ORVANTA_WINEPREFIX/user.reg" | grep -q -F 'Unit 2 My family'; }
queue_kept || fail "the unfinished lesson was not kept at the log-off"
echo "installer-e2e: logged off mid-lesson: no partial file, no lock, the lesson kept for the next start"

# The next starts at 125 %, 150 % and 200 %: the window at that scale with the restored
# lesson in its list, pictures kept.
for dpi in 120 144 192; do
  wine_run reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  /usr/lib/wine/wineserver -w 2>/dev/null || true
  start_program site
  sleep 2
  import -window root "$artifacts/window-${dpi}dpi.png"
  want_width=$(((653 * dpi + 48) / 96)) want_height=$(((732 * dpi + 48) / 96))
  [ $((width - want_width)) -ge -1 ] && [ $((width - want_width)) -le 1 ] &&
    [ $((height - want_height)) -ge -1 ] && [ $((height - want_height)) -le 1 ] ||
    fail "at $dpi dpi the window is ${width}x${height}, not ${want_width}x${want_height}"
  stop_program
done
echo "installer-e2e: the window at 120, 144 and 192 dpi is drawn at that scale"

uninstall="$installed/uninstall.exe"
wine_run "$uninstall" /S
/usr/lib/wine/wineserver -w 2>/dev/null || true
retry 50 0.2 eval '[ ! -f "$installed/orvanta.exe" ]' || fail "the uninstaller left orvanta.exe"
[ ! -f "$link" ] || fail "the uninstaller left the Start-menu entry"
echo "installer-e2e: uninstalled; screenshots in $artifacts"
rm -rf "$work"
