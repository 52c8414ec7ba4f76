# Checks kobaluxEmbedHeader.cmake, the one writer of an embedded array's .c
# and header, run as kobalux_embed() and the Make recipe run it (cmake -P) and
# as the Meson recipe runs it (through kobaluxEmbedHeader.sh): for every case
# both ways write the same .c and header byte for byte, or both refuse,
# writing no header; the header declares the array with the input's size; a
# second run on the same bytes leaves both files as they were; and an empty
# asset or a failing tool stops the run with one message naming the asset.
# Run with cmake -P and
#   SOURCE_DIR  kobalux's source tree
#   TOOL        a kobalux for this machine
#   WORK_DIR    a scratch folder, emptied first
cmake_minimum_required(VERSION 3.20)
include("${CMAKE_CURRENT_LIST_DIR}/embed_test_steps.cmake")
file(REMOVE_RECURSE "${WORK_DIR}")
set(script "${SOURCE_DIR}/embed/kobaluxEmbedHeader.cmake")

# Runs the writer on <input> the way <caller> does (cmake or sh) with the
# array name and CONST given, writing WORK_DIR/<case>/<caller>/array.{c,h};
# sets <status_var> to 0 or the failure's status and <output_var> to what it said.
function(embed caller case input name const status_var output_var)
  set(out "${WORK_DIR}/${case}/${caller}")
  file(MAKE_DIRECTORY "${out}")
  if(caller STREQUAL "cmake")
    set(command "${CMAKE_COMMAND}" "-DKOBALUX=${TOOL}" "-DINPUT=${input}"
      "-DSOURCE=${out}/array.c" "-DHEADER=${out}/array.h" "-DARRAY_NAME=${name}"
      "-DCONST=${const}" -P "${script}")
  else()
    set(command sh "${SOURCE_DIR}/embed/kobaluxEmbedHeader.sh" "${TOOL}" "${input}"
      "${out}/array.c" "${out}/array.h" "${name}" ${const})
  endif()
  execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
  set(${status_var} "${status}" PARENT_SCOPE)
  set(${output_var} "${said}" PARENT_SCOPE)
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
  foreach(caller IN ITEMS cmake sh)
    embed(${caller} "${name}" "${input}" "${name}" "${const}" status said)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${name} (${size} bytes ${const}) through ${caller} failed:\n${said}")
    endif()
  endforeach()
  set(out "${WORK_DIR}/${name}")
  foreach(file IN ITEMS array.c array.h)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files
      "${out}/cmake/${file}" "${out}/sh/${file}" RESULT_VARIABLE differ)
    if(differ)
      message(FATAL_ERROR "${name} (${size} bytes ${const}): cmake and sh wrote different ${file}")
    endif()
  endforeach()
  file(READ "${out}/sh/array.h" header)
  if(NOT header MATCHES "char ${name}\\[${size}\\];")
    message(FATAL_ERROR "${name}: the header declares no array of ${size} bytes:\n${header}")
  endif()
  file(GLOB left_over "${out}/sh/*.new")
  if(left_over)
    message(FATAL_ERROR "${name}: the writer left ${left_over} behind")
  endif()

  # The same bytes again, as after a touch or a branch switch: neither file is written.
  set(made "${out}/cmake/array.c" "${out}/cmake/array.h")
  times_of(made_times ${made})
  run("${CMAKE_COMMAND}" -E sleep 1.1)
  embed(cmake "${name}" "${input}" "${name}" "${const}" status said)
  expect_untouched("the input's bytes stayed" "${made_times}" ${made})
endforeach()

# What both refuse, writing no header: names C or C++ can't declare, a name
# whose header beside the .c would shadow a standard one, a missing input, an
# empty one.
file(WRITE "${input_dir}/empty.bin" "")
foreach(case IN ITEMS "my-logo;blob" "9lives;blob" ";blob" "int;blob" "char8_t;blob"
                      "xor_eq;blob" "stdint;blob" "ok;missing" "ok;empty")
  list(GET case 0 name)
  list(GET case 1 input)
  foreach(caller IN ITEMS cmake sh)
    embed(${caller} "refused ${name} ${input}" "${input_dir}/${input}.bin" "${name}" "" status said)
    file(GLOB headers "${WORK_DIR}/refused ${name} ${input}/${caller}/array.h")
    if(status EQUAL 0 OR headers)
      message(FATAL_ERROR "name '${name}', input ${input}: ${caller} wrote ${headers}:\n${said}")
    endif()
  endforeach()
endforeach()

# An empty asset and a failing tool: one message, naming the asset, and
# nothing of execute_process's own.
set(failing_tool "${WORK_DIR}/failing kobalux")
file(WRITE "${failing_tool}" "#!/bin/sh\necho 'ERROR: Out of luck!'\nexit 1\n")
file(CHMOD "${failing_tool}" PERMISSIONS OWNER_READ OWNER_EXECUTE)
foreach(case IN ITEMS "empty;${TOOL};is empty" "blob;${failing_tool};failed.*Out of luck")
  list(GET case 0 input)
  list(GET case 1 tool)
  list(GET case 2 expected)
  set(TOOL "${tool}")
  embed(cmake "message ${input}" "${input_dir}/${input}.bin" blob "" status said)
  string(REGEX REPLACE "[ \n]+" " " said "${said}")
  string(REGEX MATCHALL "kobalux_embed:" messages "${said}")
  list(LENGTH messages count)
  set(asset "${input_dir}/${input}.bin")
  string(REGEX REPLACE "([.+*?^$()|\\]|\\[|\\])" "\\\\\\1" asset "${asset}")
  if(status EQUAL 0 OR NOT count EQUAL 1 OR NOT said MATCHES "kobalux_embed: [^\n]*${asset}"
     OR NOT said MATCHES "${expected}" OR said MATCHES "execute_process|File length")
    message(FATAL_ERROR "${input} asset, tool ${tool}: expected one message naming it, got:\n${said}")
  endif()
endforeach()
