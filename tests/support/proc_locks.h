// What Linux's /proc/locks tells a test about another process's locks: whether
// some process waits for a lock on a file. The kernel lists a waiter as
//   "N: -> KIND ADVISORY TYPE PID MAJOR:MINOR:INODE START END"
// whatever kind of lock it asked for (POSIX, FLOCK, OFDLCK, whose PID is -1).
// The file is matched by its inode number alone: the device the kernel lists
// is the one of its superblock, which on btrfs or an overlay is not the one
// stat() reports.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "test_files.h"

inline bool someone_waits_to_lock(const std::filesystem::path& file) {
  struct stat info;
  if (::stat(file.c_str(), &info) != 0) return false;
  const std::string inode = std::to_string(info.st_ino);
  std::istringstream locks(file_contents("/proc/locks"));
  for (std::string line; std::getline(locks, line);) {
    std::istringstream words(line);
    std::string number, arrow;
    if (!(words >> number >> arrow) || arrow != "->") continue;
    for (std::string word; words >> word;) {
      const size_t first_colon = word.find(':'), last_colon = word.rfind(':');
      if (first_colon != last_colon && word.substr(last_colon + 1) == inode) {
        return true;
      }
    }
  }
  return false;
}
