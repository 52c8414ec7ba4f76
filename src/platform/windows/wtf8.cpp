// WTF-8 to and from UTF-16 (see wtf8.h).
#include "wtf8.h"

#include <cstddef>

namespace kobalux {
namespace {

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c < 0xDC00; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c < 0xE000; }

void append_wtf8(std::string& text, char32_t c) {
  const int tail = c < 0x80 ? 0 : c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
  constexpr unsigned char kLead[] = {0x00, 0xC0, 0xE0, 0xF0};
  text += static_cast<char>(kLead[tail] | (c >> (6 * tail)));
  for (int i = tail - 1; i >= 0; --i) text += static_cast<char>(0x80 | ((c >> (6 * i)) & 0x3F));
}

// The code point of the sequence at text[at], moving at past it; U+FFFD,
// moving past its first byte only, where no well-formed sequence starts.
char32_t next_code_point(std::string_view text, size_t& at) {
  const auto byte = [&](size_t i) -> char32_t { return static_cast<unsigned char>(text[i]); };
  const char32_t lead = byte(at++);
  if (lead < 0x80) return lead;
  const size_t tail = lead < 0xC2 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : lead < 0xF5 ? 3 : 0;
  char32_t c = lead & (0x3Fu >> tail);
  size_t i = 0;
  for (; i < tail && at + i < text.size() && (byte(at + i) & 0xC0) == 0x80; ++i) {
    c = c << 6 | (byte(at + i) & 0x3F);
  }
  // The least code point of each length, so none is spelt longer than it needs.
  constexpr char32_t kLeast[] = {0x110000, 0x80, 0x800, 0x10000};
  if (i < tail || c < kLeast[tail] || c >= 0x110000) return 0xFFFD;
  at += tail;
  return c;
}

}  // namespace

std::string wtf8_from_utf16(std::u16string_view text) {
  std::string bytes;
  for (size_t at = 0; at < text.size(); ++at) {
    char32_t c = text[at];
    const char32_t next = at + 1 < text.size() ? text[at + 1] : 0;
    if (is_high_surrogate(c) && is_low_surrogate(next)) {
      c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
      ++at;
    }
    append_wtf8(bytes, c);
  }
  return bytes;
}

std::u16string utf16_from_wtf8(std::string_view text) {
  std::u16string units;
  for (size_t at = 0; at < text.size();) {
    const char32_t c = next_code_point(text, at);
    if (c < 0x10000) {
      units += static_cast<char16_t>(c);
    } else {
      units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return units;
}

}  // namespace kobalux
