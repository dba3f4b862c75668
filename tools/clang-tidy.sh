#!/usr/bin/env bash
# clang-tidy (.clang-tidy) over the project's own sources: the library's
# layers, the host stand-ins (host/) and the tools with their tests and
# benchmarks (tools/), each source that the build tree's compile database
# holds (configured here when it has none). Fails on any finding.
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
root=$(pwd)
sources=$(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$build/compile_commands.json" |
  grep -E "^$root/(base|storage|style|config|controller|host|tools)/" | sort -u)
[ -n "$sources" ] || {
  echo "clang-tidy: no sources in $build/compile_commands.json" >&2
  exit 1
}
status=0
xargs -P "$jobs" -n 4 "$tidy" -p "$build" --quiet <<<"$sources" 2>/dev/null || status=$?
if [ $status -ne 0 ]; then
  echo "clang-tidy: findings above" >&2
  exit 1
fi
echo "clang-tidy: no findings ($(wc -l <<<"$sources") sources)"
