#!/usr/bin/env bash
# scripts/pick-site.sh, which `make run` asks for its site, against local addresses in place
# of the built-in one: a port that answers (the demo site, whose "/" is a 404 page), the
# same port closed, and the choices given by SITE.
# usage: pick-site-test.sh DEMO_SITE
set -euo pipefail

site=$1
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$here/../support/checks.sh"
command -v curl >/dev/null || skip "curl is missing (./scripts/install-deps.sh curl)"

work=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-pick-site.XXXXXX")
site_pid=
cleanup() {
  [ -n "$site_pid" ] && kill "$site_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# The probe goes straight to 127.0.0.1, whatever proxy the machine has.
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY
export no_proxy=127.0.0.1,localhost

# The demo site wants segment files; any bytes do for a site nobody downloads from.
mkdir "$work/media"
for k in 0 1 2 3; do echo segment >"$work/media/seg$k.ts"; done
"$site" --media "$work/media" --port-file "$work/port" >"$work/site.log" 2>&1 &
site_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "FAIL: the demo site did not start" >&2; cat "$work/site.log" >&2; exit 1; }
address=http://127.0.0.1:$(cat "$work/port")
# A build folder as `make run` leaves it, naming an address that never answers.
mkdir "$work/build"
echo "COURSE_SITE_BASE:STRING=http://127.0.0.1:1" >"$work/build/CMakeCache.txt"

# pick CHOICE PROBE: runs the script; its answer in $answer, its stderr in $said.
pick() {
  status=0
  answer=$(ORVANTA_SITE_PROBE=$2 "$root/scripts/pick-site.sh" "$work/build" "$1" 2>"$work/said") || status=$?
  said=$(cat "$work/said")
}

pick auto "$address"
check "an address that answers: the built-in site" test "$answer" = builtin
check "  and nothing said" test -z "$said"

pick builtin "$address"
check "SITE=builtin: the built-in site" test "$answer" = builtin

pick demo "$address"
check "SITE=demo: the demo site" test "$answer" = demo

kill "$site_pid"
wait "$site_pid" 2>/dev/null || true
site_pid=
pick auto "$address"
check "an address that refuses: the demo site" test "$answer" = demo
one_line() { [ "$(printf '%s\n' "$said" | wc -l)" -eq 1 ] && [[ "$said" == *"$address does not answer"* ]]; }
check "  said in one line naming the address" one_line

pick builtin "$address"
check "SITE=builtin, the address refusing: still the built-in site" test "$answer" = builtin
check "  without trying it" test -z "$said"

pick auto ""
check "no probe given: the build's own address, here one that refuses" test "$answer" = demo
check "  named in the line" eval '[[ "$said" == *"http://127.0.0.1:1 does not answer"* ]]'

pick nonsense "$address"
check "an unknown SITE is refused" test "$status" -eq 2 -a -z "$answer"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "pick-site: all checks passed"
