# What every folder that installs something shares. Included by the
# top-level CMakeLists.txt before any folder is added.
#
# Every install() names the Debian package its files belong to as its
# COMPONENT: libkdrx0, libkdrx-dev, kdrx-tools or q4170-tools. Files of any
# other component go into no package (scripts/check-packages fails on them).
# The packages themselves are described in packaging/CMakeLists.txt.
set(BRINDLEMAR_PACKAGES libkdrx0 libkdrx-dev kdrx-tools q4170-tools)

# qcommon and the stand-in driver library serve only the Q4170 tools, so they
# live in the tools' own folder instead of the public library folder: no
# outside program links them, and nothing of theirs can shadow a library of
# the same name. The programs find them through their RUNPATH, which
# packaging/CMakeLists.txt sets on every program that links them.
set(BRINDLEMAR_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/q4170-tools)

find_program(BRINDLEMAR_HELP2MAN help2man)
find_program(BRINDLEMAR_GZIP gzip)
if(NOT BRINDLEMAR_HELP2MAN OR NOT BRINDLEMAR_GZIP)
  message(STATUS "help2man or gzip not found: no manual pages (scripts/install-deps installs them)")
endif()

# brindlemar_add_manpage(<target> COMPONENT <package> DESCRIPTION <text>)
#
# Makes the manual page of a command-line program from its --help (section
# 1, gzip-compressed as Debian wants it) and installs it with the package.
# DESCRIPTION is the one line after the program's name in the NAME section.
# The program's --help goes to stdout and needs no board; --version is not
# asked for: the page carries the project's version.
function(brindlemar_add_manpage target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "COMPONENT;DESCRIPTION" "")
  if(NOT arg_COMPONENT OR NOT arg_DESCRIPTION)
    message(FATAL_ERROR "brindlemar_add_manpage(${target}): COMPONENT and DESCRIPTION are required")
  endif()
  # Sanitizer builds ship nothing, and their programs' exit checks (leaks)
  # have no place in a build step.
  if(NOT BRINDLEMAR_HELP2MAN OR NOT BRINDLEMAR_GZIP OR NOT BRINDLEMAR_SANITIZE STREQUAL "")
    return()
  endif()
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(page ${CMAKE_CURRENT_BINARY_DIR}/${name}.1)
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8
            ${BRINDLEMAR_HELP2MAN} --no-info --section=1 --version-string=${PROJECT_VERSION}
            --name=${arg_DESCRIPTION} --output=${page} $<TARGET_FILE:${target}>
    COMMAND ${BRINDLEMAR_GZIP} -9nf ${page}
    DEPENDS ${target}
    COMMENT "Manual page of ${name}"
    VERBATIM)
  add_custom_target(${target}_manpage ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${arg_COMPONENT})
endfunction()
