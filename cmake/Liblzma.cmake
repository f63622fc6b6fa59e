# liblzma built by scripts/build-liblzma.sh from Debian's xz-utils source package, as an imported
# static library: stub_add_liblzma(NAME FLAVOUR [AFTER OTHER]) with FLAVOUR decoder, full or fuzz
# (see the script). The build lands in deps/NAME of the build tree and is kept there. AFTER names
# another of these whose build must finish first, so that two source fetches never race.
function(stub_add_liblzma name flavour)
  cmake_parse_arguments(arg "" "AFTER" "" ${ARGN})
  set(dir ${CMAKE_BINARY_DIR}/deps/${name})
  set(lib ${dir}/install/lib/liblzma.a)
  set(after "")
  if(arg_AFTER)
    get_target_property(after ${arg_AFTER} IMPORTED_LOCATION)
  endif()
  add_custom_command(
    OUTPUT ${lib}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/build-liblzma.sh ${dir} ${flavour}
    DEPENDS ${CMAKE_SOURCE_DIR}/scripts/build-liblzma.sh ${after}
    COMMENT "liblzma (${flavour}) from Debian's xz-utils source"
    VERBATIM)
  add_custom_target(${name}_build DEPENDS ${lib})
  add_library(${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${lib})
  file(MAKE_DIRECTORY ${dir}/install/include)
  target_include_directories(${name} INTERFACE ${dir}/install/include)
  target_compile_definitions(${name} INTERFACE LZMA_API_STATIC)
  add_dependencies(${name} ${name}_build)
endfunction()
