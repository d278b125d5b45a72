# cmake -DBUILD_DIR=... -DPREFIX=... -DEXPECTED_VERSION=... -P InstallCheck.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${out}")
endif()
set(program ${PREFIX}/bin/quarra)
if(NOT EXISTS ${program})
  message(FATAL_ERROR "the install put no program at ${program}:\n${out}")
endif()
foreach(option --version -V)
  execute_process(COMMAND ${program} ${option} RESULT_VARIABLE status OUTPUT_VARIABLE printed ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT printed STREQUAL "quarra ${EXPECTED_VERSION}\n")
    message(FATAL_ERROR "${program} ${option} exited with ${status} and printed '${printed}' (stderr '${err}'), "
                        "expected 'quarra ${EXPECTED_VERSION}'")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
