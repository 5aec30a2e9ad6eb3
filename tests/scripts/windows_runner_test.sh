#!/usr/bin/env bash
# The Windows test runner's judgement (scripts/run_windows_tests.sh) over stand-in suites: wine,
# wineboot and wineserver are replaced on PATH by scripts that run each "test_*.exe" as a shell
# script printing GoogleTest's output. Each suite below passes, fails, flakes on a taken port,
# crashes, exits non-zero after passing, hangs, prints a sanitizer report or was never built;
# two meet while running, each in its own session; "schtasks" answers as Wine's Task Scheduler
# would, or refuses.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
runner="$here/../../scripts/run_windows_tests.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
marker="port taken by another program"
mkdir -p "$work/bin" "$work/build/tests"
# The runner's record of suite times goes here, not into the user's cache.
export VELMORA_CACHE="$work/cache"

cat >"$work/bin/wine" <<WINE
#!/usr/bin/env bash
exe=\$1; shift
# The scheduler answers once its service was started, or refuses throughout.
if [ "\$exe" = sc ]; then
  echo "\$WINEPREFIX sc \$*" >>"$work/schtasks.log"
  [ "\$*" = "start Schedule" ] && touch "\$WINEPREFIX/schedule-started"
  exit 0
fi
if [ "\$exe" = schtasks ]; then
  echo "\$WINEPREFIX \$*" >>"$work/schtasks.log"
  [ -f "\$WINEPREFIX/schedule-started" ] && [ ! -f "$work/scheduler_refuses" ]
  exit
fi
exec bash "\$exe" "\$@"
WINE
printf '#!/bin/sh\nexit 0\n' >"$work/bin/wineboot"
cp "$work/bin/wineboot" "$work/bin/wineserver"
chmod +x "$work/bin/"*

# suite NAME BODY: a stand-in executable; BODY sees $filter (the --gtest_filter value, if any)
# and $runs (how often this suite ran before).
suite() {
  cat >"$work/build/tests/$1.exe" <<SUITE
filter=""; for a in "\$@"; do case \$a in --gtest_filter=*) filter=\${a#--gtest_filter=} ;; esac; done
echo "$1" >>"$work/order"
state="$work/$1.runs"; runs=\$(cat "\$state" 2>/dev/null || echo 0); echo \$((runs + 1)) >"\$state"
ok() { echo "[ RUN      ] \$1"; echo "[       OK ] \$1 (1 ms)"; }
bad() { echo "[ RUN      ] \$1"; echo "\$2"; echo "[  FAILED  ] \$1 (1 ms)"; }
end() { echo "[==========] \$1 tests from 1 test suite ran. (5 ms total)"; echo "[  PASSED  ] \$2 tests.";
        [ "\$3" -eq 0 ] || echo "[  FAILED  ] \$3 tests, listed below:"; [ "\$3" -eq 0 ]; }
$2
SUITE
}
suite test_passes 'ok S.A; ok S.B; end 2 2 0'
suite test_fails 'ok S.A; bad S.B "expected 1, got 2"; end 2 1 1'
suite test_port_flake 'if [ -n "$filter" ]; then ok S.B; end 1 1 0; else ok S.A; bad S.B "'"$marker"': 10808"; bad S.C "plain"; end 3 1 2; fi'
suite test_port_twice 'if [ -n "$filter" ]; then bad S.A "'"$marker"'"; end 1 0 1; else bad S.A "'"$marker"'"; end 1 0 1; fi'
suite test_crashes 'ok S.A; echo "[ RUN      ] S.B"; exit 3'
suite test_exit_after_pass 'ok S.A; end 1 1 0; exit 5'
suite test_hangs 'ok S.A; sleep 30'
suite test_sanitizer 'ok S.A; echo "==7==ERROR: AddressSanitizer: heap-use-after-free"; end 1 1 0'
# Two suites that wait (up to 10 s) for each other while they run, noting where they ran.
for side in a b; do
  other=$([ $side = a ] && echo b || echo a)
  suite test_meet_$side 'echo "$WINEPREFIX $VELMORA_PORT_BASE $DISPLAY" >"'"$work/where_$side"'"
    for _ in $(seq 100); do [ -f "'"$work/where_$other"'" ] && break; sleep 0.1; done; ok S.A; end 1 1 0'
done
suite test_platform_windows 'ok S.A; end 1 1 0'
printf '%s\n' test_platform_windows test_meet_a test_meet_b test_passes test_fails test_port_flake test_port_twice \
  test_crashes test_exit_after_pass test_hangs test_sanitizer test_never_built >"$work/build/windows_tests.txt"

out=$(PATH="$work/bin:$PATH" VELMORA_WINE_TEST_TIMEOUT=3 VELMORA_WINE_SESSIONS=2 bash "$runner" "$work/build" 2>&1)
rc=$?
failures=0
expect() { # a line the runner must print
  echo "$out" | grep -qxF -- "$1" || { echo "FAIL: missing line '$1'"; failures=$((failures + 1)); }
}
expect "windows: test_passes 2 passed, 0 failed"
expect "windows: test_fails 1 passed, 1 failed"
expect "windows: test_port_flake: rerun of S.B (it said: $marker): 1 passed, 0 failed the second time"
expect "windows: test_port_flake 2 passed, 1 failed"
expect "windows: test_port_twice 0 passed, 1 failed"
expect "windows: test_crashes 0 passed, 1 failed"
expect "windows: test_exit_after_pass 1 passed, 1 failed"
expect "windows: test_hangs 0 passed, 1 failed"
expect "windows: test_sanitizer 1 passed, 1 failed"
expect "windows: test_never_built.exe is listed but was not built"
expect "windows: test_meet_a 1 passed, 0 failed"
expect "windows: test_meet_b 1 passed, 0 failed"
expect "windows: 10 passed, 8 failed"
# The two suites ran at once, in different prefixes, port ranges and displays.
read -r prefix_a base_a display_a <"$work/where_a"
read -r prefix_b base_b display_b <"$work/where_b"
if [ "$prefix_a" = "$prefix_b" ] || [ "$base_a" = "$base_b" ] || [ "$display_a" = "$display_b" ] || [ -z "$base_a$base_b" ]; then
  echo "FAIL: the sessions shared a resource: '$prefix_a $base_a $display_a' and '$prefix_b $base_b $display_b'"
  failures=$((failures + 1))
fi
# The scheduler was asked by a task's round trip before the suite that needs it, its service was
# started when it did not answer, and the runner said nothing.
grep -q "/create /tn VelmoraRunnerCheck" "$work/schtasks.log" && grep -q "/delete /tn VelmoraRunnerCheck" "$work/schtasks.log" ||
  { echo "FAIL: no task round trip before test_platform_windows"; failures=$((failures + 1)); }
grep -q "sc start Schedule" "$work/schtasks.log" || { echo "FAIL: the service was never started"; failures=$((failures + 1)); }
# Only the first session (its prefix is BUILD/wineprefix) runs the scheduler's suites.
if grep -v "^$work/build/wineprefix " "$work/schtasks.log" | grep -q .; then
  echo "FAIL: another session asked the scheduler: $(cat "$work/schtasks.log")"; failures=$((failures + 1))
fi
if echo "$out" | grep -q "Task Scheduler"; then echo "FAIL: the runner spoke of a scheduler that answers"; failures=$((failures + 1)); fi
# The scheduler's suite heading the list runs after the others, its service's start covered by them.
rm -f "$work/order"
printf '%s\n' test_platform_windows test_passes >"$work/build/windows_tests.txt"
PATH="$work/bin:$PATH" VELMORA_WINE_SESSIONS=1 bash "$runner" "$work/build" >/dev/null 2>&1
[ "$(paste -sd' ' "$work/order")" = "test_passes test_platform_windows" ] ||
  { echo "FAIL: the scheduler's suite did not run last: $(paste -sd' ' "$work/order")"; failures=$((failures + 1)); }
# A scheduler that refuses is named once the session was started afresh, and the suite still runs.
touch "$work/scheduler_refuses"
printf '%s\n' test_platform_windows >"$work/build/windows_tests.txt"
refused=$(PATH="$work/bin:$PATH" VELMORA_WINE_SESSIONS=1 VELMORA_WINE_SCHEDULER_WAIT=2 bash "$runner" "$work/build" 2>&1)
echo "$refused" | grep -q "Wine's Task Scheduler registers no task in $work/build/wineprefix" &&
  echo "$refused" | grep -qxF "windows: 1 passed, 0 failed" ||
  { echo "FAIL: a refusing scheduler gave: $refused"; failures=$((failures + 1)); }
# Only the suites whose failed tests said the marker ran twice.
[ "$(cat "$work/test_fails.runs")" = 1 ] || { echo "FAIL: test_fails was rerun"; failures=$((failures + 1)); }
[ "$(cat "$work/test_port_twice.runs")" = 2 ] || { echo "FAIL: test_port_twice was not rerun"; failures=$((failures + 1)); }
[ "$(cat "$work/test_sanitizer.runs")" = 1 ] || { echo "FAIL: test_sanitizer was rerun"; failures=$((failures + 1)); }
[ "$rc" -ne 0 ] || { echo "FAIL: exit status 0 with failures"; failures=$((failures + 1)); }
# A missing build folder is a failure, not "0 passed, 0 failed".
missing=$(bash "$runner" "$work/no-such-build" 2>/dev/null)
[ $? -ne 0 ] && [ "$missing" = "windows: 0 passed, 1 failed" ] ||
  { echo "FAIL: missing build folder gave '$missing'"; failures=$((failures + 1)); }
if [ "$failures" -ne 0 ]; then echo "$out"; exit 1; fi
echo "windows runner: every stand-in suite judged as expected"
