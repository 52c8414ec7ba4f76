// The small pieces every part of the POSIX layer shares around its system
// calls: a call repeated while a signal interrupts it, a transfer count the
// kernel moves whole, and one file told by its device and inode.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>

namespace kobalux {

// Linux moves at most about 2 GiB per call; asking for no more keeps counts exact.
constexpr size_t kMaxTransfer = size_t{1} << 30;

inline size_t capped(size_t count) { return count < kMaxTransfer ? count : kMaxTransfer; }

// Repeats a system call that a signal interrupted.
template <typename Call>
auto retry(Call call) {
  decltype(call()) result;
  do result = call();
  while (result == -1 && errno == EINTR);
  return result;
}

inline bool same_inode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace kobalux
