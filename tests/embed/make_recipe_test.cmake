# Checks the GNU Make recipe in the makefiles projects write, against kobalux
# installed as /usr in a staging folder, one case at a time:
#   target_arch  the arrays are compiled as make's built-in rule compiles C,
#                with TARGET_ARCH (-m32 here, standing in for -mcpu and -mthumb)
# Run with cmake -P and
#   CASE       one of the above
#   STAGE_DIR  the folder kobalux's /usr is installed in (staged_install.cmake)
#   WORK_DIR   a scratch folder without spaces, emptied first
cmake_minimum_required(VERSION 3.20)
include("${CMAKE_CURRENT_LIST_DIR}/embed_test_steps.cmake")

file(REMOVE_RECURSE "${WORK_DIR}")
set(project "${WORK_DIR}/project")
set(prefix "${STAGE_DIR}/usr")
file(MAKE_DIRECTORY "${project}")
require_program(make make make)
require_program(cc cc gcc)
set(make_command "${make}" -C "${project}" "KOBALUX=${prefix}/bin/kobalux" "CC=${cc}")

# Writes the project's Makefile: the recipe included, then <text>.
function(write_makefile text)
  file(WRITE "${project}/Makefile" "include ${prefix}/share/kobalux/kobalux.mk\n${text}")
endfunction()

if(CASE STREQUAL "target_arch")
  file(WRITE "${WORK_DIR}/probe.c" "int probe;\n")
  execute_process(COMMAND "${cc}" -m32 -c -o "${WORK_DIR}/probe.o" "${WORK_DIR}/probe.c"
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(NOT status EQUAL 0)
    message("SKIPPED: ${cc} -m32 can't compile on this machine (Debian package gcc-multilib)")
    return()
  endif()
  write_random("${project}/blob.bin" 64)
  write_makefile([[
$(eval $(call kobalux_embed,blob,blob.bin))
TARGET_ARCH = -m32
objects: $(KOBALUX_EMBED_OBJECTS)
	@echo $^ >objects.txt
]])
  run(${make_command} objects)
  file(READ "${project}/objects.txt" object)
  string(STRIP "${object}" object)
  # An ELF file's fifth byte is its class: 1 for 32-bit, 2 for 64-bit.
  file(READ "${project}/${object}" class OFFSET 4 LIMIT 1 HEX)
  if(NOT class STREQUAL "01")
    message(FATAL_ERROR "${object} was not compiled with TARGET_ARCH=-m32 (ELF class ${class})")
  endif()
else()
  message(FATAL_ERROR "unknown CASE '${CASE}'")
endif()
