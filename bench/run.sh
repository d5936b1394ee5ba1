#!/usr/bin/env bash
# The batch benchmark: convert against two copies of the same returns, the
# instructions per input byte, the scaling of one growing return, and the
# per-record figures of the passes.
#
#   bench/run.sh          2,000 returns of 2 KB to 200 KB, 20 timed runs each
#   bench/run.sh --tiny   20 returns and short runs: proves the script works
#
# Needs hyperfine, rsync, valgrind, GNU time and Google Benchmark (Debian:
# hyperfine rsync valgrind time libbenchmark-dev).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench

count=2000 runs=20 sizes="10240 1048576 10485760 104857600" bench_time=1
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
# The disk's speed drifts over a run, and the writeback of one command's
# files slows the next; so the three take turns, in rounds of two runs each
# in a rotating order, every run starting after a sync, and each figure is
# the median of its rounds' medians.
convert_cmd="env CONVERT_DRIVE_A='$work/in' CONVERT_DRIVE_B='$work/out' '$build/convert' -! -2 -AA: -CB:"
rsync_cmd="rsync -a --fsync '$work/in/' '$work/out/'"
cp_cmd="cp -r '$work/in/.' '$work/out/'"
rounds=$(((runs + 1) / 2))
: >"$work/rounds.txt"
for ((round = 0; round < rounds; ++round)); do
  case $((round % 3)) in
    0) order=(convert rsync cp) ;;
    1) order=(rsync cp convert) ;;
    *) order=(cp convert rsync) ;;
  esac
  args=()
  for name in "${order[@]}"; do
    cmd_var=${name}_cmd
    args+=(-n "$name" "${!cmd_var}")
  done
  hyperfine --style none --runs 2 --prepare "rm -rf '$work/out' && mkdir '$work/out' && sync" \
    "${args[@]}" --export-csv "$work/round.csv" >/dev/null 2>&1
  awk -F, 'NR > 1 {print $1, $4}' "$work/round.csv" >>"$work/rounds.txt"
done
for name in convert rsync cp; do
  awk -v n="$name" '$1 == n {print $2}' "$work/rounds.txt" | sort -g |
    awk -v n="$name" '{v[NR] = $1} END {m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print n, m}'
done >"$work/batch.txt"
awk -v rounds="$rounds" '{median[$1] = $2}
  END {
    printf "  %-14s median %8.3f s\n", "convert", median["convert"];
    printf "  %-14s median %8.3f s\n", "rsync --fsync", median["rsync"];
    printf "  %-14s median %8.3f s\n", "cp", median["cp"];
    printf "  convert / rsync --fsync = %.2f   convert / cp = %.2f   (%d rounds)\n",
           median["convert"] / median["rsync"], median["convert"] / median["cp"], rounds;
  }' "$work/batch.txt"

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
