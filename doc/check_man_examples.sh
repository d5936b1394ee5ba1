#!/usr/bin/env bash
# Runs every example of the man pages as written, each in a fresh folder of
# returns whose names are in both cases (MYTAX.R88 beside smith.r88), and
# fails when one ends otherwise than it should, or when a glob of one misses
# a return that differs only in case.
# Usage: check_man_examples.sh BUILD_DIR SOURCE_DIR PAGE...
set -euo pipefail
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
shift 2

if ! command -v jq >/dev/null; then
  echo "jq is not installed (package jq): the man pages' examples are not run"
  exit 77
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
returns=$build/examples/returns
export PATH="$build:$PATH"

# The exit code an example ends with when it is not 0, by a command in it.
declare -A expected_status=(
  ["retfile compare OLD.R88 MYTAX.R88 --all"]=1 # the two returns differ
)

# A home with the folders and returns that the examples name, the removable
# disk among them; returns of both cases of name in each folder.
make_home() {
  local home=$1
  rm -rf "$home" && mkdir -p "$home/work/1988" "$home/work/1989" "$home/work/sub" "$home/work/tax89" \
    "$home/floppy"
  cp "$returns/PERSONAL.R88" "$home/work/MYTAX.R88"
  cp "$returns/SCHEDULE.R88" "$home/work/OLD.R88"
  cp "$returns/CARRY22.R88" "$home/work/smith.r88"
  cp "$returns/TYPE21.R88" "$home/work/jo.smith.1988.r88"
  cp "$returns/PERSONAL.R88" "$home/work/1988/MYTAX.R88"
  cp "$returns/SCHEDULE.R88" "$home/work/1988/other.r88"
  cp "$returns/CARRY22.R88" "$home/floppy/CARRY22.R88"
  cp "$returns/PRUNED.R88" "$home/floppy/pruned.r88"
  mkdir -p "$home/work/examples"
  cp "$src/examples/schedule.txt" "$home/work/examples/"
  (cd "$home/work" && CONVERT_DRIVE_A=. CONVERT_DRIVE_B=1989 retconvert -! -2 -AA: -BMYTAX -CB: >/dev/null)
  mv "$home/work/1989/MYTAX.R89" "$home/work/BACKUP.BAK"
}

# The text of each example of a page, roff escapes undone, each ended by a
# NUL.
examples_of() {
  awk '
    /^\.SH / { inside = ($0 == ".SH EXAMPLES"); next }
    inside && /^\.EX/ { example = 1; next }
    inside && /^\.EE/ { example = 0; print "@end"; next }
    example' "$1" |
    sed -e 's/\\-/-/g' -e 's/\\(dq/"/g' -e 's/\\&//g' -e 's/\\e/\\/g' -e 's/^@end$/\x0/'
}

# Each word of an example that is a shell glob must find in the folder what
# the same glob finds when case is ignored.
check_globs() {
  local example=$1 folder=$2 word exact any
  for word in $example; do
    [[ $word == *[*?[]* && $word != -* && $word != *[\'\"\(\)]* ]] || continue
    exact=$(cd "$folder" && compgen -G "$word" | sort || true)
    any=$(cd "$folder" && shopt -s nocaseglob && compgen -G "$word" | sort || true)
    [[ $exact == "$any" ]] ||
      fail "the glob $word misses $(comm -13 <(echo "$exact") <(echo "$any") | paste -sd ' ')"
  done
}

status=0
fail() {
  echo "$page: $*" >&2
  status=1
}

count=0
for page in "$@"; do
  while IFS= read -r -d '' example; do
    example=${example#$'\n'}
    [[ -n ${example//[[:space:]]/} ]] || continue
    count=$((count + 1))
    home=$scratch/home
    make_home "$home"
    # The removable disk of the examples is the home's folder of it.
    example=${example//\/media\/floppy/$home/floppy}
    check_globs "$example" "$home/work"
    want=0
    for command in "${!expected_status[@]}"; do
      [[ $example == *"$command"* ]] && want=${expected_status[$command]}
    done
    got=0
    output=$(cd "$home/work" && HOME=$home EDITOR=true \
      bash -e -o pipefail -c "$example" </dev/null 2>&1) || got=$?
    [[ $got == "$want" ]] ||
      fail "this example ended with $got, not $want:"$'\n'"$example"$'\n'"$output"
  done < <(examples_of "$page")
done
((count > 0)) || { echo "no examples found" >&2; exit 1; }
((status == 0)) && echo "the $count examples of the man pages work as written"
exit "$status"
