# expat built by scripts/build-expat.sh from Debian's expat source package for i686 Windows, as an
# imported static library: stub_add_expat(NAME [AFTER OTHER]). See DebianLibrary.cmake for where it
# lands and when it is built again.
include(${CMAKE_CURRENT_LIST_DIR}/DebianLibrary.cmake)

function(stub_add_expat name)
  stub_add_debian_library(${name} SCRIPT ${CMAKE_SOURCE_DIR}/scripts/build-expat.sh
    LIBRARY libexpat.a DEFINITION XML_STATIC COMMENT "expat from Debian's expat source" ${ARGN})
endfunction()
