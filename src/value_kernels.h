// The kernels that format the value text of array_source.h. Each one writes
// exactly the bytes of the plain scalar kernel for every input; the faster
// ones need processor features, so each tells whether this machine has them.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace kobalux {

using ValueFormatter = size_t (*)(const unsigned char* in, size_t n, char* out);

struct ValueKernel {
  std::string_view name;
  bool (*available)();
  ValueFormatter format;
};

// Every kernel built in, slowest first; the scalar kernel is always first.
std::span<const ValueKernel> value_kernels();

// The plain kernel, the reference every other one matches, and the table one;
// both run on every processor.
size_t format_values_scalar(const unsigned char* in, size_t n, char* out);
size_t format_values_table(const unsigned char* in, size_t n, char* out);

// The scalar kernel's two halves: append_values writes the values of bytes
// from..to-1 (a row break before each byte at 15 mod 16) and returns the end;
// close_values turns the last comma before end into the closing line.
char* append_values(const unsigned char* in, size_t from, size_t to, char* out);
char* close_values(char* end);

#ifdef KOBALUX_AVX2_KERNEL
// The AVX2 kernel, in x86 builds; avx2_available() tells whether this processor
// runs it.
bool avx2_available();
size_t format_values_avx2(const unsigned char* in, size_t n, char* out);
#endif

}  // namespace kobalux
