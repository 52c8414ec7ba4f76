// Runs the fuzz target once on every file in the folders named, without
// libFuzzer, so that every build and test stage checks the committed corpus.
// Each input sits in a block of exactly its size, as libFuzzer hands it over,
// so a sanitizer sees any read past its end.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  bool replayed = false;
  for (int i = 1; i < argc; ++i) {
    for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
      std::fprintf(stderr, "%s\n", entry.path().c_str());
      std::vector<uint8_t> data(entry.file_size());
      std::ifstream(entry.path(), std::ios::binary)
          .read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
      LLVMFuzzerTestOneInput(data.data(), data.size());
      replayed = true;
    }
  }
  return replayed ? 0 : 1;  // a missing corpus must not pass for a checked one
}
