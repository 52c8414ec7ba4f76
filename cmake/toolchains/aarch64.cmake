# Cross build for 64-bit ARM, tests run under qemu:
#   cmake -S . -B build/aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KOBALUX_CROSS_TRIPLE aarch64-linux-gnu)
set(KOBALUX_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-clang-cross.cmake)
