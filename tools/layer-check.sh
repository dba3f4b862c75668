#!/usr/bin/env bash
# Shows that the build enforces the library's layers: with the include
# directories of each layer's object library, a header of the layer itself
# compiles and a header of the layer above is not found.
# usage: tools/layer-check.sh CXX LAYER:DIRS:OWN:ABOVE ...
#   DIRS is the layer's include directories separated by ',', OWN a header of
#   the layer, ABOVE a header of the layer above it.
set -euo pipefail
cxx=${1:?usage: layer-check.sh CXX LAYER:DIRS:OWN:ABOVE ...}
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
for layer_arg in "$@"; do
  IFS=: read -r layer dirs own above <<<"$layer_arg"
  flags=()
  IFS=',' read -r -a list <<<"$dirs"
  for dir in "${list[@]}"; do flags+=("-I$dir"); done
  probe() { printf '#include "%s"\n' "$1" | "$cxx" -std=c++17 -fsyntax-only "${flags[@]}" -x c++ - 2>"$tmp/err"; }
  if ! probe "$own"; then
    echo "layer-check: $layer: its own $own does not compile: $(head -n 3 "$tmp/err")" >&2
    failed=1
  fi
  if probe "$above"; then
    echo "layer-check: $layer: $above of the layer above compiles" >&2
    failed=1
  elif ! grep -q "$above: No such file" "$tmp/err"; then
    echo "layer-check: $layer: $above fails for another reason: $(head -n 3 "$tmp/err")" >&2
    failed=1
  else
    echo "$layer: $own compiles, $above is out of reach"
  fi
done
exit $failed
