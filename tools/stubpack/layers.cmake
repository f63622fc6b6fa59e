# The packer's layers, bottom up, one folder each. Every layer is a static library that links only
# the layers below it, and a layer's folder is an include directory only of itself and of what
# links it: a header included against the grain is not found, and the build fails; one reached
# by a relative path past those directories fails it too (include_grain.cmake).
#   base     little-endian fields, the error types, UTF-8 and UTF-16
#   pe       a PE file's headers, its resource tree, the rewrite                   (base)
#   payload  the payload format (the stub's own format.c), the work pool, the
#            encodes, the lc/lp/pb choice, the encoder over them, the check        (base)
#   face     the resources of the setup's face: icon, version block, manifest,
#            texts, with the dialog template, the progress text's fit and
#            language IDs                                                          (pe, base)
#   cli      the tool: the commands, the face options, files, the template
#            search, what it prints                                     (face, payload, pe, base)
# cli/main.cpp is compiled into each program itself, with the version it reports.
include_guard(GLOBAL)

# The layers' folders, bottom up; in the cache, so that every directory that builds them sees it
# (include_guard keeps a second include from setting it there).
set(STUBPACK_LAYERS base pe payload face cli CACHE INTERNAL "stubpack's layers, bottom up")

include(CheckCXXSourceCompiles)

# stubpack_add_layers(<prefix> FLAGS <target> [UP_TO <layer>] [PAYLOAD_LIBS <lib>...]
#                     [FACE_LIBS <lib>...] [WORK_POOL threads|serial])
# Adds the libraries <prefix>_base, <prefix>_pe, ... up to UP_TO (default cli). FLAGS is an
# interface target with what this variant of the packer is built with (sanitizers, optimization,
# hardening), linked by every layer and so by what links them; PAYLOAD_LIBS are liblzma and the
# threads, FACE_LIBS expat. WORK_POOL picks the pool's variant (default: what the runtime has),
# so that the tests can run the serial one on the host too.
function(stubpack_add_layers prefix)
  cmake_parse_arguments(arg "" "FLAGS;UP_TO;WORK_POOL" "PAYLOAD_LIBS;FACE_LIBS" ${ARGN})
  if(NOT arg_FLAGS OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "stubpack_add_layers(${prefix}): FLAGS is needed; "
                        "unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_UP_TO)
    set(arg_UP_TO cli)
  endif()
  if(NOT arg_WORK_POOL)
    # What this build's C++ runtime has: std::thread, or none (MinGW's win32 thread model).
    check_cxx_source_compiles("#include <thread>
int main() { std::thread t([] {}); t.join(); }" STUBPACK_HAVE_STD_THREAD)
    if(STUBPACK_HAVE_STD_THREAD)
      set(arg_WORK_POOL threads)
    else()
      set(arg_WORK_POOL serial)
    endif()
  endif()
  if(NOT arg_WORK_POOL MATCHES "^(threads|serial)$")
    message(FATAL_ERROR "stubpack_add_layers(${prefix}): WORK_POOL is threads or serial, "
                        "not ${arg_WORK_POOL}")
  endif()
  set(dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})

  set(sources_base utf.cpp)
  set(sources_pe pe_image.cpp resource_tree.cpp pe_rewrite.cpp)
  set(sources_payload payload_format.cpp work_pool_${arg_WORK_POOL}.cpp lzma_memory.cpp
      lzma_encoder.cpp properties_choice.cpp payload_encoder.cpp payload_check.cpp
      ../../../src/payload/format.c)
  set(sources_face icon_resource.cpp version_resource.cpp manifest_resource.cpp
      texts_resource.cpp dialog_template.cpp progress_fit.cpp language_id.cpp
      code_page.cpp)
  set(sources_cli commands.cpp face.cpp files.cpp report.cpp template_search.cpp wizard_hints.cpp)

  # Once per build tree, before any layer compiles: no include walks past the include directories
  # by a relative path (include_grain.cmake). The glob follows files added later.
  if(NOT TARGET stubpack_include_grain)
    list(TRANSFORM STUBPACK_LAYERS REPLACE "(.+)" "${dir}/\\1/*" OUTPUT_VARIABLE globs)
    file(GLOB_RECURSE grain_files CONFIGURE_DEPENDS ${globs})
    string(REPLACE ";" "," layers "${STUBPACK_LAYERS}")
    set(stamp ${CMAKE_BINARY_DIR}/stubpack_include_grain.stamp)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -DPACKER=${dir} -DLAYERS=${layers} -DSTAMP=${stamp}
              -P ${dir}/include_grain.cmake
      DEPENDS ${grain_files} ${dir}/include_grain.cmake
      COMMENT "stubpack's layers: includes with the grain" VERBATIM)
    add_custom_target(stubpack_include_grain DEPENDS ${stamp})
  endif()

  set(links_base ${arg_FLAGS})
  set(links_pe ${prefix}_base)
  set(links_payload ${prefix}_base ${arg_PAYLOAD_LIBS})
  set(links_face ${prefix}_pe ${prefix}_base ${arg_FACE_LIBS})
  set(links_cli ${prefix}_face ${prefix}_payload ${prefix}_pe ${prefix}_base)

  foreach(layer IN LISTS STUBPACK_LAYERS)
    list(TRANSFORM sources_${layer} PREPEND ${dir}/${layer}/)
    add_library(${prefix}_${layer} STATIC ${sources_${layer}})
    target_include_directories(${prefix}_${layer} PUBLIC ${dir}/${layer})
    target_link_libraries(${prefix}_${layer} PUBLIC ${links_${layer}})
    add_dependencies(${prefix}_${layer} stubpack_include_grain)
    if(layer STREQUAL arg_UP_TO)
      break()
    endif()
  endforeach()
endfunction()
