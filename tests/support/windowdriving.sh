# Sourced by the scripts that drive a real window under Xvfb with xdotool. `fail` keeps a
# screenshot of the whole screen in $artifacts and ends the script; `retry TRIES STEP
# COMMAND...` runs COMMAND until it succeeds; `window_named` and `shown` find a visible
# window by a pattern on its title; `wait_for_display` waits until the X server answers;
# `wait_for_main_window` waits until the started program shows its main window.

fail() {
  echo "FAIL: $*" >&2
  import -window root "$artifacts/failure-screen.png" 2>/dev/null || true
  exit 1
}

retry() {
  local tries=$1 step=$2 i
  shift 2
  for ((i = 0; i < tries; i++)); do
    "$@" && return 0
    sleep "$step"
  done
  return 1
}

window_named() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
shown() { [ -n "$(window_named "$1")" ]; }

# The X server of $DISPLAY may still be starting, or may have lost a race for its display
# number with another one: wait (at most 10 s) until it answers, or end with status 75,
# which the caller takes as "start a new X server and try again".
display_lost=75
wait_for_display() {
  retry 100 0.1 xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
  echo "the X display $DISPLAY did not answer" >&2
  exit "$display_lost"
}

# wait_for_main_window PID LOG: waits (at most 30 s) until the program PID, whose messages
# go to LOG, shows its main window. A program that ended before it, saying it could not
# reach the display, met an X server that went away or was taken over after answering:
# status 75 asks for a new one, as above.
wait_for_main_window() {
  local pid=$1 log=$2 i
  for ((i = 0; i < 300; i++)); do
    shown '^Velmora' && return 0
    if ! kill -0 "$pid" 2>/dev/null; then
      shown '^Velmora' && return 0
      grep -q "could not connect to display" "$log" 2>/dev/null && {
        echo "the program could not reach the X display $DISPLAY" >&2
        exit "$display_lost"
      }
      fail "the program ended before its main window appeared"
    fi
    sleep 0.1
  done
  fail "the main window did not appear"
}
