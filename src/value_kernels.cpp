#include "value_kernels.h"

namespace kobalux {
namespace {

bool always() { return true; }

constexpr ValueKernel kKernels[] = {
    {"scalar", always, format_values_scalar},
};

}  // namespace

std::span<const ValueKernel> value_kernels() { return kKernels; }

}  // namespace kobalux
