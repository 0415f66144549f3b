# Installs the q4170-tools component with stripping into a fresh prefix and
# checks that the installed qupdate still carries the firmware package,
# read by the installed qupdate-pack with the reader qupdate itself uses.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR} --strip --component q4170-tools
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "install failed:\n${output}")
endif()
set(bin ${WORK_DIR}/bin)
if(EXISTS ${bin}/qupdate-unpackaged)
  message(FATAL_ERROR "the unpackaged program was installed")
endif()
execute_process(COMMAND ${bin}/qupdate-pack --show ${bin}/qupdate
                RESULT_VARIABLE result OUTPUT_VARIABLE shown ERROR_VARIABLE shown)
if(NOT result EQUAL 0 OR NOT shown MATCHES "info block version  1\\.0\\.0")
  message(FATAL_ERROR "the installed qupdate carries no package:\n${shown}")
endif()
# Stripping after packing is what must not happen: it cuts the package off.
execute_process(COMMAND objcopy --strip-all ${bin}/qupdate ${WORK_DIR}/stripped-again)
execute_process(COMMAND ${bin}/qupdate-pack --show ${WORK_DIR}/stripped-again RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
if(result EQUAL 0)
  message(FATAL_ERROR "a package survived strip: the install order no longer matters?")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "installed and stripped qupdate carries its package:\n${shown}")
