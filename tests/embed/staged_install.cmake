# Builds kobalux from SOURCE_DIR for this machine, configured for the prefix
# /usr as a distribution configures it (on Debian its libdir is then
# lib/<triple>), and installs it with DESTDIR into WORK_DIR/stage: the install
# the Make and Meson recipes are tested against. Fails unless the package
# lands in share/, where every layout finds it, and nothing in a libdir.
# Run with cmake -P and
#   SOURCE_DIR  kobalux's source tree
#   WORK_DIR    a scratch folder without spaces, emptied first
#   GENERATOR   CMake generator
cmake_minimum_required(VERSION 3.20)
include("${CMAKE_CURRENT_LIST_DIR}/embed_test_steps.cmake")

set(build "${WORK_DIR}/build")
set(stage "${WORK_DIR}/stage")
file(REMOVE_RECURSE "${WORK_DIR}")
run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${build}" -G "${GENERATOR}"
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF)
run("${CMAKE_COMMAND}" --build "${build}" --parallel 4)
run("${CMAKE_COMMAND}" -E env "DESTDIR=${stage}" "${CMAKE_COMMAND}" --install "${build}")

if(NOT EXISTS "${stage}/usr/share/cmake/kobalux/kobaluxConfig.cmake")
  message(FATAL_ERROR "no kobaluxConfig.cmake in ${stage}/usr/share/cmake/kobalux")
endif()
file(GLOB_RECURSE in_libdir "${stage}/usr/lib*/*")
if(in_libdir)
  message(FATAL_ERROR "installed into a libdir: ${in_libdir}")
endif()
