# Builds tests/embed/rebuild_consumer with one build system against kobalux
# installed as /usr in a staging folder, then takes it through a table of
# changes (an edit keeping the asset's size, a change of size, a touch alone,
# a new tool, with Make an asset and a tool replaced by files with older
# times, nothing, and under CMake an array added and removed) and checks after each build which steps ran: whether
# the asset was embedded, and which C files were compiled. After each build
# the program checks that it holds the asset's bytes, read through the
# header's unsigned view. The tool and the compiler run through wrappers that
# log each run. Run with cmake -P and
#   SYSTEM      ninja or makefiles (CMake with that generator), meson or make
#   STAGE_DIR   the folder kobalux's /usr is installed in (staged_install.cmake)
#   SOURCE_DIR  kobalux's source tree
#   WORK_DIR    a scratch folder without spaces, emptied first
cmake_minimum_required(VERSION 3.20)
include("${CMAKE_CURRENT_LIST_DIR}/embed_test_steps.cmake")

file(REMOVE_RECURSE "${WORK_DIR}")
set(source "${WORK_DIR}/src")
set(build "${WORK_DIR}/build")
set(prefix "${WORK_DIR}/usr")
set(asset "${source}/blob.bin")
set(log "${WORK_DIR}/steps.log")
file(COPY "${SOURCE_DIR}/tests/embed/rebuild_consumer/" DESTINATION "${source}")
file(COPY "${STAGE_DIR}/usr/" DESTINATION "${prefix}")

require_program(cc cc gcc)
if(SYSTEM MATCHES "^(ninja|meson)$")
  require_program(ninja ninja ninja-build)
endif()
if(SYSTEM MATCHES "^(makefiles|make)$")
  require_program(make make make)
endif()

# The installed tool becomes a wrapper that logs each run; writing it again
# stands for installing a new kobalux.
file(RENAME "${prefix}/bin/kobalux" "${WORK_DIR}/real_kobalux")
function(install_tool)
  file(WRITE "${WORK_DIR}/kobalux.new" "#!/bin/sh\necho embedded >>'${log}'\nexec '${WORK_DIR}/real_kobalux' \"$@\"\n")
  file(CHMOD "${WORK_DIR}/kobalux.new" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  file(RENAME "${WORK_DIR}/kobalux.new" "${prefix}/bin/kobalux")
endfunction()
install_tool()
# The compiler's wrapper logs each C file it compiles.
set(compile "${WORK_DIR}/log_compile")
file(WRITE "${compile}" "#!/bin/sh
for arg; do
  case $arg in *.c) echo \"compiled \${arg##*/}\" >>'${log}' ;; esac
done
exec \"$@\"
")
file(CHMOD "${compile}" PERMISSIONS OWNER_READ OWNER_EXECUTE)

# The asset: a PNG's signature, then <size> random bytes.
function(write_asset size)
  string(ASCII 137 80 78 71 13 10 26 10 signature)
  file(WRITE "${WORK_DIR}/signature" "${signature}")
  write_random("${WORK_DIR}/random" ${size})
  execute_process(COMMAND "${CMAKE_COMMAND}" -E cat "${WORK_DIR}/signature" "${WORK_DIR}/random"
    OUTPUT_FILE "${WORK_DIR}/asset.new" COMMAND_ERROR_IS_FATAL ANY)
  file(RENAME "${WORK_DIR}/asset.new" "${asset}")
endfunction()

write_asset(4096)

set(ENV{PATH} "${prefix}/bin:$ENV{PATH}")
set(ENV{PKG_CONFIG_PATH} "${prefix}/share/pkgconfig")
set(program "${build}/check")
if(SYSTEM STREQUAL "ninja" OR SYSTEM STREQUAL "makefiles")
  if(SYSTEM STREQUAL "ninja")
    set(generator Ninja)
  else()
    set(generator "Unix Makefiles")
  endif()
  run("${CMAKE_COMMAND}" -S "${source}" -B "${build}" -G "${generator}" "-DCMAKE_C_COMPILER=${cc}"
    "-DCMAKE_C_COMPILER_LAUNCHER=${compile}" "-DCMAKE_PREFIX_PATH=${prefix}")
  set(build_command "${CMAKE_COMMAND}" --build "${build}")
elseif(SYSTEM STREQUAL "meson")
  require_program(meson meson meson)
  require_program(pkg_config pkg-config pkg-config)
  set(ENV{CC} "${compile} ${cc}")
  run("${meson}" setup "${build}" "${source}")
  set(build_command "${meson}" compile -C "${build}")
elseif(SYSTEM STREQUAL "make")
  set(program "${source}/check")
  set(build_command "${make}" -C "${source}" "KOBALUX_PREFIX=${prefix}" "CC=${compile} ${cc}")
else()
  message(FATAL_ERROR "SYSTEM must be ninja, makefiles, meson or make, not '${SYSTEM}'")
endif()

# Builds, then fails unless the steps logged are <embedded> (yes or no) and
# the C files <compiled> (sorted), and the program holds the asset's bytes.
function(build_and_expect row embedded compiled)
  file(REMOVE "${log}")
  run(${build_command})
  set(ran "")
  if(EXISTS "${log}")
    file(STRINGS "${log}" ran)
  endif()
  set(was_embedded no)
  if("embedded" IN_LIST ran)
    set(was_embedded yes)
  endif()
  list(FILTER ran INCLUDE REGEX "^compiled ")
  list(TRANSFORM ran REPLACE "^compiled " "")
  list(REMOVE_DUPLICATES ran)
  list(SORT ran)
  string(REPLACE " " ";" compiled "${compiled}")
  if(NOT was_embedded STREQUAL embedded OR NOT ran STREQUAL compiled)
    message(FATAL_ERROR "${SYSTEM}, ${row}: embedded ${was_embedded}, compiled '${ran}'; "
      "expected embedded ${embedded}, compiled '${compiled}'")
  endif()
  execute_process(COMMAND "${program}" "${asset}" RESULT_VARIABLE status ERROR_VARIABLE said)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${SYSTEM}, ${row}: the program does not hold the asset: ${said}")
  endif()
endfunction()

build_and_expect("first build" yes "blob.c check.c")
# Row: what changes, whether the asset is embedded again, which C files are compiled.
set(rows "same_size|yes|blob.c" "size_change|yes|blob.c check.c" "touch|yes|"
         "nothing|no|" "tool_replaced|yes|" "nothing|no|")
# The Make recipe records what the array was made from; the others compare times.
if(SYSTEM STREQUAL "make")
  list(APPEND rows "older_asset|yes|blob.c" "older_tool|yes|" "nothing|no|")
endif()
foreach(row IN LISTS rows)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 change)
  list(GET row 1 embedded)
  list(GET row 2 compiled)
  # From here on, a file written again gets a later time, even in seconds.
  run("${CMAKE_COMMAND}" -E sleep 1.1)
  if(change STREQUAL "same_size")
    write_asset(4096)
  elseif(change STREQUAL "size_change")
    write_asset(5000)
  elseif(change STREQUAL "touch")
    file(TOUCH "${asset}")
  elseif(change STREQUAL "tool_replaced")
    install_tool()
  elseif(change STREQUAL "older_asset")
    # Other bytes of the size the last rows left, put in place with a time
    # before the last build's.
    write_asset(5000)
    run(touch -d "1 day ago" "${asset}")
  elseif(change STREQUAL "older_tool")
    install_tool()
    run(touch -d "1 day ago" "${prefix}/bin/kobalux")
  endif()
  build_and_expect("${change}" ${embedded} "${compiled}")
endforeach()

# Adding an array to the target and taking it out again compiles the new
# array and nothing else, and then nothing at all.
if(SYSTEM MATCHES "^(ninja|makefiles)$")
  write_random("${source}/extra.bin" 100)
  foreach(row IN ITEMS "asset_added;ON;yes;extra.c" "asset_removed;OFF;no;")
    list(GET row 0 change)
    list(GET row 1 extra)
    list(GET row 2 embedded)
    list(GET row 3 compiled)
    run("${CMAKE_COMMAND}" -E sleep 1.1)
    run("${CMAKE_COMMAND}" "-DEXTRA_ASSET=${extra}" "${build}")
    build_and_expect("${change}" ${embedded} "${compiled}")
  endforeach()
endif()
