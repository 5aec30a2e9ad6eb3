#!/usr/bin/env bash
# Everything from a fresh Debian 12 machine: set-up, both builds, every test.
# Linux runs its suites through CTest twice (ASan+UBSan build, then ThreadSanitizer build), then
# makes the .deb in a release build and installs it in a test; Windows runs the same suites
# cross-compiled under Wine, its build making the zip and the installer, which a suite installs;
# a parity check runs one table of velmora-cli inputs through both builds; then the fuzz targets
# run briefly.
# Every build comes first, two at a time where the machine has the cores and the memory for it;
# the test passes then run one after another, so no test that measures time shares the machine
# with a compiler.
# Ends with one line "N passed, N failed" summing every run of both targets.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

bash scripts/bootstrap.sh || { echo "bootstrap failed: see the line above"; echo "0 passed, 1 failed"; exit 1; }

# Compiler cache: ccache (bootstrap installs it) when the caller named no launcher of their own and
# ccache compiles here; its objects stay in ccache's folder under ~/.cache. Paths under the
# checkout are hashed relative to it (unless ccache's own configuration names a base folder), so
# a fresh clone anywhere finds the objects of the last one. A cold or missing cache only costs
# time: without a working ccache the builds run without it.
ccache_works() {
  local dir ok=1
  command -v ccache >/dev/null 2>&1 || return 1
  dir=$(mktemp -d) || return 1
  printf 'int velmora_probe;\n' >"$dir/probe.c"
  (cd "$dir" && ccache cc -c probe.c -o probe.o) >/dev/null 2>&1 && [ -s "$dir/probe.o" ] && ok=0
  rm -rf "$dir"
  return "$ok"
}
if [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ] && [ -z "${CMAKE_C_COMPILER_LAUNCHER:-}" ] && ccache_works; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  if [ -z "${CCACHE_BASEDIR:-}" ] && [ -z "$(ccache -k base_dir 2>/dev/null)" ]; then
    export CCACHE_BASEDIR="$root"
  fi
fi

total_passed=0 total_failed=0
count() { total_passed=$((total_passed + $1)); total_failed=$((total_failed + $2)); }

# Configure and build one preset; the compiler's output goes to build/PRESET-build.log and the
# outcome to build/PRESET-build.status. Nothing is printed here: builds run side by side.
build_preset() {
  local log="build/$1-build.log" status=1
  if cmake --preset "$1" -DVELMORA_WERROR=$werror >"$log" 2>&1 && cmake --build --preset "$1" -j "$jobs" >>"$log" 2>&1; then
    status=0
  fi
  echo "$status" >"build/$1-build.status"
}
# Whether a preset built; a failed build shows its errors.
built() {
  [ "$(cat "build/$1-build.status" 2>/dev/null)" = 0 ] && return 0
  grep -E 'error|Error|FAILED' "build/$1-build.log" 2>/dev/null | head -40
  return 1
}

# Every build before any test. Two lanes at once when there are 4 cores or more and memory for
# twice the jobs (a compiler of these builds takes 300-600 MB, 450 MB on average): the configure
# steps, the links and each build's last few objects, which leave
# cores idle in one build, overlap with the other. Otherwise one after another, as on a small
# machine the second lane would only compete for the same cores.
mkdir -p build
rm -f build/*-build.status
mem_kb=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo 2>/dev/null)
lanes=1
if [ "$jobs" -ge 4 ] && [ "${mem_kb:-0}" -ge $((jobs * 2 * 450 * 1024)) ]; then lanes=2; fi
linux_lane() { build_preset linux-asan; build_preset linux-tsan; build_preset linux-package; }
other_lane() { build_preset windows; build_preset linux-fuzz; }
if [ "$lanes" -eq 2 ]; then
  linux_lane &
  lane=$!
  other_lane
  wait "$lane"
else
  linux_lane
  other_lane
fi

# Linux: every CTest test of the build, judged by ctest_strict.py: a sanitizer report (even in a
# test that passed), a crash or a time-out fails the run; only a test that failed saying that a
# port it needed was taken by another program runs once more, and is named in the log.
run_ctest() { # preset label
  local preset=$1 label=$2 out line
  if ! built "$preset"; then
    echo "$label: build failed"; count 0 1; return
  fi
  out=$(python3 scripts/ctest_strict.py "build/$preset" "$label" -j "$jobs")
  line=$(echo "$out" | tail -1)
  if [[ "$line" =~ ^.*:\ ([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
    echo "$out"
    count "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}"
  else
    echo "$out"; echo "$label: the test runner printed no result"; count 0 1
  fi
}

run_ctest linux-asan "linux (asan+ubsan)"
# The threaded parts (workers, manager, task queue) once more under ThreadSanitizer.
run_ctest linux-tsan "linux (tsan)"
# The .deb from a release build, unpacked into a temporary root and started by its install test.
run_ctest linux-package "linux (packages)"

# Windows: the same suites under Wine.
if built windows; then
  out=$(bash scripts/run_windows_tests.sh build/windows)
  echo "$out" | grep -v -E '^windows: [0-9]+ passed, [0-9]+ failed$'
  line=$(echo "$out" | grep -E '^windows: [0-9]+ passed, [0-9]+ failed$' | tail -1)
  if [ -n "$line" ]; then
    p=$(echo "$line" | sed -E 's/windows: ([0-9]+) passed.*/\1/')
    f=$(echo "$line" | sed -E 's/.* ([0-9]+) failed/\1/')
    if [ "$p" -eq 0 ]; then echo "windows: no tests ran"; f=$((f + 1)); fi
    echo "windows: $p passed, $f failed"
    count "$p" "$f"
  else
    echo "windows: the test runner printed no result"; count 0 1
  fi
else
  echo "windows: build failed"; count 0 1
fi

# Parity: one table of velmora-cli inputs through both builds, outputs compared byte for byte.
if [ -x build/linux-asan/velmora-cli ] && [ -f build/windows/velmora-cli.exe ]; then
  out=$(python3 scripts/parity_check.py build/linux-asan/velmora-cli build/windows/velmora-cli.exe 2>&1)
  echo "$out" | grep -v -E '^parity: [0-9]+ passed, [0-9]+ failed$'
  line=$(echo "$out" | grep -E '^parity: [0-9]+ passed, [0-9]+ failed$' | tail -1)
  if [ -n "$line" ]; then
    p=$(echo "$line" | sed -E 's/parity: ([0-9]+) passed.*/\1/')
    f=$(echo "$line" | sed -E 's/.* ([0-9]+) failed/\1/')
    echo "$line"
    count "$p" "$f"
  else
    echo "parity: the check printed no result"; count 0 1
  fi
else
  echo "parity: a build is missing"; count 0 1
fi

# Fuzz targets, briefly: any crash or sanitizer report fails the run. Alone: beside the parity
# check they made half the executions, and the check's outputs hold measured milliseconds.
if bash scripts/run_fuzz.sh "${VELMORA_FUZZ_SECONDS:-30}"; then
  echo "fuzz: clean"
else
  echo "fuzz: failed"; count 0 1
fi

echo "$total_passed passed, $total_failed failed"
[ "$total_failed" -eq 0 ]
