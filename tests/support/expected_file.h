// What tests expect a run to produce: the usage text and the whole file a
// conversion must write, both written out here plainly, one value at a time,
// apart from the tool's own code (nothing here comes from src/), so that a
// fault in a formatter or a kernel shows as a difference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kobalux {

inline constexpr char kExpectedUsage[] =
    "KOBALUX: Converts raw data into C source format.\n"
    "USAGE :  KOBALUX infile outfile objectname\n"
    "   - 'objectname' is the name of the variable array you desire.\n"
    "Example: 'KOBALUX MYPIC.RAW MYPIC.C myPicRaw' will create a file which\n"
    "         starts with 'char myPicRaw[]={ 0x12 0x34 ... etc'\n"
    "\n";

// A path in the comment line: "*/" as "*\/", CR as "\r" and LF as "\n".
inline std::string expected_comment_text(std::string_view path) {
  std::string text;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path.substr(i, 2) == "*/") {
      text += "*\\/";
      ++i;
    } else {
      text += path[i] == '\r' ? "\\r" : path[i] == '\n' ? "\\n" : std::string(1, path[i]);
    }
  }
  return text;
}

// The comment line, the declaration line and the space that opens the first row.
inline std::string expected_header(std::string_view in, std::string_view out, int64_t size,
                                   std::string_view name) {
  return "/* " + expected_comment_text(in) + " -> " + expected_comment_text(out) +
         " created with KOBALUX - source filesize: " + std::to_string(size) + " */\r\nchar " +
         std::string(name) + "[] = {\r\n ";
}

// Every byte as "0xHH", a comma between values, a row break before each value
// whose index is 15 modulo 16 (15 on the first row, then 16), then the closing line.
inline std::string expected_values(std::string_view bytes) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += i % 16 == 15 ? ",\r\n " : ",";
    const auto byte = static_cast<unsigned char>(bytes[i]);
    text += {'0', 'x', kDigits[byte / 16], kDigits[byte % 16]};
  }
  return text + "\r\n};\r\n";
}

// The part of expected_values(bytes) that bytes from..to-1 make, as a writer
// that makes the text in slices writes it: from just after the from-th comma
// (the start for from 0) to just after the to-th, or to the end when to is
// the last byte. Commas stand only after values, so they mark the edges.
inline std::string expected_value_slice(std::string_view bytes, size_t from, size_t to) {
  const std::string whole = expected_values(bytes);
  const auto after_comma = [&](size_t count) {
    size_t at = 0;
    for (size_t seen = 0; seen < count; ++seen) at = whole.find(',', at) + 1;
    return at;
  };
  const size_t start = after_comma(from);
  return to == bytes.size() ? whole.substr(start) : whole.substr(start, after_comma(to) - start);
}

inline std::string expected_file(std::string_view in, std::string_view out, std::string_view name,
                                 std::string_view contents) {
  return expected_header(in, out, static_cast<int64_t>(contents.size()), name) +
         expected_values(contents);
}

}  // namespace kobalux
