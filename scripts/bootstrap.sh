#!/usr/bin/env bash
# Installs everything a fresh Debian 12 machine lacks to build and test both targets,
# then builds the Windows dependencies from Debian source packages. Safe to run again.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

packages=(
  build-essential cmake ninja-build pkg-config git dpkg-dev
  libimgui-dev libglfw3-dev nlohmann-json3-dev libstb-dev libzxing-dev
  libcurl4-openssl-dev libssl-dev libfontconfig-dev libcap-dev libcap2-bin
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
  g++-mingw-w64-x86-64-posix wine64 wine xvfb xauth
  v2ray shadowsocks-libev openssl curl python3 libkf5config-bin libglib2.0-bin gsettings-desktop-schemas
  clang-14 libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

need_src=0
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  need_src=1
fi

if [ "$need_src" -eq 1 ]; then
  echo "bootstrap: adding a deb-src entry for bookworm"
  $SUDO tee /etc/apt/sources.list.d/velmora-src.sources >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
fi

if [ "${#missing[@]}" -gt 0 ] || [ "$need_src" -eq 1 ]; then
  echo "bootstrap: installing ${missing[*]:-nothing (source lists only)}"
  $SUDO apt-get update -qq
  if [ "${#missing[@]}" -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
fi

bash "$here/build_windows_deps.sh"
