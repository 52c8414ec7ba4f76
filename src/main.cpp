// The tool's entry: the command line's words, as UTF-8, and the native platform
// handed to the run.
#include <string>
#include <vector>

#include "platform.h"
#include "run.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments = kobalux::program_arguments(argc, argv);
  std::vector<const char*> words;
  for (const std::string& argument : arguments) words.push_back(argument.c_str());
  return kobalux::run(words, kobalux::native_platform());
}
