# Makes the two files of an embedded array: runs kobalux for the .c, then
# writes the header that declares the array with the input's size and offers
# its bytes as unsigned char. Run at build time with cmake -P, since only then
# is the input's size known: by kobalux_embed(), by the Make recipe and,
# through kobaluxEmbedHeader.sh, by the Meson one. Takes
#   KOBALUX     the tool to run          INPUT   the file to embed
#   SOURCE      the .c to write          HEADER  the .h to write
#   ARRAY_NAME  a C identifier           CONST   true for a read-only array
#   ALIGN       optional: the array's alignment, a power of two up to 4096
#   SECTION     optional: the section the array goes to (GCC and Clang)
#   BASE_DIR    optional: the project's source folder; an input inside it is
#               named relative to it in the .c's comment, so that checkouts
#               in different folders write the same .c
# Each file is replaced only when its text changes, so that an input touched
# but not changed compiles nothing again, and one edited but of the same size
# recompiles the .c alone; a run that stops half-way leaves each as it was.
# An array whose header lies beside the .c may not be named after a standard
# header. Included instead (by kobaluxEmbed.cmake), it only defines the
# functions that check names.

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

# Sets <var> to the names whose header, <name>.h on the include path, would
# shadow a standard one: the headers of C (which C++ has as <name.h> too) and
# the common ones of POSIX and Windows. C++'s own headers have no .h, so
# <name>.h can't shadow them.
function(kobalux_standard_header_names var)
  set(${var}
    # C, up to C23
    assert complex ctype errno fenv float inttypes iso646 limits locale math
    setjmp signal stdalign stdarg stdatomic stdbit stdbool stdckdint stddef
    stdint stdio stdlib stdnoreturn string tgmath threads time uchar wchar
    wctype
    # POSIX
    aio cpio dirent dlfcn fcntl fmtmsg fnmatch ftw glob grp iconv langinfo
    libgen monetary mqueue ndbm netdb nl_types poll pthread pwd regex sched
    search semaphore spawn strings stropts syslog tar termios trace ulimit
    unistd utime utmpx wordexp
    # common beside them
    alloca endian getopt malloc memory windows winsock2 PARENT_SCOPE)
endfunction()

# Stops with a message when <name>.h, beside no folder of its own, would
# shadow a standard header (compared as a file system that ignores case does).
function(kobalux_check_header_name name)
  kobalux_standard_header_names(standard)
  string(TOLOWER "${name}" lower)
  list(FIND standard "${lower}" header)
  if(header GREATER -1)
    message(FATAL_ERROR
      "kobalux_embed: the array name '${name}' gives the header ${name}.h, which would "
      "shadow the standard <${lower}.h> for the code that includes it. Put the header "
      "in a folder of its own with HEADER_DIR <folder> (the Make recipe's fourth argument), "
      "or choose another name.")
  endif()
endfunction()

# Stops with a message unless <align> (empty for none) is an alignment the
# array can take and <section> (empty for none) a section name that needs no
# quoting in C.
function(kobalux_check_placement align section)
  if(NOT align STREQUAL "" AND NOT align MATCHES "^(1|2|4|8|16|32|64|128|256|512|1024|2048|4096)$")
    message(FATAL_ERROR
      "kobalux_embed: ALIGN ${align} is no power of two from 1 to 4096.")
  endif()
  if(NOT section STREQUAL "" AND NOT section MATCHES "^[A-Za-z0-9_.$,]+$")
    message(FATAL_ERROR
      "kobalux_embed: SECTION '${section}' is no section name: use letters, digits and _ . $ ,")
  endif()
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
kobalux_check_placement("${ALIGN}" "${SECTION}")
# kobalux writes the name as given after `char`: the alignment, the section
# and const go in front of the array's own name, as declaration specifiers.
set(specifiers "")
if(ALIGN)
  string(APPEND specifiers "_Alignas(${ALIGN}) ")
endif()
if(SECTION)
  string(APPEND specifiers "__attribute__((section(\"${SECTION}\"))) ")
endif()
if(CONST)
  set(tool_name "${specifiers}const ${ARRAY_NAME}")
  set(declaration "extern const char ${ARRAY_NAME}")
else()
  set(tool_name "${specifiers}${ARRAY_NAME}")
  set(declaration "extern char ${ARRAY_NAME}")
endif()

# Relative paths are taken from the folder cmake runs in; a tool named
# without a folder is looked for on the PATH.
foreach(path IN ITEMS INPUT SOURCE HEADER)
  get_filename_component(${path} "${${path}}" ABSOLUTE)
endforeach()
if(KOBALUX MATCHES "[/\\\\]")
  get_filename_component(KOBALUX "${KOBALUX}" ABSOLUTE)
endif()
if(NOT EXISTS "${INPUT}" OR IS_DIRECTORY "${INPUT}")
  message(FATAL_ERROR "kobalux_embed: the asset ${INPUT} does not exist or is a folder.")
endif()
file(SIZE "${INPUT}" size)
if(size EQUAL 0)
  message(FATAL_ERROR "kobalux_embed: the asset ${INPUT} is empty; an array needs at least one byte.")
endif()

# The new .c is made in a folder of its own beside the .c, under the .c's own
# name, so that the comment kobalux writes names the .c plainly; the new
# header beside the header.
get_filename_component(source_dir "${SOURCE}" DIRECTORY)
get_filename_component(source_name "${SOURCE}" NAME)
get_filename_component(header_dir "${HEADER}" DIRECTORY)
# A header beside the .c is on the include path itself; one in a folder under
# it is included through that folder.
if(source_dir STREQUAL header_dir)
  kobalux_check_header_name("${ARRAY_NAME}")
endif()
set(new_dir "${SOURCE}.new")
file(REMOVE_RECURSE "${new_dir}")
file(MAKE_DIRECTORY "${new_dir}" "${header_dir}")
# An input inside BASE_DIR is read through a link (or else a copy) in the new
# folder under its path relative to BASE_DIR, which is then the name kobalux
# writes.
set(input_as_named "${INPUT}")
if(BASE_DIR)
  get_filename_component(BASE_DIR "${BASE_DIR}" ABSOLUTE)
  file(RELATIVE_PATH relative_input "${BASE_DIR}" "${INPUT}")
  # Not outside it, nor where the .c is made.
  if(NOT relative_input MATCHES "^\\.\\./|^\\.\\.$" AND NOT IS_ABSOLUTE "${relative_input}"
     AND NOT relative_input STREQUAL source_name AND NOT relative_input MATCHES "^${source_name}/")
    get_filename_component(link_dir "${new_dir}/${relative_input}" DIRECTORY)
    file(MAKE_DIRECTORY "${link_dir}")
    file(CREATE_LINK "${INPUT}" "${new_dir}/${relative_input}" SYMBOLIC COPY_ON_ERROR)
    set(input_as_named "${relative_input}")
  endif()
endif()
execute_process(COMMAND "${KOBALUX}" "${input_as_named}" "${source_name}" "${tool_name}"
  WORKING_DIRECTORY "${new_dir}" RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT status EQUAL 0)
  file(REMOVE_RECURSE "${new_dir}")
  string(STRIP "${said}" said)
  message(FATAL_ERROR "kobalux_embed: ${KOBALUX} failed on the asset ${INPUT} (${status}): ${said}")
endif()

file(WRITE "${HEADER}.new" "\
/* Made by kobalux_embed() from the input's ${size} bytes. Do not edit. */
#ifndef KOBALUX_EMBED_${ARRAY_NAME}_H
#define KOBALUX_EMBED_${ARRAY_NAME}_H

#include <stddef.h>

#ifdef __cplusplus
extern \"C\" {
#endif

/* The size as a constant, for #if and array bounds. */
#define ${ARRAY_NAME}_SIZE ${size}

${declaration}[${size}];

/* The bytes as unsigned char, 0 to 255 whatever the signedness of char, and
   their count. */
#ifdef __cplusplus
static inline const unsigned char *${ARRAY_NAME}_bytes(void) {
  return reinterpret_cast<const unsigned char *>(${ARRAY_NAME});
}
#else
static inline const unsigned char *${ARRAY_NAME}_bytes(void) {
  return (const unsigned char *)${ARRAY_NAME};
}
#endif
static inline size_t ${ARRAY_NAME}_size(void) { return sizeof ${ARRAY_NAME}; }

#ifdef __cplusplus
}
#endif

#endif
")

# Moves <new> over <old> unless both hold the same bytes; a rename, so that
# <old> is always one whole version.
function(replace_if_different new old)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${new}" "${old}"
    RESULT_VARIABLE differ OUTPUT_QUIET ERROR_QUIET)
  if(differ)
    file(RENAME "${new}" "${old}")
  endif()
endfunction()
replace_if_different("${new_dir}/${source_name}" "${SOURCE}")
replace_if_different("${HEADER}.new" "${HEADER}")
file(REMOVE_RECURSE "${new_dir}" "${HEADER}.new")
