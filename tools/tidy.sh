#!/usr/bin/env bash
# Runs clang-tidy with the checked-in .clang-tidy over the production code:
# every file the release build compiles but the tests, the benchmark and the
# fuzzers. Fails on any finding. Usage: tools/tidy.sh [BUILD_DIR]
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
run-clang-tidy-14 -p "$build" -quiet -extra-arg=-Wno-unknown-warning-option "${files[@]}"
