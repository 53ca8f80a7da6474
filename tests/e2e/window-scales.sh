#!/usr/bin/env bash
# The real program's window under Xvfb as displays at 100 %, 125 %, 150 % and 200 % show
# it (the font resolution such a display reports: 96, 120, 144 and 192 dpi): the window
# takes 653 × 732 pixels times the scale, and its picture is kept in the artifacts folder
# as xvfb-<dpi>dpi.png, beside tst_layout's pictures of the bare form. Then once more at
# 96 dpi with a GNOME desktop's 11-point font (xvfb-gnome-11pt.png).
# Its X servers are numbered from a random start, apart from the other scripts' (from 99
# up), which may start theirs at the same moment.
# usage: window-scales.sh ORVANTA ARTIFACTS_FOLDER
set -euo pipefail

orvanta=$1 artifacts=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/checks.sh"

command -v xvfb-run >/dev/null || skip "xvfb-run is missing (./scripts/install-deps.sh xvfb xauth)"
for tool in xdotool import; do
  command -v "$tool" >/dev/null || skip "$tool is missing (./scripts/install-deps.sh xdotool imagemagick)"
done
mkdir -p "$artifacts"
work=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-scales.XXXXXX")
trap 'rm -rf "$work"' EXIT

cat >"$work/shoot.sh" <<'INNER'
#!/usr/bin/env bash
# In the X server: start the program, wait for its window, report its size, take its picture.
set -euo pipefail
orvanta=$1 picture=$2 support=$3
artifacts=$(dirname "$picture")
. "$support/windowdriving.sh"
wait_for_display
env -u QT_QPA_PLATFORM QT_QPA_PLATFORM=xcb "$orvanta" >"${picture%.png}.txt" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
wait_for_main_window $pid "${picture%.png}.txt"
window=$(window_named '^Velmora')
sleep 1 # the first paint
import -window "$window" "$picture"
xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p'
INNER
chmod +x "$work/shoot.sh"

failures=0
# shoot NAME WIDTH HEIGHT [VARIABLE=VALUE...]: the program in an X server of its own, with
# those variables; its window must be about WIDTH x HEIGHT; its picture is kept as
# xvfb-NAME.png.
shoot() {
  local name=$1 want_w=$2 want_h=$3 size= status=0 attempt w h
  shift 3
  for attempt in 1 2 3; do
    status=0
    size=$(cd "$work" && env XDG_CONFIG_HOME="$work/settings" "$@" \
      xvfb-run -a -n $((150 + RANDOM % 800)) -s "-screen 0 1600x1600x24 -dpi 96 -nolisten tcp -noreset" \
      "$work/shoot.sh" "$orvanta" "$artifacts/xvfb-$name.png" "$here/../support") || status=$?
    [ "$status" -ne 75 ] && break
    echo "no X server or no program for $name (attempt $attempt), trying again" >&2
  done
  [ "$status" -eq 0 ] || { echo "FAIL: no window for $name" >&2; failures=$((failures + 1)); return; }
  read -r w h <<<"${size/x/ }"
  if [ $((w - want_w)) -ge -1 ] && [ $((w - want_w)) -le 1 ] && [ $((h - want_h)) -ge -1 ] && [ $((h - want_h)) -le 1 ]; then
    echo "$name: ${w}x${h}, kept in $artifacts/xvfb-$name.png"
  else
    echo "FAIL: for $name the window is ${w}x${h}, not about ${want_w}x${want_h}" >&2
    failures=$((failures + 1))
  fi
}

for dpi in 96 120 144 192; do
  shoot "${dpi}dpi" $(((653 * dpi + 48) / 96)) $(((732 * dpi + 48) / 96)) QT_FONT_DPI=$dpi
done

# A GNOME desktop's 11-point font, which Qt takes through the GTK theme: the form grows
# with it by 1.25, as at 125 %.
if compgen -G "/usr/lib/*/qt5/plugins/platformthemes/libqgtk3.so" >/dev/null; then
  mkdir -p "$work/gnome/gtk-3.0"
  printf '[Settings]\ngtk-font-name=DejaVu Sans 11\n' >"$work/gnome/gtk-3.0/settings.ini"
  shoot gnome-11pt 816 915 QT_FONT_DPI=96 XDG_CURRENT_DESKTOP=GNOME XDG_CONFIG_HOME="$work/gnome"
else
  echo "the GTK theme of Qt is missing (./scripts/install-deps.sh qt5-gtk-platformtheme): no GNOME picture"
fi
[ "$failures" -eq 0 ] || exit 1
