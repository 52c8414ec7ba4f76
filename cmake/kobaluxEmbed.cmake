# kobalux_embed(<target> <input-file> <array-name> [CONST])
#
# Compiles the bytes of <input-file> into <target> as the C array
# `char <array-name>[]` (`const char` with CONST, so that it lands in read-only
# data). At build time kobalux writes <array-name>.c and a header
# <array-name>.h declaring `extern char <array-name>[<size>];` (so that sizeof
# works, from C and C++ alike); the .c joins the target's sources, compiled
# with warnings off and outside unity builds, and the header's folder joins its
# include path. The .c is made again whenever the input or the tool changes,
# the header only when its text does. The array is C, so the calling project
# must enable C. A relative <input-file> is taken from the current source
# folder; the target may come from another folder.
#
# A build that cross-compiles can't run the kobalux it builds: it names one for
# the build machine in KOBALUX_EXECUTABLE.

set(KOBALUX_EXECUTABLE "" CACHE FILEPATH
  "a kobalux for the build machine; when set, kobalux_embed runs it instead of the kobalux::kobalux target")

include("${CMAKE_CURRENT_LIST_DIR}/kobaluxEmbedHeader.cmake")

function(kobalux_embed target input array_name)
  cmake_parse_arguments(PARSE_ARGV 3 embed "CONST" "" "")
  if(embed_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR
      "kobalux_embed(${target} ...): unknown argument '${embed_UNPARSED_ARGUMENTS}'; "
      "only CONST may follow the array name.")
  endif()
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  if(NOT "C" IN_LIST languages)
    message(FATAL_ERROR
      "kobalux_embed(${target} ...) makes C source, but C is not enabled in "
      "this project. Enable it with project(... LANGUAGES C CXX) or "
      "enable_language(C).")
  endif()
  kobalux_check_array_name("${array_name}")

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
  endif()

  get_filename_component(input "${input}" ABSOLUTE)
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/kobalux_embed/${target}")
  set(source "${out_dir}/${array_name}.c")
  set(header "${out_dir}/${array_name}.h")
  set(script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/kobaluxEmbedHeader.cmake")
  file(MAKE_DIRECTORY "${out_dir}")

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
  target_include_directories(${target} PRIVATE "${out_dir}")
  # Source properties belong to a folder: these go to the target's.
  set_source_files_properties("${source}" "${header}" TARGET_DIRECTORY ${target}
    PROPERTIES GENERATED ON)
  # Data, not code: no warning of the consumer's applies (-w is also cl's /w).
  set_source_files_properties("${source}" TARGET_DIRECTORY ${target}
    PROPERTIES COMPILE_OPTIONS -w SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
