# Cross build for IBM Z, a big-endian 64-bit processor, tests run under qemu:
#   cmake -S . -B build/s390x -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/s390x.cmake
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(KOBALUX_CROSS_TRIPLE s390x-linux-gnu)
set(KOBALUX_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-clang-cross.cmake)
