#!/usr/bin/env bash
# Renders each man page and fails on any warning of groff (a misspelt macro,
# a bad escape, a line that cannot be set), and checks that the retfile page
# describes every command that 'retfile --help' lists.
# Usage: check_man_pages.sh RETFILE PAGE...
set -euo pipefail
retfile=$1
shift

if ! command -v groff >/dev/null; then
  echo "groff is not installed (package groff-base): the man pages are not checked"
  exit 77
fi

status=0
for page in "$@"; do
  warnings=$(groff -man -ww -z "$page" 2>&1) || status=1
  if [[ -n $warnings ]]; then
    echo "$page:"
    echo "$warnings"
    status=1
  fi
done

retfile_page=
for page in "$@"; do
  [[ $(basename "$page") == retfile.1 ]] && retfile_page=$page
done
if [[ -n $retfile_page ]]; then
  commands=$("$retfile" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z]*\) .*/\1/p')
  if [[ -z $commands ]]; then
    echo "'retfile --help' lists no commands"
    status=1
  fi
  for command in $commands; do
    grep -q "^\.BI $command " "$retfile_page" || {
      echo "$retfile_page does not describe 'retfile $command'"
      status=1
    }
  done
fi
exit "$status"
