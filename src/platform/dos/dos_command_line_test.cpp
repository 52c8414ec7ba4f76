// Command tails of blanks, tabs and quotes against the words they must give.
#include "dos_command_line.h"

#include <gtest/gtest.h>

namespace kobalux {
namespace {

struct TailCase {
  const char* tail;
  std::vector<std::string> words;
};

TEST(SplitCommandTail, SplitsAtBlanksAndTabsWithQuotedWords) {
  const TailCase cases[] = {
      {"", {}},
      {"   \t ", {}},
      {" IN.BIN OUT.C name", {"IN.BIN", "OUT.C", "name"}},
      {"a\tb  \t c", {"a", "b", "c"}},
      {" \"my file.bin\" out.c \"const logo\"", {"my file.bin", "out.c", "const logo"}},
      {"\"\" b", {"", "b"}},                       // an empty quoted word is a word
      {"\"open to the end", {"open to the end"}},  // no closing quote
      {"\"a b\"c d", {"a b", "c", "d"}},           // the quote ends the word
      {"a\"b c\" d", {"a\"b", "c\"", "d"}},        // quotes inside a word stay
      {"x\ty\t", {"x", "y"}},
  };
  for (const TailCase& c : cases) {
    EXPECT_EQ(split_command_tail(c.tail), c.words) << "tail: " << c.tail;
  }
}

}  // namespace
}  // namespace kobalux
