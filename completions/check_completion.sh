#!/usr/bin/env bash
# Runs the retfile completion over typed command lines in a folder of sample
# files and compares what it offers with what each line should offer.
# Usage: check_completion.sh COMPLETION_FILE
set -euo pipefail
# shellcheck disable=SC1090
source "$1"

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder"
touch A.R88 b.r89 c.txt D.TXT other.dat 'two words.R88'
mkdir sub

# Each case: the words of the line as bash splits them, between bars (the
# last is the word under the cursor, empty after a trailing bar; '--year=19'
# arrives as '--year' '=' '19'), then '->' and the completions offered,
# sorted.
cases=(
  "retfile| -> --help --version check compare dump explain help make plan tree"
  "retfile|e -> explain"
  "retfile|dump| -> A.R88 b.r89 sub two words.R88"
  "retfile|tree|t -> two words.R88"
  "retfile|explain| -> A.R88 sub two words.R88"
  "retfile|make| -> D.TXT c.txt sub"
  "retfile|make|c.txt| -> A.R88 b.r89 sub two words.R88"
  "retfile|make|c.txt|A.R88| -> "
  "retfile|dump|--year| -> 1988 1989"
  "retfile|dump|--year|= -> 1988 1989"
  "retfile|dump|--year|=|198 -> 1988 1989"
  "retfile|dump|--year|=|1989| -> A.R88 b.r89 sub two words.R88"
  "retfile|make|--year|1989|c.txt| -> A.R88 b.r89 sub two words.R88"
  "retfile|dump|- -> --help --json --year"
  "retfile|make|- -> --force --help --strict --year"
  "retfile|compare|--a -> --all"
  "retfile|check|A.R88| -> A.R88 b.r89 sub two words.R88"
  "retfile|compare|A.R88|b.r89| -> "
  "retfile|help|c -> check compare"
  "retfile|explain|- -> --dropped --form --help --html --json --year -1 -2 -o"
  "retfile|explain|-2| -> A.R88 sub two words.R88"
  "retfile|explain|A.R88| -> A.R88 sub two words.R88"
  "retfile|explain|--form| -> "
  "retfile|plan|- -> --help --json -1 -2 -A -B -C -D"
  "retfile|plan| -> "
  "retfile|frob| -> "
)

status=0
for case in "${cases[@]}"; do
  line=${case% -> *}
  expected=${case#* -> }
  IFS='|' read -ra COMP_WORDS <<<"$line"
  [[ $line == *"|" ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _retfile || true
  actual=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' ')
  if [[ $actual != "$expected" ]]; then
    echo "'$line': offered '$actual', expected '$expected'"
    status=1
  fi
done
exit "$status"
