# Shared by the Linux cross toolchains: clang for the triple in
# KOBALUX_CROSS_TRIPLE against Debian's cross sysroot in /usr/<triple> (the
# lib*-<arch>-cross packages and binutils-<triple>), with the tests run
# under qemu user-mode emulation (qemu-user) as KOBALUX_CROSS_QEMU.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${KOBALUX_CROSS_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${KOBALUX_CROSS_TRIPLE})

# The binary tools of binutils-<triple>, which read the target's objects: the
# build machine's strip can't, and llvm-strip is not always installed with clang.
foreach(tool IN ITEMS ar ranlib strip nm objcopy objdump readelf)
  string(TOUPPER "${tool}" variable)
  set(CMAKE_${variable} /usr/bin/${KOBALUX_CROSS_TRIPLE}-${tool} CACHE FILEPATH "")
endforeach()

# Libraries and headers come from the cross sysroot only, programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${KOBALUX_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${KOBALUX_CROSS_QEMU} -L /usr/${KOBALUX_CROSS_TRIPLE})
