// Paths as the POSIX layer takes them apart: a path's folder and last name,
// a folder opened to find names in, and the paths that lead to one of the
// process's own descriptors. Paths are bytes; nothing here decodes them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kobalux {

// Symbolic links followed before a path counts as a loop (ELOOP), as Linux counts.
inline constexpr int kMaxLinks = 40;

// A path cut at its last '/': the folder, with that '/' ("a/", "/"), or "."
// for a bare name, and the name after it, empty for a folder's path ("a/").
struct PathParts {
  std::string folder;
  std::string name;
};
PathParts split_path(std::string_view path);

// What the symbolic link at path (relative to the folder at, or AT_FDCWD)
// holds; nullopt, with errno saying why, when it can't be read: no link
// (EINVAL), nothing there (ENOENT), or a target of PATH_MAX bytes or more
// (ENAMETOOLONG).
std::optional<std::string> read_link(int at, const char* path);

// A folder, as a descriptor to find names in, relative to at; -1 on failure.
int open_folder(int at, const std::string& path);

// The descriptor that path names when it leads into the process's own
// descriptor folder (/dev/stdout, /dev/fd/N, /proc/self/fd/N, or a link to
// one); -1 for any other path. Opening such a path would open the file again
// at offset 0, not continue the caller's stream.
int own_descriptor(const char* path);

}  // namespace kobalux
