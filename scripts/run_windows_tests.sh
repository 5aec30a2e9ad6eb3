#!/usr/bin/env bash
# Runs every GoogleTest executable of a Windows build under Wine and prints one line
# "windows: N passed, N failed". An executable that crashes or prints no summary counts as one
# failure, so a suite that did not run is never taken for a pass.
set -uo pipefail
build=${1:?usage: run_windows_tests.sh BUILD_DIR}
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

passed=0 failed=0
logdir="$build/test-logs" && mkdir -p "$logdir"
while read -r exe; do
  [ -n "$exe" ] || continue
  log="$logdir/$exe.log"
  (cd "$build/tests" && timeout 1200 wine "./$exe.exe" --gtest_color=no </dev/null >"$log" 2>&1)
  rc=$?
  p=$(grep -E '^\[  PASSED  \] [0-9]+ test' "$log" | grep -oE '[0-9]+' | head -1)
  f=$(grep -E '^\[  FAILED  \] [0-9]+ test' "$log" | grep -oE '[0-9]+' | head -1)
  total=$(grep -E '^\[==========\] [0-9]+ tests? from .* ran' "$log" | grep -oE '[0-9]+' | head -1)
  p=${p:-0} f=${f:-0}
  if [ -z "$total" ]; then
    echo "windows: $exe did not finish (exit $rc); see $log"
    tail -20 "$log"
    f=$((f + 1))
  elif [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then
    echo "windows: $exe exited $rc after its tests; counted as a failure"
    f=1
  fi
  if [ "$f" -gt 0 ] && [ -n "$total" ]; then
    grep -E '^\[  FAILED  \] ' "$log" | head -40
    # Each failed test runs once more, alone, and is named either way; a second failure stands.
    names=$(grep -E '^\[  FAILED  \] [A-Za-z0-9_/.]+ \(' "$log" | sed -E 's/^\[  FAILED  \] ([^ ]+) .*/\1/' | paste -sd: -)
    if [ -n "$names" ]; then
      relog="$logdir/$exe.rerun.log"
      (cd "$build/tests" && timeout 1200 wine "./$exe.exe" --gtest_color=no "--gtest_filter=$names" </dev/null >"$relog" 2>&1)
      rp=$(grep -E '^\[  PASSED  \] [0-9]+ test' "$relog" | grep -oE '[0-9]+' | head -1)
      rf=$(grep -E '^\[  FAILED  \] [0-9]+ test' "$relog" | grep -oE '[0-9]+' | head -1)
      rt=$(grep -E '^\[==========\] [0-9]+ tests? from .* ran' "$relog" | grep -oE '[0-9]+' | head -1)
      if [ -n "$rt" ]; then
        rp=${rp:-0} rf=${rf:-0}
        echo "windows: $exe: $rp of the $f failed tests passed when run again ($names)"
        p=$((p + rp)) f=$rf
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
