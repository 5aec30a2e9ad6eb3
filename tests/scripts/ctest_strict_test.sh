#!/usr/bin/env bash
# The CI's judgement of CTest runs (scripts/ctest_strict.py) over a scratch CTest project whose
# tests pass, fail, flake on a taken port, hang, crash or print sanitizer reports. Each row: the
# test's first and second run (what it prints and how it ends) and the verdict line expected.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
strict="$here/../../scripts/ctest_strict.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
marker="port taken by another program"
# The runs' test times are kept here, not in the user's cache.
export VELMORA_CACHE="$work/cache"

# name | first run | second run | expected line (after "scratch: ")
cases=(
  "passes|ok|ok|"
  "fails_plainly|fail|ok|FAILED fails_plainly: failed"
  "port_flake|fail:$marker|ok|rerun port_flake (it said: $marker): passed the second time"
  "port_twice|fail:$marker|fail:$marker|rerun port_twice (it said: $marker): failed the second time; FAILED"
  "asan_in_a_pass|ok:==1==ERROR: AddressSanitizer: heap-use-after-free on address 0x1|ok|FAILED asan_in_a_pass: sanitizer report"
  "lsan_in_a_pass|ok:==1==ERROR: LeakSanitizer: detected memory leaks|ok|FAILED lsan_in_a_pass: sanitizer report"
  "ubsan_with_port|fail:x.cpp:3:5: runtime error: signed integer overflow ($marker)|ok|FAILED ubsan_with_port: sanitizer report"
  "tsan_in_rerun|fail:$marker|ok:WARNING: ThreadSanitizer: data race (pid=1)|rerun tsan_in_rerun (it said: $marker): sanitizer report"
  "hangs|hang|ok|FAILED hangs: timed out"
  "crashes|segv:$marker|ok|FAILED crashes: crashed"
  "skips|ok:[  SKIPPED ] not on this system|ok|"
)

mkdir -p "$work/src"
cat >"$work/src/step.sh" <<'STEP'
# step.sh NAME FIRST SECOND: plays FIRST on the test's first run, SECOND on later runs.
name=$1; state="$(dirname "$0")/$name.runs"
runs=$(cat "$state" 2>/dev/null || echo 0); echo $((runs + 1)) >"$state"
if [ "$runs" -eq 0 ]; then step=$2; else step=$3; fi
kind=${step%%:*}; text=${step#*:}; [ "$text" = "$step" ] && text=""
[ -n "$text" ] && echo "$text"
case "$kind" in
  ok) exit 0 ;; fail) exit 1 ;; hang) sleep 30 ;; segv) kill -SEGV $$ ;;
esac
STEP
{
  echo 'cmake_minimum_required(VERSION 3.25)'
  echo 'project(scratch NONE)'
  echo 'enable_testing()'
  for row in "${cases[@]}"; do
    IFS='|' read -r name first second _ <<<"$row"
    printf 'add_test(NAME %s COMMAND bash %s %s [=[%s]=] [=[%s]=])\n' "$name" "$work/src/step.sh" "$name" "$first" "$second"
  done
  echo 'set_tests_properties(hangs PROPERTIES TIMEOUT 2)'
  echo 'set_tests_properties(skips PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")'
} >"$work/src/CMakeLists.txt"
cmake -S "$work/src" -B "$work/build" >/dev/null || { echo "FAIL: cannot configure the scratch project"; exit 1; }

out=$(python3 "$strict" "$work/build" scratch -j 4)
rc=$?
failures=0
for row in "${cases[@]}"; do
  IFS='|' read -r name _ _ want <<<"$row"
  got=$(echo "$out" | grep -E "^scratch: (FAILED|rerun) $name[ :]" || true)
  if [ -z "$want" ]; then
    [ -z "$got" ] || { echo "FAIL $name: expected to pass quietly, got '$got'"; failures=$((failures + 1)); }
  elif [[ "$got" != "scratch: $want"* ]]; then
    echo "FAIL $name: expected 'scratch: $want...', got '$got'"; failures=$((failures + 1))
  fi
done
# A test that failed without the marker never ran twice.
[ "$(cat "$work/src/fails_plainly.runs")" = 1 ] || { echo "FAIL: fails_plainly was rerun"; failures=$((failures + 1)); }
last=$(echo "$out" | tail -1)
echo "$out" | grep -qx 'scratch: skipped (not counted): skips' || { echo "FAIL: the skipped test is not named"; failures=$((failures + 1)); }
[ "$last" = "scratch: 2 passed, 8 failed" ] || { echo "FAIL: closing line '$last'"; failures=$((failures + 1)); }
[ "$rc" -ne 0 ] || { echo "FAIL: exit status 0 with failures"; failures=$((failures + 1)); }
# A fresh build folder of the same name starts from those times: after a run of one test, its
# times file still knows the others.
cmake -S "$work/src" -B "$work/fresh/build" >/dev/null &&
  python3 "$strict" "$work/fresh/build" scratch -R '^passes$' >/dev/null
grep -q '^hangs ' "$work/fresh/build/Testing/Temporary/CTestCostData.txt" 2>/dev/null ||
  { echo "FAIL: a fresh build folder did not start from the last run's test times"; failures=$((failures + 1)); }
if [ "$failures" -ne 0 ]; then echo "$out"; exit 1; fi
echo "ctest judgement: all ${#cases[@]} cases judged as expected"
