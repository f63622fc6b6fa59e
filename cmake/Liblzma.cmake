# liblzma built by scripts/build-liblzma.sh from Debian's xz-utils source package, as an imported
# static library: stub_add_liblzma(NAME FLAVOUR [AFTER OTHER]) with FLAVOUR decoder, full or fuzz
# (see the script). The build lands in deps/NAME of the build tree. The script runs on every build
# and keeps its result while the release and flags stay the same (it says which it used); the
# library only counts as changed when it was built again. AFTER names another of these whose build
# must finish first, so that two source fetches never race.
function(stub_add_liblzma name flavour)
  cmake_parse_arguments(arg "" "AFTER" "" ${ARGN})
  set(dir ${CMAKE_BINARY_DIR}/deps/${name})
  set(lib ${dir}/install/lib/liblzma.a)
  add_custom_target(${name}_build
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/build-liblzma.sh ${dir} ${flavour}
    BYPRODUCTS ${lib}
    COMMENT "liblzma (${flavour}) from Debian's xz-utils source"
    VERBATIM)
  if(arg_AFTER)
    add_dependencies(${name}_build ${arg_AFTER}_build)
  endif()
  add_library(${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${lib})
  file(MAKE_DIRECTORY ${dir}/install/include)
  target_include_directories(${name} INTERFACE ${dir}/install/include)
  target_compile_definitions(${name} INTERFACE LZMA_API_STATIC)
  add_dependencies(${name} ${name}_build)
endfunction()
