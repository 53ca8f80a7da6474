#!/usr/bin/env bash
# The real program's window under Xvfb as displays at 100 %, 125 %, 150 % and 200 % show
# it (the font resolution such a display reports: 96, 120, 144 and 192 dpi): the window
# takes 653 × 732 pixels times the scale, and its picture is kept in the artifacts folder
# as xvfb-<dpi>dpi.png, beside tst_layout's pictures of the bare form.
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

for dpi in 96 120 144 192; do
  size=
  for attempt in 1 2 3; do
    status=0
    size=$(cd "$work" && env QT_FONT_DPI=$dpi XDG_CONFIG_HOME="$work/settings" \
      xvfb-run -a -n $((150 + RANDOM % 800)) -s "-screen 0 1600x1600x24 -dpi 96 -nolisten tcp -noreset" \
      "$work/shoot.sh" "$orvanta" "$artifacts/xvfb-${dpi}dpi.png" "$here/../support") || status=$?
    [ "$status" -ne 75 ] && break
    echo "no X server or no program at $dpi dpi (attempt $attempt), trying again" >&2
  done
  [ "$status" -eq 0 ] || { echo "FAIL: no window at $dpi dpi" >&2; failures=$((failures + 1)); continue; }
  want_w=$(( (653 * dpi + 48) / 96 )) want_h=$(( (732 * dpi + 48) / 96 ))
  read -r w h <<<"${size/x/ }"
  if [ $((w - want_w)) -ge -1 ] && [ $((w - want_w)) -le 1 ] && [ $((h - want_h)) -ge -1 ] && [ $((h - want_h)) -le 1 ]; then
    echo "$dpi dpi: ${w}x${h}, kept in $artifacts/xvfb-${dpi}dpi.png"
  else
    echo "FAIL: at $dpi dpi the window is ${w}x${h}, not about ${want_w}x${want_h}" >&2
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] || exit 1
