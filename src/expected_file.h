// What tests expect a run to produce: the usage text, written out here apart
// from the tool's own copy, and the whole file a conversion must write for the
// given paths, array name and input, built from the header and value text of
// array_source.h.
#pragma once

#include <string>

#include "array_source.h"

namespace kobalux {

inline constexpr char kExpectedUsage[] =
    "KOBALUX: Converts raw data into C source format.\n"
    "USAGE :  KOBALUX infile outfile objectname\n"
    "   - 'objectname' is the name of the variable array you desire.\n"
    "Example: 'KOBALUX MYPIC.RAW MYPIC.C myPicRaw' will create a file which\n"
    "         starts with 'char myPicRaw[]={ 0x12 0x34 ... etc'\n"
    "\n";

inline std::string expected_file(const std::string& in, const std::string& out,
                                 const std::string& name, const std::string& contents) {
  const HeaderFields fields{in, out, static_cast<int64_t>(contents.size()), name};
  std::string text(header_length(fields) + 1, '\0');
  text.resize(format_header(fields, text.data()));
  std::string values(value_text_length(contents.size()), '\0');
  format_values(reinterpret_cast<const unsigned char*>(contents.data()), contents.size(),
                values.data());
  return text + values;
}

}  // namespace kobalux
