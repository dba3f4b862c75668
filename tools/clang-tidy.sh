#!/usr/bin/env bash
# clang-tidy (.clang-tidy) over the library's own sources, with the compile
# database of a build tree (configured here when it has none). Fails on any
# finding.
# usage: tools/clang-tidy.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${JOBS:-$(nproc)}
tidy=$(command -v clang-tidy || command -v clang-tidy-14 || true)
[ -n "$tidy" ] || {
  echo "clang-tidy: not installed (tools/install-deps.sh installs it)" >&2
  exit 1
}
if [ ! -f "$build/compile_commands.json" ]; then
  cmake -S . -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
fi
status=0
git ls-files 'base/*.cpp' 'storage/*.cpp' 'style/*.cpp' 'config/*.cpp' 'controller/*.cpp' |
  xargs -P "$jobs" -n 4 "$tidy" -p "$build" --quiet 2>/dev/null || status=$?
if [ $status -ne 0 ]; then
  echo "clang-tidy: findings above" >&2
  exit 1
fi
echo "clang-tidy: no findings"
