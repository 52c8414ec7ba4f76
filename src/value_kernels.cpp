#include "value_kernels.h"

namespace kobalux {
namespace {

bool always() { return true; }

constexpr ValueKernel kKernels[] = {
    {"scalar", always, format_values_scalar},
    {"table", always, format_values_table},
#if defined(__x86_64__) || defined(__i386__)
    {"avx2", avx2_available, format_values_avx2},
#endif
};

}  // namespace

std::span<const ValueKernel> value_kernels() { return kKernels; }

}  // namespace kobalux
