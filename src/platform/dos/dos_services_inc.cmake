# Writes OUTPUT, nasm's copy of dos_services.h's enumerators: kDosWrite = 0x40
# becomes DOS_WRITE equ 0x40, so extender.asm uses the image's own numbers.
# Usage: cmake -DHEADER=dos_services.h -DOUTPUT=dos_services.inc -P dos_services_inc.cmake
file(STRINGS "${HEADER}" lines REGEX "^ *k[A-Za-z0-9]+ = (0x[0-9A-Fa-f]+|[0-9]+),")
set(text "; Written by the build from dos_services.h: not to be edited.\n")
foreach(line IN LISTS lines)
  string(REGEX MATCH "k([A-Za-z0-9]+) = (0x[0-9A-Fa-f]+|[0-9]+)" _ "${line}")
  set(value "${CMAKE_MATCH_2}")
  string(REGEX REPLACE "([a-z0-9])([A-Z])" "\\1_\\2" name "${CMAKE_MATCH_1}")
  string(TOUPPER "${name}" name)
  string(APPEND text "${name} equ ${value}\n")
endforeach()
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
