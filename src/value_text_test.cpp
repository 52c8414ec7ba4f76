#include "value_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "expected_file.h"

namespace kobalux {
namespace {

struct Written {
  bool done;
  std::vector<std::string> slices;
};

Written write_in_slices(const std::vector<unsigned char>& input, size_t slice_size,
                        size_t header_length = 0, size_t fail_at = SIZE_MAX) {
  std::vector<char> buffer(slice_buffer_size(slice_size, header_length));
  Written written{false, {}};
  written.done = write_value_text(input, slice_size, buffer, [&](const char* text, size_t size) {
    EXPECT_TRUE(text >= buffer.data() && text + size <= buffer.data() + buffer.size());
    written.slices.emplace_back(text, size);
    return written.slices.size() != fail_at;
  });
  return written;
}

// For slices of one row (88 bytes of text, the closing included) up to many,
// inputs of a byte either side of a slice's and of a row's edge give the
// whole text, in slices that stay within the size asked for, each after the
// first opening a row, as many as the input needs.
TEST(ValueText, SlicesMakeTheWholeTextAtEveryEdge) {
  std::mt19937 generator(7);
  struct Case {
    size_t slice_size;
    size_t slice_bytes;  // input bytes per slice: whole rows of 83 bytes of text
  };
  for (const Case c : {Case{1, 16}, Case{88, 16}, Case{170, 16}, Case{171, 32}, Case{4096, 784}}) {
    const size_t b = c.slice_bytes;
    for (size_t n : {size_t{1}, size_t{14}, size_t{15}, size_t{16}, size_t{17}, b - 2, b - 1, b,
                     b + 1, b + 15, b + 16, b + 17, 2 * b - 2, 2 * b - 1, 2 * b, 5 * b + 3}) {
      SCOPED_TRACE(::testing::Message() << "slice size " << c.slice_size << ", " << n << " bytes");
      std::vector<unsigned char> input(n);
      for (auto& byte : input) byte = static_cast<unsigned char>(generator());
      const Written written = write_in_slices(input, c.slice_size);
      EXPECT_TRUE(written.done);
      std::string text;
      for (size_t i = 0; i < written.slices.size(); ++i) {
        EXPECT_LE(written.slices[i].size(), std::max<size_t>(c.slice_size, 88));
        if (i > 0) {
          EXPECT_EQ(written.slices[i].substr(0, 3), "\r\n ");
        }
        text += written.slices[i];
      }
      EXPECT_EQ(written.slices.size(), (n + 1 + b - 1) / b);  // the first slice is a byte short
      EXPECT_EQ(text, expected_values({reinterpret_cast<const char*>(input.data()), n}));
    }
  }
}

// A write that fails ends the slices there; only a whole text returns true.
TEST(ValueText, AFailedWriteStopsTheSlices) {
  const std::vector<unsigned char> input(1000, 0xAB);
  for (size_t fail_at : {1u, 2u, 13u}) {
    const Written written = write_in_slices(input, 88, 0, fail_at);
    EXPECT_FALSE(written.done);
    EXPECT_EQ(written.slices.size(), fail_at);
  }
  const Written whole = write_in_slices(input, 88);
  EXPECT_TRUE(whole.done);
  EXPECT_EQ(whole.slices.size(), 63u);
}

// The buffer holds the header and its NUL first, however long, and a slice.
TEST(ValueText, BufferHoldsTheHeaderAndASlice) {
  EXPECT_EQ(slice_buffer_size(88, 0), 91u);
  EXPECT_EQ(slice_buffer_size(1, 0), 91u);
  EXPECT_EQ(slice_buffer_size(4096, 100), 49 * 83 + 8u);
  EXPECT_EQ(slice_buffer_size(4096, 5000), 5001u);
  // A header longer than a slice: the slices keep to their size.
  const std::vector<unsigned char> input(100, 1);
  for (const std::string& slice : write_in_slices(input, 88, 500).slices) {
    EXPECT_LE(slice.size(), 88u);
  }
}

}  // namespace
}  // namespace kobalux
