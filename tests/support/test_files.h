// Small file helpers shared by the tests that use real files: a temporary
// folder of a test's own, whole-file reads and writes in binary mode (a
// missing file reads as empty) and reproducible pseudo-random contents.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>

// A new, empty folder of its own under the system's temporary folder, or
// under the parent given, removed with everything in it by remove() or, at the
// latest, when the object ends. Its name starts with the name given, and is
// unique even when tests run at once. Making it fails with
// std::filesystem::filesystem_error.
class TempFolder {
 public:
  explicit TempFolder(const std::string& name, const std::filesystem::path& parent =
                                                   std::filesystem::temp_directory_path()) {
    std::string pattern = (parent / (name + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::filesystem::filesystem_error("can't make a temporary folder", pattern,
                                              std::error_code(errno, std::generic_category()));
    }
    path_ = pattern;
  }
  ~TempFolder() { remove(); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Removes the folder, giving back first any permission a test took from
  // it; what went wrong, if anything. A second call finds nothing to do.
  std::error_code remove() const {
    std::error_code error;
    if (!std::filesystem::exists(path_, error)) return error;
    std::filesystem::permissions(path_, std::filesystem::perms::all, error);
    if (!error) std::filesystem::remove_all(path_, error);
    return error;
  }

 private:
  std::filesystem::path path_;
};

inline std::string file_contents(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

inline std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(n, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}
