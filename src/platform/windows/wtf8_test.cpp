// The Windows name codec against bytes written out by hand: the boundaries of
// each sequence length, lone and misplaced surrogates, and malformed WTF-8.
#include "wtf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kobalux {
namespace {

struct Spelling {
  std::u16string units;
  std::string bytes;
};

// Where each sequence length begins and ends, and around the surrogates.
const Spelling kBoundaries[] = {
    {std::u16string(1, u'\0'), std::string(1, '\0')},
    {u"\u007F", "\x7F"},
    {u"\u0080", "\xC2\x80"},
    {u"\u07FF", "\xDF\xBF"},
    {u"\u0800", "\xE0\xA0\x80"},
    {u"\uD7FF", "\xED\x9F\xBF"},
    {u"\uE000", "\xEE\x80\x80"},
    {u"\uFFFF", "\xEF\xBF\xBF"},
    {u"\U00010000", "\xF0\x90\x80\x80"},
    {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
};

// Surrogates without their partner: each is the three bytes of its code unit.
const Spelling kLoneSurrogates[] = {
    {{char16_t{0xD800}}, "\xED\xA0\x80"},
    {{char16_t{0xDBFF}}, "\xED\xAF\xBF"},
    {{char16_t{0xDC00}}, "\xED\xB0\x80"},
    {{char16_t{0xDFFF}}, "\xED\xBF\xBF"},
    {{u'a', char16_t{0xD800}}, "a\xED\xA0\x80"},  // a high one at the end
    {{char16_t{0xD800}, u'z'}, "\xED\xA0\x80z"},
    {{u'a', char16_t{0xDC00}, u'z'}, "a\xED\xB0\x80z"},
    {{char16_t{0xDC00}, char16_t{0xD800}}, "\xED\xB0\x80\xED\xA0\x80"},  // low before high
    {{char16_t{0xDC00}, char16_t{0xDFFF}}, "\xED\xB0\x80\xED\xBF\xBF"},  // low after low
    {{char16_t{0xD800}, char16_t{0xD800}, char16_t{0xDC00}}, "\xED\xA0\x80\xF0\x90\x80\x80"},
    {{char16_t{0xD800}, char16_t{0xDC00}, char16_t{0xDC00}}, "\xF0\x90\x80\x80\xED\xB0\x80"},
};

TEST(Wtf8, BoundaryCodePointsHaveTheirUtf8Bytes) {
  std::u16string all_units;
  std::string all_bytes;
  for (const Spelling& s : kBoundaries) {
    SCOPED_TRACE(::testing::PrintToString(s.bytes));
    EXPECT_EQ(wtf8_from_utf16(s.units), s.bytes);
    EXPECT_EQ(utf16_from_wtf8(s.bytes), s.units);
    all_units += s.units;
    all_bytes += s.bytes;
  }
  // One after another, so that no sequence takes a byte of the next.
  EXPECT_EQ(wtf8_from_utf16(all_units), all_bytes);
  EXPECT_EQ(utf16_from_wtf8(all_bytes), all_units);
}

TEST(Wtf8, LoneSurrogatesAreSpeltAsTheirCodeUnitsAndComeBack) {
  for (const Spelling& s : kLoneSurrogates) {
    SCOPED_TRACE(::testing::PrintToString(s.bytes));
    EXPECT_EQ(wtf8_from_utf16(s.units), s.bytes);
    EXPECT_EQ(utf16_from_wtf8(s.bytes), s.units);
  }
}

// Every code point, and every surrogate alone, comes back as it went.
TEST(Wtf8, EveryCodePointComesBack) {
  for (char32_t c = 0; c < 0x110000; ++c) {
    const std::u16string units =
        c < 0x10000 ? std::u16string(1, static_cast<char16_t>(c))
                    : std::u16string{static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)),
                                     static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF))};
    const std::u16string back = utf16_from_wtf8(wtf8_from_utf16(units));
    if (back != units) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c) << " did not come back";
      break;
    }
  }
}

// Bytes that no name from wtf8_from_utf16 holds; each byte that starts no
// well-formed sequence is one U+FFFD.
TEST(Wtf8, MalformedBytesBecomeReplacementCharacters) {
  constexpr char16_t R = 0xFFFD;
  const Spelling cases[] = {
      // Lone continuation bytes.
      {{R}, "\x80"},
      {{R}, "\xBF"},
      {{u'a', R, R, u'z'}, "a\x80\xBFz"},
      // Overlong forms, of U+0000 and of the last code point of each shorter length.
      {{R, R}, "\xC0\x80"},
      {{R, R}, "\xC1\xBF"},
      {{R, R, R}, "\xE0\x80\x80"},
      {{R, R, R}, "\xE0\x9F\xBF"},
      {{R, R, R, R}, "\xF0\x80\x80\x80"},
      {{R, R, R, R}, "\xF0\x8F\xBF\xBF"},
      // Past U+10FFFF, and bytes that start nothing.
      {{R, R, R, R}, "\xF4\x90\x80\x80"},
      {{R, R, R, R}, "\xF5\x80\x80\x80"},
      {{R, R, R, R, R}, "\xF8\x88\x80\x80\x80"},
      {{R}, "\xFE"},
      {{R}, "\xFF"},
      // Sequences cut short, by the end or by a byte that doesn't continue them.
      {{R}, "\xC2"},
      {{R, R}, "\xE0\xA0"},
      {{R, R, R}, "\xF0\x90\x80"},
      {{R, u'z'}, "\xC2z"},
      {{R, R, u'z'}, "\xE0\xA0z"},
      {{R, R, R, u'z'}, "\xF0\x90\x80z"},
      {{R, u'\u0080'}, "\xC2\xC2\x80"},
      {{R, u'\u0800'}, "\xE0\xE0\xA0\x80"},
  };
  for (const Spelling& s : cases) {
    SCOPED_TRACE(::testing::PrintToString(s.bytes));
    EXPECT_EQ(utf16_from_wtf8(s.bytes), s.units);
  }
}

// The three-byte forms of a high and a low surrogate make a pair again: the
// decoder takes each on its own.
TEST(Wtf8, SurrogatesSpeltApartMakeAPair) {
  EXPECT_EQ(utf16_from_wtf8("\xED\xA0\x80\xED\xB0\x80"),
            (std::u16string{char16_t{0xD800}, char16_t{0xDC00}}));
}

}  // namespace
}  // namespace kobalux
