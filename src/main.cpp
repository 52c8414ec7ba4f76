#include <span>

#include "platform.h"
#include "run.h"

int main(int argc, char** argv) {
  const std::span<const char* const> words(argv, static_cast<size_t>(argc));
  return kobalux::run(words.subspan(1), kobalux::native_platform());
}
