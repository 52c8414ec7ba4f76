# Builds tests/make_consumer or tests/meson_consumer, the recipes the README
# gives, against kobalux installed from BUILD_DIR, and checks that the program
# prints the asset's bytes, before and after the asset is edited, that a build
# with nothing to do relinks nothing, that an edit keeping the size leaves the
# header and show.c's object alone, and that the array is in read-only data
# where the recipe asks for CONST (the Makefile does, the Meson project
# doesn't). The asset's path holds a space. Run with cmake -P and
#   RECIPE     make or meson
#   SOURCE_DIR kobalux's source tree; BUILD_DIR  its build tree
#   TOOL       a kobalux for this machine; CROSSCOMPILING  true when BUILD_DIR's
#              is for another processor, which then has TOOL installed in its
#              place, since the recipes run the installed kobalux
#   WORK_DIR   a scratch folder, emptied first; a Makefile can't include from
#              a path with a space, so neither may it hold one
cmake_minimum_required(VERSION 3.20)
include("${CMAKE_CURRENT_LIST_DIR}/embed_test_steps.cmake")

set(source "${WORK_DIR}/consumer src")
set(build "${WORK_DIR}/consumer build")
set(asset "${source}/assets dir/blob.bin")
set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
file(COPY "${SOURCE_DIR}/tests/consumer/show.c" "${SOURCE_DIR}/tests/consumer/assets dir"
  "${SOURCE_DIR}/tests/${RECIPE}_consumer/" DESTINATION "${source}")
file(REMOVE "${source}/assets dir/CMakeLists.txt")

if(RECIPE STREQUAL "make")
  require_program(make make make)
  set(build "${source}")
  set(build_command "${make}" -C "${source}" "KOBALUX_PREFIX=${prefix}")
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

run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")
if(CROSSCOMPILING)
  file(COPY_FILE "${TOOL}" "${prefix}/bin/kobalux")
endif()
# Both recipes find kobalux on PATH, as an installed one is found.
set(ENV{PATH} "${prefix}/bin:$ENV{PATH}")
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
