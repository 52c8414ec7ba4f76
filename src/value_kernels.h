// The kernels that format the value text of array_source.h, a slice at a
// time. A kernel writes the values of bytes from..to-1 of the whole input as
// they stand in the whole text, each "0xHH," with a row break ("\r\n ")
// before every byte whose index is 15 mod 16, and returns the end; the
// closing line is close_values' work. Each one writes exactly the bytes of
// the plain scalar kernel for every input and slice; the faster ones need
// processor features, so each tells whether this machine has them.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace kobalux {

// in is the whole input; from <= to. A kernel may scribble on up to
// kValueOverrun bytes past the end it returns.
using ValueFormatter = char* (*)(const unsigned char* in, size_t from, size_t to, char* out);
inline constexpr size_t kValueOverrun = 3;

struct ValueKernel {
  std::string_view name;
  bool (*available)();
  ValueFormatter format;
};

// Every kernel built in, slowest first; the scalar kernel is always first.
std::span<const ValueKernel> value_kernels();

// The plain kernel, the reference every other one matches, and the table one;
// both run on every processor.
char* format_values_scalar(const unsigned char* in, size_t from, size_t to, char* out);
char* format_values_table(const unsigned char* in, size_t from, size_t to, char* out);

// Turns the last comma before end into the closing line and returns its end,
// 5 bytes further on.
char* close_values(char* end);

#ifdef KOBALUX_AVX2_KERNEL
// The AVX2 kernel, in x86 builds; avx2_available() tells whether this processor
// runs it.
bool avx2_available();
char* format_values_avx2(const unsigned char* in, size_t from, size_t to, char* out);
#endif

}  // namespace kobalux
