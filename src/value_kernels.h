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

size_t format_values_scalar(const unsigned char* in, size_t n, char* out);

}  // namespace kobalux
