# Makes the two files of an embedded array: runs kobalux for the .c, then
# writes the header that declares the array with the input's size. Run by
# kobalux_embed() with cmake -P at build time, since only then is the input's
# size known. Takes
#   KOBALUX     the tool to run          INPUT   the file to embed
#   SOURCE      the .c to write          HEADER  the .h to write
#   ARRAY_NAME  a C identifier           CONST   true for a read-only array
# The header is written only when its text changes, so that an edit of the
# input that keeps its size recompiles the .c alone.
# Included instead (by kobaluxEmbed.cmake), it only defines
# kobalux_check_array_name() and kobalux_array_name_keywords().
# kobaluxEmbedHeader.sh writes the same two files without CMake, for the Make
# and Meson recipes.

# Sets <var> to the words that can't name the array: keywords of C or C++.
function(kobalux_array_name_keywords var)
  set(${var}
    # C, up to C23
    alignas alignof auto bool break case char const constexpr continue default
    do double else enum extern false float for goto if inline int long nullptr
    register restrict return short signed sizeof static static_assert struct
    switch thread_local true typedef typeof typeof_unqual union unsigned void
    volatile while
    # C++, since the header is included from C++ too
    and and_eq asm bitand bitor catch char8_t char16_t char32_t class compl
    concept consteval constinit const_cast co_await co_return co_yield decltype
    delete dynamic_cast explicit export friend mutable namespace new noexcept
    not not_eq operator or or_eq private protected public reinterpret_cast
    requires static_cast template this throw try typeid typename using virtual
    wchar_t xor xor_eq PARENT_SCOPE)
endfunction()

# Stops with a message unless <name> can name the array in C and in C++.
function(kobalux_check_array_name name)
  kobalux_array_name_keywords(keywords)
  if(NOT name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR
      "kobalux_embed: the array name '${name}' is not a C identifier. Use "
      "letters, digits and underscores only, not starting with a digit.")
  endif()
  list(FIND keywords "${name}" keyword)
  if(keyword GREATER -1)
    message(FATAL_ERROR
      "kobalux_embed: the array name '${name}' is a C or C++ keyword. "
      "Choose another name.")
  endif()
endfunction()

if(NOT CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  return()
endif()
cmake_minimum_required(VERSION 3.20)

kobalux_check_array_name("${ARRAY_NAME}")
if(CONST)
  set(tool_name "const ${ARRAY_NAME}")
  set(declaration "extern const char ${ARRAY_NAME}")
else()
  set(tool_name "${ARRAY_NAME}")
  set(declaration "extern char ${ARRAY_NAME}")
endif()

# Relative paths are taken from the folder cmake runs in.
foreach(path IN ITEMS INPUT SOURCE HEADER)
  get_filename_component(${path} "${${path}}" ABSOLUTE)
endforeach()
get_filename_component(header_dir "${HEADER}" DIRECTORY)
# Run in the .c's folder so that the comment kobalux writes names it plainly.
get_filename_component(source_dir "${SOURCE}" DIRECTORY)
file(MAKE_DIRECTORY "${source_dir}" "${header_dir}")
get_filename_component(source_name "${SOURCE}" NAME)
execute_process(COMMAND "${KOBALUX}" "${INPUT}" "${source_name}" "${tool_name}"
  WORKING_DIRECTORY "${source_dir}" COMMAND_ERROR_IS_FATAL ANY)

file(SIZE "${INPUT}" size)
# file(CONFIGURE) leaves an output whose text is the same untouched.
file(CONFIGURE OUTPUT "${HEADER}" @ONLY CONTENT "\
/* Made by kobalux_embed() from the input's ${size} bytes. Do not edit. */
#ifndef KOBALUX_EMBED_${ARRAY_NAME}_H
#define KOBALUX_EMBED_${ARRAY_NAME}_H

#ifdef __cplusplus
extern \"C\" {
#endif

${declaration}[${size}];

#ifdef __cplusplus
}
#endif

#endif
")
