// A DOS command tail split into words as dos_command_line.h says.
#include "dos_command_line.h"

namespace kobalux {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> split_command_tail(std::string_view tail) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < tail.size()) {
    if (is_blank(tail[at])) {
      ++at;
    } else if (tail[at] == '"') {
      const size_t close = tail.find('"', at + 1);
      const size_t end = close == std::string_view::npos ? tail.size() : close;
      // A lone quote at the tail's end gives an empty word: at + 1 is then tail.size(), a start
      // substr still accepts.
      words.emplace_back(tail.substr(at + 1, end - at - 1));
      // Without a closing quote this is tail.size() + 1, so the loop must test with < and not !=.
      at = end + 1;
    } else {
      size_t end = at;
      while (end < tail.size() && !is_blank(tail[end])) ++end;
      words.emplace_back(tail.substr(at, end - at));
      at = end;
    }
  }
  return words;
}

}  // namespace kobalux
