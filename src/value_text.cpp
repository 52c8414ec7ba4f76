// The value text in slices: row-aligned ranges of the input, each formatted
// into the one buffer and written before the next is made.
#include "value_text.h"

#include <algorithm>

#include "array_source.h"
#include "value_kernels.h"

namespace kobalux {
namespace {

constexpr size_t kRowBytes = 16;
constexpr size_t kRowText = 5 * kRowBytes + 3;  // "\r\n " and 16 values
constexpr size_t kClosingGrowth = 5;            // the closing line replaces the last comma

size_t rows_per_slice(size_t slice_size) {
  return std::max<size_t>(1, (std::max(slice_size, kClosingGrowth) - kClosingGrowth) / kRowText);
}

}  // namespace

size_t slice_buffer_size(size_t slice_size, size_t header_length) {
  const size_t slice_room = rows_per_slice(slice_size) * kRowText + kClosingGrowth + kValueOverrun;
  return std::max(slice_room, header_length + 1);
}

bool write_value_text(std::span<const unsigned char> input, size_t slice_size,
                      std::span<char> buffer, SliceWriter write) {
  const size_t slice_bytes = rows_per_slice(slice_size) * kRowBytes;
  // Each slice after the first starts at a row break, an index 15 mod 16.
  size_t from = 0;
  size_t to = std::min(input.size(), slice_bytes - 1);
  for (;;) {
    const char* end = format_values(input.data(), from, to, input.size(), buffer.data());
    if (!write(buffer.data(), static_cast<size_t>(end - buffer.data()))) return false;
    if (to == input.size()) return true;
    from = to;
    to = input.size() - from > slice_bytes ? from + slice_bytes : input.size();
  }
}

}  // namespace kobalux
