// The plain value-text kernel: one byte at a time through the digit table.
// It also formats the values that a wider kernel leaves over, and closes the text.
#include <cstring>

#include "value_kernels.h"

namespace kobalux {

char* format_values_scalar(const unsigned char* in, size_t from, size_t to, char* out) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char* p = out;
  for (size_t i = from; i < to; ++i) {
    if (i % 16 == 15) {  // the first row holds 15 values, every later one 16
      *p++ = '\r';
      *p++ = '\n';
      *p++ = ' ';
    }
    *p++ = '0';
    *p++ = 'x';
    *p++ = kDigits[in[i] >> 4];
    *p++ = kDigits[in[i] & 15];
    *p++ = ',';
  }
  return p;
}

char* close_values(char* end) {
  char* p = end - 1;  // the closing line replaces the last comma
  std::memcpy(p, "\r\n};\r\n", 6);
  return p + 6;
}

}  // namespace kobalux
