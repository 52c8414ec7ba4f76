// The path helpers of posix_paths.h.
#include "posix_paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace kobalux {

PathParts split_path(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {".", std::string(path)};
  return {std::string(path.substr(0, slash + 1)), std::string(path.substr(slash + 1))};
}

std::optional<std::string> read_link(int at, const char* path) {
  char target[PATH_MAX];
  const ssize_t size = ::readlinkat(at, path, target, sizeof target);
  if (size == -1) return std::nullopt;
  if (static_cast<size_t>(size) == sizeof target) {
    errno = ENAMETOOLONG;
    return std::nullopt;
  }
  return std::string(target, static_cast<size_t>(size));
}

int open_folder(int at, const std::string& path) {
#ifdef O_PATH
  return ::openat(at, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
  return ::openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
}

namespace {

// The folder that /proc's link at self ("self", "thread-self") leads to,
// spelled as /proc spells it: its process IDs are those of the PID namespace
// /proc was mounted in, which need not be the process's own (a container
// that shares its host's /proc), so getpid() can't stand in for them.
std::string proc_link(const char* self) {
  const std::optional<std::string> target =
      read_link(AT_FDCWD, (std::string("/proc/") + self).c_str());
  return target && !target->empty() ? "/proc/" + *target : std::string();
}

}  // namespace

int own_descriptor(const char* path) {
  std::string walked = path;
  const std::string process = proc_link("self"), thread = proc_link("thread-self");
  for (int links = 0; links < kMaxLinks; ++links) {
    const PathParts parts = split_path(walked);
    char* real = ::realpath(parts.folder.c_str(), nullptr);
    if (!real) return -1;
    const std::string real_folder = real;
    std::free(real);
    const bool own = real_folder == "/dev/fd" ||
                     (!process.empty() && real_folder == process + "/fd") ||
                     (!thread.empty() && real_folder == thread + "/fd");
    if (own) {
      const std::string& name = parts.name;
      if (name.empty() || name.size() > 9 ||
          name.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
      }
      const int descriptor = std::stoi(name);
      return ::fcntl(descriptor, F_GETFD) == -1 ? -1 : descriptor;
    }
    // Follows a link in the last part; the folders are already resolved.
    const std::optional<std::string> link = read_link(AT_FDCWD, walked.c_str());
    if (!link || link->empty()) return -1;
    walked = link->front() == '/' ? *link : real_folder + "/" + *link;
  }
  return -1;
}

}  // namespace kobalux
