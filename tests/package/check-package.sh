#!/usr/bin/env bash
# Builds the .deb with CPack into a scratch folder and checks it as a user's machine would
# meet it: the files it holds, its control fields, the menu entry and the AppStream metadata
# as installed, the icons' sizes, and the program unpacked from it (dpkg -x, nothing
# installed system-wide) starting offscreen and staying up.
# usage: check-package.sh BUILD_DIR APP_ID VERSION [sanitized]
set -euo pipefail

build=$1 id=$2 version=$3 sanitized=${4:-}
. "$(dirname "$0")/../support/checks.sh"

[ "$sanitized" = sanitized ] && skip "sanitizer build; the package is checked in the plain build"
# CPack's dependency lookup runs dpkg-shlibdeps on what `file` calls an ELF binary.
for tool in cpack dpkg-deb dpkg-shlibdeps file desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null ||
    skip "$tool is missing (./scripts/install-deps.sh dpkg-dev file desktop-file-utils appstream)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-package.XXXXXX")
app_pid=
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi
  if [ "$failures" -eq 0 ]; then rm -rf "$work"; else echo "working folder kept: $work"; fi
}
trap cleanup EXIT

if ! cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  failures=1
  echo "FAIL: cpack did not build the package" >&2
  exit 1
fi
arch=$(dpkg --print-architecture)
deb=$work/out/orvanta_${version}_${arch}.deb
[ -f "$deb" ] || { failures=1; echo "FAIL: no $deb; cpack made:" >&2; ls -R "$work/out" >&2; exit 1; }

# Exactly these regular files, nothing else (no tests, tools or libraries of the build).
icon_sizes="16 22 24 32 48 64 128 256"
{
  echo "./usr/bin/orvanta"
  echo "./usr/share/applications/$id.desktop"
  echo "./usr/share/metainfo/$id.metainfo.xml"
  echo "./usr/share/icons/hicolor/scalable/apps/$id.svg"
  for s in $icon_sizes; do echo "./usr/share/icons/hicolor/${s}x$s/apps/$id.png"; done
} | sort >"$work/expected"
dpkg-deb --contents "$deb" >"$work/contents"
awk '$1 ~ /^-/ {print $6}' "$work/contents" | sort >"$work/files"
check "the package holds exactly the program, its entry, metadata and icons" \
  diff -u "$work/expected" "$work/files"
check "the program is installed executable and owned by root" \
  grep -Eq '^-rwxr-xr-x root/root .* \./usr/bin/orvanta$' "$work/contents"

field() { dpkg-deb --field "$deb" "$1"; }
check "package name, version and architecture" \
  test "$(field Package) $(field Version) $(field Architecture)" = "orvanta $version $arch"
depends=$(field Depends)
echo "Depends: $depends"
for dep in qttranslations5-l10n libqt5widgets5 libcurl4 libgumbo; do
  check "depends on $dep" grep -q "$dep" <<<"$depends"
done

root=$work/root
dpkg -x "$deb" "$root"

desktop=$root/usr/share/applications/$id.desktop
desktop-file-validate "$desktop" >"$work/desktop.log" 2>&1 && desktop_rc=0 || desktop_rc=$?
cat "$work/desktop.log"
check "desktop-file-validate passes with no error or warning" \
  test "$desktop_rc" -eq 0 -a -z "$(grep -E 'error:|warning:' "$work/desktop.log" || true)"
check "the entry starts the installed program" grep -qx "Exec=orvanta" "$desktop"
check "the entry names the installed icon" grep -qx "Icon=$id" "$desktop"
check "the entry has a Chinese name" grep -Pq '^Name=.*[\x{4e00}-\x{9fff}]' "$desktop"
check "the entry has a Chinese comment" grep -Pq '^Comment=.*[\x{4e00}-\x{9fff}]' "$desktop"

metainfo=$root/usr/share/metainfo/$id.metainfo.xml
check "appstreamcli validate passes" appstreamcli validate --no-net "$metainfo"
check "the metadata names the component and its entry" \
  grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo"
check "the metadata's release is the package's version" grep -q "<release version=\"$version\"" "$metainfo"

png_size() { # width x height from the PNG header
  local bytes
  bytes=$(od -An -tu1 -j16 -N8 "$1" | tr -s ' ' ' ')
  set -- $bytes
  echo "$(($1 << 24 | $2 << 16 | $3 << 8 | $4))x$(($5 << 24 | $6 << 16 | $7 << 8 | $8))"
}
for s in $icon_sizes; do
  check "the ${s}x$s icon is $s pixels square" \
    test "$(png_size "$root/usr/share/icons/hicolor/${s}x$s/apps/$id.png")" = "${s}x$s"
done

program=$root/usr/bin/orvanta
check "every library the program needs is found" \
  test -z "$(ldd "$program" | grep 'not found' || true)"
mkdir "$work/run"
(cd "$work/run" && exec env QT_QPA_PLATFORM=offscreen "$program" >"$work/run.log" 2>&1) &
app_pid=$!
sleep 2
if kill -0 "$app_pid" 2>/dev/null; then
  echo "ok: the unpacked program starts and stays up for two seconds"
  kill "$app_pid"
  wait "$app_pid" 2>/dev/null || true
else
  wait "$app_pid" && status=0 || status=$?
  echo "FAIL: the unpacked program ended early with status $status:" >&2
  cat "$work/run.log" >&2
  failures=$((failures + 1))
fi
app_pid=

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "package checks passed: $(basename "$deb")"
