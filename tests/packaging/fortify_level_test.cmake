# The _FORTIFY_SOURCE level the tool's sources are compiled at, when a build
# is configured with the flags a distribution gives in CXXFLAGS: the build
# raises no level or a lower one to 2 and keeps a higher one. Each case
# configures the project (Release) and runs the compile command of
# src/main.cpp, as recorded in compile_commands.json, with the preprocessor's
# macros as its output.
# Usage: cmake -DSOURCE_DIR=... -DWORK_DIR=... -DCXX=<compiler> -DGENERATOR=... -P fortify_level_test.cmake
set(cases
  "-O2|2"
  "-O2 -D_FORTIFY_SOURCE=1|2"
  "-O2 -D_FORTIFY_SOURCE=3|3"
  "-O2 -Wp,-D_FORTIFY_SOURCE=3|3")

file(REMOVE_RECURSE "${WORK_DIR}")
set(failures "")
set(number 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 flags)
  list(GET case 1 expected)
  math(EXPR number "${number} + 1")
  set(build "${WORK_DIR}/${number}")

  set(ENV{CXXFLAGS} "${flags}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${build}" -G "${GENERATOR}"
      "-DCMAKE_CXX_COMPILER=${CXX}" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
      -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "configuring with CXXFLAGS='${flags}' failed:\n${output}")
  endif()

  file(READ "${build}/compile_commands.json" commands)
  string(JSON count LENGTH "${commands}")
  math(EXPR last "${count} - 1")
  set(command "")
  foreach(index RANGE ${last})
    string(JSON file GET "${commands}" ${index} file)
    if(file MATCHES "/src/main\\.cpp$")
      string(JSON command GET "${commands}" ${index} command)
      string(JSON directory GET "${commands}" ${index} directory)
    endif()
  endforeach()
  if(NOT command)
    message(FATAL_ERROR "no compile command of src/main.cpp in ${build}/compile_commands.json")
  endif()

  # The same command without its object and source, preprocessing nothing
  # but what the flags and forced includes bring, and printing the macros.
  separate_arguments(arguments UNIX_COMMAND "${command}")
  set(preprocess "")
  set(skip_next OFF)
  foreach(argument IN LISTS arguments)
    if(skip_next)
      set(skip_next OFF)
    elseif(argument STREQUAL "-o" OR argument STREQUAL "-c")
      set(skip_next ON)
    else()
      list(APPEND preprocess "${argument}")
    endif()
  endforeach()
  execute_process(COMMAND ${preprocess} -E -dM -x c++ /dev/null WORKING_DIRECTORY "${directory}"
    OUTPUT_VARIABLE macros ERROR_VARIABLE errors RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "preprocessing with the flags of src/main.cpp failed:\n${errors}")
  endif()
  string(REGEX MATCH "#define _FORTIFY_SOURCE ([0-9]+)" _ "${macros}")
  if(NOT CMAKE_MATCH_1 STREQUAL expected)
    string(APPEND failures "  CXXFLAGS='${flags}': level '${CMAKE_MATCH_1}', not ${expected}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "src/main.cpp is compiled at the wrong _FORTIFY_SOURCE level:\n${failures}")
endif()
