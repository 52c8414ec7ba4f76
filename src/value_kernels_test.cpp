// Every kernel this machine runs against the plain formatter, byte for byte.
#include "value_kernels.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "expected_file.h"

namespace kobalux {
namespace {

std::string format_with(ValueFormatter format, const std::vector<unsigned char>& bytes) {
  const size_t length = 5 * bytes.size() + 3 * (bytes.size() / 16) + 5;
  std::string text(length + 64, '\xEE');
  EXPECT_EQ(format(bytes.data(), bytes.size(), text.data()), length);
  EXPECT_EQ(text.substr(length), std::string(64, '\xEE')) << "wrote past the value text";
  text.resize(length);
  return text;
}

std::string_view as_text(const std::vector<unsigned char>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Every kernel this machine runs, the scalar one too, writes the bytes of the
// plain formatter of expected_file.h.
TEST(ValueKernels, AllKernelsMatchThePlainFormatterByteForByte) {
  ASSERT_EQ(value_kernels().front().format, format_values_scalar);
  std::mt19937 generator(42);
  for (const ValueKernel& kernel : value_kernels()) {
    if (!kernel.available()) continue;
    SCOPED_TRACE(kernel.name);
    for (size_t n = 1; n <= 300; ++n) {
      std::vector<unsigned char> bytes(n);
      for (auto& byte : bytes) byte = static_cast<unsigned char>(generator());
      ASSERT_EQ(format_with(kernel.format, bytes), expected_values(as_text(bytes))) << n;
    }
    std::vector<unsigned char> all(256 * 3);
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(format_with(kernel.format, all), expected_values(as_text(all)));
  }
}

}  // namespace
}  // namespace kobalux
