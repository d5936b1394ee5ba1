#!/usr/bin/env bash
# Runs the retconvert completion over typed command lines in a folder of
# sample directories and returns, with drive A: mapped in the environment,
# and compares what it offers with what each line should offer.
# Usage: check_retconvert_completion.sh COMPLETION_FILE
set -euo pipefail
# shellcheck disable=SC1090
source "$1"

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder"
mkdir 1988 1989 sub long.dirname .hidden floppy floppy/Inner other
touch 1988/MYTAX.R88 1988/jo.r88 1988/notes.txt 1988/long.name.r88 MAIN.R88 floppy/disk.R88
export CONVERT_DRIVE_A=$folder/floppy
# Set but not exported: retconvert would not see it.
CONVERT_DRIVE_Q=$folder/other
unset CONVERT_DRIVE_B CONVERT_DRIVE_C

# Each case: the line up to the cursor, '->' and the completions offered,
# sorted, as bash puts them in place (after the last colon of the word).
cases=(
  "retconvert  -> -! --help --version -1 -2 -A -B -C -D -Z"
  "retconvert - -> -! --help --version -1 -2 -A -B -C -D -Z"
  "retconvert --h -> --help"
  "retconvert -2 -A -> -A1988/ -A1989/ -AA: -AC: -Afloppy/ -Aother/ -Asub/"
  "retconvert -a1 -> -a1988/ -a1989/"
  "retconvert -CS -> -Csub/"
  "retconvert -AA: -> Inner/"
  "retconvert -AA:/ -> /Inner/"
  "retconvert -AA:/i -> /Inner/"
  "retconvert -AC:/1988/ -> "
  "retconvert -Afloppy/ -> -Afloppy/Inner/"
  "retconvert -ANOWHERE/ -> "
  "retconvert -AQ: -> "
  "CONVERT_DRIVE_B=1988 retconvert -C -> -C1988/ -C1989/ -CA: -CB: -CC: -Cfloppy/ -Cother/ -Csub/"
  "CONVERT_DRIVE_B=floppy retconvert -CB: -> Inner/"
  "retconvert -B -> -BMAIN.R88"
  "retconvert -A1988 -B -> -BMYTAX.R88 -Bjo.r88"
  "retconvert -A1988 -Bm -> -BMYTAX.R88"
  "retconvert -AA: -B -> -Bdisk.R88"
  "retconvert -D -> -D"
  "retconvert -DNEW -> "
  "retconvert -Z -> -Z"
  "retconvert -ZX -> "
)

status=0
for case in "${cases[@]}"; do
  line=${case% -> *}
  expected=${case#* -> }
  COMP_LINE=$line COMP_POINT=${#line}
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _retconvert || true
  actual=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' ')
  if [[ $actual != "$expected" ]]; then
    echo "'$line': offered '$actual', expected '$expected'"
    status=1
  fi
done
exit "$status"
