# kobalux_embed(<target> <input-file> <array-name>)
#
# Compiles the bytes of <input-file> into <target> as the C array
# `char <array-name>[]`. At build time kobalux writes <array-name>.c and a
# header <array-name>.h declaring `extern char <array-name>[<size>];` (so that
# sizeof works, from C and C++ alike); the .c joins the target's sources and
# the header's folder its include path. Both are made again whenever the input
# or the tool changes. The array is C, so the calling project must enable C.
# A relative <input-file> is taken from the current source folder.
function(kobalux_embed target input array_name)
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  if(NOT "C" IN_LIST languages)
    message(FATAL_ERROR
      "kobalux_embed(${target} ...) makes C source, but C is not enabled in "
      "this project. Enable it with project(... LANGUAGES C CXX) or "
      "enable_language(C).")
  endif()

  get_filename_component(input "${input}" ABSOLUTE)
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/kobalux_embed/${target}")
  set(source "${out_dir}/${array_name}.c")
  set(header "${out_dir}/${array_name}.h")
  set(header_script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/kobaluxEmbedHeader.cmake")
  file(MAKE_DIRECTORY "${out_dir}")

  # Run in the output folder so the generated comment names the .c plainly.
  add_custom_command(
    OUTPUT "${source}" "${header}"
    COMMAND kobalux::kobalux "${input}" "${array_name}.c" "${array_name}"
    COMMAND "${CMAKE_COMMAND}" "-DINPUT=${input}" "-DHEADER=${header}"
            "-DARRAY_NAME=${array_name}" -P "${header_script}"
    DEPENDS "${input}" kobalux::kobalux "${header_script}"
    WORKING_DIRECTORY "${out_dir}"
    COMMENT "Embedding ${input} as ${array_name}"
    VERBATIM)
  target_sources(${target} PRIVATE "${source}" "${header}")
  target_include_directories(${target} PRIVATE "${out_dir}")
endfunction()
