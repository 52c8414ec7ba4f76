// The DOS stage's oracle: writes to standard output the file that a run of
// `KOBALUX IN OUT NAME` must leave, from the independent model in
// tests/support/expected_file.h and the bytes of HOST_INPUT (the input file
// as the host sees it).
// Usage: expected_output HOST_INPUT IN OUT NAME
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "expected_file.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: expected_output HOST_INPUT IN OUT NAME\n", stderr);
    return 2;
  }
  std::ifstream input(argv[1], std::ios::binary);
  if (!input) return 2;
  const std::string contents{std::istreambuf_iterator<char>(input), {}};
  const std::string expected = kobalux::expected_file(argv[2], argv[3], argv[4], contents);
  return std::fwrite(expected.data(), 1, expected.size(), stdout) == expected.size() ? 0 : 1;
}
