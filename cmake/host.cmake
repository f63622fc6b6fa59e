# The host build: the stub's own sources compiled natively against the fake Windows layer, the
# tests, the packer and the fuzz target.
enable_testing()

# Every test has a time limit, so that a hang fails its test instead of holding the run. A native
# test takes seconds (the slowest about 11 s under the sanitizers, eight at a time): two minutes
# stop a hang and still leave a machine with two cores room. A fuzz test gets its run time and
# this margin for start-up and the final merge; the Wine tests keep limits of their own.
set(STUB_NATIVE_TEST_TIMEOUT 120)
set(STUB_FUZZ_TEST_MARGIN 60)

option(STUB_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(STUB_FUZZ "Build the libFuzzer target (needs clang)" OFF)
set(STUB_TARGET_DIR "" CACHE PATH "The target build tree, for the tests that run the real executable")

# The sanitizers go with what the tests run, not with the whole tree: the fake and the packer's
# library carry them to everything that links them (the stub's sources, every test, the fuzz
# targets, the build tree's stubpack). The stubpack that is installed links neither and is built
# without them.
add_library(stub_sanitizers INTERFACE)
if(STUB_SANITIZE)
  target_compile_options(stub_sanitizers INTERFACE
      -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(stub_sanitizers INTERFACE -fsanitize=address,undefined)
endif()
add_compile_options(-Wall -Wextra)

find_path(LZMA_INCLUDE_DIR lzma.h REQUIRED)
find_library(LZMA_LIBRARY lzma REQUIRED)
add_library(liblzma_host INTERFACE)
target_include_directories(liblzma_host INTERFACE ${LZMA_INCLUDE_DIR})
target_link_libraries(liblzma_host INTERFACE ${LZMA_LIBRARY})

# The fake that stands behind the platform declarations in the host build.
add_library(fake_win32 STATIC tests/fake/fake_win32.cpp)
target_include_directories(fake_win32 PUBLIC src/platform tests/fake)
target_link_libraries(fake_win32 PUBLIC stub_sanitizers)

add_library(stub_core STATIC ${STUB_SOURCES})
target_include_directories(stub_core PUBLIC src)
target_link_libraries(stub_core PUBLIC fake_win32 liblzma_host)

foreach(dir tools/stubpack tests bench)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endforeach()
