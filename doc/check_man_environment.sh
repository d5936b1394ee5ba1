#!/usr/bin/env bash
# Holds every environment variable that the programs read (each getenv of
# their sources) against the ENVIRONMENT section of their man pages, both
# ways, and the exit codes of retconvert against its EXIT STATUS section.
# Usage: check_man_environment.sh SOURCE_DIR
set -euo pipefail
src=$1
status=0

fail() {
  echo "$*" >&2
  status=1
}

# The names that the C++ text on standard input reads with getenv: each
# literal name, and for a name built at run time the literal prefix it is
# built from ("CONVERT_DRIVE_" and a letter). $1 names the text in messages.
names_read() {
  local where=$1 text
  text=$(cat)
  grep -oE 'getenv\("[A-Za-z_][A-Za-z0-9_]*"\)' <<<"$text" | sed -E 's/.*\("(.*)"\)/\1/' || true
  if grep -qE 'getenv\([^")]' <<<"$text"; then
    local prefixes
    prefixes=$(grep -oE '"([A-Z][A-Z0-9]*_)+"' <<<"$text" | tr -d '"' || true)
    [[ -n $prefixes ]] ||
      fail "$where reads a variable whose name is built at run time from no literal prefix such as \"CONVERT_DRIVE_\""
    printf '%s\n' $prefixes
  fi
}

# The sources of a folder, tests aside, each file's names on its own.
names_in_folders() {
  local file
  while IFS= read -r file; do
    names_read "$file" <"$src/$file"
  done < <(cd "$src" && find "$@" -name '*.cc' -o -name '*.h' | sort)
}

# The tags of the ENVIRONMENT section of a page: the first word of the line
# after each .TP (".BI CONVERT_DRIVE_ X" gives CONVERT_DRIVE_).
page_tags() {
  awk -v section="$2" '
    /^\.SH / { inside = ($0 == ".SH " section || $0 == ".SH \"" section "\""); next }
    !inside { next }
    /^\.TP/ { tag = 1; next }
    tag { tag = 0; sub(/^\.[A-Z]+ +/, ""); sub(/[ \\].*/, ""); gsub(/"/, ""); print }' "$1"
}

# Holds a page against the names its program reads.
check_page() {
  local page=$1 program=$2 names=$3 tags name
  tags=$(page_tags "$page" ENVIRONMENT | sort -u)
  for name in $names; do
    grep -qxF "$name" <<<"$tags" ||
      fail "$(basename "$page"): ENVIRONMENT does not tell $name, which $program reads"
  done
  for name in $tags; do
    grep -qxF "$name" <<<"$names" ||
      fail "$(basename "$page"): ENVIRONMENT tells $name, which $program does not read"
  done
}

# retconvert is made of everything outside the tests and the tools.
retconvert_names=$(names_in_folders host driver convert console | sort -u)
# retfile reads its own, and through the drives that plan opens, what the
# drives read as retconvert does.
drives=$(awk '/^LinuxDrives::LinuxDrives\(\)/, /^}/' "$src/host/posix/linux_host.cc")
[[ -n $drives ]] || fail "host/posix/linux_host.cc: the constructor of LinuxDrives is not found"
mapped=$(awk '/^MappedDrives::MappedDrives\(/, /^}/' "$src/host/pc/mapped_drives.cc")
[[ -n $mapped ]] || fail "host/pc/mapped_drives.cc: the constructor of MappedDrives is not found"
retfile_names=$({
  names_in_folders tools/retfile
  names_read "the constructor of LinuxDrives" <<<"$drives"
  names_read "the constructor of MappedDrives" <<<"$mapped"
} | sort -u)
[[ -n $retconvert_names ]] || fail "no getenv found in the sources of retconvert"

check_page "$src/doc/retconvert.1" retconvert "$retconvert_names"
check_page "$src/doc/retfile.1" retfile "$retfile_names"

# Every exit code of retconvert, from its enum, is told, and no other.
codes=$(awk '/enum class ExitCode/, /};/' "$src/convert/outcome.h" | grep -oE '= [0-9]+' | tr -dc '0-9\n')
[[ -n $codes ]] || fail "convert/outcome.h: no ExitCode found"
told=$(page_tags "$src/doc/retconvert.1" "EXIT STATUS")
for code in $codes; do
  grep -qxF "$code" <<<"$told" || fail "retconvert.1: EXIT STATUS does not tell exit code $code"
done
for code in $told; do
  grep -qxF "$code" <<<"$codes" || fail "retconvert.1: EXIT STATUS tells exit code $code, which is no ExitCode"
done

((status == 0)) && echo "the man pages tell every variable the programs read and every exit code"
exit "$status"
