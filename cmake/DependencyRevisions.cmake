# stub_dependency_revisions(TARGET [LABEL BUILD_INFO]...): compiles into TARGET the text
# `extern const char kDependencyRevisions[]`, one line per pair: LABEL and the Debian source
# package and revision that BUILD_INFO (an install/build-info of scripts/build-*.sh) names. It is
# written at build time, when a library is built again, so it names what was linked. A BUILD_INFO
# of another tree that does not exist when CMake runs is left out.
function(stub_dependency_revisions target)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_dependency_revisions.cpp)
  set(entries "")
  set(files "")
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs label info)
    if(NOT IS_ABSOLUTE ${info} OR (NOT EXISTS ${info} AND NOT info MATCHES "^${CMAKE_BINARY_DIR}/"))
      continue()
    endif()
    list(APPEND entries "${label}=${info}")
    list(APPEND files ${info})
  endwhile()
  string(REPLACE ";" "|" entries "${entries}")
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DENTRIES=${entries}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/DependencyRevisions.cmake
    DEPENDS ${files} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/DependencyRevisions.cmake
    COMMENT "the dependencies' revisions for ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

# stubpack_dependency_revisions(TARGET): the revisions a stubpack names in --version: in the target
# build the liblzma and expat it links and the stub's liblzma; in the host build the stub's
# liblzma, from the target build (STUB_TARGET_DIR), whose stub.exe goes with it.
function(stubpack_dependency_revisions target)
  if(WIN32)
    set(deps ${CMAKE_BINARY_DIR}/deps)
    stub_dependency_revisions(${target} liblzma ${deps}/liblzma_full_target/install/build-info
      expat ${deps}/expat_target/install/build-info
      "stub.exe's liblzma" ${deps}/liblzma_target/install/build-info)
  elseif(STUB_TARGET_DIR)
    stub_dependency_revisions(${target}
      "stub.exe's liblzma" ${STUB_TARGET_DIR}/deps/liblzma_target/install/build-info)
  else()
    stub_dependency_revisions(${target})
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  set(text "")
  string(REPLACE "|" ";" entries "${ENTRIES}")
  foreach(entry IN LISTS entries)
    string(FIND "${entry}" "=" at)
    string(SUBSTRING "${entry}" 0 ${at} label)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${entry}" ${at} -1 info)
    file(STRINGS ${info} lines)
    foreach(key release source)
      set(${key} "")
      foreach(line IN LISTS lines)
        if(line MATCHES "^${key}=(.*)$")
          set(${key} "${CMAKE_MATCH_1}")
        endif()
      endforeach()
    endforeach()
    string(APPEND text "${label}: Debian's ${source} ${release}\n")
  endforeach()
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  file(WRITE ${OUT}
       "// Written by the build (cmake/DependencyRevisions.cmake) from build-info files.\n"
       "extern const char kDependencyRevisions[];\n"
       "const char kDependencyRevisions[] = \"${text}\";\n")
endif()
