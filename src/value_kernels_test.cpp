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

// What format writes for bytes from..to-1 of the whole input, closed when it
// is the last slice; it must leave the bytes beyond kValueOverrun alone.
std::string slice_with(ValueFormatter format, const std::vector<unsigned char>& bytes, size_t from,
                       size_t to) {
  std::string text(5 * (to - from) + 3 * ((to - from) / 16 + 1) + 64, '\xEE');
  char* end = format(bytes.data(), from, to, text.data());
  if (to == bytes.size()) end = close_values(end);
  const auto length = static_cast<size_t>(end - text.data());
  const size_t untouched = length + (to == bytes.size() ? 0 : kValueOverrun);
  EXPECT_EQ(text.substr(untouched), std::string(text.size() - untouched, '\xEE'))
      << "wrote past the slice, " << from << ".." << to;
  text.resize(length);
  return text;
}

std::string_view as_text(const std::vector<unsigned char>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::vector<unsigned char> random_bytes(size_t n, std::mt19937& generator) {
  std::vector<unsigned char> bytes(n);
  for (auto& byte : bytes) byte = static_cast<unsigned char>(generator());
  return bytes;
}

// Every kernel this machine runs, the scalar one too, writes the bytes of the
// plain formatter of expected_file.h for the whole input and for every slice
// of the inputs up to 80 bytes: wherever it starts and ends, the row countdown
// and the first row's 15 values come out as in the whole text.
TEST(ValueKernels, EverySliceOfEveryKernelMatchesThePlainFormatter) {
  ASSERT_EQ(value_kernels().front().format, format_values_scalar);
  std::mt19937 generator(42);
  for (const ValueKernel& kernel : value_kernels()) {
    if (!kernel.available()) continue;
    SCOPED_TRACE(kernel.name);
    for (size_t n = 1; n <= 300; ++n) {
      const std::vector<unsigned char> bytes = random_bytes(n, generator);
      ASSERT_EQ(slice_with(kernel.format, bytes, 0, n), expected_values(as_text(bytes))) << n;
    }
    for (size_t n = 1; n <= 80; ++n) {
      const std::vector<unsigned char> bytes = random_bytes(n, generator);
      for (size_t from = 0; from < n; ++from) {
        for (size_t to = from + 1; to <= n; ++to) {
          ASSERT_EQ(slice_with(kernel.format, bytes, from, to),
                    expected_value_slice(as_text(bytes), from, to))
              << n << " bytes, " << from << ".." << to;
        }
      }
    }
  }
}

// Slices cut one byte either side of row edges, through every byte value,
// put together give the whole text.
TEST(ValueKernels, SlicesCutAroundRowEdgesMakeTheWholeText) {
  std::vector<unsigned char> all(256 * 3);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<unsigned char>(i);
  const std::vector<std::vector<size_t>> cut_lists = {
      {14, 30, 46}, {15, 31, 47}, {16, 32, 48}, {1, 17, 766, 767}, {15, 415, 767}, {400}};
  for (const ValueKernel& kernel : value_kernels()) {
    if (!kernel.available()) continue;
    SCOPED_TRACE(kernel.name);
    for (const std::vector<size_t>& cuts : cut_lists) {
      std::string text;
      size_t from = 0;
      for (size_t to : cuts) text += slice_with(kernel.format, all, from, to), from = to;
      text += slice_with(kernel.format, all, from, all.size());
      EXPECT_EQ(text, expected_values(as_text(all))) << "cut first at " << cuts.front();
    }
  }
}

}  // namespace
}  // namespace kobalux
