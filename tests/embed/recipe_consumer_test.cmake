# Builds tests/embed/make_consumer or tests/embed/meson_consumer, the recipes
# docs/embedding.md gives, against kobalux installed as /usr in a staging
# folder, and checks that the programs print the asset's bytes, before and
# after the asset is edited, that a build with nothing to do relinks nothing,
# that an edit keeping the size leaves the headers and the objects of the code
# that includes them alone, and that the array is in read-only data where the
# recipe asks for CONST (the Makefile does, the Meson project doesn't), and
# aligned in a section of its own where it asks for that (the Meson project). The
# Makefile also embeds an array named config beside a config.h of its own.
# The asset's path holds a space. Run with cmake -P and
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
set(consumer "${SOURCE_DIR}/tests/embed/consumer")
file(COPY "${consumer}/show.c" "${consumer}/show_config.c" "${consumer}/include"
  "${consumer}/assets dir" "${SOURCE_DIR}/tests/embed/${RECIPE}_consumer/" DESTINATION "${source}")
file(REMOVE "${source}/assets dir/CMakeLists.txt")

require_program(compiler ${COMPILER} ${COMPILER})
# Both recipes take the C compiler from CC, Make as a variable, Meson from the environment.
set(ENV{CC} "${compiler}")
if(RECIPE STREQUAL "make")
  require_program(make make make)
  set(build "${source}")
  set(build_command "${make}" -C "${source}" "KOBALUX_PREFIX=${prefix}" "CC=${compiler}")
  set(headers "${build}/.kobalux_embed/blob.h" "${build}/.kobalux_embed/assets/config.h")
  set(program_names show show_config)
  set(symbol_type "[Rr]")
elseif(RECIPE STREQUAL "meson")
  require_program(meson meson meson)
  require_program(ninja ninja ninja-build)
  require_program(pkg_config pkg-config pkg-config)
  set(build_command "${meson}" compile -C "${build}")
  set(headers "${build}/blob.h")
  set(program_names show)
  set(symbol_type "[Dd]")
else()
  message(FATAL_ERROR "RECIPE must be make or meson, not '${RECIPE}'")
endif()

# Both recipes find kobalux on PATH, as an installed one is found, and Meson
# finds the recipe's script through pkg-config.
set(ENV{PATH} "${prefix}/bin:$ENV{PATH}")
set(ENV{PKG_CONFIG_PATH} "${prefix}/share/pkgconfig")
if(RECIPE STREQUAL "meson")
  run("${meson}" setup "${build}" "${source}")
endif()

function(check_programs)
  foreach(program IN LISTS programs)
    expect_prints("${program}" "${asset}")
  endforeach()
endfunction()
list(TRANSFORM program_names PREPEND "${build}/" OUTPUT_VARIABLE programs)
check_builds_and_rebuilds()

# The symbol's type letter from nm: D/d for writable data, R/r for read-only.
require_program(nm nm binutils)
execute_process(COMMAND "${nm}" "${build}/show" OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
if(NOT symbols MATCHES "(^|\n)[0-9a-fA-F]* ${symbol_type} blob\n")
  string(REGEX MATCH "[^\n]* blob\n" found "${symbols}")
  message(FATAL_ERROR "show: blob should be of nm type ${symbol_type}, found: ${found}")
endif()
if(RECIPE STREQUAL "meson")
  require_program(objdump objdump binutils)
  expect_placed("${objdump}" "${build}/show" blob 64 .kobalux_assets)
endif()
