# Builds tests/embed/make_consumer or tests/embed/meson_consumer, the recipes
# docs/embedding.md gives, against kobalux installed as /usr in a staging
# folder, and checks that the program prints the asset's bytes, before and after
# the asset is edited, that a build with nothing to do relinks nothing, that an
# edit keeping the size leaves the header and show.c's object alone, and that
# the array is in read-only data where the recipe asks for CONST (the Makefile
# does, the Meson project doesn't). The builds run with a cmake on the PATH that
# fails: the recipes need no CMake. The asset's path holds a space. Run with
# cmake -P and
#   RECIPE     make or meson
#   COMPILER   the C compiler: cc or clang
#   SOURCE_DIR kobalux's source tree
#   STAGE_DIR  the folder kobalux's /usr is installed in (staged_install.cmake)
#   WORK_DIR   a scratch folder, emptied first; a Makefile can't include from
#              a path with a space, so neither it nor STAGE_DIR may hold one
cmake_minimum_required(VERSION 3.20)
include("${CMAKE_CURRENT_LIST_DIR}/embed_test_steps.cmake")

set(source "${WORK_DIR}/consumer src")
set(build "${WORK_DIR}/consumer build")
set(asset "${source}/assets dir/blob.bin")
set(prefix "${STAGE_DIR}/usr")
file(REMOVE_RECURSE "${WORK_DIR}")
file(COPY "${SOURCE_DIR}/tests/embed/consumer/show.c" "${SOURCE_DIR}/tests/embed/consumer/assets dir"
  "${SOURCE_DIR}/tests/embed/${RECIPE}_consumer/" DESTINATION "${source}")
file(REMOVE "${source}/assets dir/CMakeLists.txt")

require_program(compiler ${COMPILER} ${COMPILER})
# Both recipes take the C compiler from CC, Make as a variable, Meson from the environment.
set(ENV{CC} "${compiler}")
if(RECIPE STREQUAL "make")
  require_program(make make make)
  set(build "${source}")
  set(build_command "${make}" -C "${source}" "KOBALUX_PREFIX=${prefix}" "CC=${compiler}")
  set(header "${build}/kobalux_embed/blob.h")
  set(symbol_type "[Rr]")
elseif(RECIPE STREQUAL "meson")
  require_program(meson meson meson)
  require_program(ninja ninja ninja-build)
  set(build_command "${meson}" compile -C "${build}")
  set(header "${build}/blob.h")
  set(symbol_type "[Dd]")
else()
  message(FATAL_ERROR "RECIPE must be make or meson, not '${RECIPE}'")
endif()

# Both recipes find kobalux on PATH, as an installed one is found.
set(no_cmake "${WORK_DIR}/no cmake")
file(WRITE "${no_cmake}/cmake" "#!/bin/sh\necho \"cmake ran at build time\" >&2\nexit 1\n")
file(CHMOD "${no_cmake}/cmake" PERMISSIONS OWNER_READ OWNER_EXECUTE)
set(ENV{PATH} "${prefix}/bin:${no_cmake}:$ENV{PATH}")
if(RECIPE STREQUAL "meson")
  run("${meson}" setup "${build}" "${source}")
endif()

function(check_programs)
  expect_prints("${build}/show" "${asset}")
endfunction()
set(programs "${build}/show")
set(headers "${header}")
check_builds_and_rebuilds()

# The symbol's type letter from nm: D/d for writable data, R/r for read-only.
require_program(nm nm binutils)
execute_process(COMMAND "${nm}" "${build}/show" OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
if(NOT symbols MATCHES "(^|\n)[0-9a-fA-F]* ${symbol_type} blob\n")
  string(REGEX MATCH "[^\n]* blob\n" found "${symbols}")
  message(FATAL_ERROR "show: blob should be of nm type ${symbol_type}, found: ${found}")
endif()
