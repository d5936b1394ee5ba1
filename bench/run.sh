#!/usr/bin/env bash
# The batch benchmark: convert, with its 1989 returns put in place in groups
# and one at a time, against two copies of the same returns, on two shapes
# of batch (mixed, and amount-heavy as most real returns are); the system
# calls per file; the instructions per input byte; the scaling of one
# growing return; and the per-record figures of the passes.
#
#   bench/run.sh          2,000 returns of 2 KB to 200 KB, 20 timed runs each
#   bench/run.sh --tiny   20 returns and short runs: proves the script works
#
# Needs hyperfine, rsync, strace, valgrind, GNU time, xxd and Google Benchmark
# (Debian: hyperfine rsync strace valgrind time xxd libbenchmark-dev). Ends
# with bench/make_text.sh, retfile make against xxd -r.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench

count=2000 runs=20 sizes="10240 1048576 10485760 104857600" bench_time=1
if [[ ${1:-} == --tiny ]]; then
  count=20 runs=2 sizes="10240 1048576" bench_time=0.05
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCONVERT_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target retconvert make_returns passes_benchmark >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
shapes="mixed amounts"
for shape in $shapes; do
  mkdir -p "$work/$shape"
  "$build/bench/make_returns" batch "$work/$shape" "$count" 2048 204800 1989 "$shape"
done
echo "== $count returns of each shape on a machine with $(nproc) cores, $(date -u +%F)"

for shape in $shapes; do
  input_bytes=$(find "$work/$shape" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
  echo
  echo "== the $shape batch, $input_bytes bytes: convert -! -2 grouped and one at a time,"
  echo "   against rsync -a --fsync and cp, into a fresh directory"
  # The disk's speed drifts over a run, and the writeback of one command's
  # files slows the next; so the four take turns, in rounds of two runs each
  # in a rotating order, every run starting after a sync, and each figure is
  # the median of its rounds' medians.
  convert_cmd="env CONVERT_DRIVE_A='$work/$shape' CONVERT_DRIVE_B='$work/out' '$build/retconvert' -! -2 -AA: -CB:"
  single_cmd="env CONVERT_GROUP_COMMIT=0 CONVERT_DRIVE_A='$work/$shape' CONVERT_DRIVE_B='$work/out' '$build/retconvert' -! -2 -AA: -CB:"
  rsync_cmd="rsync -a --fsync '$work/$shape/' '$work/out/'"
  cp_cmd="cp -r '$work/$shape/.' '$work/out/'"
  rounds=$(((runs + 1) / 2))
  : >"$work/rounds.txt"
  for ((round = 0; round < rounds; ++round)); do
    case $((round % 4)) in
      0) order=(convert single rsync cp) ;;
      1) order=(single rsync cp convert) ;;
      2) order=(rsync cp convert single) ;;
      *) order=(cp convert single rsync) ;;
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
  for name in convert single rsync cp; do
    awk -v n="$name" '$1 == n {print $2}' "$work/rounds.txt" | sort -g |
      awk -v n="$name" '{v[NR] = $1} END {m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print n, m}'
  done >"$work/batch.txt"
  awk -v rounds="$rounds" '{median[$1] = $2}
    END {
      printf "  %-22s median %8.3f s\n", "convert (grouped)", median["convert"];
      printf "  %-22s median %8.3f s\n", "convert (one at a time)", median["single"];
      printf "  %-22s median %8.3f s\n", "rsync --fsync", median["rsync"];
      printf "  %-22s median %8.3f s\n", "cp", median["cp"];
      printf "  grouped / rsync --fsync = %.2f   one at a time / rsync --fsync = %.2f   grouped / cp = %.2f   (%d rounds)\n",
             median["convert"] / median["rsync"], median["single"] / median["rsync"],
             median["convert"] / median["cp"], rounds;
    }' "$work/batch.txt"

  echo "  system calls per file (strace -c):"
  for name in convert single rsync; do
    rm -rf "$work/out" && mkdir "$work/out" && sync
    cmd_var=${name}_cmd
    eval "strace -f -c -o '$work/strace.txt' ${!cmd_var}" >/dev/null 2>&1
    awk -v n="$name" -v files="$count" '
      $NF == "total" {total = $4}
      $NF == "fdatasync" || $NF == "fsync" {flush = $4; flush_s = $2}
      $NF == "renameat" || $NF == "rename" || $NF == "renameat2" {rename = $4}
      END {printf "    %-8s %6.1f calls a file, %4.2f flushes, %4.2f renames, %.3f s in the flushes\n",
                  n, total / files, flush / files, rename / files, flush_s}' "$work/strace.txt"
  done

  echo "  instructions per input byte (callgrind):"
  rm -rf "$work/out" && mkdir "$work/out"
  CONVERT_DRIVE_A=$work/$shape CONVERT_DRIVE_B=$work/out \
    valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
    "$build/retconvert" -! -2 -AA: -CB: >/dev/null 2>"$work/callgrind.log"
  instructions=$(awk '/^summary:/ {print $2}' "$work/callgrind.out")
  awk -v i="$instructions" -v b="$input_bytes" \
    'BEGIN {printf "    %d instructions for %d bytes: %.2f per byte\n", i, b, i / b}'
done

echo
echo "== one return of growing size: time per MB and peak resident memory"
mkdir -p "$work/one"
for size in $sizes; do
  rm -rf "$work/one"/* && mkdir -p "$work/one/in" "$work/one/out"
  "$build/bench/make_returns" one "$work/one/in/ONE.R88" "$size" 88
  hyperfine --style basic --runs "$runs" --warmup 1 --prepare "rm -f '$work/one/out/'*" \
    -n one "env CONVERT_DRIVE_A='$work/one/in' CONVERT_DRIVE_B='$work/one/out' '$build/retconvert' -! -2 -AA: -CB:" \
    --export-csv "$work/one.csv" >/dev/null
  seconds=$(awk -F, 'NR == 2 {print $4}' "$work/one.csv")
  # The peak resident size wanders by a page or two of shared libraries from
  # run to run; the least of five is the program's own.
  rss=""
  for _ in 1 2 3 4 5; do
    rm -f "$work/one/out/"*
    /usr/bin/time -f "%M" -o "$work/time.txt" env CONVERT_DRIVE_A="$work/one/in" \
      CONVERT_DRIVE_B="$work/one/out" "$build/retconvert" -! -2 -AA: -CB: >/dev/null
    run_rss=$(cat "$work/time.txt")
    if [[ -z $rss || $run_rss -lt $rss ]]; then rss=$run_rss; fi
  done
  awk -v s="$seconds" -v r="$rss" -v n="$size" \
    'BEGIN {printf "  %10d bytes  median %8.4f s  %8.4f s/MB  peak %6d KiB\n", n, s, s / (n / 1048576), r}'
done

echo
echo "== the passes on a return of 1,000,000 line records in memory, and aliases (Google Benchmark)"
"$build/bench/passes_benchmark" --benchmark_min_time="$bench_time" 2>/dev/null |
  awk '/^BM_/ {print "  " $0}'

echo
"$root/bench/make_text.sh" ${1:-}
