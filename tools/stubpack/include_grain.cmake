# cmake -DPACKER=<tools/stubpack> -DLAYERS=<base,pe,...> -DSTAMP=<file> -P include_grain.cmake
# The layers are kept apart by their include directories, which a relative path walks past: a
# quoted include that climbs into another layer's folder ("../payload/x.h") would compile from any
# layer. So a layer's header is included by its name alone, through the directories that what the
# including layer links gives; a relative path may only leave the packer (for the stub's shared
# headers under src/). Run by the build before any layer compiles, so such an include
# fails the build as one against the grain does.
cmake_minimum_required(VERSION 3.20)
if(NOT PACKER OR NOT LAYERS OR NOT STAMP)
  message(FATAL_ERROR "usage: cmake -DPACKER=<tools/stubpack> -DLAYERS=<base,pe,...> "
                      "-DSTAMP=<file> -P include_grain.cmake")
endif()
get_filename_component(packer "${PACKER}" ABSOLUTE)
string(REPLACE "," ";" layers "${LAYERS}")

set(faults "")
foreach(layer IN LISTS layers)
  file(GLOB_RECURSE files "${packer}/${layer}/*.h" "${packer}/${layer}/*.c" "${packer}/${layer}/*.cpp")
  list(SORT files)
  foreach(file IN LISTS files)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*\\.\\.")
    get_filename_component(folder "${file}" DIRECTORY)
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" name "${line}")
      get_filename_component(target "${name}" ABSOLUTE BASE_DIR "${folder}")
      file(RELATIVE_PATH rel "${packer}" "${target}")
      if(rel MATCHES "^\\.\\./")
        continue()  # outside the packer: the stub's shared headers
      endif()
      string(REGEX MATCH "^[^/]*" into "${rel}")
      if(NOT into STREQUAL layer)
        file(RELATIVE_PATH shown "${packer}" "${file}")
        get_filename_component(bare "${name}" NAME)
        string(APPEND faults "  ${shown}: #include \"${name}\" reaches into ${into}/ by a relative "
                             "path; include it as \"${bare}\", which only a layer that links "
                             "${into} finds\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "stubpack's layers: an include past the include directories that keep the "
                      "layers apart:\n${faults}")
endif()
file(TOUCH "${STAMP}")
