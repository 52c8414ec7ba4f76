# Builds tests/consumer against kobalux and checks that both programs hold the
# asset's bytes, before and after the asset is edited, that a build with
# nothing to do relinks nothing, that an edit keeping the size leaves the
# headers alone, and that the CONST array alone is read-only. Every path on
# the way holds a space. Run with cmake -P and
#   MODE        installed        install BUILD_DIR to a prefix, then find_package
#               subdirectory     add_subdirectory of SOURCE_DIR
#               clang            subdirectory, built with clang
#               fetchcontent     FetchContent of an archive of SOURCE_DIR
#               cross            subdirectory, cross-compiled with MinGW, with
#                                TOOL as KOBALUX_EXECUTABLE
#               cross_installed  installed, cross-compiled with MinGW, found
#                                through kobalux_DIR
#   SOURCE_DIR  kobalux's source tree; BUILD_DIR  its build tree
#   TOOL        a kobalux for this machine: BUILD_DIR's, or for a cross build
#               one built here
#   CROSSCOMPILING  true when BUILD_DIR's kobalux is for another processor:
#               the installed package then embeds with TOOL, through
#               KOBALUX_EXECUTABLE
#   WORK_DIR    a scratch folder, emptied first; GENERATOR  CMake generator
# Cross-compiled programs are not run: their files must hold the asset's bytes.
cmake_minimum_required(VERSION 3.20)
include("${CMAKE_CURRENT_LIST_DIR}/embed_test_steps.cmake")

set(source "${WORK_DIR}/consumer src")
set(build "${WORK_DIR}/consumer build")
set(asset "${source}/assets dir/blob.bin")
set(headers "${build}/assets dir/kobalux_embed/show_c/blob.h"
            "${build}/kobalux_embed/show_cxx/blob.h")
file(REMOVE_RECURSE "${WORK_DIR}")
file(COPY "${SOURCE_DIR}/tests/consumer/" DESTINATION "${source}")

set(options -G "${GENERATOR}")
if(MODE MATCHES "^cross")
  require_program(mingw x86_64-w64-mingw32-g++ g++-mingw-w64-x86-64)
  list(APPEND options "-DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/toolchains/mingw-w64-x86_64.cmake")
  set(exe .exe)
elseif(MODE STREQUAL "clang")
  require_program(clang clang clang)
  require_program(clangxx clang++ clang)
  list(APPEND options "-DCMAKE_C_COMPILER=${clang}" "-DCMAKE_CXX_COMPILER=${clangxx}")
endif()

if(MODE MATCHES "installed$")
  set(prefix "${WORK_DIR}/install prefix")
  run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")
  if(MODE STREQUAL "cross_installed")
    # The toolchain searches packages in the MinGW sysroot only.
    file(GLOB_RECURSE config "${prefix}/*/kobaluxConfig.cmake")
    get_filename_component(package_dir "${config}" DIRECTORY)
    list(APPEND options "-Dkobalux_DIR=${package_dir}")
  else()
    list(APPEND options "-DCMAKE_PREFIX_PATH=${prefix}")
  endif()
  if(CROSSCOMPILING)
    list(APPEND options "-DKOBALUX_EXECUTABLE=${TOOL}")
  endif()
elseif(MODE MATCHES "^(subdirectory|clang|cross)$")
  list(APPEND options "-DKOBALUX_SOURCE_DIR=${SOURCE_DIR}")
elseif(MODE STREQUAL "fetchcontent")
  # The archive a release would be: the source tree without its build tree.
  file(GLOB entries RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
  file(RELATIVE_PATH build_in_source "${SOURCE_DIR}" "${BUILD_DIR}")
  string(REGEX REPLACE "/.*" "" build_in_source "${build_in_source}")
  list(REMOVE_ITEM entries .git "${build_in_source}")
  set(archive "${WORK_DIR}/kobalux 1.0.0.tar.gz")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar czf "${archive}" -- ${entries}
    WORKING_DIRECTORY "${SOURCE_DIR}" COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND options "-DKOBALUX_URL=${archive}")
else()
  message(FATAL_ERROR "MODE must be installed, subdirectory, clang, fetchcontent, cross or cross_installed, not '${MODE}'")
endif()

if(MODE STREQUAL "cross")
  # The kobalux built in the tree is for the target: configuring must stop and say why.
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${source}" -B "${build}" ${options}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "[ \n]+" " " out "${out}")
  if(status EQUAL 0 OR NOT out MATCHES "cross-compiles.*-DKOBALUX_EXECUTABLE=<path>")
    message(FATAL_ERROR "a cross build without KOBALUX_EXECUTABLE configured:\n${out}")
  endif()
  list(APPEND options "-DKOBALUX_EXECUTABLE=${TOOL}")
endif()
# Configuring warns about nothing: no CMake policy, no dev warning.
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${source}" -B "${build}" ${options}
  RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR errors MATCHES "Warning")
  message(FATAL_ERROR "configuring the consumer failed or warned:\n${errors}")
endif()

# A kobalux taken in as a subproject brings no CDash targets or cache entries.
file(READ "${build}/CMakeCache.txt" cache)
if(cache MATCHES "\nBUILD_TESTING:")
  message(FATAL_ERROR "kobalux included CTest into the consumer's build")
endif()

# A native program prints the asset's bytes, a cross-compiled program file
# must contain them.
function(check_programs)
  file(READ "${asset}" expected HEX)
  foreach(program IN ITEMS show_c show_cxx)
    if(exe)
      file(READ "${build}/${program}${exe}" held HEX)
      string(FIND "${held}" "${expected}" at)
      math(EXPR odd "${at} % 2")
      if(at EQUAL -1 OR odd)
        message(FATAL_ERROR "${program}${exe} does not hold the asset's bytes ${expected}")
      endif()
    else()
      expect_prints("${build}/${program}" "${asset}")
    endif()
  endforeach()
endfunction()

set(build_command "${CMAKE_COMMAND}" --build "${build}")
set(programs "${build}/show_c${exe}" "${build}/show_cxx${exe}")
check_builds_and_rebuilds()

# The symbol's type letter from nm: D/d for writable data, R/r for read-only.
load_cache("${build}" READ_WITH_PREFIX consumer_ CMAKE_NM)
foreach(program_and_type IN ITEMS "show_c;[Dd]" "show_cxx;[Rr]")
  list(GET program_and_type 0 program)
  list(GET program_and_type 1 type)
  execute_process(COMMAND "${consumer_CMAKE_NM}" "${build}/${program}${exe}"
    OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  if(NOT symbols MATCHES "(^|\n)[0-9a-fA-F]* ${type} blob\n")
    string(REGEX MATCH "[^\n]* blob\n" found "${symbols}")
    message(FATAL_ERROR "${program}: blob should be of nm type ${type}, found: ${found}")
  endif()
endforeach()
