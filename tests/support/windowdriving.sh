# Sourced by the scripts that drive a real window under Xvfb with xdotool. `fail` keeps a
# screenshot of the whole screen in $artifacts and ends the script; `retry TRIES STEP
# COMMAND...` runs COMMAND until it succeeds; `window_named` and `shown` find a visible
# window by a pattern on its title; `wait_for_display` waits until the X server answers.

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
