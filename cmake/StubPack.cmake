# SPDX-License-Identifier: Zlib
# Copyright (C) 2026 The Quorvane setup stub authors (LICENSE). This file is copied into product
# builds on its own, so it carries its licence itself.
# stubpack_add_setup(<name> WIZARD <target-or-file> OUTPUT <file>
#                    [STUB <target-or-file>] [STUBPACK <target-or-file>]
#                    [ICON <file.ico>] [VERSION_INFO <KEY=VALUE>...]
#                    [MANIFEST <level>|wizard|<file>] [DPI_AWARE] [TEXTS <file>...]
#                    [OPTIONS <stubpack option>...] [EXCLUDE_FROM_ALL])
#
# Adds the target <name>, which makes the setup executable OUTPUT from the wizard with stubpack:
# no compiler involved, the stub template's resource section is rewritten. It rebuilds when the
# wizard, the template, stubpack or a file of the setup's face change.
#   WIZARD    the wizard program: a target (its file is used) or a path
#   OUTPUT    the setup to write; relative paths are under the current binary directory
#   STUB      the stub template: a target or a path. Default: stubpack's own choice
#             ($STUBPACK_TEMPLATE at build time, stub.exe beside stubpack, the installed
#             ../share/stubpack/stub.exe, the path built in); with find_package(StubPack) the
#             setup also rebuilds when that package's template changes
#   STUBPACK  the packer: a target or a path. Default: the stubpack target of this build, else
#             StubPack::stubpack from find_package(StubPack), else stubpack found on the PATH
#   ICON      the setup's icon, an .ico file (--icon)
#   VERSION_INFO  the version block's strings, each KEY=VALUE (--version-info each), e.g.
#             CompanyName=Acme FileVersion=3.0.1
#   MANIFEST  asInvoker, highestAvailable, requireAdministrator, wizard (the wizard's own level)
#             or a manifest file (--manifest)
#   DPI_AWARE with a MANIFEST level: a DPI-aware setup (--dpi-aware)
#   TEXTS     texts files, one per language (--texts each)
#   OPTIONS   passed on, e.g. --allow-any-payload or --lc 0 --lp 2 --pb 2
function(stubpack_add_setup name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "EXCLUDE_FROM_ALL;DPI_AWARE"
                        "WIZARD;OUTPUT;STUB;STUBPACK;ICON;MANIFEST" "OPTIONS;VERSION_INFO;TEXTS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "stubpack_add_setup(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_WIZARD OR NOT arg_OUTPUT)
    message(FATAL_ERROR "stubpack_add_setup(${name}) needs WIZARD and OUTPUT")
  endif()

  set(deps "")
  # A target stands for its file; a path is made absolute against the source directory.
  macro(_stubpack_resolve var value)
    if(TARGET ${value})
      set(${var} $<TARGET_FILE:${value}>)
      list(APPEND deps ${value})
    else()
      get_filename_component(${var} "${value}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      list(APPEND deps "${${var}}")
    endif()
  endmacro()

  _stubpack_resolve(wizard "${arg_WIZARD}")

  if(arg_STUBPACK)
    _stubpack_resolve(packer "${arg_STUBPACK}")
  elseif(TARGET stubpack)
    set(packer $<TARGET_FILE:stubpack>)
    list(APPEND deps stubpack)
  elseif(TARGET StubPack::stubpack)
    get_target_property(packer StubPack::stubpack IMPORTED_LOCATION)
    list(APPEND deps "${packer}")
  else()
    find_program(STUBPACK_PROGRAM stubpack)
    if(NOT STUBPACK_PROGRAM)
      message(FATAL_ERROR "stubpack_add_setup(${name}): no stubpack target and none on the PATH; "
                          "give STUBPACK")
    endif()
    set(packer "${STUBPACK_PROGRAM}")
    list(APPEND deps "${STUBPACK_PROGRAM}")
  endif()

  set(stub_args "")
  if(arg_STUB)
    _stubpack_resolve(stub "${arg_STUB}")
    set(stub_args --stub "${stub}")
  elseif(StubPack_TEMPLATE)
    list(APPEND deps "${StubPack_TEMPLATE}")
  endif()

  # The setup's face: each file named, and rebuilt when it changes.
  set(face_args "")
  if(arg_ICON)
    _stubpack_resolve(icon "${arg_ICON}")
    list(APPEND face_args --icon "${icon}")
  endif()
  foreach(item IN LISTS arg_VERSION_INFO)
    list(APPEND face_args --version-info "${item}")
  endforeach()
  if(arg_MANIFEST MATCHES "^(asInvoker|highestAvailable|requireAdministrator|wizard)$")
    list(APPEND face_args --manifest "${arg_MANIFEST}")
  elseif(arg_MANIFEST)
    _stubpack_resolve(manifest "${arg_MANIFEST}")
    list(APPEND face_args --manifest "${manifest}")
  endif()
  if(arg_DPI_AWARE)
    list(APPEND face_args --dpi-aware)
  endif()
  foreach(texts IN LISTS arg_TEXTS)
    _stubpack_resolve(texts_file "${texts}")
    list(APPEND face_args --texts "${texts_file}")
  endforeach()

  get_filename_component(output "${arg_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  get_filename_component(output_dir "${output}" DIRECTORY)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${output_dir}"
    COMMAND "${packer}" "${wizard}" -o "${output}" ${stub_args} ${face_args} ${arg_OPTIONS}
    DEPENDS ${deps}
    COMMENT "stubpack: ${arg_OUTPUT}"
    VERBATIM)
  if(arg_EXCLUDE_FROM_ALL)
    add_custom_target(${name} DEPENDS "${output}")
  else()
    add_custom_target(${name} ALL DEPENDS "${output}")
  endif()
  set_target_properties(${name} PROPERTIES STUBPACK_OUTPUT "${output}")
endfunction()
