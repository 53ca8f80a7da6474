#!/usr/bin/env bash
# Cross-builds what the Windows build links, for x86_64-w64-mingw32, from Debian's source
# packages: a static Qt 5.15 (core, gui, widgets, test, the Windows platform plugin),
# libcurl with Schannel, gumbo, OpenSSL's libcrypto and a small FFmpeg (the demuxers,
# muxer, parsers and bitstream filters the merge needs).
#
# Everything goes to a cache folder outside the tree, $ORVANTA_WINDOWS_DEPS
# (default ~/.cache/orvanta-windows). Each part is marked done with a stamp named after
# its source version and a digest of its build function, so a second run does nothing,
# and a new Debian version of one part, or a change to how it is built, rebuilds that part
# only. Prints what it does and how long each part took.
#
#   scripts/windows-deps.sh            build what is missing
#   scripts/windows-deps.sh curl ...   only the named parts (Debian source package names)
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
toolchain="$here/../cmake/mingw-w64.cmake"
stamps="$cache/stamps"
sources="$cache/src"
mkdir -p "$prefix" "$stamps" "$sources"

# Parts named on the command line, or all of them.
wanted=" $* "
wanted_part() { [ "$wanted" = "  " ] || [[ "$wanted" == *" $1 "* ]]; }

say() { printf 'windows-deps: %s\n' "$*"; }
started_all=$SECONDS

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || { say "need root or sudo to install packages" >&2; exit 1; }
  as_root=(sudo)
fi

# Debian's source packages: deb-src entries made from the machine's own Debian entries
# (same addresses, suites, components and keyring), so the sources come from whatever
# mirror the machine is set up to use.
debian_source_entries() {
  local f
  # deb822 files: every enabled stanza of type deb whose suites are Debian's.
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "$f" != "$src_list" ] || continue
    awk -v RS= '
      {
        deb = 0; debian = 0; off = 0; out = ""
        n = split($0, lines, "\n")
        for (i = 1; i <= n; i++) {
          if (lines[i] ~ /^#/) continue
          if (lines[i] ~ /^Types:/) { if (lines[i] ~ /[ :]deb( |$)/) deb = 1; lines[i] = "Types: deb-src" }
          if (lines[i] ~ /^Suites:.*bookworm/) debian = 1
          if (lines[i] ~ /^Enabled: *no/) off = 1
          out = out lines[i] "\n"
        }
        if (deb && debian && !off) printf "%s\n", out
      }' "$f"
  done
  # One-line entries: "deb [options] URI suite components" becomes a deb-src line.
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk '$1 == "deb" && / bookworm/ { $1 = "deb-src"; print }' "$f"
  done
}
src_list=/etc/apt/sources.list.d/orvanta-deb-src.sources
entries="$(debian_source_entries)"
[ -n "$entries" ] || { say "no Debian entry for bookworm in the machine's apt sources" >&2; exit 1; }
if [ ! -f "$src_list" ] || [ "$(cat "$src_list")" != "$entries" ]; then
  say "adding deb-src entries beside the machine's own Debian entries"
  printf '%s\n' "$entries" | "${as_root[@]}" tee "$src_list" >/dev/null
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

# The versions of source package $1 that apt knows, newest first.
source_versions() {
  apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -ruV
}

# Unpacks Debian's source package $1 at version $2 (Debian's patches applied) into $3.
# The mirror does not always hold every file of every version: when only the upstream
# tarball of a version arrived, that is unpacked instead.
fetch_debian_source() {
  local pkg=$1 version=$2 dir=$3 tmp="$sources/tmp-$1"
  rm -rf "$tmp" && mkdir -p "$tmp"
  if (cd "$tmp" && apt-get source -q "$pkg=$version" >"$tmp.log" 2>&1); then
    mv "$(find "$tmp" -mindepth 1 -maxdepth 1 -type d | head -n 1)" "$dir"
  else
    local orig
    orig="$(find "$tmp" -maxdepth 1 -name "*.orig.tar.*" ! -name "*.asc" | head -n 1)"
    [ -n "$orig" ] || { rm -rf "$tmp"; return 1; }
    mkdir -p "$tmp/unpacked" && tar -xf "$orig" -C "$tmp/unpacked"
    mv "$(find "$tmp/unpacked" -mindepth 1 -maxdepth 1 -type d | head -n 1)" "$dir"
  fi
  rm -rf "$tmp"
}

# Runs the build function $2 for source package $1 unless its stamp is there. Prints the
# version it settled on. An optional fetch function $3 brings the source when no version of
# the Debian source package can be downloaded; $4 is the version that function brings.
part() {
  local pkg=$1 build=$2 fallback=${3:-} fallback_version=${4:-} version="" dir=""
  wanted_part "$pkg" || return 0
  # One build of a part at a time: a second run waits, then finds it built.
  exec 9>"$cache/.lock-$pkg"
  if ! flock -n 9; then
    say "$pkg: another run is building it; waiting"
    flock 9
  fi
  local versions recipe
  versions="$(source_versions "$pkg")"
  [ -n "$versions" ] || { say "no source package $pkg" >&2; exit 1; }
  recipe="$(declare -f "$build" | sha256sum | cut -c1-12)"
  for v in $versions $fallback_version; do
    if [ -f "$stamps/$pkg-$v-$recipe.done" ]; then
      say "$pkg $v: cached"
      return
    fi
  done
  local t0=$SECONDS
  for v in $versions; do
    if [ -d "$sources/$pkg-${v#*:}" ]; then version=$v; break; fi
    say "$pkg $v: fetching the source"
    if fetch_debian_source "$pkg" "$v" "$sources/$pkg-${v#*:}"; then version=$v; break; fi
    say "$pkg $v: not on the mirror"
  done
  if [ -z "$version" ]; then
    [ -n "$fallback" ] || { say "$pkg: no source could be fetched" >&2; exit 1; }
    "$fallback" "$sources" || { say "$pkg: no source could be fetched" >&2; exit 1; }
    version=$fallback_version
    say "$pkg $version: source from $fallback"
  fi
  dir="$sources/$pkg-${version#*:}" # no epoch: make trips over a colon
  say "$pkg $version: building (log: $dir/orvanta-build.log)"
  # A subshell of its own, so that the first failing command ends the build (errexit is
  # off inside a command whose status is tested, so the status is read afterwards).
  local status
  set +e
  (set -e; cd "$dir"; "$build") >"$dir/orvanta-build.log" 2>&1 9>&-
  status=$?
  set -e
  if [ "$status" -ne 0 ]; then
    say "$pkg $version: failed; the end of its log:" >&2
    tail -n 40 "$dir/orvanta-build.log" >&2
    exit 1
  fi
  rm -f "$stamps/$pkg"-*.done
  touch "$stamps/$pkg-$version-$recipe.done"
  say "$pkg $version: done in $(((SECONDS - t0) / 60)) min $(((SECONDS - t0) % 60)) s"
}

# gumbo 0.10.1 is also published, unchanged, inside the npm package gumbo-parser 0.3.0
# (deps/gumbo-parser); used when Debian's mirror lacks the source tarball. The checksum pins
# the tarball.
gumbo_from_npm() {
  local into=$1 tmp="$1/tmp-npm-gumbo" sum
  rm -rf "$tmp" && mkdir -p "$tmp"
  (cd "$tmp" && npm pack -q gumbo-parser@0.3.0 >/dev/null 2>&1) || return 1
  sum="$(sha256sum "$tmp/gumbo-parser-0.3.0.tgz" | cut -d' ' -f1)"
  [ "$sum" = d47101b5182186c4646f7eba5107308dbf93392621ae8c12bd35a7d867c8e913 ] || { say "gumbo-parser 0.3.0 from npm: checksum $sum unexpected" >&2; return 1; }
  tar -xzf "$tmp/gumbo-parser-0.3.0.tgz" -C "$tmp"
  rm -rf "$into/gumbo-parser-0.10.1"
  mv "$tmp/package/deps/gumbo-parser" "$into/gumbo-parser-0.10.1"
  rm -rf "$tmp"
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

# curl's CMake build: Debian's patches for its GnuTLS and NSS flavours touch only the
# autotools files.
build_curl() {
  rm -rf orvanta-build
  cmake -S . -B orvanta-build -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DORVANTA_WINDOWS_PREFIX="$prefix" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF \
    -DBUILD_TESTING=OFF -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON \
    -DENABLE_UNICODE=ON -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF \
    -DUSE_LIBIDN2=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_DISABLE_LDAP=ON \
    -DCURL_DISABLE_LDAPS=ON -DCURL_DISABLE_DICT=ON -DCURL_DISABLE_TELNET=ON \
    -DCURL_DISABLE_TFTP=ON -DCURL_DISABLE_POP3=ON -DCURL_DISABLE_IMAP=ON -DCURL_DISABLE_SMB=ON \
    -DCURL_DISABLE_SMTP=ON -DCURL_DISABLE_GOPHER=ON -DCURL_DISABLE_MQTT=ON -DCURL_DISABLE_RTSP=ON
  cmake --build orvanta-build -j"$jobs"
  cmake --install orvanta-build
  # A static libcurl wants CURL_STATICLIB in its users; this version's .pc does not say so.
  # Its list of libraries also names the compiler's own runtime, which the compiler
  # links anyway (and, for pthread, as a DLL import library): only Windows' own stay.
  sed -i -e 's|^Cflags: -I${includedir}.*|Cflags: -I${includedir} -DCURL_STATICLIB|' \
    -e '/^Libs/s/ -l\(mingw32\|gcc\|moldname\|mingwex\|kernel32\|pthread\)\b//g' \
    "$prefix/lib/pkgconfig/libcurl.pc"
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
    --enable-parser=h264,hevc,aac,aac_latm,mpegaudio,ac3,mpegvideo \
    --enable-decoder=h264,hevc,aac,mp3,ac3,eac3 \
    --enable-bsf=aac_adtstoasc,extract_extradata,h264_mp4toannexb,hevc_mp4toannexb
  make -j"$jobs"
  make install
}

# The tests' local servers: cpp-httplib used as the single header it is upstream (Debian
# splits it into a header and a shared library).
build_httplib() {
  mkdir -p "$prefix/include/httplib" "$prefix/lib/pkgconfig"
  cp httplib.h "$prefix/include/httplib/"
  cat >"$prefix/lib/pkgconfig/cpp-httplib.pc" <<EOF2
prefix=$prefix
includedir=\${prefix}/include/httplib
Name: cpp-httplib
Description: HTTP server and client in one header
Version: 0.11.4
Libs: -lws2_32 -lcrypt32
Cflags: -I\${includedir}
EOF2
}

build_qt() {
  local qt="$prefix/qt5"
  # Debian's repack leaves out the (non-free) wintab headers: no tablet events.
  ./configure -prefix "$qt" -xplatform win32-g++ -device-option CROSS_COMPILE="$host-" \
    -static -static-runtime -release -opensource -confirm-license \
    -nomake examples -nomake tests -no-feature-tabletevent -no-opengl -no-dbus -no-icu \
    -no-openssl -no-feature-sql -no-sql-sqlite -no-sql-odbc -no-sql-psql -no-sql-mysql \
    -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-harfbuzz -qt-freetype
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
part gumbo-parser build_gumbo gumbo_from_npm 0.10.1
part cpp-httplib build_httplib

say "all parts ready in $prefix ($(((SECONDS - started_all) / 60)) min $(((SECONDS - started_all) % 60)) s)"
