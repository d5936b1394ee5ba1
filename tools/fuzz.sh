#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, replays the corpus in
# fuzz/corpus, then fuzzes each target for SECONDS (default 60).
# Usage: tools/fuzz.sh [SECONDS]
# New inputs go to build-fuzz/work/TARGET; a crash leaves its input in
# build-fuzz/artifacts and ends the script with a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)"

mkdir -p build-fuzz/artifacts
for target in convert return_text dos_names; do
  fuzzer=build-fuzz/fuzz/${target}_fuzzer
  corpus=fuzz/corpus/$target
  work=build-fuzz/work/$target
  mkdir -p "$work"
  echo "== $target: replaying $(ls "$corpus" | wc -l) corpus inputs"
  "$fuzzer" -runs=0 "$corpus" 2>&1 | grep -E "^(INFO: seed corpus|Done)|ERROR" || true
  echo "== $target: fuzzing for $seconds s"
  "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/ "$work" "$corpus" 2>&1 |
    grep -E "^(stat::number_of_executed_units|stat::new_units_added|Done)|ERROR|SUMMARY" || true
  if ls build-fuzz/artifacts/* >/dev/null 2>&1; then
    echo "== $target found a failing input: $(ls build-fuzz/artifacts)"
    exit 1
  fi
done
