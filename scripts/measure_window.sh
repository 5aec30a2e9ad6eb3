#!/usr/bin/env bash
# Start-up, memory and idle CPU of the Linux client (release build) on a private Xvfb display
# (no window manager: the window is minimised the way one does it, see xhelper.py iconify):
#   - process start to the first presented frame with 1,000 stored nodes (median of 5 starts);
#   - resident memory after 10 s idle with 10,000 stored nodes;
#   - CPU over 30 s idle with the window visible, then minimised (same run).
#   scripts/measure_window.sh [BUILD_DIR]      (default build/linux-release)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/linux-release}" && pwd)
work=$(mktemp -d)
xvfb_pid="" client_pid=""
cleanup() {
  for p in $client_pid $xvfb_pid; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

exec 9< <(Xvfb -displayfd 1 -screen 0 1600x1200x24 -nolisten tcp 2>/dev/null & echo "pid $!")
for _ in 1 2; do
  read -r -t 30 word rest <&9
  if [ "$word" = pid ]; then xvfb_pid=$rest; else export DISPLAY=":$word"; fi
done

python3 "$here/xhelper.py" warp 2 2

mkdir -p "$work/app"
cp "$build/velmora" "$work/app/" && cp -r "$build/assets" "$work/app/assets"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home" XDG_RUNTIME_DIR="$work/run" GSETTINGS_BACKEND=keyfile
mkdir -p "$HOME/VelmoraVPN" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
printf '{"manifest_url":"http://127.0.0.1:9/v.json","test_urls":[{"url":"http://127.0.0.1:9/g","label":"a"},{"url":"http://127.0.0.1:9/g","label":"b"}],"ip_services":[]}' >"$work/endpoints.json"
export VELMORA_ENDPOINTS="$work/endpoints.json"

nodes() { # count -> servers.json (latency measured by TCP handshakes to closed loopback ports)
  python3 - "$1" <<'PY'
import json, sys
n = int(sys.argv[1])
servers = [{"name": f"Node {i:05d} — Amsterdam", "url": f"vless://5f1c4a52-3b6e-4c1d-9a7e-2d8b0c6f1e90@127.0.0.{1 + i % 200}:{20000 + i}?security=none&type=tcp#n{i}",
            "source": "sub", "ping": 40 + i % 300, "fav": i % 97 == 0} for i in range(n)]
print(json.dumps({"servers": servers, "expire": "АКТИВНА", "sub_name": "Bench",
                  "settings": {"ping_method": "tcp", "autoconnect": False, "failover": False}}))
PY
}

start() {
  rm -f "$work/err"
  "$work/app/velmora" 2>"$work/err" &
  client_pid=$!
}
stop() {
  kill -TERM "$client_pid" 2>/dev/null || true
  wait "$client_pid" 2>/dev/null || true
  client_pid=""
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$client_pid/stat"; }

nodes 1000 >"$HOME/VelmoraVPN/servers.json"
cp "$HOME/VelmoraVPN/servers.json" "$work/servers-1000.json"
times=()
for _ in 1 2 3 4 5; do
  cp "$work/servers-1000.json" "$HOME/VelmoraVPN/servers.json"
  t0=$(date +%s%N)
  VELMORA_REPORT_FIRST_FRAME=1 start
  for _ in $(seq 1 300); do grep -q first-frame "$work/err" 2>/dev/null && break; sleep 0.02; done
  t1=$(awk '/first-frame/ {print $2; exit}' "$work/err")
  times+=($(( (t1 - t0) / 1000000 )))
  stop
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' ')
median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 3p)
echo "first frame, 1000 nodes: median ${median} ms (runs: ${sorted% })"

nodes 10000 >"$HOME/VelmoraVPN/servers.json"
start
for _ in $(seq 1 300); do geometry=$(python3 "$here/xhelper.py" find "Velmora VPN" 2>/dev/null) && break; sleep 0.1; done
sleep 10
rss=$(awk '/VmRSS/ {print $2}' "/proc/$client_pid/status")
anon=$(awk '/RssAnon/ {print $2}' "/proc/$client_pid/status")
file=$(awk '/RssFile/ {print $2}' "/proc/$client_pid/status")
echo "resident memory after 10 s idle, 10000 nodes: $((rss / 1024)) MB (anonymous $((anon / 1024)) MB, mapped files $((file / 1024)) MB)"
hz=$(getconf CLK_TCK)
a=$(cpu_ticks); sleep 30; b=$(cpu_ticks)
echo "CPU over 30 s idle, window visible: $(awk -v d=$((b - a)) -v hz="$hz" 'BEGIN {printf "%.1f", d * 100 / (30 * hz)}') % of one core"
read -r window _ <<<"$geometry"
python3 "$here/xhelper.py" iconify "$window"
sleep 1
state=$(python3 "$here/xhelper.py" state "$window")
a=$(cpu_ticks); sleep 30; b=$(cpu_ticks)
echo "CPU over 30 s idle, window minimised ($state): $(awk -v d=$((b - a)) -v hz="$hz" 'BEGIN {printf "%.2f", d * 100 / (30 * hz)}') % of one core"
stop
