# MS-DOS build: KOBALUX.EXE, the tool in 32-bit protected mode behind
# kobalux's own extender (src/platform/dos/), built with clang for the 386 and nasm:
#   cmake -S . -B build/dos -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/dos.cmake
set(CMAKE_SYSTEM_NAME DOS)
set(CMAKE_SYSTEM_PROCESSOR i386)

set(CMAKE_CXX_COMPILER clang++)

# 386 code only: no SSE or MMX (the build checks for x87 code too: a 386
# may lack its 387), no endbr32, no
# exceptions or run-time type information (the runtime in src/platform/dos/ has neither),
# no unwind tables, no stack canary (it lives in a TLS slot DOS has not got).
set(CMAKE_CXX_FLAGS_INIT "-m32 -march=i386 -mno-sse -mno-mmx -fno-pic \
-fcf-protection=none -fno-exceptions -fno-rtti -fno-threadsafe-statics \
-fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector")
# The image is linked flat by src/platform/dos/image.ld, with no C library.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32 -nostdlib -static -Wl,--build-id=none,-z,noexecstack,--no-warn-rwx-segments")
# A probe can't link a DOS program; it compiles to a library instead.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# The DOS tests run the program in DOSBox (tests/dos/dos_test.sh), not under CTest.
set(BUILD_TESTING OFF CACHE BOOL "")
