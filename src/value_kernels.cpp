// The kernels built in, slowest first. The AVX2 kernel is there on x86
// builds that can hold it (KOBALUX_AVX2_KERNEL), never for the 386 of DOS.
#include "value_kernels.h"

namespace kobalux {
namespace {

bool always() { return true; }

constexpr ValueKernel kKernels[] = {
    {"scalar", always, format_values_scalar},
    {"table", always, format_values_table},
#ifdef KOBALUX_AVX2_KERNEL
    {"avx2", avx2_available, format_values_avx2},
#endif
};

}  // namespace

std::span<const ValueKernel> value_kernels() { return kKernels; }

}  // namespace kobalux
