# Cross build for 32-bit ARM with hardware floating point (Debian's armhf),
# tests run under qemu:
#   cmake -S . -B build/armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armhf.cmake
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(KOBALUX_CROSS_TRIPLE arm-linux-gnueabihf)
set(KOBALUX_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-clang-cross.cmake)
