# Configures SOURCE_DIR as a newcomer would, on a machine without GoogleTest
# (hidden from find_package): `cmake -S . -B build` must succeed, warn that the
# tests are left out, naming the package and -DBUILD_TESTING=OFF, and define
# no test; with -DBUILD_TESTING=OFF it must warn of nothing. Run with cmake -P
# and SOURCE_DIR, GENERATOR and WORK_DIR, a scratch folder emptied first.
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE "${WORK_DIR}")

foreach(testing IN ITEMS default OFF)
  set(build "${WORK_DIR}/${testing}")
  if(testing STREQUAL "OFF")
    set(options -DBUILD_TESTING=OFF)
  else()
    set(options -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON "-DKOBALUX_GTEST_SOURCE=")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${build}" -G "${GENERATOR}" ${options}
    RESULT_VARIABLE status ERROR_VARIABLE errors OUTPUT_QUIET)
  string(REGEX REPLACE "[ \n]+" " " flat "${errors}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "configuring with BUILD_TESTING ${testing} failed:\n${errors}")
  endif()
  if(testing STREQUAL "default")
    if(NOT flat MATCHES "Warning.*GoogleTest.*GTest.*-DBUILD_TESTING=OFF")
      message(FATAL_ERROR "a configure without GoogleTest did not say so:\n${errors}")
    endif()
    execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" --show-only=json-v1 --test-dir "${build}"
      OUTPUT_VARIABLE tests COMMAND_ERROR_IS_FATAL ANY)
    string(JSON count LENGTH "${tests}" tests)
    if(NOT count EQUAL 0)
      message(FATAL_ERROR "a configure without GoogleTest defined ${count} tests")
    endif()
  elseif(flat MATCHES "Warning")
    message(FATAL_ERROR "-DBUILD_TESTING=OFF still warned:\n${errors}")
  endif()
endforeach()
