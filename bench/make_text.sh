#!/usr/bin/env bash
# retfile make against xxd -r: one return of 100 MB made from its text, and
# the same return made from its hex dump, side by side in one hyperfine run;
# then the peak resident memory of make on the text of returns of growing
# size, which stays flat.
#
#   bench/make_text.sh          a return of 100 MB, ten runs each
#   bench/make_text.sh --tiny   a return of 1 MB: proves the script works
#
# Needs hyperfine, xxd and GNU time (Debian: hyperfine xxd time).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench

size=104857600 runs=10 sizes="1048576 10485760 104857600"
if [[ ${1:-} == --tiny ]]; then
  size=1048576 runs=2 sizes="10240 1048576"
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCONVERT_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target retfile make_returns >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/make_returns" one "$work/ONE.R88" "$size" 88
"$build/retfile" dump "$work/ONE.R88" >"$work/one.txt"
xxd "$work/ONE.R88" >"$work/one.hex"
echo "== one return of $size bytes: its text $(stat -c %s "$work/one.txt") bytes," \
  "its hex dump $(stat -c %s "$work/one.hex") bytes"
hyperfine --style basic --runs "$runs" --warmup 1 \
  -n "retfile make" "'$build/retfile' make '$work/one.txt' '$work/MADE.R88' --force" \
  -n "xxd -r" "xxd -r '$work/one.hex' '$work/HEX.R88'" \
  --export-csv "$work/make.csv" >/dev/null
cmp "$work/MADE.R88" "$work/ONE.R88"
cmp "$work/HEX.R88" "$work/ONE.R88"
awk -F, 'NR > 1 {median[$1] = $4}
  END {
    printf "  retfile make  median %8.4f s\n", median["retfile make"]
    printf "  xxd -r        median %8.4f s\n", median["xxd -r"]
    printf "  make / xxd -r %8.2f (target <= 2)\n", median["retfile make"] / median["xxd -r"]
  }' "$work/make.csv"

echo
echo "== peak resident memory of retfile make on the text of a return of growing size"
for n in $sizes; do
  "$build/bench/make_returns" one "$work/GROW.R88" "$n" 88
  "$build/retfile" dump "$work/GROW.R88" >"$work/grow.txt"
  /usr/bin/time -f "%M" -o "$work/time.txt" \
    "$build/retfile" make "$work/grow.txt" "$work/GROWN.R88" --force
  printf "  %10d bytes  peak %6d KiB\n" "$n" "$(cat "$work/time.txt")"
done
