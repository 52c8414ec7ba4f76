# What `cmake --install` puts in place (the tool, its man page, the CMake
# package that find_package(kobalux) reads and the Make recipe beside it),
# and the .deb and .tar.gz that cpack makes of it.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS kobalux EXPORT kobaluxTargets RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES docs/kobalux.1 DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

set(package_dir "${CMAKE_INSTALL_LIBDIR}/cmake/kobalux")
install(EXPORT kobaluxTargets NAMESPACE kobalux:: DESTINATION "${package_dir}")
# The tool runs on the build machine, so the consumer's pointer size is no bar.
write_basic_package_version_file(kobaluxConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES
  cmake/kobaluxConfig.cmake
  cmake/kobaluxEmbed.cmake
  cmake/kobaluxEmbedHeader.cmake
  cmake/kobalux.mk
  "${CMAKE_CURRENT_BINARY_DIR}/kobaluxConfigVersion.cmake"
  DESTINATION "${package_dir}")

set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_VENDOR "kobalux developers")
set(CPACK_PACKAGE_CONTACT "kobalux developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Turns the bytes of any file into C source")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
