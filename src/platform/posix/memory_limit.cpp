// What the cgroup's memory limits still leave, read from the cgroup file system
// (v1 and v2) as memory_limit.h says.
#include "memory_limit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>

#include "posix_paths.h"

namespace kobalux {
namespace {

// The files that state one level's limit, its usage and its page cache.
struct LimitFiles {
  const char* limit;
  const char* usage;
  const char* cache[2];  // keys in memory.stat
};
// The cgroup's reclaim frees page cache on either list (writing dirty pages
// back first) before its OOM killer runs; anonymous and tmpfs pages stay held.
constexpr LimitFiles kUnified = {"memory.max", "memory.current", {"inactive_file", "active_file"}};
// v1's usage includes the cgroup's descendants, and so do the total_ keys.
constexpr LimitFiles kMemoryController = {
    "memory.limit_in_bytes", "memory.usage_in_bytes", {"total_inactive_file", "total_active_file"}};

std::optional<std::string> file_text(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd == -1) return std::nullopt;
  std::string text;
  char chunk[4096];
  ssize_t got;
  while ((got = ::read(fd, chunk, sizeof chunk)) != 0) {
    if (got > 0) {
      text.append(chunk, static_cast<size_t>(got));
    } else if (errno != EINTR) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return text;
}

// A decimal number and nothing else but a line end, as cgroup files hold one.
std::optional<uint64_t> parse_number(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

std::optional<uint64_t> number_in(const std::string& path) {
  const std::optional<std::string> text = file_text(path);
  return text ? parse_number(*text) : std::nullopt;
}

// Takes the text up to the next separator (or the end) off the front of text.
std::string_view take(std::string_view& text, char separator) {
  const size_t end = std::min(text.find(separator), text.size());
  const std::string_view field = text.substr(0, end);
  text.remove_prefix(std::min(end + 1, text.size()));
  return field;
}

// The value of a "key value" line of memory.stat.
std::optional<uint64_t> stat_value(std::string_view stat, std::string_view key) {
  while (!stat.empty()) {
    std::string_view line = take(stat, '\n');
    if (take(line, ' ') == key) return parse_number(line);
  }
  return std::nullopt;
}

uint64_t machine_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return UINT64_MAX;
  const auto count = static_cast<uint64_t>(pages), size = static_cast<uint64_t>(page_size);
  return count > UINT64_MAX / size ? UINT64_MAX : count * size;
}

// What the limit in folder leaves, nullopt where it states none ("max"). A
// limit the machine's memory can't reach (v1's "unlimited") states none either.
// Without a usage that can be read, the limit itself still bounds a request.
std::optional<uint64_t> left_at(const std::string& folder, const LimitFiles& files) {
  const std::optional<uint64_t> limit = number_in(folder + files.limit);
  if (!limit || *limit >= machine_memory()) return std::nullopt;
  const uint64_t usage = number_in(folder + files.usage).value_or(0);
  const std::string stat = file_text(folder + "memory.stat").value_or("");
  uint64_t cache = 0;  // part of the usage, so bounded by it
  for (const char* key : files.cache)
    cache += std::min(usage - cache, stat_value(stat, key).value_or(0));
  const uint64_t held = usage - cache;
  return held < *limit ? *limit - held : 0;
}

// Narrows left to what the limits of cgroup and its ancestors leave in the
// hierarchy mounted at mount.
void narrow(std::optional<uint64_t>& left, const std::string& mount, std::string_view cgroup,
            const LimitFiles& files) {
  while (cgroup.ends_with('/')) cgroup.remove_suffix(1);
  for (;;) {
    if (const std::optional<uint64_t> here = left_at(mount + std::string(cgroup) + "/", files)) {
      left = std::min(left.value_or(*here), *here);
    }
    if (cgroup.empty()) return;
    cgroup = cgroup.substr(0, cgroup.rfind('/'));
  }
}

// The path on the first "id:controllers:path" line of /proc/self/cgroup
// whose id and controllers accepts takes.
template <typename Accepts>
std::optional<std::string_view> cgroup_path(std::string_view membership, Accepts accepts) {
  while (!membership.empty()) {
    std::string_view line = take(membership, '\n');
    const std::string_view id = take(line, ':');
    const std::string_view controllers = take(line, ':');
    if (accepts(id, controllers) && line.starts_with('/')) return line;  // a path may hold ':'
  }
  return std::nullopt;
}

bool is_unified(std::string_view id, std::string_view controllers) {
  return id == "0" && controllers.empty();
}

bool holds_memory(std::string_view, std::string_view controllers) {
  while (!controllers.empty()) {
    if (take(controllers, ',') == "memory") return true;
  }
  return false;
}

// The f_type of statfs for the file systems that keep files in memory.
using FileSystemType = decltype(statfs::f_type);
constexpr FileSystemType kTmpfs = 0x01021994;
constexpr auto kRamfs = static_cast<FileSystemType>(0x858458f6);

// Where a new file at path is made: path itself, or where the symbolic
// links it names (to a missing file) lead.
std::string where_made(std::string path) {
  for (int links = 0; links < kMaxLinks; ++links) {
    const std::optional<std::string> link = read_link(AT_FDCWD, path.c_str());
    if (!link || link->empty()) return path;
    path = link->front() == '/' ? *link : split_path(path).folder + *link;
  }
  return path;
}

}  // namespace

std::optional<uint64_t> memory_held_by_file(const std::string& path) {
  struct stat file;
  const bool exists = ::stat(path.c_str(), &file) == 0;
  // A device, a FIFO or a socket passes the bytes on; devtmpfs, which holds
  // /dev, tells statfs tmpfs's magic all the same.
  if (exists && !S_ISREG(file.st_mode)) return std::nullopt;
  const std::string measured = exists ? path : split_path(where_made(path)).folder;
  struct statfs system;
  if (::statfs(measured.c_str(), &system) != 0) return std::nullopt;
  if (system.f_type != kTmpfs && system.f_type != kRamfs) return std::nullopt;
  if (!exists) return 0;
  const uint64_t size = static_cast<uint64_t>(file.st_size);
  const int inherited = own_descriptor(path.c_str());
  if (inherited == -1) return size;
  // The caller's stream is written from its position on, appended if opened so.
  const off_t position = ::lseek(inherited, 0, SEEK_CUR);
  if ((::fcntl(inherited, F_GETFL) & O_APPEND) != 0 || position < 0) return 0;
  return size > static_cast<uint64_t>(position) ? size - static_cast<uint64_t>(position) : 0;
}

std::optional<uint64_t> memory_left(const std::string& root) {
  const std::optional<std::string> membership = file_text(root + "/proc/self/cgroup");
  if (!membership) return std::nullopt;
  const std::string hierarchies = root + "/sys/fs/cgroup";
  std::optional<uint64_t> left;
  if (const auto path = cgroup_path(*membership, is_unified)) {
    narrow(left, hierarchies, *path, kUnified);
  }
  if (const auto path = cgroup_path(*membership, holds_memory)) {
    narrow(left, hierarchies + "/memory", *path, kMemoryController);
  }
  return left;
}

}  // namespace kobalux
