#!/usr/bin/env bash
# From a fresh Debian 12 machine: set-up, release build, then start the client's window.
# Arguments are passed on ("--relaunch", "--autostart"). Without a display the client says so
# and names velmora-cli, the headless tool of the same build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/bootstrap.sh
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release -j "$(nproc)"
if [ -x build/linux-release/velmora ]; then
  exec build/linux-release/velmora "$@"
fi
if [ "$#" -eq 0 ]; then set -- help; fi
exec build/linux-release/velmora-cli "$@"
