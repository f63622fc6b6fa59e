# SPDX-License-Identifier: Zlib
# Copyright (C) 2026 The Quorvane setup stub authors (LICENSE). This file is copied into product
# builds on its own, so it carries its licence itself.
# stubpack_add_setup(<name> WIZARD <target-or-file> OUTPUT <file>
#                    [STUB <target-or-file>] [STUBPACK <target-or-file>]
#                    [WIZARD_NAME_FIRST] [PASS_EXIT_CODE] [SILENT_SWITCH <word>...]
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
#   WIZARD_NAME_FIRST  the setup starts the wizard with its quoted path before the arguments, for
#             a wizard that takes the first word of its command line as its own name
#             (stubpack --wizard-name-first)
#   PASS_EXIT_CODE  the setup exits with the wizard's exit code, or the Windows error of its own
#             failure (stubpack --pass-exit-code)
#   SILENT_SWITCH  words such as /S or /VERYSILENT: a setup started with one of them as a word of
#             its command line shows no window and no box (stubpack --silent-switch each; give
#             PASS_EXIT_CODE too, so that a failure reaches the caller)
#   ICON      the setup's icon, an .ico file (--icon)
#   VERSION_INFO  the version block's strings, each KEY=VALUE (--version-info each), e.g.
#             CompanyName=Acme FileVersion=3.0.1
#   MANIFEST  asInvoker, highestAvailable, requireAdministrator, wizard (the wizard's own level)
#             or a manifest file (--manifest)
#   DPI_AWARE with a MANIFEST level: a DPI-aware setup (--dpi-aware)
#   TEXTS     texts files, one per language (--texts each)
#   OPTIONS   passed on, e.g. --allow-any-payload or --lc 0 --lp 2 --pb 2
#
# WIZARD, STUB, STUBPACK and the face's files are resolved at the end of the calling directory, so a target defined
# after this call (in that directory or one processed before its end) is taken as the target. A
# name that is then neither a target, nor an existing file, nor the output of a custom command
# stops the configuration with a message naming it, rather than a build that fails later.
# The target <name> exists at once, with the setup's path in its property STUBPACK_OUTPUT.
function(stubpack_add_setup name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "EXCLUDE_FROM_ALL;WIZARD_NAME_FIRST;PASS_EXIT_CODE;DPI_AWARE"
                        "WIZARD;OUTPUT;STUB;STUBPACK;ICON;MANIFEST"
                        "OPTIONS;VERSION_INFO;TEXTS;SILENT_SWITCH")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "stubpack_add_setup(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_WIZARD OR NOT arg_OUTPUT)
    message(FATAL_ERROR "stubpack_add_setup(${name}) needs WIZARD and OUTPUT")
  endif()

  if(arg_WIZARD_NAME_FIRST)
    list(APPEND arg_OPTIONS --wizard-name-first)
  endif()
  if(arg_PASS_EXIT_CODE)
    list(APPEND arg_OPTIONS --pass-exit-code)
  endif()
  foreach(word IN LISTS arg_SILENT_SWITCH)
    list(APPEND arg_OPTIONS --silent-switch "${word}")
  endforeach()
  foreach(item IN LISTS arg_VERSION_INFO)
    list(APPEND arg_OPTIONS --version-info "${item}")
  endforeach()
  # A level is a word; anything else names a manifest file, resolved with the other files.
  if(arg_MANIFEST MATCHES "^(asInvoker|highestAvailable|requireAdministrator|wizard)$")
    list(APPEND arg_OPTIONS --manifest "${arg_MANIFEST}")
    set(arg_MANIFEST "")
  endif()
  if(arg_DPI_AWARE)
    list(APPEND arg_OPTIONS --dpi-aware)
  endif()

  get_filename_component(output "${arg_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  if(arg_EXCLUDE_FROM_ALL)
    add_custom_target(${name} DEPENDS "${output}")
  else()
    add_custom_target(${name} ALL DEPENDS "${output}")
  endif()
  set_target_properties(${name} PROPERTIES
    STUBPACK_OUTPUT "${output}"
    _STUBPACK_WIZARD "${arg_WIZARD}"
    _STUBPACK_STUB "${arg_STUB}"
    _STUBPACK_PACKER "${arg_STUBPACK}"
    _STUBPACK_OPTIONS "${arg_OPTIONS}"
    _STUBPACK_TEMPLATE "${StubPack_TEMPLATE}"
    _STUBPACK_ICON "${arg_ICON}"
    _STUBPACK_MANIFEST "${arg_MANIFEST}"
    _STUBPACK_TEXTS "${arg_TEXTS}")
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _stubpack_add_setup_command [==[${name}]==])")
endfunction()

# The setup's command, from what stubpack_add_setup stored on the target <name>.
function(_stubpack_add_setup_command name)
  foreach(p WIZARD STUB PACKER OPTIONS TEMPLATE ICON MANIFEST TEXTS)
    get_target_property(arg_${p} ${name} _STUBPACK_${p})
    if(NOT arg_${p})
      set(arg_${p} "")
    endif()
  endforeach()
  get_target_property(output ${name} STUBPACK_OUTPUT)

  set(deps "")
  # A target stands for its file; a path is made absolute against the source directory and must
  # name a file that exists or that a custom command makes.
  macro(_stubpack_resolve var what value)
    if(TARGET ${value})
      set(${var} $<TARGET_FILE:${value}>)
      list(APPEND deps ${value})
    else()
      get_filename_component(${var} "${value}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      get_source_file_property(_stubpack_generated "${${var}}" GENERATED)
      if(NOT EXISTS "${${var}}" AND NOT _stubpack_generated)
        message(FATAL_ERROR "stubpack_add_setup(${name}): ${what} ${value} is neither a target "
                            "nor an existing file (${${var}}): define the target, or give the path "
                            "of an existing file")
      endif()
      list(APPEND deps "${${var}}")
    endif()
  endmacro()

  _stubpack_resolve(wizard WIZARD "${arg_WIZARD}")

  if(arg_PACKER)
    _stubpack_resolve(packer STUBPACK "${arg_PACKER}")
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
    _stubpack_resolve(stub STUB "${arg_STUB}")
    set(stub_args --stub "${stub}")
  elseif(arg_TEMPLATE)
    list(APPEND deps "${arg_TEMPLATE}")
  endif()

  # The face's files: the setup is made again when one changes.
  set(face_args "")
  if(arg_ICON)
    _stubpack_resolve(icon ICON "${arg_ICON}")
    list(APPEND face_args --icon "${icon}")
  endif()
  if(arg_MANIFEST)
    _stubpack_resolve(manifest MANIFEST "${arg_MANIFEST}")
    list(APPEND face_args --manifest "${manifest}")
  endif()
  foreach(texts IN LISTS arg_TEXTS)
    _stubpack_resolve(texts_file TEXTS "${texts}")
    list(APPEND face_args --texts "${texts_file}")
  endforeach()

  get_filename_component(output_dir "${output}" DIRECTORY)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${output_dir}"
    COMMAND "${packer}" "${wizard}" -o "${output}" ${stub_args} ${face_args} ${arg_OPTIONS}
    DEPENDS ${deps}
    COMMENT "stubpack: ${output}"
    VERBATIM)
endfunction()
