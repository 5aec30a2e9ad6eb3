#!/usr/bin/env bash
# Installs everything a fresh Debian 12 machine lacks to build and test both targets,
# then builds the Windows dependencies from Debian source packages. Safe to run again.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

packages=(
  build-essential cmake ninja-build pkg-config git dpkg-dev
  libglfw3-dev nlohmann-json3-dev libstb-dev libzxing-dev
  libcurl4-openssl-dev libssl-dev libfontconfig-dev libcap-dev libcap2-bin libx11-dev libgl-dev
  imagemagick qrencode fonts-dejavu-core fonts-league-spartan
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

# The mirror the machine already uses for bookworm's binary packages serves its sources too.
main_mirror() {
  # deb822 stanzas whose Suites name bookworm itself (not bookworm-security), then one-line sources.
  { awk 'BEGIN { RS = ""; FS = "\n" }
         { uris = ""; suites = ""
           for (i = 1; i <= NF; i++) {
             if ($i ~ /^URIs:/) { uris = $i; sub(/^URIs:[ \t]*/, "", uris) }
             if ($i ~ /^Suites:/) suites = " " $i " "
           }
           if (uris != "" && suites ~ / bookworm /) { split(uris, u, " "); print u[1] } }' \
        /etc/apt/sources.list.d/*.sources 2>/dev/null
    if [ -f /etc/apt/sources.list ]; then
      awk '$1 == "deb" && $3 == "bookworm" { print $2 }' /etc/apt/sources.list
    fi; } | head -1
}

if [ "$need_src" -eq 1 ]; then
  mirror=$(main_mirror)
  if [ -z "$mirror" ]; then
    echo "bootstrap: no Debian mirror found in the apt sources; cannot add a deb-src entry" >&2
    exit 1
  fi
  echo "bootstrap: adding a deb-src entry for bookworm"
  printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$mirror" | $SUDO tee /etc/apt/sources.list.d/velmora-src.sources >/dev/null
fi

if [ "${#missing[@]}" -gt 0 ] || [ "$need_src" -eq 1 ]; then
  echo "bootstrap: installing ${missing[*]:-nothing (source lists only)}"
  $SUDO apt-get update -qq
  if [ "${#missing[@]}" -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
fi

bash "$here/build_windows_deps.sh"
