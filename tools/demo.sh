#!/usr/bin/env bash
# Converts the example 1988 returns with option -2 into a fresh folder and
# shows what came across. Usage: demo.sh RETCONVERT RETFILE RETURNS_DIR OUT_DIR
set -euo pipefail
convert=$1 retfile=$2 returns=$3 out=$4

rm -rf "$out"
mkdir -p "$out"
echo "== retconvert -2 -AA: -CB:   (A: is $returns, B: is $out)"
# The end of standard input answers the key prompt, so this never waits.
status=0
CONVERT_DRIVE_A=$returns CONVERT_DRIVE_B=$out "$convert" -2 -AA: -CB: </dev/null || status=$?
echo "== exit code $status"
for r89 in "$out"/*.R89; do
  name=$(basename "$r89" .R89)
  echo
  echo "== $name.R89"
  "$retfile" tree "$r89"
  "$retfile" explain "$returns/$name.R88" -2 | tail -n 1
done
exit "$status"
