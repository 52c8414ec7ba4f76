# Run by cpack after each package it makes (CPACK_POST_BUILD_SCRIPTS): beside
# the -Linux.tar.gz it writes kobalux-<version>-Linux-x86_64-static.tar.gz,
# the same files with kobalux_static as bin/kobalux, and the README and the
# licence at the top, as the Windows .zip has them.
# Not after the source package, which names the tree in CPACK_INSTALLED_DIRECTORIES.
if(NOT CPACK_GENERATOR STREQUAL "TGZ" OR CPACK_INSTALLED_DIRECTORIES OR NOT CPACK_KOBALUX_STATIC_BINARY)
  return()
endif()
set(name "${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-Linux-x86_64-static")
set(tree "${CPACK_TOPLEVEL_DIRECTORY}/${name}")
file(REMOVE_RECURSE "${tree}")
# The installed files, as the -Linux.tar.gz holds them.
file(COPY "${CPACK_TEMPORARY_DIRECTORY}/" DESTINATION "${tree}")
file(REMOVE "${tree}/bin/kobalux")
file(COPY "${CPACK_KOBALUX_STATIC_BINARY}" "${CPACK_KOBALUX_SOURCE_DIR}/README.md"
  "${CPACK_KOBALUX_SOURCE_DIR}/LICENSE" DESTINATION "${tree}")
file(RENAME "${tree}/kobalux_static" "${tree}/bin/kobalux")
set(package_dir "${CPACK_PACKAGE_DIRECTORY}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar czf "${package_dir}/${name}.tar.gz" --format=gnutar -- "${name}"
  WORKING_DIRECTORY "${CPACK_TOPLEVEL_DIRECTORY}" COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "Package: ${package_dir}/${name}.tar.gz")
