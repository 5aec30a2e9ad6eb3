#!/usr/bin/env bash
# Screenshots of the real client on a private Xvfb display (1600 x 1200, pointer moved to a
# corner): the Linux build, or with "windows" the Windows build under Wine (stand-in fonts from
# Debian's DejaVu copied into the prefix under the names the client loads). Both languages, five
# scenes each: the import panel, the tunnel card idle, connecting and connected (the stand-in core
# of the tests serves the tunnel), and the toast of the reconnect button clicked while connected.
#   scripts/screenshots.sh linux|windows BUILD_DIR OUT_DIR
# Writes OUT_DIR/<target>-<lang>-<scene>.png. Needs a build with tests (for the stand-in core).
set -euo pipefail
target=${1:?usage: screenshots.sh linux|windows BUILD_DIR OUT_DIR}
build=$(cd "${2:?build dir}" && pwd)
mkdir -p "${3:?out dir}"
out=$(cd "$3" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
xvfb_pid="" client_pid=""

cleanup() {
  if [ -n "$client_pid" ]; then kill "$client_pid" 2>/dev/null || true; fi
  if [ "$target" = windows ]; then wineserver -w 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

exec 9< <(Xvfb -displayfd 1 -screen 0 1600x1200x24 -nolisten tcp 2>/dev/null & echo "pid $!")
for _ in 1 2; do
  read -r -t 30 word rest <&9
  if [ "$word" = pid ]; then xvfb_pid=$rest; else export DISPLAY=":$word"; fi
done
python3 "$here/xhelper.py" warp 2 2

# The installation: executable, pictures, stand-in core.
app="$work/app"
mkdir -p "$app/core"
cp -r "$build/assets" "$app/assets"
if [ "$target" = windows ]; then
  cp "$build/VelmoraVPN.exe" "$app/"
  cp "$build/tests/fixtures/fake_core.exe" "$app/core/xray.exe"
  export WINEPREFIX="$build/screenshot-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [ ! -f "$WINEPREFIX/system.reg" ]; then timeout 300 wineboot -i </dev/null >/dev/null 2>&1 || true; fi
  fonts="$WINEPREFIX/drive_c/windows/Fonts" dejavu=/usr/share/fonts/truetype/dejavu
  mkdir -p "$fonts"
  cp "$dejavu/DejaVuSansMono.ttf" "$fonts/consola.ttf"
  cp "$dejavu/DejaVuSansMono-Bold.ttf" "$fonts/consolab.ttf"
  cp "$dejavu/DejaVuSans.ttf" "$fonts/segoeui.ttf"
  cp "$dejavu/DejaVuSans-Bold.ttf" "$fonts/segoeuib.ttf"
  cp "$dejavu/DejaVuSans.ttf" "$fonts/seguisym.ttf"
  data="$WINEPREFIX/drive_c/users/$(whoami)/AppData/Roaming/VelmoraVPN"
else
  cp "$build/velmora" "$app/"
  cp "$build/tests/fixtures/fake_core" "$app/core/xray"
  export HOME="$work/home" XDG_CONFIG_HOME="$work/home" XDG_RUNTIME_DIR="$work/run" GSETTINGS_BACKEND=keyfile
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  data="$HOME/VelmoraVPN"
fi

# No traffic leaves the machine: every remote endpoint is a closed loopback port.
cat >"$work/endpoints.json" <<'JSON'
{"manifest_url":"http://127.0.0.1:9/version.json",
 "test_urls":[{"url":"http://127.0.0.1:9/generate_204","label":"a"},{"url":"http://127.0.0.1:9/generate_204","label":"b"}],
 "ip_services":[{"label":"t","url":"http://127.0.0.1:9/ip","ip_key":"ip","country_code_key":"","country_name_key":""}]}
JSON
if [ "$target" = windows ]; then
  export VELMORA_ENDPOINTS="$(winepath -w "$work/endpoints.json" 2>/dev/null)"
else
  export VELMORA_ENDPOINTS="$work/endpoints.json"
fi

servers() { # lang autoconnect -> servers.json with a small subscription
  local lang=$1 auto=$2 nodes="" i=0
  for name in "Netherlands — Amsterdam" "Germany — Frankfurt" "Finland — Helsinki" "Россия — Москва"; do
    i=$((i + 1))
    local key="vless://5f1c4a52-3b6e-4c1d-9a7e-2d8b0c6f1e9$i@127.0.0.1:4$((i + 1))001?security=none&type=tcp#node$i"
    nodes="$nodes${nodes:+,}{\"name\":\"$name\",\"url\":\"$key\",\"source\":\"sub\",\"ping\":null,\"fav\":false}"
  done
  printf '{"servers":[%s],"expire":"ДО 31.12.2026 (363 ДН.)","sub_url":"https://example.invalid/sub","sub_name":"Velmora Premium","settings":{"lang":"%s","autoconnect":%s,"failover":false,"ping_method":"tcp"}}' \
    "$nodes" "$lang" "$auto"
}

start_client() {
  if [ "$target" = windows ]; then
    (cd "$app" && exec wine ./VelmoraVPN.exe) >/dev/null 2>&1 &
  else
    "$app/velmora" >/dev/null 2>"$work/client.err" &
  fi
  client_pid=$!
  for _ in $(seq 1 300); do
    if geometry=$(python3 "$here/xhelper.py" find "Velmora VPN" 2>/dev/null); then return 0; fi
    sleep 0.1
  done
  echo "screenshots: the client showed no window" >&2
  return 1
}

stop_client() {
  # Closed like a user closes it, so the client restores the system proxy and saves.
  read -r window _ <<<"$geometry"
  python3 "$here/xhelper.py" close "$window" || true
  for _ in $(seq 1 200); do kill -0 "$client_pid" 2>/dev/null || break; sleep 0.1; done
  kill "$client_pid" 2>/dev/null || true
  wait "$client_pid" 2>/dev/null || true
  client_pid=""
  if [ "$target" = windows ]; then wineserver -w 2>/dev/null || true; fi
}

shot() { # name
  read -r _ x y w h <<<"$geometry"
  import -window root "$work/full.png"
  convert "$work/full.png" -crop "${w}x${h}+${x}+${y}" +repage "$out/$target-$1.png"
  echo "$out/$target-$1.png"
}

scene() { # lang scene
  local lang=$1 scene=$2
  rm -rf "$data" && mkdir -p "$data"
  case $scene in
    import) ;;
    idle) servers "$lang" false >"$data/servers.json" ;;
    connecting) servers "$lang" true >"$data/servers.json"; printf 'slow_test 60000\n' >"$app/core/fixture.txt" ;;
    connected) servers "$lang" true >"$data/servers.json"; printf 'good\n' >"$app/core/fixture.txt" ;;
  esac
  if [ "$scene" = import ]; then
    # An empty list starts on the import panel, in Russian unless settings say otherwise.
    printf '{"servers":[],"settings":{"lang":"%s"}}' "$lang" >"$data/servers.json"
  fi
  start_client
  case $scene in
    idle) sleep 3; shot "$lang-idle" ;;
    connecting) sleep 3; shot "$lang-connecting" ;;
    connected)
      sleep 5; shot "$lang-connected"
      # The reconnect button of the IP tile (210, 240 in window units) shows a toast while connected.
      read -r _ x y _ _ <<<"$geometry"
      python3 "$here/xhelper.py" click $((x + 210)) $((y + 240))
      sleep 0.5; shot "$lang-toast" ;;
    *) sleep 2.5; shot "$lang-$scene" ;;
  esac
  stop_client
}

for lang in ru en; do
  for s in import idle connecting connected; do scene "$lang" "$s"; done
done
