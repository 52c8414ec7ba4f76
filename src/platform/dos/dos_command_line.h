// The words of a DOS command tail, split as DOS programs split them: at
// blanks and tabs, where a word that begins with a double quote runs to the
// next double quote (or the tail's end) and holds what lies between the two.
// A quote inside a word is an ordinary character.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kobalux {

// The words of tail, in order; none for a tail of blanks and tabs alone.
std::vector<std::string> split_command_tail(std::string_view tail);

}  // namespace kobalux
