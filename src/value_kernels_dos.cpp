// The value-text kernels of the DOS build: the 386 has no vector unit, so
// the list holds the plain kernel and the table kernel, which is used.
#include "value_kernels.h"

namespace kobalux {
namespace {

bool always() { return true; }

constexpr ValueKernel kKernels[] = {
    {"scalar", always, format_values_scalar},
    {"table", always, format_values_table},
};

}  // namespace

std::span<const ValueKernel> value_kernels() { return kKernels; }

}  // namespace kobalux
