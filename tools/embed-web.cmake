# Writes OUT, a C++ source holding the files of DIR (the page of sensorctl
# serve) as byte arrays, with findWebAsset. Run with cmake -P.
file(GLOB files RELATIVE ${DIR} ${DIR}/*)
list(SORT files)
set(arrays "")
set(table "")
set(n 0)
foreach(name ${files})
  if(name MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(name MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  elseif(name MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  elseif(name MATCHES "\\.png$")
    set(type "image/png")
  elseif(name MATCHES "\\.svg$")
    set(type "image/svg+xml")
  else()
    continue()
  endif()
  file(READ ${DIR}/${name} hex HEX)
  string(LENGTH "${hex}" len)
  math(EXPR size "${len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char kAsset${n}[] = {${bytes}0};\n")
  string(APPEND table "    {\"/${name}\", \"${type}\", kAsset${n}, ${size}},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE ${OUT}.tmp "// Generated from the page's files; do not edit.
#include \"WebAssets.h\"

namespace {
${arrays}
const WebAsset kAssets[] = {
${table}};
}  // namespace

const WebAsset* findWebAsset(const std::string& path) {
    const std::string p = path == \"/\" ? \"/index.html\" : path;
    for (const WebAsset& a : kAssets) {
        if (p == a.path) {
            return &a;
        }
    }
    return nullptr;
}
")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.tmp ${OUT})
