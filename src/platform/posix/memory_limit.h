// How much more memory the limits of the process's cgroup still leave it, so
// that a block can be refused before committing it instead of the kernel's
// OOM killer ending the run without a word. The limits are read from the
// cgroup file system: for cgroup v2, memory.max of the cgroup named by the
// "0::" line of /proc/self/cgroup and of each of its ancestors under
// /sys/fs/cgroup; for v1, memory.limit_in_bytes of the memory controller's
// cgroup and its ancestors under /sys/fs/cgroup/memory. At each level that
// states a limit, what is left is the limit less the usage, with the page
// cache counted as free (the kernel reclaims it before it kills); the
// tightest level decides. A file that is absent or can't be parsed states no
// limit, nor does a limit as large as the machine's memory (v1's "unlimited").
// root stands for "/", so that tests can lay out a tree of plain files.
// A file on tmpfs or ramfs is memory charged to the cgroup like any other, so
// an output there is counted as well.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kobalux {

// Bytes the tightest limit still leaves; nullopt where none is stated.
std::optional<uint64_t> memory_left(const std::string& root = "");

// The bytes of an output's memory that the file at path already holds when
// its file system keeps its files there (tmpfs, ramfs): a regular file's
// size, from its position on for one of the process's own descriptors (none
// when it appends), or 0 when there is no file yet (then the file system of
// the folder where it would be made is asked, at the end of dangling links).
// nullopt for a file system on a disk, one that can't be told, or an output
// that is no regular file (a device, a FIFO), which holds no memory.
std::optional<uint64_t> memory_held_by_file(const std::string& path);

}  // namespace kobalux
