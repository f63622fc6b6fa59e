# Configures and builds the project beside this file, then checks the setups it made: present
# when they should be, decoding back to their wizards, carrying the face they were given, and
# rebuilt when the wizard or a texts file changes.
#   cmake -DSTUBPACK=... -DSTUB=... -DWIZARD=... -DICON=... -DMODULE=... -DWORK=... -P run.cmake
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

function(expect_inspect setup)
  execute_process(COMMAND ${STUBPACK} --inspect ${setup} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  foreach(line IN LISTS ARGN)
    string(FIND "${listing}" "${line}" at)
    if(NOT rc EQUAL 0 OR at EQUAL -1)
      message(FATAL_ERROR "${setup}: no '${line}' in its --inspect listing:\n${listing}")
    endif()
  endforeach()
endfunction()

function(expect_extracts setup wizard)
  run(${STUBPACK} --extract ${setup} -o ${WORK}/back.bin -q)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/back.bin ${wizard} RESULT_VARIABLE same)
  if(NOT same EQUAL 0)
    message(FATAL_ERROR "${setup} does not hold ${wizard}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
configure_file(${WIZARD} ${WORK}/wizard.exe COPYONLY)
file(WRITE ${WORK}/en.texts "caption=Acme 3.0 Setup\n")
file(WRITE ${WORK}/de.texts "language=de-DE\ncaption=Acme 3.0 Installation\n")
get_filename_component(here ${CMAKE_CURRENT_LIST_FILE} DIRECTORY)
run(${CMAKE_COMMAND} -S ${here} -B ${WORK}/build -G Ninja -DSTUBPACK_MODULE=${MODULE}
    -DWIZARD_FILE=${WORK}/wizard.exe -DSTUB_FILE=${STUB} -DSTUBPACK_FILE=${STUBPACK}
    -DREAL_STUB_FILE=${REAL_STUB}
    -DICON_FILE=${ICON} -DTEXTS_EN=${WORK}/en.texts -DTEXTS_DE=${WORK}/de.texts)
run(${CMAKE_COMMAND} --build ${WORK}/build)

foreach(made out/from-file.exe from-target.exe from-made.exe for-scripts.exe)
  if(NOT EXISTS ${WORK}/build/${made})
    message(FATAL_ERROR "the default build did not make ${made}")
  endif()
endforeach()
expect_extracts(${WORK}/build/from-made.exe ${WORK}/wizard.exe)
expect_extracts(${WORK}/build/for-scripts.exe ${WORK}/wizard.exe)
execute_process(COMMAND ${STUBPACK} --inspect ${WORK}/build/for-scripts.exe OUTPUT_VARIABLE listing)
if(NOT listing MATCHES "setup options     --wizard-name-first --pass-exit-code\n")
  message(FATAL_ERROR "WIZARD_NAME_FIRST PASS_EXIT_CODE did not reach the setup:\n${listing}")
endif()
if(EXISTS "${REAL_STUB}")
  expect_inspect(${WORK}/build/silent.exe
                 "setup options     --pass-exit-code --silent-switch /S --silent-switch /VERYSILENT")
endif()
if(EXISTS ${WORK}/build/optional.exe)
  message(FATAL_ERROR "EXCLUDE_FROM_ALL was built by default")
endif()
expect_extracts(${WORK}/build/out/from-file.exe ${WORK}/wizard.exe)
file(GLOB host_wizard ${WORK}/build/host_wizard ${WORK}/build/host_wizard.exe)
expect_extracts(${WORK}/build/from-target.exe ${host_wizard})

expect_inspect(${WORK}/build/face.exe "icon group 1, language 1033 (en-US): 1 frames"
               "CompanyName        Acme" "FileDescription    Acme Setup" "file version       3.0.1.0"
               "execution level asInvoker, DPI aware true" "caption=Acme 3.0 Setup"
               "texts, language 1031 (de-DE)" "caption=Acme 3.0 Installation")
file(WRITE ${WORK}/de.texts "language=de-DE\ncaption=Acme 3.1 Installation\n")
run(${CMAKE_COMMAND} --build ${WORK}/build)
expect_inspect(${WORK}/build/face.exe "caption=Acme 3.1 Installation")

# A changed wizard must make a new setup.
configure_file(${STUB} ${WORK}/wizard.exe COPYONLY)
run(${CMAKE_COMMAND} --build ${WORK}/build)
expect_extracts(${WORK}/build/out/from-file.exe ${WORK}/wizard.exe)

run(${CMAKE_COMMAND} --build ${WORK}/build --target setup_optional)
expect_extracts(${WORK}/build/optional.exe ${WORK}/wizard.exe)
# A name that is neither a target nor a file stops the configuration, naming it.
foreach(mistake wizard stub)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${here} -B ${WORK}/mistake-${mistake} -G Ninja
                          -DSTUBPACK_MODULE=${MODULE} -DWIZARD_FILE=${WORK}/wizard.exe
                          -DSTUB_FILE=${STUB} -DSTUBPACK_FILE=${STUBPACK} -DMISTAKE=${mistake}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \t\r\n]+" " " err "${err}")
  if(mistake STREQUAL "wizard")
    set(expected "stubpack_add_setup(setup_misspelt): WIZARD host_wizrd is neither a target nor an existing file (${here}/host_wizrd): define the target, or give the path of an existing file")
  else()
    set(expected "stubpack_add_setup(setup_no_stub): STUB no-such-stub.exe is neither a target nor an existing file (${here}/no-such-stub.exe)")
  endif()
  string(FIND "${err}" "${expected}" at)
  if(rc EQUAL 0 OR at EQUAL -1)
    message(FATAL_ERROR "MISTAKE=${mistake}: configure exited ${rc} without saying\n  ${expected}\n${err}")
  endif()
endforeach()
message(STATUS "stubpack_add_setup: all checks passed")
