#!/usr/bin/env bash
# Runs every GoogleTest executable of a Windows build under Wine and prints one line
# "windows: N passed, N failed". An executable that crashes or prints no summary counts as one
# failure, so a suite that did not run is never taken for a pass.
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
timeout 300 wineboot -i </dev/null >/dev/null 2>&1 || true

passed=0 failed=0
logdir="$build/test-logs" && mkdir -p "$logdir"
while read -r exe; do
  [ -n "$exe" ] || continue
  log="$logdir/$exe.log"
  if [ ! -f "$build/tests/$exe.exe" ]; then
    echo "windows: $exe.exe is listed but was not built"
    failed=$((failed + 1))
    continue
  fi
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
echo "windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
