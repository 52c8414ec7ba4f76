# Holds kobaluxEmbedHeader.sh, which the Make and Meson recipes run, to
# kobaluxEmbedHeader.cmake, which kobalux_embed() runs: for every case both
# must write the same .c and header byte for byte, or both refuse. Run with
# cmake -P and
#   SOURCE_DIR  kobalux's source tree (for the CMake script)
#   SCRIPT      the shell script as configured in the build tree
#   TOOL        a kobalux for this machine
#   WORK_DIR    a scratch folder, emptied first
cmake_minimum_required(VERSION 3.20)
include("${CMAKE_CURRENT_LIST_DIR}/embed_test_steps.cmake")
file(REMOVE_RECURSE "${WORK_DIR}")

# Runs both scripts on <input> with the array name and CONST given, writing
# into WORK_DIR/<case>/{cmake,sh}/; sets <status_var> to "ok;ok" or the like.
function(embed_both case input name const status_var)
  set(statuses)
  foreach(writer IN ITEMS cmake sh)
    set(out "${WORK_DIR}/${case}/${writer}")
    file(MAKE_DIRECTORY "${out}")
    if(writer STREQUAL "cmake")
      set(command "${CMAKE_COMMAND}" "-DKOBALUX=${TOOL}" "-DINPUT=${input}"
        "-DSOURCE=${out}/array.c" "-DHEADER=${out}/array.h" "-DARRAY_NAME=${name}"
        "-DCONST=${const}" -P "${SOURCE_DIR}/embed/kobaluxEmbedHeader.cmake")
    else()
      set(command sh "${SCRIPT}" "${TOOL}" "${input}" "${out}/array.c" "${out}/array.h" "${name}" ${const})
    endif()
    execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    if(status EQUAL 0)
      list(APPEND statuses ok)
    else()
      list(APPEND statuses failed)
    endif()
  endforeach()
  set(${status_var} "${statuses}" PARENT_SCOPE)
endfunction()

# Arrays both write: name, input size, CONST or not.
set(input_dir "${WORK_DIR}/inputs with space")
file(MAKE_DIRECTORY "${input_dir}")
foreach(case IN ITEMS "blob;1;" "logo;4097;CONST" "_9;16;" "integer;33;CONST")
  list(GET case 0 name)
  list(GET case 1 size)
  list(GET case 2 const)
  set(input "${input_dir}/${name}.bin")
  write_random("${input}" ${size})
  embed_both("${name}" "${input}" "${name}" "${const}" statuses)
  if(NOT statuses STREQUAL "ok;ok")
    message(FATAL_ERROR "${name} (${size} bytes ${const}): cmake and sh gave ${statuses}")
  endif()
  foreach(file IN ITEMS array.c array.h)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files
      "${WORK_DIR}/${name}/cmake/${file}" "${WORK_DIR}/${name}/sh/${file}" RESULT_VARIABLE differ)
    if(differ)
      message(FATAL_ERROR "${name} (${size} bytes ${const}): the scripts wrote different ${file}")
    endif()
  endforeach()
  file(READ "${WORK_DIR}/${name}/sh/array.h" header)
  if(NOT header MATCHES "char ${name}\\[${size}\\];")
    message(FATAL_ERROR "${name}: the header declares no array of ${size} bytes:\n${header}")
  endif()
endforeach()

# What both refuse, writing no header: names C or C++ can't declare, a
# missing input.
foreach(case IN ITEMS "my-logo;blob" "9lives;blob" ";blob" "int;blob" "char8_t;blob"
                      "xor_eq;blob" "ok;missing")
  list(GET case 0 name)
  list(GET case 1 input)
  embed_both("refused ${name}" "${input_dir}/${input}.bin" "${name}" "" statuses)
  file(GLOB headers "${WORK_DIR}/refused ${name}/*/array.h")
  if(NOT statuses STREQUAL "failed;failed" OR headers)
    message(FATAL_ERROR "name '${name}', input ${input}: cmake and sh gave ${statuses}, headers: ${headers}")
  endif()
endforeach()
