#!/usr/bin/env bash
# Installs everything a fresh Debian 12 machine lacks to build and test both targets,
# then builds the Windows dependencies from Debian source packages. Safe to run again.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

packages=(
  build-essential cmake ninja-build pkg-config git dpkg-dev ccache
  libglfw3-dev nlohmann-json3-dev libstb-dev libzxing-dev
  libcurl4-openssl-dev libssl-dev libminizip-dev zlib1g-dev libfontconfig-dev libcap-dev libcap2-bin libx11-dev libgl-dev
  libsystemd-dev dbus-daemon iproute2
  imagemagick qrencode fonts-dejavu-core fonts-league-spartan x11-utils
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
  g++-mingw-w64-x86-64-posix wine64 wine xvfb xauth nsis binutils
  v2ray shadowsocks-libev openssl curl python3 libkf5config-bin libglib2.0-bin gsettings-desktop-schemas
  clang-14 libclang-rt-14-dev
  dmtx-utils
  heaptrack
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# apt-get source (the Windows libraries below) needs a deb-src entry for bookworm: added from
# the mirror the machine already uses for bookworm's binary packages, in either source format.
# shellcheck source=apt_sources.sh
source "$here/apt_sources.sh"
apt_dir=${VELMORA_APT_DIR:-/etc/apt}
stanza=$(apt_deb_src_stanza "$apt_dir") || exit 1

if [ -n "$stanza" ] || [ "${#missing[@]}" -gt 0 ]; then
  if [ -n "$SUDO" ] && ! command -v sudo >/dev/null 2>&1; then
    echo "bootstrap: packages must be installed (${missing[*]:-a deb-src entry}) but this user is not root and sudo is missing; run this script as root once" >&2
    exit 1
  fi
fi

log_dir=${VELMORA_CACHE:-$HOME/.cache/velmora}/logs
mkdir -p "$log_dir"
apt_log="$log_dir/bootstrap-apt.log"
# Runs an apt step with its output in the log; on failure shows the log's tail and one line
# saying what failed and what to do.
apt_step() { # what-to-do-on-failure command...
  local advice=$1; shift
  if ! "$@" >>"$apt_log" 2>&1; then
    tail -15 "$apt_log" >&2
    echo "bootstrap: '$*' failed (log: $apt_log); $advice" >&2
    exit 1
  fi
}

if [ -n "$stanza" ]; then
  echo "bootstrap: adding a deb-src entry for bookworm"
  if ! printf '%s\n' "$stanza" | $SUDO tee "$apt_dir/sources.list.d/velmora-src.sources" >/dev/null; then
    echo "bootstrap: cannot write $apt_dir/sources.list.d/velmora-src.sources; run this script as root once" >&2
    exit 1
  fi
fi

if [ "${#missing[@]}" -gt 0 ] || [ -n "$stanza" ]; then
  echo "bootstrap: installing ${missing[*]:-nothing (source lists only)}"
  : >"$apt_log"
  apt_step "check the network and the mirror in $apt_dir, then run again" $SUDO apt-get update -qq
  if [ "${#missing[@]}" -gt 0 ]; then
    apt_step "install the packages named above by hand or fix the apt sources, then run again" \
      $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
fi

bash "$here/build_windows_deps.sh" || {
  echo "bootstrap: building the Windows libraries failed (see the lines above); fix the cause and run again" >&2
  exit 1
}
