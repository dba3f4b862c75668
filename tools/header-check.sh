#!/usr/bin/env bash
# Installs a build tree into a temporary prefix and checks its headers: each
# compiles alone (twice in one unit), and every function and variable that one
# declares for the host to call is exported by the installed library. The
# headers of what the host supplies (its services, the image-adjust entry
# point, its reference counts) are checked the other way: the library defines
# none of what they declare.
# usage: tools/header-check.sh BUILD_DIR CXX NM [CXXFLAGS]
set -euo pipefail
build=${1:?usage: header-check.sh BUILD_DIR CXX NM}
cxx=${2:?usage: header-check.sh BUILD_DIR CXX NM}
nm=${3:?usage: header-check.sh BUILD_DIR CXX NM}
read -r -a cxxflags <<<"${4:-}"
host_headers=" HostServices.h ia_interface.h RefCount.h "

ctags=$(command -v ctags-universal || command -v ctags || true)
[ -n "$ctags" ] || {
  echo "header-check: universal-ctags is missing (tools/install-deps.sh installs it)" >&2
  exit 1
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
inc=$tmp/prefix/include/sensordll
lib=$(find "$tmp/prefix" -name 'libsensordll.so.*.*' | head -n 1)
[ -n "$lib" ] || {
  echo "header-check: no installed libsensordll.so" >&2
  exit 1
}
# Qualified names the library defines and exports, without their parameters.
"$nm" -D -C --defined-only "$lib" | sed -e 's/\[abi:[^]]*\]//g' | sed -n 's/^[0-9a-f]* [A-Za-z] \([^(]*\).*/\1/p' | sort -u >"$tmp/exported"

failed=0
fail() {
  echo "header-check: $*" >&2
  failed=1
}

tinyxml=$(pkg-config --cflags tinyxml 2>/dev/null || true)
for header in "$inc"/*.h; do
  name=$(basename "$header")
  # shellcheck disable=SC2086
  printf '#include "%s"\n#include "%s"\n' "$name" "$name" |
    "$cxx" "${cxxflags[@]}" -std=c++17 -fsyntax-only -Wall -Wextra -Werror -I"$inc" $tinyxml -x c++ - 2>"$tmp/err" ||
    fail "$name does not compile alone: $(head -n 3 "$tmp/err")"

  # What the header declares: prototypes and extern variables a host can reach
  # (not private, protected, pure, deleted, or members of a class template),
  # less those it defines inline itself.
  "$ctags" -f - --language-force=c++ --kinds-c++=pfxc --fields=+aSK '--fields-c++=+{properties}+{template}' \
    -u "$header" >"$tmp/tags"
  awk -F'\t' '
    function field(n,   i) { for (i = 4; i <= NF; i++) if (index($i, n ":") == 1) return substr($i, length(n) + 2); return "" }
    { kind = $4; scope = field("class"); qual = (scope == "" ? "" : scope "::") $1 }
    kind == "class" && field("template") != "" { tmpl[$1] = 1 }
    kind == "function" { defined[qual] = 1 }
    kind == "prototype" || kind == "externvar" {
      a = field("access"); p = field("properties")
      if (a == "private" || a == "protected" || p ~ /pure|delete/) next
      decl[qual] = scope
    }
    END { for (q in decl) if (!(q in defined) && !(decl[q] in tmpl)) print q }
  ' "$tmp/tags" | sort -u >"$tmp/declared"

  while read -r qual; do
    if [[ "$host_headers" == *" $name "* ]]; then
      ! grep -qxF "$qual" "$tmp/exported" || fail "$name: $qual is the host's, but the library defines it"
    else
      grep -qxF "$qual" "$tmp/exported" || fail "$name: $qual is declared but not exported"
    fi
  done <"$tmp/declared"
  echo "$name: $(wc -l <"$tmp/declared") declarations"
done
exit $failed
