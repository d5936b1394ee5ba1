#!/usr/bin/env bash
# Runs the README's commands for users, as written, in a home of its own
# with a folder of 1988 returns like the README's, and holds their output
# against the samples the README shows.
# With --home-install it runs instead the README's install for oneself and
# the line after it, as written, for this user and, when this is root, for
# the user nobody too, and checks that both programs, their man pages and
# their completion are reached at once.
# Usage: check_readme.sh [--home-install] README BUILD_DIR
# (The install line, the two build commands and the .deb run on a fresh
# Debian in tools/fresh-debian.sh; the report's example has a test of its own.)
set -euo pipefail
mode=samples
if [[ $1 == --home-install ]]; then
  mode=home-install
  shift
fi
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

# The install for oneself, run by the user $1 (a name, or empty for this
# one) in a home of its own with the system's PATH, then what the README
# says it gives: the programs on PATH, their pages found by man through
# PATH, and their completion found by bash-completion.
install_for() {
  local user=$1 user_home run=()
  user_home=$(mktemp -d)
  if [[ -n $user ]]; then
    chown "$user:" "$user_home"
    run=(setpriv "--reuid=$user" "--regid=$(id -g "$user")" --clear-groups)
  fi
  local checks='
    fail() { echo "$*" >&2; exit 1; }
    [[ $(command -v retconvert) == ~/.local/bin/retconvert ]] ||
      fail "retconvert is not reached through PATH"
    retfile --version >/dev/null || fail "retfile does not run from PATH"
    if command -v man >/dev/null; then
      for page in retconvert retfile; do
        [[ $(man -w $page) == ~/.local/share/man/man1/$page.1.gz ]] ||
          fail "man -w $page finds $(man -w $page 2>&1), not the page in ~/.local"
      done
    fi
    if [[ -f /usr/share/bash-completion/bash_completion ]]; then
      source /usr/share/bash-completion/bash_completion
      for program in retconvert retfile; do
        __load_completion $program && complete -p $program >/dev/null ||
          fail "bash-completion does not find the completion of $program"
      done
    fi'
  local status=0
  (cd "$source_dir" &&
    "${run[@]}" env -i HOME="$user_home" PATH=/usr/local/bin:/usr/bin:/bin \
      bash -e -c "$home_install"$'\n'"$checks") || status=$?
  rm -rf "$user_home"
  ((status == 0)) || fail "the install for oneself, as ${user:-$(id -un)}, failed:"$'\n'"$home_install"
}

if [[ $mode == home-install ]]; then
  home_install=$(block_lines "Install" sh 2)
  [[ $home_install == "cmake --install build --prefix ~/.local"* ]] ||
    fail "the second block under Install is not the install for oneself"
  if [[ ! -f $source_dir/build/cmake_install.cmake ]]; then
    echo "no build folder: the README's first command makes it; the install for oneself is not run"
    exit 77
  fi
  install_for ""
  missing=()
  command -v man >/dev/null || missing+=("man (package man-db)")
  [[ -f /usr/share/bash-completion/bash_completion ]] || missing+=("bash-completion")
  if [[ $(id -u) == 0 ]]; then
    # A user who builds for themselves can reach their own source folder;
    # root's clone may sit below folders closed to others, so for this run
    # nobody is let through them (search only, never read), and they are
    # closed again as they were.
    closed=()
    folder=$(cd "$source_dir" && pwd -P)
    while [[ $folder != / ]]; do
      mode=$(stat -c %a "$folder")
      (( 8#$mode & 1 )) || closed+=("$mode:$folder")
      folder=$(dirname "$folder")
    done
    reclose() { local entry; for entry in "${closed[@]}"; do chmod "${entry%%:*}" "${entry#*:}"; done; }
    trap 'reclose; rm -rf "$home"' EXIT
    for entry in "${closed[@]}"; do chmod o+x "${entry#*:}"; done
    if setpriv --reuid=nobody --regid=nogroup --clear-groups test -r "$source_dir/build/cmake_install.cmake"; then
      # A user who builds for themselves owns the build folder; root built
      # this one, so the one file that the install writes there is lent.
      manifest=$source_dir/build/install_manifest.txt
      touch "$manifest" && chown nobody "$manifest"
      install_for nobody
      chown 0:0 "$manifest"
    else
      missing+=("a source folder that a user other than root can read (as nobody)")
    fi
  fi
  if ((${#missing[@]})); then
    echo "the install for oneself works for $(id -un); not checked for want of: ${missing[*]}"
    exit 77
  fi
  echo "the README's install for oneself reaches the programs, their pages and completion at once"
  exit 0
fi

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

# The report's check of a whole batch, on four batches: only the one where
# every return converted says so.
mapfile -t recipe < <(block_lines "Did the batch go through" sh 1)
[[ ${recipe[0]:-} == "CONVERT_REPORT=report.jsonl retconvert "* ]] ||
  fail "the report's recipe does not begin with a run that writes report.jsonl"
check_lines=$(printf '%s\n' "${recipe[@]:1}")
says_all_converted() {
  (cd "$1" && bash -c "$check_lines") | grep -qx "every return converted"
}
batches=$home/batches
make_batch() {
  rm -rf "${batches:?}/$1" && mkdir -p "$batches/$1"
}
make_batch all
cp "$returns/CARRY22.R88" "$returns/PERSONAL.R88" "$batches/all/"
make_batch none
make_batch damaged
cp "$returns/PERSONAL.R88" "$home/taxes/1988/old.r88" "$batches/damaged/"
for batch in all none damaged; do
  (cd "$batches/$batch" && bash -c "${recipe[0]}") >/dev/null 2>&1 || true
  [[ -s $batches/$batch/report.jsonl ]] || fail "the $batch batch wrote no report"
done
says_all_converted "$batches/all" || fail "the report's check says no for a batch that converted"
says_all_converted "$batches/none" && fail "the report's check says yes when no return was found"
says_all_converted "$batches/damaged" && fail "the report's check says yes with a damaged return"
# Interrupted: SIGTERM once the first file is told. The screen goes to a
# FIFO nobody reads, which holds fewer lines than 4,000 returns show, so the
# run cannot end before the signal.
make_batch interrupted
tee "$batches"/interrupted/R{1..4000}.R88 <"$returns/PERSONAL.R88" >/dev/null
mkfifo "$batches/screen"
(cd "$batches/interrupted" && exec env CONVERT_REPORT=report.jsonl retconvert -! -2 >"$batches/screen") &
run=$!
exec 3<"$batches/screen"
for ((tries = 0; tries < 1000; ++tries)); do
  [[ -s $batches/interrupted/report.jsonl ]] && break
  sleep 0.01
done
kill -TERM "$run"
wait "$run" || true
exec 3<&-
last=$(tail -n 1 "$batches/interrupted/report.jsonl")
[[ $last == *'"dos_path"'* ]] || fail "the interrupted run's report does not end with a file: $last"
says_all_converted "$batches/interrupted" && fail "the report's check says yes after an interrupt"

# Many folders with GNU parallel: the recipe says yes only when every return
# of every folder converted, and names the folders that did not.
mapfile -t many < <(block_lines "Did the batch go through" sh 2)
[[ ${many[0]:-} == "cd ~/taxes/clients && "* ]] || fail "no recipe for many folders after the report's"
if command -v parallel >/dev/null; then
  clients=$home/taxes/clients
  for trial in all damaged empty; do
    rm -rf "$clients" && mkdir -p "$clients"/{alice,bob,carol}
    for client in alice bob carol; do
      cp "$returns/CARRY22.R88" "$returns/PERSONAL.R88" "$clients/$client/"
    done
    case $trial in
      damaged) cp "$home/taxes/1988/old.r88" "$clients/bob/" ;;
      empty) rm "$clients"/carol/* ;;
    esac
    said=$(run_line "$(printf '%s\n' "${many[@]}")" 2>&1) || true
    lines=$(wc -l <"$clients/report.jsonl")
    [[ $lines == 9 || $trial != all ]] || fail "the report of three folders holds $lines lines"
    case $trial in
      all) [[ $said == "every return of every folder converted" ]] ||
        fail "the recipe for many folders says otherwise of folders that converted:"$'\n'"$said" ;;
      damaged) [[ $said == "$clients/bob" ]] ||
        fail "the recipe for many folders says otherwise of a damaged return in bob:"$'\n'"$said" ;;
      empty) [[ $said == "$clients/carol" ]] ||
        fail "the recipe for many folders says otherwise of an empty folder:"$'\n'"$said" ;;
    esac
  done
else
  echo "parallel is not installed (package parallel): the recipe for many folders is not run"
fi

echo "the README's commands for users do what it says"
