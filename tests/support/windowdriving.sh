# Sourced by the scripts that drive a real window under Xvfb with xdotool. `fail` keeps a
# screenshot of the whole screen in $artifacts and ends the script; `retry TRIES STEP
# COMMAND...` runs COMMAND until it succeeds; `window_named` and `shown` find a visible
# window by a pattern on its title.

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
