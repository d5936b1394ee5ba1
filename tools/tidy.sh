#!/usr/bin/env bash
# Runs clang-tidy with the checked-in .clang-tidy over the production code:
# every file the build compiles but the tests, the benchmark and the
# fuzzers. Fails on any finding. Usage: tools/tidy.sh [BUILD_DIR]
#
# A Windows build (the windows preset, mingw-w64) is read for its target:
# clang parses each file as mingw's g++ builds it, with its C++ library and
# the Windows headers, and none of this machine's own.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -f "$build/compile_commands.json" ] || cmake --preset release >/dev/null
mapfile -t files < <(python3 - "$build/compile_commands.json" <<'PY'
import json, os, sys
top = os.getcwd()
for name in sorted({os.path.relpath(e["file"], top) for e in json.load(open(sys.argv[1]))}):
    if not name.startswith(("tests/", "bench/", "fuzz/", "build")):
        print(name)
PY
)
# The build's GCC-only warning options mean nothing to clang.
extra=(-extra-arg=-Wno-unknown-warning-option)
compiler=$(python3 - "$build/compile_commands.json" <<'PY'
import json, shlex, sys
entry = json.load(open(sys.argv[1]))[0]
print(entry["arguments"][0] if "arguments" in entry else shlex.split(entry["command"])[0])
PY
)
if [[ $("$compiler" -dumpmachine) == *-mingw32 ]]; then
  # Clang keeps its own headers of builtins, and none of the system's
  # folders: those g++ searches stand in their place, but g++'s own
  # headers of builtins.
  extra+=(-extra-arg=--target="$("$compiler" -dumpmachine)" -extra-arg=-nostdlibinc)
  while read -r dir; do
    dir=$(realpath "$dir")
    [[ $dir =~ /lib/gcc/[^/]+/[^/]+/include(-fixed)?$ ]] || extra+=(-extra-arg=-isystem"$dir")
  done < <("$compiler" -x c++ -E -v - </dev/null 2>&1 |
           sed -n '/#include <...> search starts here:/,/End of search list./p' | sed -n 's/^ //p')
fi
run-clang-tidy-14 -p "$build" -quiet "${extra[@]}" "${files[@]}"
