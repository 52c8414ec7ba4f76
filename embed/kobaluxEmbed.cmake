# kobalux_embed(<target> <input-file> <array-name> [CONST] [PRIVATE|PUBLIC|INTERFACE]
#               [HEADER_DIR <folder>] [ALIGN <n>] [SECTION <name>])
#
# Compiles the bytes of <input-file> into <target> as the C array
# `char <array-name>[]` (`const char` with CONST, so that it lands in read-only
# data). At build time kobalux writes <array-name>.c and a header
# <array-name>.h declaring `extern char <array-name>[<size>];` (so that sizeof
# works, from C and C++ alike) and the inline functions <array-name>_bytes(),
# the bytes as `const unsigned char *`, and <array-name>_size(); the .c joins
# the target's sources, compiled with warnings off and outside unity builds,
# and the header's folder joins its include path: the target's own (PRIVATE,
# the default), its dependents' too (PUBLIC), or its dependents' alone
# (INTERFACE), as with target_include_directories(), so that a library of
# assets serves the programs that link it; the array itself is compiled into
# the target in each case. With HEADER_DIR the header goes into that relative
# folder under the one on the include path, so that it is included as
# "<folder>/<array-name>.h" and can't shadow a header of the project's own.
# ALIGN aligns the array to <n> bytes (C11's _Alignas, a power of two up to
# 4096) and SECTION puts it in the section <name> (GCC's and Clang's section
# attribute; refused for other compilers). The header also defines
# <array-name>_SIZE, the size as a constant for #if and array bounds.
# The files are made again whenever the input or the tool changes, and each
# is replaced only when its text changes: an input touched but not changed
# compiles nothing again. The array is C, so the calling project must enable
# C. A relative <input-file> is taken from the current source folder; the
# target may come from another folder. One target can't hold two arrays of
# one name.
#
# A build that cross-compiles can't run the kobalux it builds: it embeds with
# the one KOBALUX_EXECUTABLE names, or else with a kobalux on the build
# machine's PATH, and says which.

set(KOBALUX_EXECUTABLE "" CACHE FILEPATH
  "a kobalux for the build machine; when set, kobalux_embed runs it instead of the kobalux::kobalux target")

# The writer of an array's files: beside this file in kobalux's sources; the
# installed package (kobaluxConfig.cmake) names it in share/kobalux/, where
# the Make and Meson recipes run it too.
if(NOT KOBALUX_EMBED_WRITER)
  set(KOBALUX_EMBED_WRITER "${CMAKE_CURRENT_LIST_DIR}/kobaluxEmbedHeader.cmake")
endif()
set_property(GLOBAL PROPERTY KOBALUX_EMBED_WRITER "${KOBALUX_EMBED_WRITER}")
include("${KOBALUX_EMBED_WRITER}")

# Sets <var> to the kobalux for the build machine that this build names: the
# one in KOBALUX_EXECUTABLE, or in a build that cross-compiles and has no
# installed kobalux::kobalux the first on the PATH; empty when it names none.
# A cross build says once which one it took.
function(kobalux_embed_build_machine_tool var)
  set(tool_is_installed OFF)
  if(TARGET kobalux::kobalux)
    get_target_property(tool_is_installed kobalux::kobalux IMPORTED)
  endif()
  set(tool "")
  if(KOBALUX_EXECUTABLE)
    set(tool "${KOBALUX_EXECUTABLE}")
    set(why "KOBALUX_EXECUTABLE")
  elseif(CMAKE_CROSSCOMPILING AND NOT tool_is_installed)
    # The build machine's PATH, not the target's root that a toolchain may confine finding to.
    find_program(KOBALUX_ON_PATH kobalux PATHS ENV PATH NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    mark_as_advanced(KOBALUX_ON_PATH)
    set(tool "${KOBALUX_ON_PATH}")
    set(why "found on the PATH")
  endif()
  get_property(said GLOBAL PROPERTY KOBALUX_EMBED_TOOL_SAID)
  if(tool AND CMAKE_CROSSCOMPILING AND NOT said)
    message(STATUS "kobalux_embed: this build cross-compiles; it embeds with ${tool} (${why})")
    set_property(GLOBAL PROPERTY KOBALUX_EMBED_TOOL_SAID ON)
  endif()
  set(${var} "${tool}" PARENT_SCOPE)
endfunction()

function(kobalux_embed target input array_name)
  set(visibilities PRIVATE PUBLIC INTERFACE)
  cmake_parse_arguments(PARSE_ARGV 3 embed "CONST;${visibilities}" "HEADER_DIR;ALIGN;SECTION" "")
  if(embed_UNPARSED_ARGUMENTS)
    # As written in the call, not as a CMake list.
    list(JOIN embed_UNPARSED_ARGUMENTS " " unknown)
    message(FATAL_ERROR
      "kobalux_embed(${target} ...): unknown argument '${unknown}'; "
      "only CONST, one of PRIVATE, PUBLIC or INTERFACE, HEADER_DIR <folder>, ALIGN <n> "
      "and SECTION <name> may follow the array name.")
  endif()
  foreach(keyword IN ITEMS ALIGN SECTION)
    if(keyword IN_LIST embed_KEYWORDS_MISSING_VALUES)
      message(FATAL_ERROR "kobalux_embed(${target} ...): ${keyword} needs a value.")
    endif()
  endforeach()
  kobalux_check_placement("${embed_ALIGN}" "${embed_SECTION}")
  if(DEFINED embed_SECTION AND NOT CMAKE_C_COMPILER_ID MATCHES "^(GNU|Clang|AppleClang|ARMClang|IntelLLVM)$")
    message(FATAL_ERROR
      "kobalux_embed(${target} ...): SECTION needs the section attribute of GCC or Clang, "
      "which the C compiler ${CMAKE_C_COMPILER_ID} does not have.")
  endif()
  if(DEFINED embed_HEADER_DIR OR "HEADER_DIR" IN_LIST embed_KEYWORDS_MISSING_VALUES)
    if(embed_HEADER_DIR STREQUAL "" OR IS_ABSOLUTE "${embed_HEADER_DIR}"
       OR embed_HEADER_DIR MATCHES "(^|[/\\\\])\\.\\.?([/\\\\]|$)")
      message(FATAL_ERROR
        "kobalux_embed(${target} ...): HEADER_DIR '${embed_HEADER_DIR}' must be a relative "
        "folder without . or .. in it, such as assets or game/assets.")
    endif()
    string(REGEX REPLACE "/+$" "" embed_HEADER_DIR "${embed_HEADER_DIR}")
    set(header_subdir "/${embed_HEADER_DIR}")
  else()
    set(header_subdir "")
    kobalux_check_header_name("${array_name}")
  endif()
  set(visibility "")
  foreach(word IN LISTS visibilities)
    if(embed_${word})
      list(APPEND visibility ${word})
    endif()
  endforeach()
  list(LENGTH visibility count)
  if(count GREATER 1)
    list(JOIN visibility " " visibility)
    message(FATAL_ERROR
      "kobalux_embed(${target} ...): '${visibility}' gives the header's folder more than one "
      "visibility; choose one of PRIVATE, PUBLIC or INTERFACE.")
  elseif(count EQUAL 0)
    set(visibility PRIVATE)
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "kobalux_embed(${target} ...): there is no target '${target}'.")
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    message(FATAL_ERROR
      "kobalux_embed(${target} ...): ${target} is an INTERFACE library, which compiles "
      "nothing, so it can't hold the array. Embed into a STATIC or OBJECT library instead "
      "and make the header visible with PUBLIC or INTERFACE.")
  endif()
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  if(NOT "C" IN_LIST languages)
    message(FATAL_ERROR
      "kobalux_embed(${target} ...) makes C source, but C is not enabled in "
      "this project. Enable it with project(... LANGUAGES C CXX) or "
      "enable_language(C).")
  endif()
  kobalux_check_array_name("${array_name}")

  set(tool_per_config OFF)
  kobalux_embed_build_machine_tool(build_machine_tool)
  if(build_machine_tool)
    set(tool "${build_machine_tool}")
    set(tool_file "${build_machine_tool}")
  else()
    get_target_property(tool_is_installed kobalux::kobalux IMPORTED)
    if(CMAKE_CROSSCOMPILING AND NOT tool_is_installed)
      message(FATAL_ERROR
        "kobalux_embed(${target} ...): this build cross-compiles, so the "
        "kobalux it builds runs only on the target machine, and there is no kobalux "
        "on this machine's PATH. Name a kobalux for the build machine with "
        "-DKOBALUX_EXECUTABLE=<path>.")
    endif()
    set(tool kobalux::kobalux)
    set(tool_file "$<TARGET_FILE:kobalux::kobalux>")
    # A multi-config build of kobalux's sources makes a tool per configuration.
    get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
    if(multi_config AND NOT tool_is_installed)
      set(tool_per_config ON)
    endif()
  endif()

  get_filename_component(input "${input}" ABSOLUTE)
  get_target_property(earlier_input ${target} KOBALUX_EMBED_${array_name})
  if(earlier_input)
    message(FATAL_ERROR
      "kobalux_embed(${target} ...): ${target} already holds an array named '${array_name}', "
      "embedded from ${earlier_input}; give the array of ${input} another name.")
  endif()
  set_property(TARGET ${target} PROPERTY KOBALUX_EMBED_${array_name} "${input}")

  # A folder per visibility: a private header stays off the dependents' path
  # even when the target gives them other headers, and the other way round.
  string(TOLOWER "${visibility}" visibility_dir)
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/kobalux_embed/${target}/${visibility_dir}")
  file(MAKE_DIRECTORY "${out_dir}")
  set(out_dirs "${out_dir}")
  # Each configuration's tool then makes that configuration's own array, so
  # that switching configurations finds it up to date.
  if(tool_per_config)
    list(TRANSFORM CMAKE_CONFIGURATION_TYPES PREPEND "${out_dir}/" OUTPUT_VARIABLE out_dirs)
    string(APPEND out_dir "/$<CONFIG>")
  endif()
  set(source "${out_dir}/${array_name}.c")
  set(header "${out_dir}${header_subdir}/${array_name}.h")
  set(stamp "${out_dir}/${array_name}.stamp")
  get_property(script GLOBAL PROPERTY KOBALUX_EMBED_WRITER)

  # The stamp says when the files were last made; the .c and the header are
  # byproducts, so a build that leaves one as it was compiles nothing that
  # uses it (Ninja's restat; make sees its time unchanged).
  add_custom_command(
    OUTPUT "${stamp}"
    BYPRODUCTS "${source}" "${header}"
    COMMAND "${CMAKE_COMMAND}" "-DKOBALUX=${tool_file}"
            "-DINPUT=${input}" "-DSOURCE=${source}" "-DHEADER=${header}"
            "-DARRAY_NAME=${array_name}" "-DCONST=${embed_CONST}" "-DALIGN=${embed_ALIGN}"
            "-DSECTION=${embed_SECTION}" "-DBASE_DIR=${CMAKE_SOURCE_DIR}" -P "${script}"
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    DEPENDS "${input}" ${tool} "${script}"
    COMMENT "Embedding ${input} as ${array_name}"
    VERBATIM)
  # The array is compiled in an OBJECT library of its own, made in this
  # folder, where the rule is: its -w then stays out of the target's flags,
  # so that under Makefiles adding or removing an array compiles nothing of
  # the target's own. It takes the target's compile options (-mcpu, -m32),
  # and the target waits for it, so that its code finds the header made.
  set(objects kobalux_embed_${target}_${array_name})
  add_library(${objects} OBJECT EXCLUDE_FROM_ALL "${source}" "${stamp}")
  get_target_property(pic ${target} POSITION_INDEPENDENT_CODE)
  if(type MATCHES "^(SHARED|MODULE)_LIBRARY$")
    set(pic ON)
  endif()
  set_target_properties(${objects} PROPERTIES UNITY_BUILD OFF POSITION_INDEPENDENT_CODE "${pic}")
  # Data, not code: no warning of the consumer's applies (-w is also cl's /w).
  target_compile_options(${objects} PRIVATE "$<TARGET_PROPERTY:${target},COMPILE_OPTIONS>" -w)
  add_dependencies(${target} ${objects})
  target_sources(${target} PRIVATE "$<TARGET_OBJECTS:${objects}>")
  target_include_directories(${target} ${visibility} "${out_dir}")
  # Source properties belong to a folder: the generated files are this
  # folder's, and the target's too, whose code includes the header.
  list(TRANSFORM out_dirs APPEND "/${array_name}.c" OUTPUT_VARIABLE sources)
  list(TRANSFORM out_dirs APPEND "${header_subdir}/${array_name}.h" OUTPUT_VARIABLE headers)
  list(TRANSFORM out_dirs APPEND "/${array_name}.stamp" OUTPUT_VARIABLE stamps)
  set_source_files_properties(${sources} ${headers} ${stamps} TARGET_DIRECTORY ${target}
    PROPERTIES GENERATED ON)
endfunction()
