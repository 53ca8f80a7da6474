#!/usr/bin/env bash
# Installs the Debian packages the project needs, and only those that are missing.
# Quiet and quick when everything is already there.
set -euo pipefail

packages=(
  cmake ninja-build pkg-config g++
  qtbase5-dev libcurl4-openssl-dev libssl-dev libgumbo-dev libcpp-httplib-dev
  librsvg2-bin fonts-wqy-microhei xvfb xauth
  qttranslations5-l10n
  libavformat-dev libavcodec-dev libavutil-dev
)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "install-deps: need root or sudo to install: ${missing[*]}" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# A fresh machine has empty package lists; refresh them before installing.
"${as_root[@]}" apt-get update -q >/dev/null
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
