# orv_embed_assets(TARGET DIR dir FUNCTION name [ONLY_EXT ext] [MATCH filename-regex]
#                  [SETTINGS KEY=VALUE...])
#
# Makes a static library TARGET whose one function `const orv::AssetSet& name()`
# returns every file of DIR (re-run when a file is added or changed).
function(orv_embed_assets target)
  cmake_parse_arguments(E "" "DIR;FUNCTION;ONLY_EXT;MATCH" "SETTINGS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${E_DIR}/*)
  set(args --root ${E_DIR} --out ${out} --function ${E_FUNCTION})
  if(E_ONLY_EXT)
    list(APPEND args --only-ext ${E_ONLY_EXT})
  endif()
  if(E_MATCH)
    list(APPEND args --match ${E_MATCH})
  endif()
  foreach(s ${E_SETTINGS})
    list(APPEND args --set ${s})
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND orv_embed ${args}
    DEPENDS orv_embed ${inputs}
    COMMENT "Embedding ${E_DIR}"
    VERBATIM)
  add_library(${target} STATIC ${out})
  target_link_libraries(${target} PUBLIC orv_shell_core)
endfunction()
