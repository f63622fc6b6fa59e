# What `cmake --install` puts under the prefix, and the packages cpack makes of it:
#   bin/stubpack                          the release build (stubpack_release)
#   share/stubpack/stub.exe               the stub template, from the target build
#   share/stubpack/stubpack.exe           the Windows build of the tool, beside the template
#   share/stubpack/mingw-i686.cmake       the MinGW-w64 toolchain file, for a product's cross build
#   share/man/man1/stubpack.1             made from stubpack --help at build time
#   share/doc/stubpack/README.md          how to use it (dist/README.md, for users)
#   share/doc/stubpack/LICENSE            the project's licence (zlib)
#   share/doc/stubpack/copyright          what every shipped file carries and under which terms,
#                                         third-party notices included (Debian's format)
#   lib/cmake/StubPack/                   the CMake package (find_package(StubPack))
# The target build is another tree with another toolchain, so its two files are taken from
# STUB_TARGET_DIR when installing; building that tree first is the caller's part (scripts/build.sh
# builds both).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(STUBPACK_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/stubpack)
set(STUBPACK_INSTALL_CMAKEDIR lib/cmake/StubPack)
set(dist ${CMAKE_CURRENT_LIST_DIR})
set(stub_template ${STUB_TARGET_DIR}/stub.exe)
set(windows_packer ${STUB_TARGET_DIR}/tools/stubpack.exe)
set(licence ${PROJECT_SOURCE_DIR}/../../LICENSE)

# The man page, from the installed program's own help.
set(man_page ${CMAKE_CURRENT_BINARY_DIR}/stubpack.1)
add_custom_command(
  OUTPUT ${man_page}
  COMMAND ${Python3_EXECUTABLE} ${dist}/man_page.py $<TARGET_FILE:stubpack_release> ${man_page}
  DEPENDS ${dist}/man_page.py stubpack_release
  COMMENT "stubpack.1 from stubpack --help"
  VERBATIM)
add_custom_target(stubpack_man ALL DEPENDS ${man_page})

# Both components need the target build's files; say so plainly instead of a bare missing file.
foreach(component stubpack windows_zip)
  if(STUB_TARGET_DIR)
    install(CODE "
      foreach(f \"${stub_template}\" \"${windows_packer}\")
        if(NOT EXISTS \"\${f}\")
          message(FATAL_ERROR \"\${f} is missing: build the target tree (${STUB_TARGET_DIR}) first\")
        endif()
      endforeach()" COMPONENT ${component})
  else()
    install(CODE "message(FATAL_ERROR \"stubpack's install takes the stub template from the target \"
                                      \"build: configure this tree with -DSTUB_TARGET_DIR=...\")"
            COMPONENT ${component})
  endif()
endforeach()

install(TARGETS stubpack_release RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT stubpack)
install(FILES ${stub_template} DESTINATION ${STUBPACK_INSTALL_DATADIR} COMPONENT stubpack)
install(PROGRAMS ${windows_packer} DESTINATION ${STUBPACK_INSTALL_DATADIR} COMPONENT stubpack)
install(FILES ${PROJECT_SOURCE_DIR}/../../cmake/mingw-i686.cmake DESTINATION ${STUBPACK_INSTALL_DATADIR}
        COMPONENT stubpack)
install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT stubpack)
install(FILES ${dist}/README.md ${licence} ${dist}/copyright
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/stubpack COMPONENT stubpack)

configure_package_config_file(${dist}/StubPackConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/StubPackConfig.cmake
  INSTALL_DESTINATION ${STUBPACK_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_BINDIR STUBPACK_INSTALL_DATADIR)
# The package holds a program, not a library: a consumer of any architecture (a cross build for
# 32-bit Windows above all) may use it.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/StubPackConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/StubPackConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/StubPackConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/../../cmake/StubPack.cmake
        DESTINATION ${STUBPACK_INSTALL_CMAKEDIR} COMPONENT stubpack)

# The Windows zip's component, only in the zip: the tool and its template side by side, with the
# user's README and the licence texts under the names a Windows user opens.
install(PROGRAMS ${windows_packer} DESTINATION . COMPONENT windows_zip EXCLUDE_FROM_ALL)
install(FILES ${stub_template} ${dist}/README.md DESTINATION . COMPONENT windows_zip EXCLUDE_FROM_ALL)
install(FILES ${licence} DESTINATION . RENAME LICENSE.txt COMPONENT windows_zip EXCLUDE_FROM_ALL)
install(FILES ${dist}/copyright DESTINATION . RENAME COPYRIGHT.txt COMPONENT windows_zip
        EXCLUDE_FROM_ALL)

# cpack -G DEB | ZIP in the build tree.
set(STUBPACK_PACKAGE_MAINTAINER "Quorvane setup stub team <setup-stub@quorvane.example>" CACHE STRING
    "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_NAME stubpack)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Quorvane)
set(CPACK_PACKAGE_CONTACT ${STUBPACK_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "makes Windows setup executables from a wizard program")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "stubpack puts a product's setup wizard, LZMA-compressed, into the Quorvane setup\n"
    "stub: a tiny 32-bit Windows program that unpacks the wizard into a temporary\n"
    "folder, runs it and cleans up. It needs no compiler and no Windows. The package\n"
    "carries the stub template, the Windows build of stubpack and a CMake package\n"
    "(find_package(StubPack), stubpack_add_setup()).")
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_RESOURCE_FILE_LICENSE ${licence})
set(CPACK_PROJECT_CONFIG_FILE ${dist}/cpack_options.cmake)
include(CPack)
