# cmake -DCHECK=<include_grain.cmake> -DPACKER=<tools/stubpack> -DLAYERS=<base,pe,...> -DWORK=<dir>
#       -P run.cmake
# The build's include check: the packer's own tree passes, and in a small tree each relative
# include into another layer's folder fails it by name while the includes it must let through do
# not.
cmake_minimum_required(VERSION 3.20)

function(check packer expect_ok out)
  execute_process(COMMAND ${CMAKE_COMMAND} -DPACKER=${packer} -DLAYERS=${LAYERS}
                          -DSTAMP=${WORK}/stamp -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(expect_ok AND NOT rc EQUAL 0)
    message(FATAL_ERROR "the check refused ${packer}:\n${output}")
  elseif(NOT expect_ok AND rc EQUAL 0)
    message(FATAL_ERROR "the check let ${packer} through")
  endif()
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY ${WORK})
file(REMOVE ${WORK}/stamp)
check(${PACKER} TRUE unused)
if(NOT EXISTS ${WORK}/stamp)
  message(FATAL_ERROR "the check passed ${PACKER} without its stamp")
endif()
file(REMOVE ${WORK}/stamp)

# file | its include | refused
set(rows
  "face/icon.cpp|../payload/format.h|yes"
  "cli/main.cpp|../pe/image.h|yes"
  "base/bytes.h|  ../cli/report.h|yes"
  "pe/deep/x.cpp|../../face/dialog.h|yes"
  "payload/a.cpp|../../../src/payload/format.h|no"
  "face/deep/y.cpp|../texts.h|no"
  "pe/image.cpp|image.h|no"
  "cli/report.cpp|./report.h|no")
file(REMOVE_RECURSE ${WORK}/tree)
foreach(row IN LISTS rows)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 file)
  list(GET row 1 name)
  string(STRIP "${name}" stripped)
  if(name MATCHES "^ ")  # blanks around the hash, as the preprocessor takes them
    file(WRITE ${WORK}/tree/${file} "  #  include \"${stripped}\"\n")
  else()
    file(WRITE ${WORK}/tree/${file} "#include \"${stripped}\"\n")
  endif()
endforeach()
file(WRITE ${WORK}/tree/face/texts.h "")

check(${WORK}/tree FALSE output)
foreach(row IN LISTS rows)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 file)
  list(GET row 1 name)
  list(GET row 2 refused)
  string(STRIP "${name}" name)
  string(FIND "${output}" "${file}: #include \"${name}\"" at)
  if(refused STREQUAL "yes" AND at EQUAL -1)
    message(FATAL_ERROR "${file}'s include of ${name} was not refused:\n${output}")
  elseif(refused STREQUAL "no" AND NOT at EQUAL -1)
    message(FATAL_ERROR "${file}'s include of ${name} was refused:\n${output}")
  endif()
endforeach()
if(EXISTS ${WORK}/stamp)
  message(FATAL_ERROR "the check refused the tree and still wrote its stamp")
endif()
