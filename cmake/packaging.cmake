# What `cmake --install` puts in place (the tool, its man page, the CMake
# package that find_package(kobalux) reads, the Make and Meson recipes, and
# the documents) and the packages that cpack makes of it: a .deb and a
# .tar.gz on Linux, a .zip for Windows; and the source package that
# `package_source` makes for FetchContent.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(CPACK_PACKAGE_VENDOR "kobalux developers")
set(CPACK_PACKAGE_CONTACT "kobalux developers <kobalux@example.org>")

if(DOS)
  # The DOS .zip: a folder KOBALUX holding KOBALUX.EXE, README.TXT and
  # LICENSE.TXT, names that DOS can hold (8.3), the texts with CR LF.
  foreach(document IN ITEMS README.md:README.TXT LICENSE:LICENSE.TXT)
    string(REPLACE ":" ";" document "${document}")
    list(GET document 0 source)
    list(GET document 1 target)
    file(READ "${source}" text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/${target}" "${text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
    install(FILES "${CMAKE_CURRENT_BINARY_DIR}/${target}" DESTINATION KOBALUX)
  endforeach()
  install(PROGRAMS "${KOBALUX_DOS_EXE}" DESTINATION KOBALUX)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME dos)
  include(CPack)
  return()
endif()

install(TARGETS kobalux EXPORT kobaluxTargets RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

# Nothing in the package depends on the processor, so it goes where
# find_package looks whatever the libdir is called (lib, lib64, lib/<triple>).
set(package_dir "${CMAKE_INSTALL_DATAROOTDIR}/cmake/kobalux")
install(EXPORT kobaluxTargets NAMESPACE kobalux:: DESTINATION "${package_dir}")
# The tool runs on the build machine, so the consumer's pointer size is no bar.
write_basic_package_version_file(kobaluxConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES
  embed/kobaluxConfig.cmake
  embed/kobaluxEmbed.cmake
  "${CMAKE_CURRENT_BINARY_DIR}/kobaluxConfigVersion.cmake"
  DESTINATION "${package_dir}")
# The Make and Meson recipes and the writer every recipe runs, once, where
# their users look, with a pkg-config file through which Meson finds them;
# where 1.0.0 put the recipes, in the CMake package's folder, each is a line
# that runs the one here.
install(FILES embed/kobalux.mk embed/kobaluxEmbedHeader.cmake embed/kobaluxEmbedHeader.sh
  DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/kobalux")
install(FILES embed/old_paths/kobalux.mk embed/old_paths/kobaluxEmbedHeader.sh
  DESTINATION "${package_dir}")
set(pc_dir "${CMAKE_INSTALL_DATAROOTDIR}/pkgconfig")
file(RELATIVE_PATH pc_to_prefix "/prefix/${pc_dir}" /prefix)
configure_file(embed/kobalux.pc.in kobalux.pc @ONLY)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/kobalux.pc" DESTINATION "${pc_dir}")

if(WIN32)
  # The .zip: kobalux.exe in bin/, the README and the licence beside bin/.
  install(FILES README.md LICENSE DESTINATION .)
  set(CPACK_GENERATOR ZIP)
else()
  # Debian's layout: the man page and the changelog compressed with gzip -9n
  # (no name or time stamp inside, so the same files give the same bytes),
  # the licence as a machine-readable copyright file.
  set(doc_dir "${CMAKE_INSTALL_DATAROOTDIR}/doc/kobalux")
  set(gzipped "")
  foreach(document IN ITEMS kobalux.1 changelog)
    set(compressed "${CMAKE_CURRENT_BINARY_DIR}/${document}.gz")
    add_custom_command(OUTPUT "${compressed}"
      COMMAND gzip -9nc "${CMAKE_CURRENT_SOURCE_DIR}/docs/${document}" > "${compressed}"
      DEPENDS docs/${document} VERBATIM)
    list(APPEND gzipped "${compressed}")
  endforeach()
  add_custom_target(kobalux_documents ALL DEPENDS ${gzipped})
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/kobalux.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz" DESTINATION "${doc_dir}")

  # Debian's copyright format wants the licence's holder on a line of its own
  # and its text indented by one space, with " ." for an empty line.
  file(READ LICENSE licence)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${licence}")
  set(copyright_holder "${CMAKE_MATCH_1}")
  string(FIND "${licence}" "Permission" start)
  string(SUBSTRING "${licence}" ${start} -1 permission)
  string(STRIP "${permission}" permission)
  string(REPLACE "\n\n" "\n.\n" permission "${permission}")
  string(REPLACE "\n" "\n " permission " ${permission}")
  configure_file(cmake/copyright.in copyright @ONLY)
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/copyright" DESTINATION "${doc_dir}")

  set(CPACK_GENERATOR DEB TGZ)
endif()

if(TARGET kobalux_static)
  # Where cpack takes it from, the same folder with every generator.
  set_target_properties(kobalux_static PROPERTIES RUNTIME_OUTPUT_DIRECTORY "$<1:${PROJECT_BINARY_DIR}>")
  set(CPACK_KOBALUX_STATIC_BINARY "${PROJECT_BINARY_DIR}/kobalux_static")
  set(CPACK_KOBALUX_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
  set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/static_package.cmake")
endif()

set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Turns the bytes of any file into C source")
# Lines of at most 80 characters, as Debian's description field wants them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "kobalux reads a file whole and writes C source that defines one char array"
  "whose initialiser lists every byte as a hexadecimal constant, so that images,"
  "fonts, firmware or shaders can be compiled into another program. A CMake"
  "package with kobalux_embed() compiles a file into a target in one line.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# kobalux_embed() and the Make and Meson recipes run cmake at build time.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS cmake)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The .deb is labelled with the processor the tool is built for, in Debian's
# names, not with the build machine's; other processors keep cpack's default.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(armv7.*|armhf)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "s390x")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE s390x)
endif()
# kobalux-<version>.tar.gz: the source tree without version control, build
# folders or editors' files, the archive FetchContent takes in. What the tree
# leaves out is decided when the package is made (cmake/package_time.cmake).
set(CPACK_SOURCE_GENERATOR TGZ)
# The patterns reach cpack as written.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_SOURCE_PACKAGE_FILE_NAME "kobalux-${PROJECT_VERSION}")
set(CPACK_SOURCE_INSTALLED_DIRECTORIES "${PROJECT_SOURCE_DIR};/")
set(CPACK_SOURCE_IGNORE_FILES "\\.swp$" "~$")
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/package_time.cmake")
include(CPack)
