// The plain value-text kernel: one byte at a time through the digit table.
#include <cstring>

#include "value_kernels.h"

namespace kobalux {

size_t format_values_scalar(const unsigned char* in, size_t n, char* out) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char* p = out;
  int countdown = 16;
  for (size_t i = 0; i < n; ++i) {
    if (--countdown == 0) {
      *p++ = '\r';
      *p++ = '\n';
      *p++ = ' ';
      countdown = 16;
    }
    *p++ = '0';
    *p++ = 'x';
    *p++ = kDigits[in[i] >> 4];
    *p++ = kDigits[in[i] & 15];
    *p++ = ',';
  }
  --p;  // the closing line replaces the last comma
  std::memcpy(p, "\r\n};\r\n", 6);
  return p + 6 - out;
}

}  // namespace kobalux
