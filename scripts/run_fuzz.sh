#!/usr/bin/env bash
# Builds the libFuzzer targets (preset linux-fuzz) and runs every one of them for SECONDS on a
# scratch copy of its seed corpus (fuzz/corpus/<target>/), all at once. Fails when a target
# crashes, hangs, leaks or trips a sanitizer; the input that did it is kept under
# build/linux-fuzz/fuzz-findings/<target>/. The repository itself is never written.
set -uo pipefail
seconds=${1:?usage: run_fuzz.sh SECONDS}
case "$seconds" in ''|*[!0-9]*) echo "run_fuzz.sh: SECONDS must be a whole number" >&2; exit 2 ;; esac
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if ! { cmake --preset linux-fuzz >/dev/null && cmake --build --preset linux-fuzz -j "$(nproc)" >/dev/null; }; then
  cmake --build --preset linux-fuzz 2>&1 | tail -30
  echo "fuzz: build failed"
  exit 1
fi

build="$root/build/linux-fuzz"
findings="$build/fuzz-findings"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

names=()
pids=()
for source in fuzz/fuzz_*.cpp; do
  [ -e "$source" ] || continue
  name=$(basename "$source" .cpp)
  exe="$build/fuzz/$name"
  if [ ! -x "$exe" ]; then
    echo "fuzz: $name was not built"
    exit 1
  fi
  mkdir -p "$scratch/$name/corpus" "$scratch/$name/artifacts"
  if [ -d "fuzz/corpus/$name" ]; then cp -R "fuzz/corpus/$name/." "$scratch/$name/corpus/"; fi
  (
    cd "$scratch/$name" &&
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
        "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$scratch/$name/artifacts/" corpus >"$scratch/$name/log" 2>&1
  ) &
  names+=("$name")
  pids+=($!)
done

if [ "${#names[@]}" -eq 0 ]; then
  echo "fuzz: no targets found"
  exit 1
fi

status=0
for i in "${!names[@]}"; do
  name=${names[$i]}
  wait "${pids[$i]}"
  rc=$?
  log="$scratch/$name/log"
  runs=$(grep -E '^stat::number_of_executed_units:' "$log" | awk '{print $2}' | tail -1)
  if [ "$rc" -eq 0 ] && [ -n "$runs" ]; then
    echo "fuzz: $name clean, ${runs} executions in ${seconds} s"
  else
    status=1
    echo "fuzz: $name FAILED (exit $rc)"
    grep -E 'ERROR: |SUMMARY: |runtime error|==[0-9]+==' "$log" | head -20
    mkdir -p "$findings/$name"
    cp "$log" "$findings/$name/log"
    cp -R "$scratch/$name/artifacts/." "$findings/$name/" 2>/dev/null || true
    echo "fuzz: $name: log and inputs kept in $findings/$name"
  fi
done
exit "$status"
