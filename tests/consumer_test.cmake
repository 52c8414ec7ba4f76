# Builds tests/consumer against kobalux and checks that both programs print the
# asset's bytes, before and after the asset is edited. Every path on the way
# holds a space. Run with cmake -P and
#   MODE        installed (install BUILD_DIR to a prefix, then find_package)
#               or subdirectory (add_subdirectory of SOURCE_DIR)
#   SOURCE_DIR  kobalux's source tree; BUILD_DIR  its build tree
#   WORK_DIR    a scratch folder, emptied first; GENERATOR  CMake generator
cmake_minimum_required(VERSION 3.20)

set(source "${WORK_DIR}/consumer src")
set(build "${WORK_DIR}/consumer build")
set(asset "${source}/assets dir/blob.bin")
file(REMOVE_RECURSE "${WORK_DIR}")
file(COPY "${SOURCE_DIR}/tests/consumer/" DESTINATION "${source}")

function(run)
  execute_process(COMMAND ${ARGN} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

if(MODE STREQUAL "installed")
  set(prefix "${WORK_DIR}/install prefix")
  run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")
  set(kobalux_from "-DCMAKE_PREFIX_PATH=${prefix}")
elseif(MODE STREQUAL "subdirectory")
  set(kobalux_from "-DKOBALUX_SOURCE_DIR=${SOURCE_DIR}")
else()
  message(FATAL_ERROR "MODE must be installed or subdirectory, not '${MODE}'")
endif()
run("${CMAKE_COMMAND}" -S "${source}" -B "${build}" -G "${GENERATOR}" "${kobalux_from}")

# Builds, then compares what each program prints with the asset's bytes.
function(build_and_check)
  run("${CMAKE_COMMAND}" --build "${build}")
  file(READ "${asset}" expected HEX)
  foreach(program IN ITEMS show_c show_cxx)
    execute_process(COMMAND "${build}/${program}"
      OUTPUT_VARIABLE printed OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    if(NOT printed STREQUAL expected)
      message(FATAL_ERROR "${program} printed\n  ${printed}\nbut the asset holds\n  ${expected}")
    endif()
  endforeach()
endfunction()

build_and_check()
# A changed asset, longer than before, must reach both programs on the next build.
string(ASCII 200 1 255 128 more)
file(APPEND "${asset}" "${more}")
build_and_check()
