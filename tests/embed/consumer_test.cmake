# Builds tests/embed/consumer against kobalux and checks that the seven programs
# hold the asset's bytes, read through the header's unsigned view, before and
# after the asset is edited, that a build with nothing to do relinks nothing,
# that an edit keeping the size leaves the headers alone, that a header
# reaches no target its visibility leaves out, that the CONST arrays alone
# are read-only, and that ALIGN and SECTION place an array. The whole build, kobalux
# included, has every warning an error, set globally as a consumer sets it.
# Every path on the way holds a space. Run with cmake -P and
#   MODE        installed           install BUILD_DIR to a prefix, then find_package
#               subdirectory        add_subdirectory of SOURCE_DIR
#               clang               subdirectory, built with clang
#               fetchcontent        FetchContent of the source package that
#                                   BUILD_DIR's package_source makes
#               clang_fetchcontent  fetchcontent, built with clang
#               multiconfig         subdirectory with Ninja Multi-Config: a
#                                   switch of configuration makes nothing again
#               cross               fetchcontent, cross-compiled with MinGW, with
#                                   TOOL found on the PATH: no kobalux is built
#               cross_installed     installed, cross-compiled with MinGW, found
#                                   through kobalux_DIR
#   SOURCE_DIR  kobalux's source tree; BUILD_DIR  its build tree
#   VERSION     kobalux's version, which names the source package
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
file(REMOVE_RECURSE "${WORK_DIR}")
file(COPY "${SOURCE_DIR}/tests/embed/consumer/" DESTINATION "${source}")

set(strict "-Wall -Wextra -pedantic -Wconversion -Wsign-conversion -Werror")
set(options "-DCMAKE_C_FLAGS=${strict}" "-DCMAKE_CXX_FLAGS=${strict} -Wold-style-cast")
if(MODE STREQUAL "multiconfig")
  require_program(ninja ninja ninja-build)
  list(APPEND options -G "Ninja Multi-Config" "-DCMAKE_MAKE_PROGRAM=${ninja}")
  # Built in Debug first; the programs of a configuration are in its folder.
  set(config_dir /Debug)
else()
  list(APPEND options -G "${GENERATOR}")
  set(config_dir "")
endif()
if(MODE MATCHES "^cross")
  require_program(mingw x86_64-w64-mingw32-g++ g++-mingw-w64-x86-64)
  # The environment's flags are the build machine's (a distribution's build
  # exports -Wl,-z,relro, which MinGW's ld rejects), not the target's.
  foreach(flags IN ITEMS CFLAGS CXXFLAGS CPPFLAGS LDFLAGS)
    unset(ENV{${flags}})
  endforeach()
  list(APPEND options "-DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/toolchains/mingw-w64-x86_64.cmake")
  set(exe .exe)
elseif(MODE MATCHES "^clang")
  require_program(clang clang clang)
  require_program(clangxx clang++ clang)
  list(APPEND options "-DCMAKE_C_COMPILER=${clang}" "-DCMAKE_CXX_COMPILER=${clangxx}")
endif()

if(MODE MATCHES "installed$")
  set(prefix "${WORK_DIR}/install prefix")
  run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")
  if(MODE STREQUAL "cross_installed")
    # The toolchain searches packages in the MinGW sysroot only.
    list(APPEND options "-Dkobalux_DIR=${prefix}/share/cmake/kobalux")
  else()
    list(APPEND options "-DCMAKE_PREFIX_PATH=${prefix}")
  endif()
  if(CROSSCOMPILING)
    list(APPEND options "-DKOBALUX_EXECUTABLE=${TOOL}")
  endif()
elseif(MODE MATCHES "^(subdirectory|clang|multiconfig)$")
  list(APPEND options "-DKOBALUX_SOURCE_DIR=${SOURCE_DIR}")
elseif(MODE MATCHES "fetchcontent$|^cross$")
  # The source package a release publishes, made as docs/embedding.md says.
  set(package_dir "${WORK_DIR}/source package")
  run(cpack --config "${BUILD_DIR}/CPackSourceConfig.cmake" -B "${package_dir}")
  set(archive "${package_dir}/kobalux-${VERSION}.tar.gz")
  if(NOT EXISTS "${archive}")
    message(FATAL_ERROR "package_source made no kobalux-${VERSION}.tar.gz")
  endif()
  list(APPEND options "-DKOBALUX_URL=${archive}")
else()
  message(FATAL_ERROR "MODE must be installed, subdirectory, clang, fetchcontent, "
    "clang_fetchcontent, multiconfig, cross or cross_installed, not '${MODE}'")
endif()

if(MODE STREQUAL "cross")
  # The kobalux built in the tree is for the target: with none on the PATH
  # configuring must stop and say why; KOBALUX_EXECUTABLE goes before the
  # PATH's; else the PATH's is taken, and configuring names the one it took.
  # The build goes on with the PATH's.
  string(REPLACE ":" ";" path_dirs "$ENV{PATH}")
  set(path_without_kobalux "")
  foreach(dir IN LISTS path_dirs)
    if(NOT EXISTS "${dir}/kobalux")
      list(APPEND path_without_kobalux "${dir}")
    endif()
  endforeach()
  set(decoy_dir "${WORK_DIR}/decoy")
  file(WRITE "${decoy_dir}/kobalux" "#!/bin/sh\nexit 1\n")
  file(CHMOD "${decoy_dir}/kobalux" PERMISSIONS OWNER_READ OWNER_EXECUTE)
  get_filename_component(tool_dir "${TOOL}" DIRECTORY)
  # Case, the folder put first on the PATH, a further option, whether it
  # configures, what it says (TOOL written as <tool>).
  foreach(case IN ITEMS "none;;;no;cross-compiles.*no kobalux on this machine's PATH.*-DKOBALUX_EXECUTABLE=<path>"
      "override;${decoy_dir};-DKOBALUX_EXECUTABLE=${TOOL};yes;embeds with <tool> .KOBALUX_EXECUTABLE."
      "path;${tool_dir};;yes;embeds with <tool> .found on the PATH.")
    list(GET case 0 name)
    list(GET case 1 first_dir)
    list(GET case 2 option)
    list(GET case 3 expected_status)
    list(GET case 4 expected)
    set(path ${first_dir} ${path_without_kobalux})
    string(REPLACE ";" ":" path "${path}")
    set(ENV{PATH} "${path}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -S "${source}" -B "${build} ${name}" ${options} ${option}
      RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    string(REGEX REPLACE "[ \n]+" " " out "${out}")
    string(REPLACE "${TOOL}" "<tool>" out "${out}")
    set(configured no)
    if(status EQUAL 0)
      set(configured yes)
    endif()
    if(NOT configured STREQUAL expected_status OR NOT out MATCHES "${expected}")
      message(FATAL_ERROR "cross build, ${name}: configured ${configured}, wanted "
        "${expected_status} and '${expected}' in:\n${out}")
    endif()
  endforeach()
  set(build "${build} path")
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

set(program_names show_c show_cxx show_c_linked show_cxx_linked show_c_interface show_config
  show_placed)
# A native program prints the asset's bytes, a cross-compiled program file
# must contain them.
function(check_programs)
  file(READ "${asset}" expected HEX)
  foreach(program IN LISTS program_names)
    set(file "${build}${config_dir}/${program}${exe}")
    if(exe)
      file(READ "${file}" held HEX)
      string(FIND "${held}" "${expected}" at)
      math(EXPR odd "${at} % 2")
      if(at EQUAL -1 OR odd)
        message(FATAL_ERROR "${program}${exe} does not hold the asset's bytes ${expected}")
      endif()
    else()
      expect_prints("${file}" "${asset}")
    endif()
  endforeach()
endfunction()

set(build_command "${CMAKE_COMMAND}" --build "${build}")
if(config_dir)
  list(APPEND build_command --config Debug)
endif()
list(TRANSFORM program_names PREPEND "${build}${config_dir}/" OUTPUT_VARIABLE programs)
list(TRANSFORM programs APPEND "${exe}")
set(headers "${build}/assets dir/kobalux_embed/show_c/private${config_dir}/blob.h"
            "${build}/kobalux_embed/show_cxx/private${config_dir}/blob.h"
            "${build}/kobalux_embed/assets/public${config_dir}/blob.h"
            "${build}/kobalux_embed/show_config/private${config_dir}/assets/config.h")
check_builds_and_rebuilds()

# A target that includes a header it must not see fails to compile, though
# the header is there: a library's private one, and a library's own one that
# is for its dependents alone, each beside a header of the other visibility.
foreach(target_and_folder IN ITEMS "sees_private;private_assets/private"
                                   "sees_interface;sees_interface/interface")
  list(GET target_and_folder 0 target)
  list(GET target_and_folder 1 folder)
  execute_process(COMMAND ${build_command} --target ${target}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(status EQUAL 0 OR NOT out MATCHES "blob\\.h'?:? (No such file|file not found)")
    message(FATAL_ERROR "${target} should not find blob.h, yet building it gave:\n${out}")
  endif()
  set(header "${build}/kobalux_embed/${folder}${config_dir}/blob.h")
  if(NOT EXISTS "${header}")
    message(FATAL_ERROR "${header} was not made before ${target} was compiled")
  endif()
endforeach()

if(MODE STREQUAL "multiconfig")
  # Release has arrays of its own; from then on switching back and forth
  # makes no array, object or program again.
  set(config_dir /Release)
  run("${CMAKE_COMMAND}" --build "${build}" --config Release)
  check_programs()
  file(GLOB_RECURSE made "${build}/*/blob.c" "${build}/*.o")
  list(TRANSFORM program_names PREPEND "${build}/Release/" OUTPUT_VARIABLE release_programs)
  list(APPEND made ${programs} ${release_programs})
  times_of(made_times ${made})
  run("${CMAKE_COMMAND}" -E sleep 1.1)
  foreach(config IN ITEMS Debug Release)
    run("${CMAKE_COMMAND}" --build "${build}" --config ${config})
  endforeach()
  expect_untouched("only the configuration changed" "${made_times}" ${made})
endif()

if(MODE STREQUAL "cross")
  # KOBALUX_EXECUTABLE stands in for the tool: none is built for the target.
  file(GLOB_RECURSE built_tools "${build}/kobalux.exe" "${build}/libkobalux_core.a")
  if(built_tools)
    message(FATAL_ERROR "kobalux was built although KOBALUX_EXECUTABLE was given: ${built_tools}")
  endif()
endif()

# The symbol's type letter from nm: D/d for writable data, R/r for read-only.
load_cache("${build}" READ_WITH_PREFIX consumer_ CMAKE_NM CMAKE_OBJDUMP)
foreach(program_and_type IN ITEMS "show_c;[Dd]" "show_cxx;[Rr]" "show_c_linked;[Dd]")
  list(GET program_and_type 0 program)
  list(GET program_and_type 1 type)
  execute_process(COMMAND "${consumer_CMAKE_NM}" "${build}${config_dir}/${program}${exe}"
    OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  if(NOT symbols MATCHES "(^|\n)[0-9a-fA-F]* ${type} blob\n")
    string(REGEX MATCH "[^\n]* blob\n" found "${symbols}")
    message(FATAL_ERROR "${program}: blob should be of nm type ${type}, found: ${found}")
  endif()
endforeach()

# ALIGN and SECTION: the address and section in the ELF program's symbols.
if(NOT exe)
  expect_placed("${consumer_CMAKE_OBJDUMP}" "${build}${config_dir}/show_placed" blob 64 .kobalux_assets)
endif()
