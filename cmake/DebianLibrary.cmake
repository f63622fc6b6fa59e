# A library built at build time from a Debian source package by a script under scripts/, as an
# imported static library: stub_add_debian_library(NAME SCRIPT script [ARGS arg...] LIBRARY file
# DEFINITION def COMMENT text [AFTER OTHER]). The script runs as `script deps/NAME arg...` on every
# build and keeps its result while the release and flags stay the same (it says which it used), so
# the library only counts as changed when it was built again; it installs into deps/NAME/install,
# with deps/NAME/install/build-info naming the revision built (see DependencyRevisions.cmake).
# AFTER names another of these whose build must finish first, so that two source fetches never
# race.
include(${CMAKE_CURRENT_LIST_DIR}/DependencyRevisions.cmake)

function(stub_add_debian_library name)
  cmake_parse_arguments(arg "" "SCRIPT;LIBRARY;DEFINITION;COMMENT;AFTER" "ARGS" ${ARGN})
  set(dir ${CMAKE_BINARY_DIR}/deps/${name})
  set(lib ${dir}/install/lib/${arg_LIBRARY})
  add_custom_target(${name}_build
    COMMAND ${arg_SCRIPT} ${dir} ${arg_ARGS}
    BYPRODUCTS ${lib} ${dir}/install/build-info
    COMMENT "${arg_COMMENT}"
    VERBATIM)
  if(arg_AFTER)
    add_dependencies(${name}_build ${arg_AFTER}_build)
  endif()
  add_library(${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${lib})
  file(MAKE_DIRECTORY ${dir}/install/include)
  target_include_directories(${name} INTERFACE ${dir}/install/include)
  target_compile_definitions(${name} INTERFACE ${arg_DEFINITION})
  add_dependencies(${name} ${name}_build)
endfunction()
