#!/usr/bin/env bash
# Which course site `make run` starts the program against. Prints "builtin" when the
# program's built-in site address answers, "demo" when it does not: the local demo site
# (tools/demo-site) then stands in for it, and one line on stderr says so. Any answer
# counts, an error page too; no answer within a few seconds counts as none.
# usage: pick-site.sh BUILD_DIR [auto|builtin|demo]
#   builtin, demo: that site, without trying the address.
# ORVANTA_SITE_PROBE, when set, is tried in place of the built-in address (the tests point
# it at a local port).
set -euo pipefail

build=${1:?usage: pick-site.sh BUILD_DIR [auto|builtin|demo]}
choice=${2:-auto}
case "$choice" in
  builtin | demo)
    echo "$choice"
    exit 0
    ;;
  auto | "") ;;
  *)
    echo "pick-site: SITE is auto, builtin or demo, not '$choice'" >&2
    exit 2
    ;;
esac

address=${ORVANTA_SITE_PROBE:-}
if [ -z "$address" ]; then
  address=$(sed -n 's/^COURSE_SITE_BASE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
fi
if [ -z "$address" ]; then
  echo "pick-site: no site address in $build/CMakeCache.txt (configure first)" >&2
  exit 2
fi

if curl --silent --output /dev/null --connect-timeout 3 --max-time 5 "$address/"; then
  echo builtin
else
  echo "make run: $address does not answer; the local demo site stands in for it (make run SITE=builtin: the built-in address alone)" >&2
  echo demo
fi
