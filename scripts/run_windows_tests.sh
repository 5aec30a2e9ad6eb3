#!/usr/bin/env bash
# Runs every GoogleTest executable of a Windows build under Wine and prints one line
# "windows: N passed, N failed". An executable that crashes, times out or prints no summary
# counts as one failure, so a suite that did not run is never taken for a pass. A failed test
# runs once more only when its own output says "port taken by another program" (the marker of
# tests/support/port_taken.h); every rerun is named, and a second failure stands.
set -uo pipefail
build=${1:?usage: run_windows_tests.sh BUILD_DIR}
# Nothing to run is a failure, never "0 passed, 0 failed".
if [ ! -f "$build/windows_tests.txt" ]; then
  echo "windows: $build holds no Windows build (no windows_tests.txt); build it with 'cmake --preset windows && cmake --build --preset windows'" >&2
  echo "windows: 0 passed, 1 failed"
  exit 1
fi
build=$(cd "$build" && pwd)
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
# The window tests start the client itself: Wine needs an X display. Without one, a private
# Xvfb serves this run and ends with it.
xvfb_pid=""
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null; then
  exec 9< <(Xvfb -displayfd 1 -screen 0 1600x1200x24 -nolisten tcp 2>/dev/null & echo "pid $!")
  for _ in 1 2; do  # "pid N" and the display number, in either order
    read -r -t 30 word rest <&9 || break
    if [ "$word" = pid ]; then xvfb_pid=$rest; else export DISPLAY=":$word"; fi
  done
fi
timeout 300 wineboot -i </dev/null >/dev/null 2>&1 || true
# The autostart and installer suites talk to Wine's Task Scheduler service, whose start at the
# beginning of a Wine session sometimes times out and then stays refused for that session: a
# session without it is started afresh, at most three times.
scheduler_running() { timeout 60 wine sc query Schedule </dev/null 2>/dev/null | grep -q RUNNING; }
for attempt in 1 2 3; do
  scheduler_running && break
  timeout 60 wine sc start Schedule </dev/null >/dev/null 2>&1
  sleep 2
  scheduler_running && break
  if [ "$attempt" -eq 3 ]; then
    echo "windows: Wine's Task Scheduler service does not start; the autostart and installer suites will fail" >&2
    break
  fi
  echo "windows: Wine's Task Scheduler service did not start; starting the Wine session again" >&2
  wineserver -k 2>/dev/null
  timeout 300 wineboot -i </dev/null >/dev/null 2>&1 || true
done

# The suites listen on a port range of this run's own (tests/support/port_range.h): the first
# free one of the same ranges, taken with the same lock files, and named to every test process
# through VELMORA_PORT_BASE. The lock is held by this script for the whole run; the programs it
# starts do not inherit its descriptor.
port_range_fd=""
claim_port_range() {
  local i base fd
  for i in $(seq 0 46); do
    if [ "$i" -lt 24 ]; then base=$((11000 + i * 400)); else base=$((23200 + (i - 24) * 400)); fi
    exec {fd}>>"/tmp/velmora-port-range-$base.lock" || continue
    if flock -n "$fd"; then
      port_range_fd=$fd
      export VELMORA_PORT_BASE=$base
      return 0
    fi
    exec {fd}>&-
  done
  return 1
}
if [ -z "${VELMORA_PORT_BASE:-}" ] && ! claim_port_range; then
  echo "windows: every test port range of this machine is taken; the suites use the client's own ports" >&2
fi
# Run in a subshell before it starts programs: they do not keep the range's lock after this run.
drop_range_lock() { if [ -n "$port_range_fd" ]; then exec {port_range_fd}>&-; fi; }

passed=0 failed=0
marker="port taken by another program"
logdir="$build/test-logs" && mkdir -p "$logdir"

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

while read -r exe; do
  [ -n "$exe" ] || continue
  log="$logdir/$exe.log"
  if [ ! -f "$build/tests/$exe.exe" ]; then
    echo "windows: $exe.exe is listed but was not built"
    failed=$((failed + 1))
    continue
  fi
  # The service can also stop answering later in a long session (seen before the installer
  # suite, with the autostart suite passing after it): started again before the suites that
  # need it. Their tests still fail if it does not answer them.
  case "$exe" in
    test_install_windows | test_system_windows)
      scheduler_running || { (drop_range_lock && timeout 60 wine sc start Schedule </dev/null >/dev/null 2>&1); sleep 2; } ;;
  esac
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
  echo "windows: $exe $p passed, $f failed"
  passed=$((passed + p)) failed=$((failed + f))
done < "$build/windows_tests.txt"
wineserver -k >/dev/null 2>&1 || true
if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
echo "windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
