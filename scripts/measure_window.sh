#!/usr/bin/env bash
# Start-up, memory and idle CPU of the Linux client (release build) on a private Xvfb display
# (no window manager: the window is minimised the way one does it, see xhelper.py iconify):
#   - process start to the first presented frame with 0, 1,000 and 100,000 stored nodes (median
#     of 5 starts each; VELMORA_MEASURE_START_ONLY=1 stops after these);
#   - resident memory after 10 s idle with 10,000 stored nodes, split into the client's own part
#     and the graphics driver's (the libraries the GL loader opens at run time, and, with
#     heaptrack installed, the heap each of them holds: a second start, stopped at the same point);
#   - CPU over 30 s idle with the window visible and focused, visible without the focus (Linux),
#     then minimised (same run); then, with the reduce-motion setting on, focused and unfocused;
#   - kept in the notification area: started at logon with close_action "tray", so the window is
#     never shown, connected through the tests' stand-in core (one node on loopback, probed every
#     5 s): CPU over 30 s, then resident memory at the start and the end of
#     VELMORA_MEASURE_HIDDEN_MINUTES (default 10) minutes. On Linux a private session bus with the
#     tests' stand-in notification area (tests/fixtures/fake_tray_host) takes the item; under Wine
#     its own desktop's notification area does. Needs a build with tests (the stand-in core).
#   scripts/measure_window.sh [BUILD_DIR]      (default build/linux-release)
# Given the Windows build (BUILD_DIR holding VelmoraVPN.exe) it measures VelmoraVPN.exe under Wine
# instead, in a copy of the build's Wine prefix (whose stand-in fonts the tests put there): the
# figures are Wine's (its own DLLs, wined3d over the same GL driver), not those of Windows; the
# window is minimised through the Windows API; wineserver's CPU is given apart; no memory split.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/linux-release}" && pwd)
work=$(mktemp -d)
xvfb_pid="" client_pid=""
wine_mode=false
[ -f "$build/VelmoraVPN.exe" ] && wine_mode=true
cleanup() {
  for p in $client_pid $xvfb_pid; do kill "$p" 2>/dev/null || true; done
  if $wine_mode; then wineserver -k 2>/dev/null || true; fi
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
cp -r "$build/assets" "$work/app/assets"
printf '{"manifest_url":"http://127.0.0.1:9/v.json","test_urls":[{"url":"http://127.0.0.1:9/g","label":"a"},{"url":"http://127.0.0.1:9/g","label":"b"}],"ip_services":[]}' >"$work/endpoints.json"
if $wine_mode; then
  exe="$work/app/VelmoraVPN.exe"
  cp "$build/VelmoraVPN.exe" "$exe"
  export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [ -d "$build/wineprefix" ]; then cp -a "$build/wineprefix" "$WINEPREFIX"; fi
  timeout 300 wineboot -i </dev/null >/dev/null 2>&1 || true
  data="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/VelmoraVPN"
  export VELMORA_ENDPOINTS="Z:$work/endpoints.json"
  # Minimises the client's window (argument "state": only reports), exit 0 when it is minimised.
  printf '%s\n' '#include <windows.h>' \
    'int main(int argc, char** argv) {' \
    '  HWND w = FindWindowW(L"VelmoraVPNWindow", NULL);' \
    '  if (!w) return 2;' \
    '  if (argc < 2) ShowWindow(w, SW_MINIMIZE);' \
    '  return IsIconic(w) ? 0 : 1;' \
    '}' >"$work/minimise.c"
  x86_64-w64-mingw32-gcc -O2 -o "$work/minimise.exe" "$work/minimise.c"
else
  exe="$work/app/velmora"
  cp "$build/velmora" "$exe"
  export HOME="$work/home" XDG_CONFIG_HOME="$work/home" XDG_RUNTIME_DIR="$work/run" GSETTINGS_BACKEND=keyfile
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  data="$HOME/VelmoraVPN"
  export VELMORA_ENDPOINTS="$work/endpoints.json"
fi
mkdir -p "$data"

nodes() { # count -> servers.json (latency measured by TCP handshakes to closed loopback ports)
  python3 - "$1" <<'PY'
import json, sys
n = int(sys.argv[1])
servers = [{"name": f"Node {i:05d} — Amsterdam", "url": f"vless://5f1c4a52-3b6e-4c1d-9a7e-2d8b0c6f1e90@127.0.0.{1 + i % 200}:{20000 + i}?security=none&type=tcp#n{i}",
            "source": "sub", "ping": 40 + i % 300, "fav": i % 97 == 0} for i in range(n)]
# The list last, as the client writes the file.
print(json.dumps({"expire": "АКТИВНА", "sub_name": "Bench",
                  "settings": {"ping_method": "tcp", "autoconnect": False, "failover": False}, "servers": servers}))
PY
}

start() {
  rm -f "$work/err"
  if $wine_mode; then
    wine "$exe" >/dev/null 2>"$work/err" &
    # Wine's loader becomes a process of the executable's name; its pid is that process's.
    client_pid=""
    for _ in $(seq 1 300); do client_pid=$(pgrep -f -n "^$exe" || true); [ -n "$client_pid" ] && break; sleep 0.05; done
  else
    "$exe" 2>"$work/err" &
    client_pid=$!
  fi
}
stop() {
  kill -TERM "$client_pid" 2>/dev/null || true
  wait "$client_pid" 2>/dev/null || true
  # Under Wine the process is not this shell's child: wait until it is gone (at most 10 s).
  for _ in $(seq 1 200); do [ -d "/proc/$client_pid" ] || break; sleep 0.05; done
  client_pid=""
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$client_pid/stat"; }

first_frame() { # count -> the median of 5 starts, process start to the first presented frame
  nodes "$1" >"$work/servers-$1.json"
  local times=() t0 t1
  for _ in 1 2 3 4 5; do
    cp "$work/servers-$1.json" "$data/servers.json"
    t0=$(date +%s%N)
    VELMORA_REPORT_FIRST_FRAME=1 start
    for _ in $(seq 1 300); do grep -q first-frame "$work/err" 2>/dev/null && break; sleep 0.02; done
    t1=$(awk '/first-frame/ {sub(/\r$/, "", $2); print $2; exit}' "$work/err")
    times+=($(( (t1 - t0) / 1000000 )))
    stop
  done
  local sorted median
  sorted=$(printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' ')
  median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 3p)
  echo "first frame, $1 nodes: median ${median} ms (runs: ${sorted% })"
}
# A list of 100,000 nodes is read after the first frame: its start should match the empty one's.
for count in 0 1000 100000; do first_frame "$count"; done
# VELMORA_MEASURE_START_ONLY=1: the start-up figures only.
if [ -n "${VELMORA_MEASURE_START_ONLY:-}" ]; then exit 0; fi

nodes 10000 >"$data/servers.json"
start
for _ in $(seq 1 300); do geometry=$(python3 "$here/xhelper.py" find "Velmora VPN" 2>/dev/null) && break; sleep 0.1; done
sleep 10
rss=$(awk '/VmRSS/ {print $2}' "/proc/$client_pid/status")
anon=$(awk '/RssAnon/ {print $2}' "/proc/$client_pid/status")
file=$(awk '/RssFile/ {print $2}' "/proc/$client_pid/status")
shmem=$(awk '/RssShmem/ {print $2}' "/proc/$client_pid/status")
echo "resident memory after 10 s idle, 10000 nodes: $((rss / 1024)) MB (anonymous $((anon / 1024)) MB, mapped files $((file / 1024)) MB, shared memory $((shmem / 1024)) MB)"
if ! $wine_mode; then
# The graphics driver's files: whatever is mapped that the executable does not link (the GL
# loader opens the driver and its libraries at run time: Mesa, LLVM, ...), except the X extension
# libraries GLFW opens for the window itself. Shared memory is the driver's image of the frame.
ldd "$work/app/velmora" | awk '{for (i = 1; i <= NF; i++) if ($i ~ /^\//) print $i}' | xargs -r readlink -f | sort -u >"$work/linked"
linked_re='^/usr/lib/x86_64-linux-gnu/libX(cursor|ext|fixes|i|inerama|randr|render|xf86vm)\.so'
awk '/^[0-9a-f]+-[0-9a-f]+ / {path = $6} /^Rss:/ {if (path ~ /^\//) rss[path] += $2} END {for (p in rss) print rss[p], p}' \
    "/proc/$client_pid/smaps" >"$work/mapped"
driver_files=0 own_files=0
: >"$work/driver_files"
while read -r kb path; do
  real=$(readlink -f "$path" 2>/dev/null || echo "$path")
  if [ "$path" = "$work/app/velmora" ] || grep -qxF "$real" "$work/linked" || [[ "$path" =~ $linked_re ]] ||
     [[ "$path" == /usr/lib/locale/* ]] || [[ "$path" == */gconv/* ]]; then
    own_files=$((own_files + kb))
  else
    driver_files=$((driver_files + kb))  # includes the shared memory image (/SYSV...)
    echo "$path" >>"$work/driver_files"
  fi
done <"$work/mapped"
# Per mapping, resident pages include the pages a library wrote (its data, relocations); the rest
# of the resident memory is the heap, the thread stacks and other anonymous blocks.
echo "  of which: mappings of the graphics driver's files $((driver_files / 1024)) MB, of the client's and the libraries it links $((own_files / 1024)) MB, heap, stacks and other anonymous memory $(((rss - driver_files - own_files) / 1024)) MB"
fi
hz=$(getconf CLK_TCK)
server_pid=""
if $wine_mode; then  # this prefix's wineserver, not another user of Wine on the machine
  for p in $(pgrep wineserver || true); do  # wineserver or wineserver64
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && server_pid=$p
  done
fi
# "pid pid..." -> CPU ticks, and the per-cent of one core for a tick count over 30 s.
ticks() { local t=0 p; for p in "$@"; do t=$((t + $(awk '{print $14 + $15}' "/proc/$p/stat"))); done; echo "$t"; }
percent() { awk -v d="$1" -v hz="$hz" -v f="$2" 'BEGIN {printf f, d * 100 / (30 * hz)}'; }
idle_cpu() { # label format
  local a b sa=0 sb=0
  a=$(cpu_ticks); [ -n "$server_pid" ] && sa=$(ticks "$server_pid")
  sleep 30
  b=$(cpu_ticks); [ -n "$server_pid" ] && sb=$(ticks "$server_pid")
  local extra=""
  [ -n "$server_pid" ] && extra=" (and wineserver $(percent $((sb - sa)) "%.2f") %)"
  echo "CPU over 30 s idle, $1: $(percent $((b - a)) "$2") % of one core$extra"
}
focus() { # window|root: the keyboard focus (Linux; under Wine the window keeps what it has)
  if ! $wine_mode; then python3 "$here/xhelper.py" focus "$1"; sleep 1; fi
}
read -r window _ <<<"$geometry"
focus "$window"
idle_cpu "window visible" "%.1f"
if ! $wine_mode; then
  focus root
  idle_cpu "window visible, not focused" "%.1f"
fi
if $wine_mode; then
  wine "$work/minimise.exe" >/dev/null 2>&1 || true
  sleep 1
  state=normal
  wine "$work/minimise.exe" state >/dev/null 2>&1 && state=iconic
else
  read -r window _ <<<"$geometry"
  python3 "$here/xhelper.py" iconify "$window"
  sleep 1
  state=$(python3 "$here/xhelper.py" state "$window")
fi
idle_cpu "window minimised ($state)" "%.2f"
stop

# The same list with the reduce-motion setting on.
python3 - "$data/servers.json" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
doc["settings"]["reduce_motion"] = True
json.dump(doc, open(sys.argv[1], "w"))
PY
start
for _ in $(seq 1 300); do geometry=$(python3 "$here/xhelper.py" find "Velmora VPN" 2>/dev/null) && break; sleep 0.1; done
sleep 5
read -r window _ <<<"$geometry"
focus "$window"
idle_cpu "reduce motion, window visible" "%.1f"
if ! $wine_mode; then
  focus root
  idle_cpu "reduce motion, window visible, not focused" "%.1f"
fi
stop

# Kept in the notification area while connected: the window is never shown (a start at logon
# with close_action "tray"), the tunnel runs on the stand-in core.
fixtures="$build/tests/fixtures"
fake_core="$fixtures/fake_core"; $wine_mode && fake_core="$fixtures/fake_core.exe"
if [ -x "$fake_core" ] || [ -f "$fake_core" ]; then
  mkdir -p "$work/app/core"
  if $wine_mode; then cp "$fake_core" "$work/app/core/xray.exe"; else cp "$fake_core" "$work/app/core/xray"; fi
  echo good >"$work/app/core/fixture.txt"
  bus_pid="" host_pid=""
  if ! $wine_mode; then
    printf '%s' "<busconfig><type>session</type><listen>unix:path=$work/bus</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>" >"$work/bus.conf"
    dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile &
    bus_pid=$!
    for _ in $(seq 1 100); do [ -S "$work/bus" ] && break; sleep 0.05; done
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"
    "$fixtures/fake_tray_host" host "$work/tray-calls" $(( (${VELMORA_MEASURE_HIDDEN_MINUTES:-10} + 2) * 60 )) &
    host_pid=$!
    for _ in $(seq 1 100); do [ -f "$work/tray-calls.ready" ] && break; sleep 0.05; done
  fi
  python3 - "$data/servers.json" <<'PY'
import json, sys
key = "vless://5f1c4a52-3b6e-4c1d-9a7e-2d8b0c6f1e90@127.0.0.1:9?security=none&type=tcp#Loopback"
json.dump({"servers": [{"name": "Loopback", "alias": "", "url": key, "source": "manual", "ping": -2, "fav": False}],
           "expire": "", "selected_url": key,
           "settings": {"autoconnect": True, "failover": False, "mode": "proxy", "ping_method": "tcp",
                        "close_action": "tray"}}, open(sys.argv[1], "w"))
PY
  if $wine_mode; then
    wine "$exe" --autostart >/dev/null 2>"$work/err" &
    client_pid=""
    for _ in $(seq 1 300); do client_pid=$(pgrep -f -n "^$exe" || true); [ -n "$client_pid" ] && break; sleep 0.05; done
  else
    "$exe" --autostart 2>"$work/err" &
    client_pid=$!
  fi
  # Connected: the core's pid file names a live process.
  for _ in $(seq 1 600); do
    core_pid=$(cat "$work/app/core/core.pid" 2>/dev/null || true)
    [ -n "$core_pid" ] && [ -d "/proc/$core_pid" ] && break
    sleep 0.1
  done
  sleep 5
  shown=no
  if ! $wine_mode && python3 "$here/xhelper.py" find "Velmora VPN" >/dev/null 2>&1; then shown=yes; fi
  idle_cpu "kept in the notification area, connected (window shown: $shown, core pid ${core_pid:-none})" "%.3f"
  minutes=${VELMORA_MEASURE_HIDDEN_MINUTES:-10}
  rss0=$(awk '/VmRSS/ {print $2}' "/proc/$client_pid/status")
  samples="$rss0"
  for _ in $(seq 1 "$minutes"); do
    sleep 60
    samples="$samples $(awk '/VmRSS/ {print $2}' "/proc/$client_pid/status")"
  done
  rss1=$(awk '/VmRSS/ {print $2}' "/proc/$client_pid/status")
  shown=no
  if ! $wine_mode && python3 "$here/xhelper.py" find "Velmora VPN" >/dev/null 2>&1; then shown=yes; fi
  echo "resident memory kept in the notification area, connected: ${rss0} kB at the start, ${rss1} kB after ${minutes} min (each minute: $samples; window shown at the end: $shown)"
  stop
  for p in $host_pid $bus_pid; do kill "$p" 2>/dev/null || true; done
  unset DBUS_SESSION_BUS_ADDRESS
else
  echo "kept in the notification area: not measured ($fake_core missing: a build with tests has it)"
fi

# The heap split: the same 10,000 nodes under heaptrack, stopped hard after the same 10 s idle, so
# that what it reports as never freed is what was in use at that moment. Each allocation site
# counts for the graphics driver when its code lies in the driver's files (or in code the driver
# compiled at run time, which has no file), else for the client.
if $wine_mode; then
  :
elif command -v heaptrack >/dev/null && command -v heaptrack_print >/dev/null; then
  rm -f "$work"/heap*.zst
  heaptrack -o "$work/heap" "$work/app/velmora" >/dev/null 2>"$work/err" &
  tracer=$!
  for _ in $(seq 1 300); do python3 "$here/xhelper.py" find "Velmora VPN" >/dev/null 2>&1 && break; sleep 0.1; done
  sleep 10
  pkill -KILL -P "$tracer" -x velmora 2>/dev/null || true
  wait "$tracer" 2>/dev/null || true
  heaptrack_print -f "$work"/heap*.zst --print-peaks 0 --print-allocators 0 --print-temporary 0 --print-leaks 1 \
      --peak-limit 1000000 --sub-peak-limit 0 2>/dev/null |
    awk -v files="$work/driver_files" '
      BEGIN { while ((getline f < files) > 0) { sub(/^\/usr\//, "/", f); driver[f] = 1 } }
      /^MEMORY LEAKS/ { on = 1; next }
      on && / leaked over / {
        n = $1; unit = substr(n, length(n)); v = n + 0
        if (unit == "K") v *= 1024; else if (unit == "M") v *= 1048576; else if (unit == "G") v *= 1073741824
        getline; getline where; sub(/^ *(in|at) /, "", where); sub(/^\/usr\//, "/", where)
        if (where in driver || where == "??") d += v; else c += v
      }
      END { printf "  heap in use after 10 s idle (heaptrack, a second start): client %.1f MB, graphics driver %.1f MB\n", c / 1048576, d / 1048576 }'
else
  echo "  heap split: heaptrack is not installed (scripts/bootstrap.sh installs it)"
fi
