# Checks the GNU Make recipe in the makefiles projects write, against kobalux
# installed as /usr in a staging folder, one case at a time:
#   target_arch  the arrays are compiled as make's built-in rule compiles C,
#                with TARGET_ARCH (-m32 here, standing in for -mcpu and -mthumb)
#   globs        a makefile that compiles what $(wildcard *.c) and
#                $(wildcard **/*.c) find builds again and again, and on an
#                up-to-date tree make -q exits 0 and make -n lists nothing
#   placement    CONST ALIGN=64 SECTION=.kobalux_assets: the array is
#                aligned, in that section, and read-only, and the header's
#                size macro serves #if and array bounds (show.c uses it)
#   replaced     an asset and the tool replaced by files with older times
#                (as cp -p, tar x and rsync -t leave them) are embedded again
#   generated    an asset that a rule of the makefile writes is embedded again
#                in the make that writes it; written again with the same bytes
#                it compiles nothing, and the tree is then up to date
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

# Writes the project's Makefile for show.c's program, which embeds blob.bin
# with the words given (none, or ",<words>") and prints its bytes, then
# <extra>; show.c is copied into the project.
function(write_show_makefile words extra)
  file(COPY "${CMAKE_CURRENT_LIST_DIR}/consumer/show.c" DESTINATION "${project}")
  string(CONCAT text "$(eval $(call kobalux_embed,blob,blob.bin${words}))\n" [[
CPPFLAGS += -I$(KOBALUX_EMBED_DIR)
show: show.o $(KOBALUX_EMBED_OBJECTS)
	$(CC) -o $@ $^
show.o: $(KOBALUX_EMBED_HEADERS)
]] "${extra}")
  write_makefile("${text}")
endfunction()

# Fails unless make -q exits 0 and make -n lists nothing.
function(expect_up_to_date why)
  execute_process(COMMAND ${make_command} -q RESULT_VARIABLE status)
  execute_process(COMMAND ${make_command} -n -s --no-print-directory
    OUTPUT_VARIABLE listed COMMAND_ERROR_IS_FATAL ANY)
  if(NOT status EQUAL 0 OR NOT listed STREQUAL "")
    message(FATAL_ERROR "${why}, yet make -q exited ${status} and make -n listed:\n${listed}")
  endif()
endfunction()

if(CASE STREQUAL "target_arch")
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
elseif(CASE STREQUAL "globs")
  write_random("${project}/blob.bin" 64)
  file(COPY "${CMAKE_CURRENT_LIST_DIR}/consumer/show.c" DESTINATION "${project}")
  file(WRITE "${project}/src/unused.c" "int unused;\n")
  write_makefile([[
$(eval $(call kobalux_embed,blob,blob.bin))
CPPFLAGS += -I$(KOBALUX_EMBED_DIR)
sources := $(wildcard *.c) $(wildcard **/*.c)
objects := $(sources:.c=.o) $(KOBALUX_EMBED_OBJECTS)
show: $(objects)
	$(CC) -o $@ $(objects)
show.o: $(KOBALUX_EMBED_HEADERS)
]])
  # The second build links the program again, with what the globs find then.
  foreach(build IN ITEMS first second)
    file(REMOVE "${project}/show")
    run(${make_command})
    expect_prints("${project}/show" "${project}/blob.bin")
  endforeach()
  expect_up_to_date("the tree was built")
elseif(CASE STREQUAL "placement")
  require_program(objdump objdump binutils)
  write_random("${project}/blob.bin" 100)
  write_show_makefile(",CONST ALIGN=64 SECTION=.kobalux_assets" "")
  run(${make_command})
  expect_prints("${project}/show" "${project}/blob.bin")
  expect_placed("${objdump}" "${project}/show" blob 64 .kobalux_assets)
  execute_process(COMMAND "${objdump}" -h "${project}/show" OUTPUT_VARIABLE sections
    COMMAND_ERROR_IS_FATAL ANY)
  if(NOT sections MATCHES "\\.kobalux_assets[^\n]*\n[^\n]*READONLY")
    message(FATAL_ERROR "the CONST array's section is not read-only:\n${sections}")
  endif()
  # A word the recipe doesn't know stops make as it reads the makefile.
  write_makefile([[
$(eval $(call kobalux_embed,blob,blob.bin,CONST ALIGN 64))
]])
  execute_process(COMMAND ${make_command} RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(status EQUAL 0 OR NOT said MATCHES "unknown word 'ALIGN 64'")
    message(FATAL_ERROR "make took the unknown words ALIGN 64:\n${said}")
  endif()
elseif(CASE STREQUAL "replaced")
  # The tool is a copy, so that it can be replaced by another with an older time.
  file(COPY "${prefix}/bin/kobalux" DESTINATION "${WORK_DIR}/bin")
  set(tool "${WORK_DIR}/bin/kobalux")
  list(APPEND make_command "KOBALUX=${tool}")
  write_show_makefile("" "")
  write_random("${project}/blob.bin" 64)
  run(${make_command})
  expect_prints("${project}/show" "${project}/blob.bin")
  # Other bytes of the same size, a day older, copied over the asset in place
  # and put in its place by a rename.
  foreach(replace IN ITEMS "cp;-p" "mv;")
    write_random("${WORK_DIR}/older.bin" 64)
    run(touch -d "1 day ago" "${WORK_DIR}/older.bin")
    run(${replace} "${WORK_DIR}/older.bin" "${project}/blob.bin")
    run(${make_command})
    expect_prints("${project}/show" "${project}/blob.bin")
  endforeach()
  # A new tool, older than the arrays, is run on the next build.
  set(log "${WORK_DIR}/tool.log")
  file(WRITE "${WORK_DIR}/new_kobalux" "#!/bin/sh\necho ran >'${log}'\nexec '${prefix}/bin/kobalux' \"$@\"\n")
  file(CHMOD "${WORK_DIR}/new_kobalux" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  run(touch -d "1 day ago" "${WORK_DIR}/new_kobalux")
  run(mv "${WORK_DIR}/new_kobalux" "${tool}")
  run(${make_command})
  if(NOT EXISTS "${log}")
    message(FATAL_ERROR "a new kobalux older than the arrays was not run")
  endif()
elseif(CASE STREQUAL "generated")
  write_show_makefile("" [[
blob.bin: source.bin
	cp source.bin blob.bin
]])
  set(array_object "${project}/.kobalux_embed/blob.o")
  write_random("${project}/source.bin" 64)
  run(${make_command})
  expect_prints("${project}/show" "${project}/source.bin")
  # From here on, a file written again gets a later time, even in seconds.
  run("${CMAKE_COMMAND}" -E sleep 1.1)
  write_random("${project}/source.bin" 64)
  run(${make_command})
  expect_prints("${project}/show" "${project}/source.bin")
  # The rule writes the asset again with the bytes it had.
  times_of(object_time "${array_object}")
  run("${CMAKE_COMMAND}" -E sleep 1.1)
  file(TOUCH "${project}/source.bin")
  run(${make_command})
  expect_untouched("the asset's bytes stayed the same" "${object_time}" "${array_object}")
  expect_prints("${project}/show" "${project}/source.bin")
  expect_up_to_date("the asset was made again with the same bytes")
else()
  message(FATAL_ERROR "unknown CASE '${CASE}'")
endif()
