// Writes to standard output the file that `KOBALUX IN OUT NAME` must write for
// the bytes on standard input, from the independent model of the output
// (tests/support/expected_file.h), for comparing what DOSBox-X's run wrote.
// Usage: expected_output IN OUT NAME <INPUT >EXPECTED
#include <iostream>
#include <iterator>
#include <string>

#include "expected_file.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: expected_output IN OUT NAME <INPUT >EXPECTED\n";
    return 2;
  }
  const std::string contents{std::istreambuf_iterator<char>(std::cin), {}};
  std::cout << kobalux::expected_file(argv[1], argv[2], argv[3], contents);
  return std::cout.good() ? 0 : 1;
}
