#!/usr/bin/env bash
# Cross-builds what the Windows build links, for x86_64-w64-mingw32, from Debian's source
# packages: a static Qt 5.15 (core, gui, widgets, test, the Windows platform plugin),
# libcurl with Schannel, gumbo, OpenSSL's libcrypto and a small FFmpeg (the demuxers,
# muxer, parsers and bitstream filters the merge needs).
#
# Everything goes to a cache folder outside the tree, $ORVANTA_WINDOWS_DEPS
# (default ~/.cache/orvanta-windows). Each part is marked done with a stamp named after
# its source version, so a second run does nothing, and a new Debian version of one part
# rebuilds that part only. Prints what it does and how long each part took.
#
#   scripts/windows-deps.sh            build what is missing
#   scripts/windows-deps.sh --prefix   print the install prefix and exit
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
cache="${ORVANTA_WINDOWS_DEPS:-$HOME/.cache/orvanta-windows}"
prefix="$cache/win64"
if [ "${1:-}" = "--prefix" ]; then
  echo "$prefix"
  exit 0
fi

jobs="$(nproc)"
host=x86_64-w64-mingw32
stamps="$cache/stamps"
sources="$cache/src"
mkdir -p "$prefix" "$stamps" "$sources"

say() { printf 'windows-deps: %s\n' "$*"; }
started_all=$SECONDS

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || { say "need root or sudo to install packages" >&2; exit 1; }
  as_root=(sudo)
fi

# Debian's source packages: one deb-src entry beside the machine's own entries.
src_list=/etc/apt/sources.list.d/orvanta-deb-src.sources
if [ ! -f "$src_list" ]; then
  say "adding a deb-src entry for bookworm"
  "${as_root[@]}" tee "$src_list" >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  "${as_root[@]}" apt-get update -q >/dev/null
fi

t=$SECONDS
"$here/install-deps.sh" g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools \
  binutils-mingw-w64-x86-64 dpkg-dev perl make python3 nsis wine64 zip librsvg2-bin icoutils \
  qttranslations5-l10n imagemagick
# C++ threads (std::thread, std::mutex) need the posix thread model of mingw-w64.
for tool in gcc g++; do
  if [ "$(readlink -f "/usr/bin/$host-$tool")" != "/usr/bin/$host-$tool-posix" ]; then
    "${as_root[@]}" update-alternatives --set "$host-$tool" "/usr/bin/$host-$tool-posix" >/dev/null
  fi
done
say "packages ready ($((SECONDS - t)) s)"

source_version() {
  apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ { print $2; exit }'
}

# Unpacks Debian's source package $1 (with Debian's patches applied) and prints its folder.
unpack_source() {
  local pkg=$1 version=$2 dir="$sources/$1-$2"
  if [ ! -d "$dir" ]; then
    rm -rf "$sources/tmp-$pkg" && mkdir -p "$sources/tmp-$pkg"
    if ! (cd "$sources/tmp-$pkg" && apt-get source -q "$pkg=$version" >"$sources/tmp-$pkg.log" 2>&1); then
      say "$pkg $version: apt-get source failed:" >&2
      tail -n 5 "$sources/tmp-$pkg.log" >&2
      return 1
    fi
    local unpacked
    unpacked="$(find "$sources/tmp-$pkg" -mindepth 1 -maxdepth 1 -type d | head -n 1)"
    mv "$unpacked" "$dir"
    rm -rf "$sources/tmp-$pkg"
  fi
  echo "$dir"
}

# Runs the build function $2 for source package $1 unless its stamp is there.
part() {
  local pkg=$1 build=$2 version
  version="$(source_version "$pkg")"
  [ -n "$version" ] || { say "no source package $pkg" >&2; exit 1; }
  local stamp="$stamps/$pkg-$version.done"
  if [ -f "$stamp" ]; then
    say "$pkg $version: cached"
    return
  fi
  local t0=$SECONDS dir
  say "$pkg $version: fetching the source"
  dir="$(unpack_source "$pkg" "$version")" || exit 1
  say "$pkg $version: building (log: $dir/orvanta-build.log)"
  if ! (cd "$dir" && "$build" >"$dir/orvanta-build.log" 2>&1); then
    say "$pkg $version: failed; the end of its log:" >&2
    tail -n 40 "$dir/orvanta-build.log" >&2
    exit 1
  fi
  rm -f "$stamps/$pkg"-*.done
  touch "$stamp"
  say "$pkg $version: done in $(((SECONDS - t0) / 60)) min $(((SECONDS - t0) % 60)) s"
}

build_gumbo() {
  rm -rf orvanta-obj && mkdir orvanta-obj
  for c in src/*.c; do
    "$host-gcc" -std=gnu99 -O2 -Isrc -c "$c" -o "orvanta-obj/$(basename "$c" .c).o"
  done
  "$host-ar" rcs orvanta-obj/libgumbo.a orvanta-obj/*.o
  mkdir -p "$prefix/lib/pkgconfig" "$prefix/include"
  cp orvanta-obj/libgumbo.a "$prefix/lib/"
  cp src/gumbo.h src/tag_enum.h "$prefix/include/"
  cat >"$prefix/lib/pkgconfig/gumbo.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: gumbo
Description: HTML5 parser
Version: 0.10.1
Libs: -L\${libdir} -lgumbo
Cflags: -I\${includedir}
EOF
}

build_curl() {
  ./configure --host="$host" --prefix="$prefix" --disable-shared --enable-static \
    --with-schannel --without-openssl --without-libpsl --without-brotli --without-zstd \
    --without-nghttp2 --without-libidn2 --without-librtmp --without-libssh2 --without-zlib \
    --disable-ldap --disable-ldaps --disable-manual --disable-rtsp --disable-dict \
    --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp \
    --disable-gopher --disable-mqtt --enable-sspi
  make -j"$jobs" -C lib
  make -C lib install
  make -C include install
  make install-pkgconfigDATA
}

build_openssl() {
  ./Configure mingw64 --cross-compile-prefix="$host-" --prefix="$prefix" --libdir=lib \
    no-shared no-tests no-module no-engine no-dso
  make -j"$jobs" build_generated
  make -j"$jobs" libcrypto.a
  mkdir -p "$prefix/include" "$prefix/lib"
  cp -r include/openssl "$prefix/include/"
  cp libcrypto.a "$prefix/lib/"
}

build_ffmpeg() {
  ./configure --prefix="$prefix" --target-os=mingw32 --arch=x86_64 --cross-prefix="$host-" \
    --enable-cross-compile --pkg-config=false --disable-shared --enable-static \
    --disable-autodetect --disable-programs --disable-doc --disable-network --disable-debug \
    --disable-x86asm --disable-everything --disable-avdevice --disable-swscale \
    --disable-swresample --disable-postproc --disable-avfilter \
    --enable-protocol=file \
    --enable-demuxer=mpegts,mov,aac,mp3,ac3,eac3,h264,hevc \
    --enable-muxer=mp4,mov,mpegts \
    --enable-parser=h264,hevc,aac,aac_latm,mpegaudio,ac3 \
    --enable-decoder=h264,hevc,aac,mp3,ac3,eac3 \
    --enable-bsf=aac_adtstoasc,extract_extradata,h264_mp4toannexb,hevc_mp4toannexb
  make -j"$jobs"
  make install
}

build_qt() {
  local qt="$prefix/qt5"
  # Debian's repack leaves out the (non-free) wintab headers: no tablet events.
  ./configure -prefix "$qt" -xplatform win32-g++ -device-option CROSS_COMPILE="$host-" \
    -static -static-runtime -release -opensource -confirm-license \
    -nomake examples -nomake tests -no-feature-tabletevent -no-opengl -no-dbus -no-icu \
    -no-openssl -no-feature-sql -no-sql-sqlite -no-sql-odbc -no-sql-psql -no-sql-mysql \
    -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-harfbuzz -qt-freetype -no-feature-printsupport
  make -j"$jobs"
  make install
  # Qt's own Chinese translation: the .qm files are the same on every platform.
  mkdir -p "$qt/translations"
  cp /usr/share/qt5/translations/qtbase_zh_CN.qm "$qt/translations/"
}

# The longest part first, so that a run in the background gives the rest of the session time.
part qtbase-opensource-src build_qt
part curl build_curl
part openssl build_openssl
part ffmpeg build_ffmpeg
part gumbo-parser build_gumbo

say "all parts ready in $prefix ($(((SECONDS - started_all) / 60)) min $(((SECONDS - started_all) % 60)) s)"
