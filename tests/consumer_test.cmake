# Builds tests/consumer against kobalux and checks that both programs hold the
# asset's bytes, before and after the asset is edited, that a build with
# nothing to do rebuilds nothing, that an edit keeping the size leaves the
# headers alone, and that the CONST array alone is read-only. Every path on
# the way holds a space. Run with cmake -P and
#   MODE        installed        install BUILD_DIR to a prefix, then find_package
#               subdirectory     add_subdirectory of SOURCE_DIR
#               cross            subdirectory, cross-compiled with MinGW, with
#                                TOOL as KOBALUX_EXECUTABLE
#               cross_installed  installed, cross-compiled with MinGW, found
#                                through kobalux_DIR
#   SOURCE_DIR  kobalux's source tree; BUILD_DIR  its build tree; TOOL  its kobalux
#   WORK_DIR    a scratch folder, emptied first; GENERATOR  CMake generator
# Cross-compiled programs are not run: their files must hold the asset's bytes.
cmake_minimum_required(VERSION 3.20)

set(source "${WORK_DIR}/consumer src")
set(build "${WORK_DIR}/consumer build")
set(asset "${source}/assets dir/blob.bin")
set(headers "${build}/assets dir/kobalux_embed/show_c/blob.h"
            "${build}/kobalux_embed/show_cxx/blob.h")
file(REMOVE_RECURSE "${WORK_DIR}")
file(COPY "${SOURCE_DIR}/tests/consumer/" DESTINATION "${source}")

function(run)
  execute_process(COMMAND ${ARGN} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

set(options -G "${GENERATOR}")
if(MODE MATCHES "^cross")
  find_program(mingw x86_64-w64-mingw32-g++)
  if(NOT mingw)
    set(reason "x86_64-w64-mingw32-g++ is not installed (Debian package g++-mingw-w64-x86-64)")
    if("$ENV{CI}" STREQUAL "true")
      message(FATAL_ERROR "missing: ${reason}")
    endif()
    message("SKIPPED: ${reason}")
    return()
  endif()
  list(APPEND options "-DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/toolchains/mingw-w64-x86_64.cmake")
  set(exe .exe)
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
elseif(MODE MATCHES "^(subdirectory|cross)$")
  list(APPEND options "-DKOBALUX_SOURCE_DIR=${SOURCE_DIR}")
else()
  message(FATAL_ERROR "MODE must be installed, subdirectory, cross or cross_installed, not '${MODE}'")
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
run("${CMAKE_COMMAND}" -S "${source}" -B "${build}" ${options})

# A kobalux taken in as a subproject brings no CDash targets or cache entries.
file(READ "${build}/CMakeCache.txt" cache)
if(cache MATCHES "\nBUILD_TESTING:")
  message(FATAL_ERROR "kobalux included CTest into the consumer's build")
endif()

# Builds, then checks that each program holds the asset's bytes: a native
# program prints them, a cross-compiled program file must contain them.
function(build_and_check)
  run("${CMAKE_COMMAND}" --build "${build}")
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
      execute_process(COMMAND "${build}/${program}"
        OUTPUT_VARIABLE printed OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
      if(NOT printed STREQUAL expected)
        message(FATAL_ERROR "${program} printed\n  ${printed}\nbut the asset holds\n  ${expected}")
      endif()
    endif()
  endforeach()
endfunction()

# Sets <times> to the files' modification times in seconds.
function(times_of times)
  set(result)
  foreach(file IN LISTS ARGN)
    file(TIMESTAMP "${file}" time "%s")
    list(APPEND result "${time}")
  endforeach()
  set(${times} "${result}" PARENT_SCOPE)
endfunction()

# Fails when any of the files was written since <times> was taken of them.
function(expect_untouched why times)
  times_of(now ${ARGN})
  if(NOT now STREQUAL times)
    message(FATAL_ERROR "${why}, yet one of these was written again: ${ARGN}")
  endif()
endfunction()

build_and_check()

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

set(programs "${build}/show_c${exe}" "${build}/show_cxx${exe}")
times_of(program_times ${programs})
times_of(header_times ${headers})
# From here on, a file written again gets a later time in seconds.
run("${CMAKE_COMMAND}" -E sleep 1.1)
run("${CMAKE_COMMAND}" --build "${build}")
expect_untouched("nothing changed" "${program_times}" ${programs})

# Other bytes, as many as before: both programs change, the headers don't.
file(SIZE "${asset}" size)
set(other "")
foreach(i RANGE 1 ${size})
  math(EXPR code "(${i} * 37) % 255 + 1")
  string(ASCII ${code} byte)
  string(APPEND other "${byte}")
endforeach()
file(WRITE "${asset}" "${other}")
build_and_check()
expect_untouched("the asset's size stayed the same" "${header_times}" ${headers})

# A longer asset must reach both programs on the next build.
string(ASCII 200 1 255 128 more)
file(APPEND "${asset}" "${more}")
build_and_check()
