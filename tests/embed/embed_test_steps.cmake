# Steps shared by the scripts that build a consumer project which embeds an
# asset (consumer_test.cmake through CMake, recipe_consumer_test.cmake through
# Make or Meson). check_builds_and_rebuilds() uses the caller's variables
#   build_command  the command that builds the consumer
#   asset          the embedded file, edited on the way
#   programs       the files the build links; headers  the headers it makes
#   build          the build folder: its object files, but the embedded
#                  arrays' own, are those of code that includes a header
# and calls the caller's check_programs(), which fails unless every program
# holds the asset's current bytes. The asset starts as 4 KiB of random bytes,
# most of which a strict compiler would warn about in the generated source.

# Runs a command; its failure ends the test.
function(run)
  execute_process(COMMAND ${ARGN} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# Sets <var> to the path of <program>, which the test's registration in
# tests/CMakeLists.txt names among the tools it needs (so a missing one
# skipped the test before it started); fails without it.
function(require_program var program package)
  find_program(${var} ${program})
  if(NOT ${var})
    message(FATAL_ERROR "${program} is not installed (Debian package ${package}); "
      "name it among the test's tools in tests/CMakeLists.txt")
  endif()
  set(${var} "${${var}}" PARENT_SCOPE)
endfunction()

# Fails unless <program> prints the bytes of <file> in hexadecimal.
function(expect_prints program file)
  file(READ "${file}" expected HEX)
  execute_process(COMMAND "${program}"
    OUTPUT_VARIABLE printed OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(NOT printed STREQUAL expected)
    message(FATAL_ERROR "${program} printed\n  ${printed}\nbut ${file} holds\n  ${expected}")
  endif()
endfunction()

# Sets <times> to the files' modification times in seconds.
function(times_of times)
  set(result)
  foreach(file IN LISTS ARGN)
    file(TIMESTAMP "${file}" time "%s")
    list(APPEND result "${time}")
  endforeach()
  set(${times} "${result}" PARENT_SCOPE)
endfunction()

# Fails when any of the files was written since <times> was taken of them.
function(expect_untouched why times)
  times_of(now ${ARGN})
  if(NOT now STREQUAL times)
    message(FATAL_ERROR "${why}, yet one of these was written again: ${ARGN}")
  endif()
endfunction()

# Writes <size> random bytes to <file>.
function(write_random file size)
  execute_process(COMMAND head -c ${size} /dev/urandom OUTPUT_FILE "${file}"
    COMMAND_ERROR_IS_FATAL ANY)
endfunction()

function(build_and_check)
  run(${build_command})
  check_programs()
endfunction()

# Builds and checks the programs; then checks that a build with nothing to do
# relinks nothing, that other bytes as many as before reach the programs while
# the headers and the code that includes them stay as they were, and that a
# longer asset reaches them too.
function(check_builds_and_rebuilds)
  write_random("${asset}" 4096)
  build_and_check()
  file(GLOB_RECURSE objects "${build}/*.o" "${build}/*.obj")
  list(FILTER objects EXCLUDE REGEX "kobalux_embed/|blob[^/]*$")
  if(NOT objects)
    message(FATAL_ERROR "no object file of the programs' own code under ${build}")
  endif()
  times_of(program_times ${programs})
  times_of(header_times ${headers} ${objects})
  # From here on, a file written again gets a later time in seconds.
  run("${CMAKE_COMMAND}" -E sleep 1.1)
  run(${build_command})
  expect_untouched("nothing changed" "${program_times}" ${programs})

  write_random("${asset}" 4096)
  build_and_check()
  expect_untouched("the asset's size stayed the same" "${header_times}" ${headers} ${objects})

  string(ASCII 200 1 255 128 more)
  file(APPEND "${asset}" "${more}")
  build_and_check()
endfunction()

# Fails unless objdump's symbol table of <file> puts <symbol> in the section
# <section> at an address that is a multiple of <align>.
function(expect_placed objdump file symbol align section)
  execute_process(COMMAND "${objdump}" -t "${file}" OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  if(NOT symbols MATCHES "(^|\n)([0-9a-fA-F]+) [^\n]* ([^ \t\n]+)\t[0-9a-fA-F]+ +${symbol}\n")
    message(FATAL_ERROR "${file}: objdump -t lists no symbol ${symbol}")
  endif()
  set(address "${CMAKE_MATCH_2}")
  set(found_section "${CMAKE_MATCH_3}")
  # The address's last hexadecimal digits hold its remainder; align is at most 4096.
  string(LENGTH "${address}" length)
  math(EXPR from "${length} - 3")
  string(SUBSTRING "${address}" ${from} 3 low)
  math(EXPR remainder "0x${low} % ${align}")
  if(NOT found_section STREQUAL section OR NOT remainder EQUAL 0)
    message(FATAL_ERROR "${file}: ${symbol} is at 0x${address} in ${found_section}; "
      "expected a multiple of ${align} in ${section}")
  endif()
endfunction()
