# The target build: a runtime-less PE32 GUI executable, subsystem 4.0, ANSI, one thread.
enable_language(RC)

# The stub's liblzma: decoder only, built for speed (see scripts/build-liblzma.sh).
stub_add_liblzma(liblzma_target decoder)

# The icon: a reviewable grid of palette indices, turned into the .ico (and a preview) at build time.
set(STUB_ICON ${CMAKE_BINARY_DIR}/res/stub.ico)
set(STUB_ICON_PREVIEW ${CMAKE_BINARY_DIR}/res/stub-icon-preview.png)
add_custom_command(
  OUTPUT ${STUB_ICON} ${STUB_ICON_PREVIEW}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/res/icon/make_icon.py
          --grid ${CMAKE_SOURCE_DIR}/res/icon/icon.txt --ico ${STUB_ICON} --png ${STUB_ICON_PREVIEW}
  DEPENDS ${CMAKE_SOURCE_DIR}/res/icon/make_icon.py ${CMAKE_SOURCE_DIR}/res/icon/icon.txt
  VERBATIM)
add_custom_target(stub_icon DEPENDS ${STUB_ICON} ${STUB_ICON_PREVIEW})

# Freestanding: no exceptions, RTTI, static constructors, unwind tables or stack protector. No
# -fdata-sections: with it this compiler puts zeroed buffers into .data, costing their size on disk.
# The C unit shared with stubpack (src/payload/format.c) is built the same way; C has no
# exceptions, RTTI or static constructors to switch off.
set(STUB_TARGET_C_FLAGS
    -Os -ffunction-sections
    -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector
    -Wall -Wextra)
set(STUB_TARGET_FLAGS ${STUB_TARGET_C_FLAGS}
    -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit)
# Each language its own, so that the resource compiler gets none of them.
set(STUB_TARGET_OPTIONS $<$<COMPILE_LANGUAGE:CXX>:${STUB_TARGET_FLAGS}>
                        $<$<COMPILE_LANGUAGE:C>:${STUB_TARGET_C_FLAGS}>)

add_executable(stub WIN32 ${STUB_SOURCES} src/platform/runtime.cpp res/stub.rc)
set_target_properties(stub PROPERTIES OUTPUT_NAME stub)
target_compile_options(stub PRIVATE ${STUB_TARGET_OPTIONS})
target_compile_definitions(stub PRIVATE $<$<COMPILE_LANGUAGE:CXX,C>:NDEBUG>)
target_include_directories(stub PRIVATE ${CMAKE_BINARY_DIR}/res ${CMAKE_SOURCE_DIR}/res)
set_source_files_properties(res/stub.rc PROPERTIES
  OBJECT_DEPENDS "${STUB_ICON};${CMAKE_SOURCE_DIR}/res/placeholder.payload;${CMAKE_SOURCE_DIR}/src/ui/resource_ids.h")
add_dependencies(stub stub_icon)
# The entry point is StartUp (the i686 symbol carries a leading underscore). No link timestamp, so
# the template and every setup made from it are reproducible.
target_link_options(stub PRIVATE
    -nostdlib -s
    -Wl,-e,_StartUp
    -Wl,--subsystem,windows:4.0
    -Wl,--major-os-version,4 -Wl,--minor-os-version,0
    -Wl,--gc-sections
    -Wl,--no-insert-timestamp
    -Wl,-Map,${CMAKE_BINARY_DIR}/stub.map)
target_link_libraries(stub PRIVATE liblzma_target kernel32 user32 gcc)

# The packer as a Windows console program, for release engineers on Windows build machines. It
# needs liblzma's encoder, so it gets a liblzma of its own, and expat for the manifests.
stub_add_liblzma(liblzma_full_target full AFTER liblzma_target)
stub_add_expat(expat_target AFTER liblzma_full_target)

add_subdirectory(tools/stubpack)

# Programs of our own for the end-to-end tests, the demo and the benchmarks.
foreach(dir tests/wine/programs demo bench/target)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endforeach()
