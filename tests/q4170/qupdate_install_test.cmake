# Runs qupdate's install rules (component q4170-tools, stripping, as
# cmake --install --strip does) into a fresh prefix and checks that the
# installed qupdate still carries the firmware package, read by the
# installed qupdate-pack with the reader qupdate itself uses. Only qupdate's
# folder is installed, so the other programs of the component need not be built.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -DCMAKE_INSTALL_PREFIX=${WORK_DIR} -DCMAKE_INSTALL_COMPONENT=q4170-tools
                        -DCMAKE_INSTALL_DO_STRIP=1 -P ${BUILD_DIR}/qupdate/cmake_install.cmake
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "install failed:\n${output}")
endif()
set(bin ${WORK_DIR}/bin)
if(EXISTS ${bin}/qupdate-unpackaged)
  message(FATAL_ERROR "the unpackaged program was installed")
endif()
execute_process(COMMAND readelf -S --wide ${bin}/qupdate OUTPUT_VARIABLE sections)
if(sections MATCHES "\\.symtab")
  message(FATAL_ERROR "the installed qupdate was not stripped, so this test shows nothing")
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
