# cmake -DDIST=<dir> -DOUTPUT=<cpp> -DFUNCTION=<name> -DBROTLI=<brotli> -DWORK=<dir> -P EmbedAssets.cmake
#
# Compresses every file below DIST with brotli and writes a C++ source that
# defines `const orvane::desktop::AssetTable& orvane::desktop::FUNCTION()`
# over them, keyed by "/" + the file's path relative to DIST, in ascending
# byte order. The compressed bytes are pulled in with .incbin; the source
# names each one's SHA-256, so a changed file changes the source (and no
# compiler cache serves a stale object). Runs at build time, so a build
# output whose file names carry content hashes is listed as it is then.
if(NOT IS_DIRECTORY "${DIST}")
  message(FATAL_ERROR "web UI build output not found: ${DIST}")
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${DIST}" "${DIST}/*")
list(SORT files)
if(NOT files)
  message(FATAL_ERROR "web UI build output is empty: ${DIST}")
endif()
file(MAKE_DIRECTORY "${WORK}")

set(asm "")
set(decls "")
set(entries "")
set(sums "")
set(i 0)
foreach(rel IN LISTS files)
  set(src "${DIST}/${rel}")
  # Compressed copies are kept by content, so an unchanged file is not
  # compressed again.
  file(SHA256 "${src}" raw_sum)
  set(br "${WORK}/${raw_sum}.br")
  if(NOT EXISTS "${br}")
    execute_process(COMMAND "${BROTLI}" -q 11 -f -o "${br}.tmp" "${src}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "brotli failed on ${src}")
    endif()
    file(RENAME "${br}.tmp" "${br}")
  endif()
  file(SIZE "${br}" size)
  file(SHA256 "${br}" sum)
  set(sym "orvane_asset_${FUNCTION}_${i}")
  string(REPLACE "\\" "\\\\" key "/${rel}")
  string(REPLACE "\"" "\\\"" key "${key}")
  string(APPEND sums "// ${sum} ${key}\n")
  string(APPEND asm "    \".globl ${sym}\\n.hidden ${sym}\\n.balign 16\\n${sym}:\\n.incbin \\\"${br}\\\"\\n\"\n")
  string(APPEND decls "extern \"C\" const unsigned char ${sym}[];\n")
  string(APPEND entries "    {\"${key}\", {${sym}, ${size}}},\n")
  math(EXPR i "${i} + 1")
endforeach()

file(WRITE "${OUTPUT}.tmp"
"// Generated from ${DIST}; do not edit.\n"
"${sums}"
"#include \"desktop/assets/asset_table.hpp\"\n\n"
"__asm__(\".section .rodata.orvane_assets,\\\"a\\\",@progbits\\n\"\n${asm}    \".previous\\n\");\n\n"
"${decls}\n"
"namespace orvane::desktop {\n"
"namespace {\n"
"const EmbeddedAsset kEntries[] = {\n${entries}};\n"
"}  // namespace\n\n"
"const AssetTable& ${FUNCTION}() {\n"
"  static const AssetTable table{kEntries};\n"
"  return table;\n"
"}\n\n"
"}  // namespace orvane::desktop\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
