# liblzma built by scripts/build-liblzma.sh from Debian's xz-utils source package, as an imported
# static library: stub_add_liblzma(NAME FLAVOUR [AFTER OTHER]) with FLAVOUR decoder, full or fuzz
# (see the script). See DebianLibrary.cmake for where it lands and when it is built again.
include(${CMAKE_CURRENT_LIST_DIR}/DebianLibrary.cmake)

function(stub_add_liblzma name flavour)
  stub_add_debian_library(${name} SCRIPT ${CMAKE_SOURCE_DIR}/scripts/build-liblzma.sh
    ARGS ${flavour} LIBRARY liblzma.a DEFINITION LZMA_API_STATIC
    COMMENT "liblzma (${flavour}) from Debian's xz-utils source" ${ARGN})
endfunction()
