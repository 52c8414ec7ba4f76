# kobalux_embed(<target> <input-file> <array-name> [CONST] [PRIVATE|PUBLIC|INTERFACE])
#
# Compiles the bytes of <input-file> into <target> as the C array
# `char <array-name>[]` (`const char` with CONST, so that it lands in read-only
# data). At build time kobalux writes <array-name>.c and a header
# <array-name>.h declaring `extern char <array-name>[<size>];` (so that sizeof
# works, from C and C++ alike); the .c joins the target's sources, compiled
# with warnings off and outside unity builds, and the header's folder joins its
# include path: the target's own (PRIVATE, the default), its dependents' too
# (PUBLIC), or its dependents' alone (INTERFACE), as with
# target_include_directories(), so that a library of assets serves the
# programs that link it; the array itself is compiled into the target in each
# case. The .c is made again whenever the input or the tool changes, the
# header only when its text does. The array is C, so the calling project must
# enable C. A relative <input-file> is taken from the current source folder;
# the target may come from another folder. One target can't hold two arrays
# of one name.
#
# A build that cross-compiles can't run the kobalux it builds: it names one for
# the build machine in KOBALUX_EXECUTABLE.

set(KOBALUX_EXECUTABLE "" CACHE FILEPATH
  "a kobalux for the build machine; when set, kobalux_embed runs it instead of the kobalux::kobalux target")

include("${CMAKE_CURRENT_LIST_DIR}/kobaluxEmbedHeader.cmake")

function(kobalux_embed target input array_name)
  set(visibilities PRIVATE PUBLIC INTERFACE)
  cmake_parse_arguments(PARSE_ARGV 3 embed "CONST;${visibilities}" "" "")
  if(embed_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR
      "kobalux_embed(${target} ...): unknown argument '${embed_UNPARSED_ARGUMENTS}'; "
      "only CONST and one of PRIVATE, PUBLIC or INTERFACE may follow the array name.")
  endif()
  set(visibility "")
  foreach(word IN LISTS visibilities)
    if(embed_${word})
      list(APPEND visibility ${word})
    endif()
  endforeach()
  list(LENGTH visibility count)
  if(count GREATER 1)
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
  if(KOBALUX_EXECUTABLE)
    set(tool "${KOBALUX_EXECUTABLE}")
    set(tool_file "${KOBALUX_EXECUTABLE}")
  else()
    get_target_property(tool_is_installed kobalux::kobalux IMPORTED)
    if(CMAKE_CROSSCOMPILING AND NOT tool_is_installed)
      message(FATAL_ERROR
        "kobalux_embed(${target} ...): this build cross-compiles, so the "
        "kobalux it builds runs only on the target machine. Name a kobalux for "
        "the build machine with -DKOBALUX_EXECUTABLE=<path>.")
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
  set(header "${out_dir}/${array_name}.h")
  set(script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/kobaluxEmbedHeader.cmake")

  # The header is a byproduct: a build that leaves it as it was then
  # recompiles none of the files that include it.
  add_custom_command(
    OUTPUT "${source}"
    BYPRODUCTS "${header}"
    COMMAND "${CMAKE_COMMAND}" "-DKOBALUX=${tool_file}"
            "-DINPUT=${input}" "-DSOURCE=${source}" "-DHEADER=${header}"
            "-DARRAY_NAME=${array_name}" "-DCONST=${embed_CONST}" -P "${script}"
    DEPENDS "${input}" ${tool} "${script}"
    COMMENT "Embedding ${input} as ${array_name}"
    VERBATIM)
  # Only targets of this folder get the rule; one made elsewhere is given it
  # through a target of this folder that it depends on.
  get_target_property(target_dir ${target} SOURCE_DIR)
  if(NOT target_dir STREQUAL CMAKE_CURRENT_SOURCE_DIR)
    add_custom_target(kobalux_embed_${target}_${array_name} DEPENDS "${source}")
    add_dependencies(${target} kobalux_embed_${target}_${array_name})
  endif()

  target_sources(${target} PRIVATE "${source}" "${header}")
  target_include_directories(${target} ${visibility} "${out_dir}")
  # Source properties belong to a folder, these to the target's, and to each
  # path that $<CONFIG> gives.
  list(TRANSFORM out_dirs APPEND "/${array_name}.c" OUTPUT_VARIABLE sources)
  list(TRANSFORM out_dirs APPEND "/${array_name}.h" OUTPUT_VARIABLE headers)
  set_source_files_properties(${sources} ${headers} TARGET_DIRECTORY ${target}
    PROPERTIES GENERATED ON)
  # Data, not code: no warning of the consumer's applies (-w is also cl's /w).
  set_source_files_properties(${sources} TARGET_DIRECTORY ${target}
    PROPERTIES COMPILE_OPTIONS -w SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
