#!/usr/bin/env bash
# The batch benchmark: convert, with its 1989 returns put in place in groups
# and one at a time, against two copies of the same returns, on three shapes
# of batch (mixed, and amount-heavy as most real returns are, and 100,000
# returns of 2 KB in one directory); the system calls per file; the
# instructions per input byte; the scaling of one growing return; and the
# per-record figures of the passes.
#
#   bench/run.sh          2,000 returns of 2 KB to 200 KB, 20 timed runs each;
#                         20,000 amount-heavy and 100,000 small, fewer runs
#   bench/run.sh --tiny   20 returns and short runs: proves the script works
#   bench/run.sh --only CASE [--tiny]
#                         one case alone: mixed, amounts, amounts20000,
#                         small100000, one, passes or text
#   bench/run.sh --runs N  N timed runs of each command in every batch
#   bench/run.sh --against BIN
#                         BIN, another build of retconvert, takes its turns
#                         in the batches beside this one ("before")
#
# The durable-copy bound is `cp -r` and then `sync -f` of the output: the
# least any program can take to put the same bytes on the disk. Run the
# whole under `taskset -c 0,1` for the figures on two cores.
#
# Needs hyperfine, rsync, strace, valgrind, GNU time, xxd and Google Benchmark
# (Debian: hyperfine rsync strace valgrind time xxd libbenchmark-dev). Ends
# with bench/make_text.sh, retfile make against xxd -r.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench

tiny=false only="" against="" set_runs=""
while (($#)); do
  case $1 in
    --tiny) tiny=true ;;
    --only) only=$2 && shift ;;
    --against) against=$(realpath "$2") && shift ;;
    --runs) set_runs=$2 && shift ;;
    *) echo "usage: bench/run.sh [--tiny] [--only CASE] [--runs N] [--against BIN]" >&2 && exit 2 ;;
  esac
  shift
done
count=2000 runs=20 sizes="10240 1048576 10485760 104857600" bench_time=1 big=1073741824 big_runs=8
large=20000 large_runs=6 small=100000 small_runs=4
if $tiny; then
  count=20 runs=2 sizes="10240 1048576" bench_time=0.05 big=10485760 big_runs=1
  large=200 large_runs=2 small=500 small_runs=2
fi
if [[ -n $set_runs ]]; then runs=$set_runs large_runs=$set_runs small_runs=$set_runs; fi
wanted() { [[ -z $only || $only == "$1" ]]; }

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCONVERT_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target retconvert make_returns passes_benchmark >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "== on a machine with $(nproc) cores, $(date -u +%F)"

# take_turns ROUNDS OUT PREFIX NAME...: the commands ${PREFIX}${NAME}_cmd
# take turns, in ROUNDS rounds of two runs each in a rotating order, every
# run starting after a sync into OUT made anew; a line "NAME MEDIAN" each,
# the median of its rounds' medians. The disk's speed drifts over a run, and
# the writeback of one command's files slows the next, hence the turns.
take_turns() {
  local rounds=$1 out=$2 prefix=$3
  shift 3
  local names=("$@") round k order cmd_var args
  : >"$work/turns.txt"
  for ((round = 0; round < rounds; ++round)); do
    args=()
    for ((k = 0; k < ${#names[@]}; ++k)); do
      order=${names[(round + k) % ${#names[@]}]}
      cmd_var=${prefix}${order}_cmd
      args+=(-n "$order" "${!cmd_var}")
    done
    hyperfine --style none --runs 2 --prepare "rm -rf '$out' && mkdir '$out' && sync" \
      "${args[@]}" --export-csv "$work/turn.csv" >/dev/null 2>&1
    awk -F, 'NR > 1 {print $1, $4}' "$work/turn.csv" >>"$work/turns.txt"
  done
  for order in "${names[@]}"; do
    awk -v n="$order" '$1 == n {print $2}' "$work/turns.txt" | sort -g |
      awk -v n="$order" '{v[NR] = $1} END {print n, NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
  done
}

# batch_case NAME SHAPE COUNT MIN_BYTES MAX_BYTES RUNS COMMAND...: the batch
# NAME of COUNT returns, timed for each COMMAND of convert (grouped), single
# (one at a time), rsync (rsync -a --fsync), cp and cpsync (cp -r + sync -f).
batch_case() {
  local name=$1 shape=$2 files=$3 least=$4 most=$5 case_runs=$6
  shift 6
  local names=("$@") in=$work/$name
  [[ -n $against ]] && names+=(before)
  mkdir -p "$in"
  "$build/bench/make_returns" batch "$in" "$files" "$least" "$most" 1989 "$shape"
  local input_bytes
  input_bytes=$(find "$in" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
  echo
  echo "== the $name batch: $files $shape returns, $input_bytes bytes; convert -! -2"
  echo "   against copies of the same returns, into a fresh directory"
  local convert_cmd="env CONVERT_DRIVE_A='$in' CONVERT_DRIVE_B='$work/out' '$build/retconvert' -! -2 -AA: -CB:"
  local single_cmd="env CONVERT_GROUP_COMMIT=0 $convert_cmd"
  local before_cmd="env CONVERT_DRIVE_A='$in' CONVERT_DRIVE_B='$work/out' '$against' -! -2 -AA: -CB:"
  local rsync_cmd="rsync -a --fsync '$in/' '$work/out/'"
  local cp_cmd="cp -r '$in/.' '$work/out/'"
  local cpsync_cmd="$cp_cmd && sync -f '$work/out'"
  local rounds=$(((case_runs + 1) / 2))
  take_turns "$rounds" "$work/out" "" "${names[@]}" >"$work/batch.txt"
  awk -v rounds="$rounds" -v files="$files" '{median[$1] = $2; seen[NR] = $1}
    END {
      label["convert"] = "convert (grouped)"; label["single"] = "convert (one at a time)";
      label["rsync"] = "rsync -a --fsync"; label["cp"] = "cp -r"; label["cpsync"] = "cp -r + sync -f";
      label["before"] = "before (--against)";
      for (i = 1; i <= NR; ++i)
        printf "  %-24s median %8.3f s  %7.1f us a file\n", label[seen[i]], median[seen[i]],
               median[seen[i]] * 1e6 / files;
      line = sprintf("  (%d rounds)", rounds);
      if ("cpsync" in median) line = line sprintf("  grouped / (cp + sync) = %.2f", median["convert"] / median["cpsync"]);
      if ("before" in median) line = line sprintf("  before / (cp + sync) = %.2f", median["before"] / median["cpsync"]);
      if ("rsync" in median) line = line sprintf("  grouped / rsync --fsync = %.2f", median["convert"] / median["rsync"]);
      if ("single" in median && "rsync" in median)
        line = line sprintf("  one at a time / rsync --fsync = %.2f", median["single"] / median["rsync"]);
      print line;
    }' "$work/batch.txt"

  rm -rf "$work/out" && mkdir "$work/out" && sync
  /usr/bin/time -f "%M" -o "$work/time.txt" env CONVERT_DRIVE_A="$in" CONVERT_DRIVE_B="$work/out" \
    "$build/retconvert" -! -2 -AA: -CB: >/dev/null
  echo "  peak resident, grouped: $(cat "$work/time.txt") KiB"

  # Counts only: strace -c's times are system CPU time, not the wait for
  # the disk, and tracing slows every call besides.
  echo "  system calls per file (strace -c):"
  for order in "${names[@]}"; do
    [[ $order == cp || $order == cpsync || $order == before ]] && continue
    rm -rf "$work/out" && mkdir "$work/out" && sync
    cmd_var=${order}_cmd
    eval "strace -f -c -o '$work/strace.txt' ${!cmd_var}" >/dev/null 2>&1
    awk -v n="$order" -v files="$files" '
      $NF == "total" {total = $4}
      $NF == "fdatasync" || $NF == "fsync" || $NF == "syncfs" {flush += $4}
      $NF == "renameat" || $NF == "rename" || $NF == "renameat2" {rename += $4}
      $NF == "linkat" {link += $4}
      END {printf "    %-8s %6.1f calls a file, %4.2f flushes, %4.2f renames, %4.2f links\n",
                  n, total / files, flush / files, rename / files, link / files}' "$work/strace.txt"
  done
  rm -rf "$work/out" && mkdir "$work/out" && strace -f -c -o "$work/strace.txt" cp -r "$in/." "$work/out/"
  awk -v files="$files" '$NF == "total" {printf "    %-8s %6.1f calls a file\n", "cp -r", $4 / files}' \
    "$work/strace.txt"

  echo "  instructions per input byte (callgrind):"
  rm -rf "$work/out" && mkdir "$work/out"
  CONVERT_DRIVE_A=$in CONVERT_DRIVE_B=$work/out \
    valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
    "$build/retconvert" -! -2 -AA: -CB: >/dev/null 2>"$work/callgrind.log"
  local instructions
  instructions=$(awk '/^summary:/ {print $2}' "$work/callgrind.out")
  awk -v i="$instructions" -v b="$input_bytes" -v files="$files" \
    'BEGIN {printf "    %.0f instructions for %.0f bytes: %.2f per byte, %.0f per file\n", i, b, i / b, i / files}'
  rm -rf "$in" "$work/out"
}

wanted mixed && batch_case mixed mixed "$count" 2048 204800 "$runs" convert single rsync cp cpsync
wanted amounts && batch_case amounts amounts "$count" 2048 204800 "$runs" convert single rsync cp cpsync
# One at a time and rsync pay a flush a file, minutes at these counts.
wanted amounts20000 && batch_case amounts20000 amounts "$large" 2048 204800 "$large_runs" convert cp cpsync
wanted small100000 && batch_case small100000 amounts "$small" 2048 2048 "$small_runs" convert cp cpsync

if wanted one; then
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

  # The largest return against the durable copy of it, side by side: the
  # commands take turns in rounds of two runs each, in a rotating order, as
  # the batches' do, and each figure is the median of the rounds' medians.
  rm -rf "$work/one"/* && mkdir -p "$work/one/in" "$work/one/out"
  "$build/bench/make_returns" one "$work/one/in/ONE.R88" "$big" 88 amounts
  big_names=("convert" "cpsync")
  [[ -n $against ]] && big_names+=(before)
  big_convert_cmd="env CONVERT_DRIVE_A='$work/one/in' CONVERT_DRIVE_B='$work/one/out' '$build/retconvert' -! -2 -AA: -CB:"
  big_before_cmd="env CONVERT_DRIVE_A='$work/one/in' CONVERT_DRIVE_B='$work/one/out' '$against' -! -2 -AA: -CB:"
  big_cpsync_cmd="cp -r '$work/one/in/.' '$work/one/out/' && sync -f '$work/one/out'"
  take_turns "$big_runs" "$work/one/out" big_ "${big_names[@]}" | awk -v n="$big" -v rounds="$big_runs" '{m[$1] = $2}
    END {printf "  %10d bytes, amount-heavy (%d rounds): convert median %.3f s (%.2f GB/s), cp + sync -f %.3f s (%.2f GB/s)",
                n, rounds, m["convert"], n / m["convert"] / 1e9, m["cpsync"], n / m["cpsync"] / 1e9;
         if ("before" in m) printf ", before (--against) %.3f s", m["before"];
         printf ", load %s\n", load}' load="$(cut -d' ' -f1-3 /proc/loadavg)"
  rm -rf "$work/one"
fi

if wanted passes; then
  echo
  echo "== the passes on a return of 1,000,000 line records in memory, and aliases (Google Benchmark)"
  "$build/bench/passes_benchmark" --benchmark_min_time="$bench_time" 2>/dev/null |
    awk '/^BM_/ {print "  " $0}'
fi

if wanted text; then
  echo
  "$root/bench/make_text.sh" $($tiny && echo --tiny)
fi
