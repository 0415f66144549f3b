# Read by cpack for every generator it runs.
# Debian packages install below /usr; a tree configured for another prefix
# would write that prefix into kdrx.pc and pick other library folders.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_PACKAGING_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "Debian packages need a tree configured with CMAKE_INSTALL_PREFIX=/usr "
                      "(cmake --preset package, or scripts/package); this one has ${CPACK_PACKAGING_INSTALL_PREFIX}")
endif()
