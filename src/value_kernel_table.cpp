// The table kernel, for processors without a vector kernel: each value's
// "0xHH," comes from a table of all 256 with one 8-byte copy, whose last
// 3 bytes the next value, row break or closing line overwrites (kValueOverrun).
#include <cstring>

#include "value_kernels.h"

namespace kobalux {
namespace {

struct ValueTable {
  char text[256][8];
};

constexpr ValueTable make_table() {
  constexpr char kDigits[] = "0123456789ABCDEF";
  ValueTable table{};
  for (int byte = 0; byte < 256; ++byte) {
    const char value[8] = {'0', 'x', kDigits[byte >> 4], kDigits[byte & 15], ','};
    for (int i = 0; i < 8; ++i) table.text[byte][i] = value[i];
  }
  return table;
}

constexpr ValueTable kTable = make_table();

}  // namespace

char* format_values_table(const unsigned char* in, size_t from, size_t to, char* out) {
  char* p = out;
  for (size_t i = from; i < to; ++i) {
    if (i % 16 == 15) {
      std::memcpy(p, "\r\n ", 3);
      p += 3;
    }
    std::memcpy(p, kTable.text[in[i]], 8);
    p += 5;
  }
  return p;
}

}  // namespace kobalux
