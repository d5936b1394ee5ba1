#!/usr/bin/env bash
# Checks the README on a fresh Debian: makes a minimal Debian chroot with
# debootstrap from this machine's Debian source, with empty package lists,
# copies the repository's tracked files into it, and runs there the README's
# install line and its two commands exactly as the README writes them. Then
# it packs the build as a .deb, installs it with apt-get, and converts the
# example returns with the installed program from PATH. The chroot and its
# mounts are removed at the end, also when a step fails.
# Runs as root. Usage: tools/fresh-debian.sh
set -euo pipefail
cd "$(dirname "$0")/.."
exec </dev/null

# The converter as the package installs it into PATH.
program=retconvert

if [[ $(id -u) != 0 ]]; then
  echo "fresh-debian.sh: must run as root (debootstrap, chroot and mounts)" >&2
  exit 1
fi

# --- The README's commands -------------------------------------------------

# The lines of the README's ```sh code blocks, in order.
readme_code_lines() {
  awk '/^```/ { inside = !inside && $0 ~ /^```sh[[:space:]]*$/; next }
       inside && !/^[[:space:]]*(#|$)/' README.md
}
install_line=$(readme_code_lines | grep -m1 -E 'apt-get .*install .*\<cmake\>' || true)
mapfile -t readme_commands < <(readme_code_lines | grep -E '^(cd [^&]+ && )?cmake (-S |--preset )' | head -n 2)
deb_line=$(readme_code_lines | grep -m1 -E 'cpack .*apt-get .*install ' || true)
if [[ -z $install_line || ${#readme_commands[@]} != 2 || -z $deb_line ]]; then
  echo "fresh-debian.sh: cannot find the install line, the two commands and the .deb line in README.md" >&2
  exit 1
fi

# --- This machine's Debian source -----------------------------------------

# Prints "URI SUITE COMPONENTS KEYRING" of the first Debian source whose
# suite is a release (no -updates, -security or -backports), deb822 files
# first, then the one-line format.
debian_source() {
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f $file ]] || continue
    awk '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && uri != "" && suite != "" && enabled != "no") {
          print uri, suite, components, keyring; found = 1; exit
        }
        types = uri = suite = components = keyring = enabled = ""
      }
      /^[[:space:]]*#/ { next }
      /^[[:space:]]*$/ { flush(); next }
      {
        key = tolower($1); sub(/:$/, "", key)
        $1 = ""; sub(/^ /, "")
        if (key == "types") types = $0
        else if (key == "uris") { split($0, u, " "); uri = u[1] }
        else if (key == "suites") {
          n = split($0, s, " ")
          for (i = 1; i <= n; i++) if (suite == "" && s[i] !~ /-/) suite = s[i]
        }
        else if (key == "components") { gsub(/ /, ",", $0); components = $0 }
        else if (key == "signed-by") keyring = $0
        else if (key == "enabled") enabled = tolower($0)
      }
      END { if (!found) flush() }' "$file" | head -n 1
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $file ]] || continue
    awk '
      $1 == "deb" {
        keyring = ""; i = 2
        if ($2 ~ /^\[/) {
          for (; i <= NF; i++) {
            if ($i ~ /signed-by=/) { keyring = $i; sub(/.*signed-by=/, "", keyring); sub(/\]$/, "", keyring) }
            if ($i ~ /\]$/) { i++; break }
          }
        }
        if ($(i + 1) ~ /-/) next
        components = $(i + 2); for (j = i + 3; j <= NF; j++) components = components "," $j
        print $i, $(i + 1), components, keyring; exit
      }' "$file"
  done
}
read -r mirror suite components keyring < <(debian_source | head -n 1) || true
if [[ -z ${mirror:-} || -z ${suite:-} ]]; then
  echo "fresh-debian.sh: no Debian source found in /etc/apt" >&2
  exit 1
fi
echo "== Debian $suite from $mirror"

# --- The chroot, removed whatever happens ---------------------------------

started=$SECONDS
root=$(mktemp -d "${TMPDIR:-/var/tmp}/fresh-debian.XXXXXX")
# The mount points under the chroot, deepest first: ours, and any that a
# step inside left behind.
mounts_inside() {
  awk -v root="$root/" 'index($5 "/", root) == 1 { print length($5), $5 }' /proc/self/mountinfo |
    sort -rn | cut -d' ' -f2-
}
cleanup() {
  local status=$? mount_point
  while read -r mount_point; do
    umount "$mount_point" 2>/dev/null || umount -l "$mount_point" || true
  done < <(mounts_inside)
  # A mount left inside would let rm reach the machine's own /dev or /proc.
  if [[ -n $(mounts_inside) ]]; then
    echo "fresh-debian.sh: mounts remain under $root; it is left in place" >&2
  else
    rm -rf --one-file-system "$root"
  fi
  echo "== fresh-debian.sh: exit code $status after $((SECONDS - started)) s"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if ! command -v debootstrap >/dev/null; then
  echo "== installing debootstrap"
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y debootstrap || { apt-get update && apt-get install -y debootstrap; }
fi

echo "== debootstrap into $root"
debootstrap_args=(--variant=minbase "--components=${components:-main}")
[[ -n ${keyring:-} && -f $keyring ]] && debootstrap_args+=("--keyring=$keyring")
debootstrap "${debootstrap_args[@]}" "$suite" "$root" "$mirror"

# A fresh machine has not read its package lists yet.
rm -rf "$root"/var/lib/apt/lists/*
mkdir -p "$root/var/lib/apt/lists/partial"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"

for dir in proc sys dev dev/pts; do
  mkdir -p "$root/$dir"
  case $dir in
    proc) mount -t proc proc "$root/proc" ;;
    sys) mount -t sysfs sysfs "$root/sys" ;;
    *)
      mount --bind "/$dir" "$root/$dir"
      # Nothing mounted inside the chroot may show up in the machine's /dev.
      mount --make-rslave "$root/$dir"
      ;;
  esac
done

echo "== copying the repository's tracked files"
mkdir -p "$root/root/src"
git ls-files -z | while IFS= read -r -d '' file; do
  [[ -e $file || -L $file ]] && printf '%s\0' "$file"
done | tar --null -T - -cf - | tar -xf - -C "$root/root/src"

# Runs one line in the copied repository inside the chroot, as root would
# type it on the fresh machine.
in_chroot() {
  chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    bash -c "set -eo pipefail; cd /root/src; $1" </dev/null
}

echo "== the README's install line: $install_line"
in_chroot "$install_line"
for command in "${readme_commands[@]}"; do
  echo "== the README's command: $command"
  in_chroot "$command"
done

echo "== the .deb, installed with apt-get"
in_chroot "$deb_line"

echo "== the example returns converted by $program from PATH"
in_chroot "
  program=$program
  command -v \"\$program\"
  test -f /usr/share/man/man1/retconvert.1.gz && test -f /usr/share/man/man1/retfile.1.gz
  test -f /usr/share/bash-completion/completions/retfile
  test -f /usr/share/bash-completion/completions/retconvert
  test -f /usr/share/doc/retconvert/copyright && test -f /usr/share/doc/retconvert/changelog.gz
  man -w retconvert retfile
  bash -c 'source /usr/share/bash-completion/bash_completion &&
           __load_completion retconvert && __load_completion retfile'
  rm -rf /tmp/out && mkdir /tmp/out
  CONVERT_DRIVE_A=build/examples/returns CONVERT_DRIVE_B=/tmp/out \"\$program\" -! -2 -AA: -CB:
  count=0
  for r88 in build/examples/returns/*.R88; do
    name=\$(basename \"\$r88\" .R88)
    cmp \"/tmp/out/\$name.R89\" \"build/demo/\$name.R89\"
    retfile tree \"/tmp/out/\$name.R89\" >/dev/null
    count=\$((count + 1))
  done
  test \"\$count\" -gt 0
  echo \"\$count example returns converted, each the same as the demo's\"
"
echo "== the README works on a fresh Debian $suite"
