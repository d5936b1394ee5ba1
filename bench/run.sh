#!/usr/bin/env bash
# The batch benchmark: convert against two copies of the same returns, the
# instructions per input byte, the scaling of one growing return, and the
# per-record figures of the passes.
#
#   bench/run.sh          2,000 returns of 2 KB to 200 KB, 10 timed runs each
#   bench/run.sh --tiny   20 returns and short runs: proves the script works
#
# Needs hyperfine, rsync, valgrind, GNU time and Google Benchmark (Debian:
# hyperfine rsync valgrind time libbenchmark-dev).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench

count=2000 runs=10 sizes="10240 1048576 10485760 104857600" bench_time=1
if [[ ${1:-} == --tiny ]]; then
  count=20 runs=2 sizes="10240 1048576" bench_time=0.05
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCONVERT_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target convert make_returns passes_benchmark >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
"$build/bench/make_returns" batch "$work/in" "$count" 2048 204800 1989
input_bytes=$(find "$work/in" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
echo "== $count returns, $input_bytes bytes, on a machine with $(nproc) cores, $(date -u +%F)"

echo
echo "== the batch: convert -! -2 against rsync -a --fsync and cp, into a fresh directory"
hyperfine --style basic --runs "$runs" --warmup 1 \
  --prepare "rm -rf '$work/out' && mkdir '$work/out'" \
  -n convert "env CONVERT_DRIVE_A='$work/in' CONVERT_DRIVE_B='$work/out' '$build/convert' -! -2 -AA: -CB:" \
  -n "rsync --fsync" "rsync -a --fsync '$work/in/' '$work/out/'" \
  -n cp "cp -r '$work/in/.' '$work/out/'" \
  --export-csv "$work/batch.csv" >/dev/null
awk -F, 'NR > 1 {median[NR - 1] = $4; name[NR - 1] = $1}
  END {
    for (i = 1; i <= 3; ++i) printf "  %-14s median %8.3f s\n", name[i], median[i];
    printf "  convert / rsync --fsync = %.2f   convert / cp = %.2f\n", median[1] / median[2], median[1] / median[3];
  }' "$work/batch.csv"

echo
echo "== instructions per input byte (callgrind, the whole batch)"
rm -rf "$work/out" && mkdir "$work/out"
CONVERT_DRIVE_A=$work/in CONVERT_DRIVE_B=$work/out \
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
  "$build/convert" -! -2 -AA: -CB: >/dev/null 2>"$work/callgrind.log"
instructions=$(awk '/^summary:/ {print $2}' "$work/callgrind.out")
awk -v i="$instructions" -v b="$input_bytes" \
  'BEGIN {printf "  %d instructions for %d bytes: %.2f per byte\n", i, b, i / b}'

echo
echo "== one return of growing size: time per MB and peak resident memory"
mkdir -p "$work/one"
for size in $sizes; do
  rm -rf "$work/one"/* && mkdir -p "$work/one/in" "$work/one/out"
  "$build/bench/make_returns" one "$work/one/in/ONE.R88" "$size" 88
  hyperfine --style basic --runs "$runs" --warmup 1 --prepare "rm -f '$work/one/out/'*" \
    -n one "env CONVERT_DRIVE_A='$work/one/in' CONVERT_DRIVE_B='$work/one/out' '$build/convert' -! -2 -AA: -CB:" \
    --export-csv "$work/one.csv" >/dev/null
  seconds=$(awk -F, 'NR == 2 {print $4}' "$work/one.csv")
  # The peak resident size wanders by a page or two of shared libraries from
  # run to run; the least of five is the program's own.
  rss=""
  for _ in 1 2 3 4 5; do
    rm -f "$work/one/out/"*
    /usr/bin/time -f "%M" -o "$work/time.txt" env CONVERT_DRIVE_A="$work/one/in" \
      CONVERT_DRIVE_B="$work/one/out" "$build/convert" -! -2 -AA: -CB: >/dev/null
    run_rss=$(cat "$work/time.txt")
    if [[ -z $rss || $run_rss -lt $rss ]]; then rss=$run_rss; fi
  done
  awk -v s="$seconds" -v r="$rss" -v n="$size" \
    'BEGIN {printf "  %10d bytes  median %8.4f s  %8.4f s/MB  peak %6d KiB\n", n, s, s / (n / 1048576), r}'
done

echo
echo "== the passes on a return of 1,000,000 line records in memory (Google Benchmark)"
"$build/bench/passes_benchmark" --benchmark_min_time="$bench_time" 2>/dev/null |
  awk '/^BM_/ {print "  " $0}'
