// The Windows name codec: WTF-8, which is UTF-8 that also spells a lone
// surrogate, as the three bytes of its code unit. Windows names are UTF-16
// that need not be valid, and every one of them has exactly one WTF-8
// spelling that comes back unchanged, so no name is mistaken for another;
// valid UTF-16 gives plain UTF-8, which is what the header holds. Pure,
// portable code: the Windows layer converts its wchar_t text to and from it.
#pragma once

#include <string>
#include <string_view>

namespace kobalux {

// The WTF-8 bytes of UTF-16 text, which always has them.
// A code unit outside U+D800..U+DFFF is the UTF-8 of that code point.
// A high surrogate followed by a low one is the four bytes of their code point.
// Any other surrogate is lone: the three bytes of its code unit (ED A0..BF xx).
std::string wtf8_from_utf16(std::u16string_view text);

// The UTF-16 text spelt by WTF-8 bytes; bytes that spell none become U+FFFD.
// A well-formed sequence is its code point, as one code unit or a surrogate pair.
// The three bytes of a surrogate are that code unit, so ED A0 80 ED B0 80 is
// the pair of U+10000 (wtf8_from_utf16 never spells a pair so).
// A byte that starts no well-formed sequence is one U+FFFD, and decoding goes
// on at the next byte: a lone continuation byte, C0, C1 and F5..FF, a
// sequence cut short by the end or by a byte that does not continue it, an
// overlong form, a code point past U+10FFFF.
std::u16string utf16_from_wtf8(std::string_view text);

}  // namespace kobalux
