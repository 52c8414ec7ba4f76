#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform.h"

namespace kobalux {
namespace {

// The native platform's blocks, small (from the heap) and large (committed
// mappings on POSIX), are writable end to end; requests no machine can meet
// give null.
TEST(NativePlatform, BlocksOfEverySizeAreWritableAndImpossibleOnesAreNull) {
  Platform& platform = native_platform();
  for (size_t size : {size_t{1}, size_t{300000}, (size_t{2} << 20) + 1, size_t{5} << 20}) {
    SCOPED_TRACE(size);
    char* block = static_cast<char*>(platform.allocate(size));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x5A, size);
    EXPECT_EQ(block[0] + block[size - 1], 2 * 0x5A);
  }
  EXPECT_EQ(platform.allocate(SIZE_MAX), nullptr);
  EXPECT_EQ(platform.allocate(SIZE_MAX - (size_t{1} << 20)), nullptr);  // rounding up would wrap
  // Half of a 32-bit address space can be had; half of a 64-bit one can't.
  if (sizeof(size_t) == 8) {
    EXPECT_EQ(platform.allocate(SIZE_MAX / 2), nullptr);
  }
}

}  // namespace
}  // namespace kobalux
