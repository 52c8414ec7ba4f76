# Builds kobalux from SOURCE_DIR for this machine, configured for the prefix
# /usr as a distribution configures it (on Debian its libdir is then
# lib/<triple>), and installs it with DESTDIR into WORK_DIR/stage: the install
# the Make and Meson recipes are tested against. Fails unless the package
# lands in share/, where every layout finds it, and nothing in a libdir, each
# file is installed once, and the recipes still embed from 1.0.0's paths.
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

# Each file is installed once: no two hold the same bytes.
file(GLOB_RECURSE installed "${stage}/*")
set(seen "")
foreach(file IN LISTS installed)
  file(SHA256 "${file}" hash)
  list(FIND seen "${hash}" at)
  if(at GREATER -1)
    list(GET installed ${at} first)
    message(FATAL_ERROR "installed twice: ${first} and ${file}")
  endif()
  list(APPEND seen "${hash}")
endforeach()

# Where 1.0.0 installed the recipes, they still embed.
set(data "${stage}/usr/share")
set(old_use "${WORK_DIR}/old_paths")
file(MAKE_DIRECTORY "${old_use}")
file(WRITE "${old_use}/blob.bin" "old paths")
file(WRITE "${old_use}/Makefile" "include ${data}/cmake/kobalux/kobalux.mk
$(eval $(call kobalux_embed,blob,blob.bin))
")
run(make -C "${old_use}" "KOBALUX=${stage}/usr/bin/kobalux" .kobalux_embed/blob.o)
run(sh "${data}/cmake/kobalux/kobaluxEmbedHeader.sh" "${stage}/usr/bin/kobalux"
  "${old_use}/blob.bin" "${old_use}/meson/blob.c" "${old_use}/meson/blob.h" blob)
foreach(made IN ITEMS .kobalux_embed/blob.o meson/blob.c meson/blob.h)
  if(NOT EXISTS "${old_use}/${made}")
    message(FATAL_ERROR "the recipes at 1.0.0's paths made no ${made}")
  endif()
endforeach()
