#!/usr/bin/env bash
# Runs the README's commands for users, as written, in a home of its own
# with a folder of 1988 returns like the README's, and holds their output
# against the samples the README shows.
# Usage: check_readme.sh README BUILD_DIR
# (The install line, the two build commands and the .deb run on a fresh
# Debian in tools/fresh-debian.sh; the report's example has a test of its own.)
set -euo pipefail
readme=$1 build=$(cd "$2" && pwd)
source_dir=$(cd "$(dirname "$readme")" && pwd)

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home PATH="$build:$PATH"
mkdir -p "$home/taxes/1988"
returns=$build/examples/returns
cp "$returns/CARRY22.R88" "$returns/PERSONAL.R88" "$home/taxes/1988/"
cp "$returns/SCHEDULE.R88" "$home/taxes/1988/jo.smith.1988.r88"
# Damaged: a record of length 1 after the last form.
{ cat "$returns/PRUNED.R88"; printf '\001\000D'; } >"$home/taxes/1988/old.r88"

fail() {
  echo "check_readme.sh: $*" >&2
  exit 1
}

# The lines of the code blocks of one section, a block of the given kind
# (sh, or an empty kind for the plain blocks that show output).
block_lines() {
  local section=$1 kind=$2 nth=$3
  awk -v section="$section" -v kind="$kind" -v nth="$nth" '
    /^## / { in_section = index($0, "## " section) == 1; next }
    !in_section { next }
    /^```/ {
      if (open) { open = 0; inside = 0; next }
      open = 1
      if ($0 == "```" kind) { count++; inside = (count == nth) }
      next
    }
    inside' "$readme"
}

run_line() {
  (cd "$source_dir" && bash -c "$1")
}

clean_1989() {
  rm -rf "$home/taxes/1989"
}

# Quick start: both ways of naming the folders convert the same returns.
mapfile -t quick < <(block_lines "Quick start" sh 1; block_lines "Quick start" sh 2)
[[ ${#quick[@]} == 2 ]] || fail "expected two commands under Quick start"
for line in "${quick[@]}"; do
  clean_1989
  mkdir -p "$home/taxes/1989"
  status=0
  run_line "$line" >/dev/null || status=$?
  [[ $status == 0 ]] || fail "'$line' ended with $status"
  for name in CARRY22.R89 JO~JWK.R89 PERSONAL.R89; do
    [[ -f $home/taxes/1989/$name ]] || fail "'$line' did not write $name"
  done
  [[ ! -e $home/taxes/1989/OLD.R89 ]] || fail "'$line' wrote the damaged return"
done

# The batch as it shows: the sample's command, its lines and its exit code.
mapfile -t sample < <(block_lines "A batch, as it shows" "" 1)
command=${sample[0]#\$ }
expected=$(printf '%s\n' "${sample[@]:1}" | sed '/^\$ echo \$?$/,$d')
expected_status=${sample[${#sample[@]} - 1]}
clean_1989
mkdir -p "$home/taxes/1989"
status=0
shown=$(run_line "$command") || status=$?
[[ $shown == "$expected" ]] || fail "the batch shows otherwise:"$'\n'"$shown"
[[ $status == "$expected_status" ]] || fail "the batch ended with $status"

# The plan of the same batch, row for row, in this home instead of /home/jo.
mapfile -t plan < <(block_lines "Long host names" sh 1)
expected=$(block_lines "Long host names" "" 1 | sed "s|/home/jo|$home|g")
clean_1989
mkdir -p "$home/taxes/1989"
shown=$(run_line "${plan[0]}") || true
[[ $shown == "$expected" ]] || fail "the plan shows otherwise:"$'\n'"$shown"
[[ -z $(ls -A "$home/taxes/1989") ]] || fail "the plan wrote something"

# Installing for oneself, from the build the README's first command made.
install_line=$(block_lines "Install" sh 2 | grep -m1 '^cmake --install ' || true)
[[ -n $install_line ]] || fail "no install line for oneself under Install"
if [[ -d $source_dir/build ]]; then
  run_line "$install_line" >/dev/null
  for f in bin/retconvert bin/retfile share/man/man1/retconvert.1.gz; do
    [[ -e $home/.local/$f ]] || fail "'$install_line' did not install $f"
  done
fi
echo "the README's commands for users do what it says"
