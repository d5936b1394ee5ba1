#!/usr/bin/env bash
# Builds the Debian package as the README does (the package preset: the
# flags of dpkg-buildflags with hardening=+all), runs lintian on it and
# fails on any error, warning or informational tag that is not overridden
# (cmake/lintian-overrides gives the reason of each override), then checks
# that both programs in it are hardened: position-independent, relocations
# read-only and bound at start, fortified functions and the stack protector.
# Usage: tools/check-deb.sh [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
exec </dev/null
jobs=${1:-$(nproc)}

if ! command -v lintian >/dev/null; then
  echo "check-deb.sh: lintian is not installed (package lintian)" >&2
  exit 1
fi

cmake --preset package
cmake --build --preset package -j"$jobs"
rm -f build-package/retconvert_*.deb
cpack --preset package
deb=$(echo build-package/retconvert_*.deb)

echo "== lintian $deb"
lintian --fail-on error,warning,info --display-info "$deb"

echo "== the hardening of the programs in $deb"
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
status=0
for program in retconvert retfile; do
  file=$unpacked/usr/bin/$program
  lacks=()
  readelf -hW "$file" | grep -q 'Type:.*DYN' || lacks+=(PIE)
  readelf -lW "$file" | grep -q GNU_RELRO || lacks+=("-z relro")
  readelf -dW "$file" | grep -q BIND_NOW || lacks+=("-z now")
  symbols=$(readelf --dyn-syms -W "$file")
  grep -q '__[a-z_]*_chk@' <<<"$symbols" || lacks+=(_FORTIFY_SOURCE)
  grep -q '__stack_chk_fail@' <<<"$symbols" || lacks+=(-fstack-protector-strong)
  if ((${#lacks[@]})); then
    echo "$program lacks: ${lacks[*]}" >&2
    status=1
  else
    echo "$program: PIE, -z relro, -z now, _FORTIFY_SOURCE, -fstack-protector-strong"
  fi
done
exit "$status"
