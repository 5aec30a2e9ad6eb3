#!/usr/bin/env bash
# Runs every GoogleTest executable of a Windows build under Wine and prints one line
# "windows: N passed, N failed". An executable that crashes, times out or prints no summary
# counts as one failure, so a suite that did not run is never taken for a pass. A failed test
# runs once more only when its own output says "port taken by another program" (the marker of
# tests/support/port_taken.h); every rerun is named, and a second failure stands.
#
# The suites run in several Wine sessions at once (VELMORA_WINE_SESSIONS; by default one for
# every three cores, at least 2 and at most 4: beyond 4 the window suite alone is the Wine
# time, and a session keeps one to two cores busy). Each session has resources
# of its own: a Wine prefix (BUILD/wineprefix for the first, BUILD/wineprefix-N for the others),
# a private Xvfb display, and a port range of the
# machine's test ranges (tests/support/port_range.h, the same lock files) named to its test
# processes through VELMORA_PORT_BASE. Each session takes the next suite of one shared queue,
# longest first by the last run's times on this machine (kept under ~/.cache/velmora, so a fresh
# clone starts with the right order); the Task Scheduler's suites run in the first session after
# every other suite has been taken, which gives the service its minute to start. The results are
# printed in the list's order.
set -uo pipefail
build=${1:?usage: run_windows_tests.sh BUILD_DIR}
# Nothing to run is a failure, never "0 passed, 0 failed".
if [ ! -f "$build/windows_tests.txt" ]; then
  echo "windows: $build holds no Windows build (no windows_tests.txt); build it with 'cmake --preset windows && cmake --build --preset windows'" >&2
  echo "windows: 0 passed, 1 failed"
  exit 1
fi
build=$(cd "$build" && pwd)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
marker="port taken by another program"
logdir="$build/test-logs" && mkdir -p "$logdir"
# Each suite's own run time of the last run (its Task Scheduler wait left out), for the order.
times="${VELMORA_CACHE:-$HOME/.cache/velmora}/wine-suite-seconds"
mkdir -p "$times" 2>/dev/null && [ -w "$times" ] || times=$logdir

sessions=${VELMORA_WINE_SESSIONS:-$(( $(nproc) / 3 ))}
[ -n "${VELMORA_WINE_SESSIONS:-}" ] || [ "$sessions" -ge 2 ] || sessions=2
[ "$sessions" -ge 1 ] 2>/dev/null || sessions=1
[ "$sessions" -le 4 ] || sessions=4
# Without Xvfb every session would share one display: then one session only.
command -v Xvfb >/dev/null || sessions=1

# --- One session's resources -------------------------------------------------------------------

# Takes the first free port range (the same ranges and lock files as tests/support/port_range.cpp)
# and exports its base; the lock is held on descriptor $range_fd until the session ends.
range_fd=""
claim_port_range() {
  local i base fd
  for i in $(seq 0 46); do
    if [ "$i" -lt 24 ]; then base=$((11000 + i * 400)); else base=$((23200 + (i - 24) * 400)); fi
    exec {fd}>>"/tmp/velmora-port-range-$base.lock" || continue
    if flock -n "$fd"; then
      range_fd=$fd
      export VELMORA_PORT_BASE=$base
      return 0
    fi
    exec {fd}>&-
  done
  return 1
}
# In a subshell before it starts programs: they do not keep the range's lock after the session.
drop_range_lock() { if [ -n "$range_fd" ]; then exec {range_fd}>&-; fi; }

# A private Xvfb for the window tests; its pid in xvfb_pid.
xvfb_pid=""
start_xvfb() {
  local word rest fd
  exec {fd}< <(drop_range_lock; Xvfb -displayfd 1 -screen 0 1600x1200x24 -nolisten tcp 2>/dev/null & echo "pid $!")
  for _ in 1 2; do  # "pid N" and the display number, in either order
    read -r -t 30 word rest <&"$fd" || break
    if [ "$word" = pid ]; then xvfb_pid=$rest; else export DISPLAY=":$word"; fi
  done
}

# The autostart and installer suites register tasks with Wine's Task Scheduler, a service that a
# fresh Wine session has not started (its clients then fail to connect) and whose start, on a
# loaded machine, can stay pending for a minute. The first session starts it as it begins. Asked
# the way the suites ask it: a task registered and deleted again, each step bounded, retried for
# up to VELMORA_WINE_SCHEDULER_WAIT seconds (60) after a start of the service; then the session is
# started afresh once. Says nothing when it works.
task_xml="$logdir/scheduler-check.xml"
start_scheduler() { (drop_range_lock; timeout 60 wine sc start Schedule) </dev/null >/dev/null 2>&1; }
scheduler_answers() {
  (drop_range_lock
   timeout 60 wine schtasks /create /tn VelmoraRunnerCheck /xml "Z:${task_xml//\//\\}" /f &&
     timeout 60 wine schtasks /delete /tn VelmoraRunnerCheck /f) </dev/null >/dev/null 2>&1
}
check_scheduler() {
  local round until
  scheduler_answers && return 0
  for round in 1 2; do
    start_scheduler
    until=$((SECONDS + ${VELMORA_WINE_SCHEDULER_WAIT:-60}))
    while [ "$SECONDS" -lt "$until" ]; do
      scheduler_answers && return 0
      sleep 2
    done
    [ "$round" -eq 1 ] && (drop_range_lock; wineserver -k; timeout 300 wineboot -i) </dev/null >/dev/null 2>&1
  done
  echo "windows: Wine's Task Scheduler registers no task in $WINEPREFIX; the autostart and installer suites will fail" >&2
  return 1
}

# --- Judging one suite ---------------------------------------------------------------------------

run_exe() { # exe log [gtest arguments...] -> exit status of the run (124: timed out)
  local exe=$1 log=$2
  shift 2
  (drop_range_lock && cd "$build/tests" && timeout "${VELMORA_WINE_TEST_TIMEOUT:-1200}" wine "./$exe.exe" --gtest_color=no "$@" </dev/null >"$log" 2>&1)
}
summary() { # log word -> the count gtest printed, or nothing
  case $2 in
    passed) grep -E '^\[  PASSED  \] [0-9]+ test' "$1" | grep -oE '[0-9]+' | head -1 ;;
    failed) grep -E '^\[  FAILED  \] [0-9]+ test' "$1" | grep -oE '[0-9]+' | head -1 ;;
    ran) grep -E '^\[==========\] [0-9]+ tests? from .* ran' "$1" | grep -oE '[0-9]+' | head -1 ;;
  esac
}
# Why a finished run cannot be forgiven by a rerun, or nothing.
hard_fault() { # log exit-status
  if [ "$2" -eq 124 ]; then echo "timed out"; return; fi
  if [ -z "$(summary "$1" ran)" ]; then echo "crashed or did not finish (exit $2)"; return; fi
  if [ "$2" -ne 0 ] && [ "${3:-0}" -eq 0 ]; then echo "exited $2 after its tests passed"; return; fi
  grep -m1 -E 'ERROR: (Address|Leak|Thread|UndefinedBehavior)Sanitizer|WARNING: ThreadSanitizer|runtime error:' "$1" |
    sed 's/^/sanitizer report: /' || true
}
# Names of the failed tests of a log whose own output holds the marker.
failed_with_marker() {
  awk -v marker="$marker" '
    { sub(/\r$/, "") }  # Windows programs end their lines with CR LF
    /^\[ RUN      \] / { name = $4; said = 0; next }
    index($0, marker) { said = 1 }
    /^\[  FAILED  \] [^ ]+ \(/ { if ($4 == name && said) print name }' "$1"
}

# Runs one suite; prints its lines and, last, "COUNT passed failed".
run_suite() { # exe
  local exe=$1 log="$logdir/$1.log" rc p f fault names relog rrc rp rf refault start
  if [ ! -f "$build/tests/$exe.exe" ]; then
    echo "windows: $exe.exe is listed but was not built"
    echo "COUNT 0 1"
    return
  fi
  if scheduler_suite "$exe"; then check_scheduler; fi
  start=$SECONDS
  run_exe "$exe" "$log"
  rc=$?
  p=$(summary "$log" passed) f=$(summary "$log" failed)
  p=${p:-0} f=${f:-0}
  fault=$(hard_fault "$log" "$rc" "$f")
  if [ -n "$fault" ]; then
    echo "windows: $exe FAILED: $fault; see $log"
    tail -20 "$log"
    grep -E '^\[  FAILED  \] ' "$log" | head -40
    f=$((f + 1))
  elif [ "$f" -gt 0 ]; then
    grep -E '^\[  FAILED  \] ' "$log" | head -40
    names=$(failed_with_marker "$log" | paste -sd: -)
    if [ -n "$names" ]; then
      relog="$logdir/$exe.rerun.log"
      run_exe "$exe" "$relog" "--gtest_filter=$names"
      rrc=$?
      rp=$(summary "$relog" passed) rf=$(summary "$relog" failed)
      rp=${rp:-0} rf=${rf:-0}
      refault=$(hard_fault "$relog" "$rrc" "$rf")
      if [ -z "$refault" ]; then
        echo "windows: $exe: rerun of $names (it said: $marker): $rp passed, $rf failed the second time"
        p=$((p + rp)) f=$((f - rp))
      else
        echo "windows: $exe: rerun of $names (it said: $marker): $refault; see $relog"
      fi
    fi
  fi
  echo $((SECONDS - start)) >"$times/$exe.seconds.$$" && mv "$times/$exe.seconds.$$" "$times/$exe.seconds"
  echo "windows: $exe $p passed, $f failed"
  echo "COUNT $p $f"
}

# --- The queue and the sessions ------------------------------------------------------------------

queue="$logdir/queue"
: >"$queue"
# Longest first (seconds of the last run, kept in $times/EXE.seconds), the unknown ones first of all.
while read -r exe; do
  [ -n "$exe" ] || continue
  secs=$(cat "$times/$exe.seconds" 2>/dev/null || echo 100000)
  echo "$secs $exe"
  rm -f "$logdir/$exe.result"
done <"$build/windows_tests.txt" | sort -s -k1,1nr | cut -d' ' -f2 >"$queue"
# The suites that need the Task Scheduler run in the first session, one after the other: in the
# other sessions' fresh prefixes its service was seen refusing for minutes on a loaded machine.
# The first session takes them last: it starts the service as it begins, and a fresh prefix's
# service took 20-100 s to answer, which the other suites' runs then cover.
scheduler_suite() { case $1 in test_packaging_windows | test_platform_windows) return 0 ;; esac; return 1; }
next_suite() { # session -> the next suite for it, or nothing
  local fd exe line=0 n=0 candidate later=0
  exec {fd}>>"$queue.lock"
  flock "$fd"
  exe=""
  while read -r candidate; do
    n=$((n + 1))
    if ! scheduler_suite "$candidate"; then exe=$candidate line=$n; break; fi
    if [ "$1" -eq 1 ] && [ "$later" -eq 0 ]; then later=$n; fi
  done <"$queue"
  if [ -z "$exe" ] && [ "$later" -gt 0 ]; then exe=$(sed -n "${later}p" "$queue") line=$later; fi
  [ "$line" -gt 0 ] && sed -i "${line}d" "$queue"
  exec {fd}>&-
  printf '%s' "$exe"
}

printf '%s\n' '<?xml version="1.0" encoding="UTF-8"?>' \
  '<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">' \
  '<Triggers><LogonTrigger><Enabled>true</Enabled></LogonTrigger></Triggers>' \
  '<Settings><Enabled>false</Enabled></Settings>' \
  '<Actions><Exec><Command>C:\windows\system32\cmd.exe</Command></Exec></Actions></Task>' >"$task_xml"

session() { # number
  local n=$1 exe
  if [ "$n" -eq 1 ]; then export WINEPREFIX="$build/wineprefix"; else export WINEPREFIX="$build/wineprefix-$n"; fi
  mkdir -p "$WINEPREFIX"
  if [ -z "${VELMORA_PORT_BASE:-}" ] && ! claim_port_range; then
    echo "windows: every test port range of this machine is taken; session $n uses the client's own ports" >&2
  fi
  if [ "$sessions" -gt 1 ] || [ -z "${DISPLAY:-}" ]; then
    command -v Xvfb >/dev/null && start_xvfb
  fi
  (drop_range_lock; timeout 300 wineboot -i) </dev/null >/dev/null 2>&1 || true
  [ "$n" -eq 1 ] && start_scheduler
  while exe=$(next_suite "$n") && [ -n "$exe" ]; do
    run_suite "$exe" >"$logdir/$exe.result.part" 2>&1
    mv "$logdir/$exe.result.part" "$logdir/$exe.result"
  done
  (drop_range_lock; wineserver -k) >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}

# A caller's own VELMORA_PORT_BASE can serve one session only.
[ -n "${VELMORA_PORT_BASE:-}" ] && sessions=1
pids=()
for n in $(seq 1 "$sessions"); do
  session "$n" &
  pids+=($!)
done
wait "${pids[@]}"

passed=0 failed=0
while read -r exe; do
  [ -n "$exe" ] || continue
  result="$logdir/$exe.result"
  if [ ! -f "$result" ]; then
    echo "windows: $exe did not run to its end"
    failed=$((failed + 1))
    continue
  fi
  grep -v '^COUNT ' "$result"
  read -r _ p f < <(grep '^COUNT ' "$result" | tail -1)
  passed=$((passed + ${p:-0})) failed=$((failed + ${f:-1}))
done <"$build/windows_tests.txt"
echo "windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
