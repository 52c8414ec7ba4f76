# Builds tests/embed/rebuild_consumer from two checkouts in different folders,
# through kobalux_embed() (with Ninja) and through the Make recipe, against
# kobalux installed as /usr in a staging folder, and checks that both
# checkouts generate the same .c byte for byte, naming the asset relative to
# the checkout, so that a compiler cache keyed on the source shares them.
# Run with cmake -P and
#   STAGE_DIR   the folder kobalux's /usr is installed in (staged_install.cmake)
#   SOURCE_DIR  kobalux's source tree
#   WORK_DIR    a scratch folder without spaces, emptied first
cmake_minimum_required(VERSION 3.20)
include("${CMAKE_CURRENT_LIST_DIR}/embed_test_steps.cmake")

file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${STAGE_DIR}/usr")
require_program(cc cc gcc)
require_program(make make make)
require_program(ninja ninja ninja-build)
file(MAKE_DIRECTORY "${WORK_DIR}")
write_random("${WORK_DIR}/blob.bin" 100)

set(sources "")
foreach(checkout IN ITEMS "${WORK_DIR}/one" "${WORK_DIR}/two/deeper")
  file(COPY "${SOURCE_DIR}/tests/embed/rebuild_consumer/" "${WORK_DIR}/blob.bin"
    DESTINATION "${checkout}")
  run("${CMAKE_COMMAND}" -S "${checkout}" -B "${checkout}/build" -G Ninja
    "-DCMAKE_MAKE_PROGRAM=${ninja}" "-DCMAKE_C_COMPILER=${cc}" "-DCMAKE_PREFIX_PATH=${prefix}")
  run("${CMAKE_COMMAND}" --build "${checkout}/build")
  run("${make}" -C "${checkout}" "KOBALUX_PREFIX=${prefix}" "KOBALUX=${prefix}/bin/kobalux"
    "CC=${cc}")
  list(APPEND sources "${checkout}/build/kobalux_embed/check/private/blob.c"
    "${checkout}/.kobalux_embed/blob.c")
endforeach()

foreach(recipe_source IN ITEMS "cmake;0;2" "make;1;3")
  list(GET recipe_source 0 recipe)
  list(GET recipe_source 1 first)
  list(GET recipe_source 2 second)
  list(GET sources ${first} one)
  list(GET sources ${second} two)
  file(STRINGS "${one}" comment LIMIT_COUNT 1)
  if(NOT comment MATCHES "^/\\* blob\\.bin -> blob\\.c ")
    message(FATAL_ERROR "${recipe}: the .c does not name the asset relative to the checkout: ${comment}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${one}" "${two}" RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${recipe}: the checkouts generated different sources, ${one} and ${two}")
  endif()
endforeach()
