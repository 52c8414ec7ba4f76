// Platform on POSIX systems. This file holds memory (the C heap for small
// blocks, committed anonymous mappings for large ones, and the cgroup's limit
// asked before either, memory_limit.h), the input (unbuffered descriptors) and
// standard output. The output and the interrupts that guard it are in
// posix_output.h, the path helpers in posix_paths.h, the pieces the system
// calls share in system_calls.h.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "memory_limit.h"
#include "platform_posix.h"
#include "posix_output.h"
#include "system_calls.h"

namespace kobalux {
namespace {

// From 256 KiB on, a block is mapped on its own and committed at once. No
// huge pages: with memory fragmented by the programs that ran before (as in a
// build) the kernel compacts to find them, which cost more than they saved.
constexpr size_t kMappedBlock = size_t{256} << 10;

// The value text's slices: 256 KiB stays in the cache between the kernel and
// the write; smaller slices cost more system calls, larger ones cache misses
// (measured in docs/performance.md).
constexpr size_t kSliceSize = size_t{256} << 10;

// Makes every page of a fresh mapping resident now, so that a shortage shows
// as a failed allocation rather than as a kill while the output is written.
bool commit(void* block, size_t size) {
#ifdef MADV_POPULATE_WRITE
  if (::madvise(block, size, MADV_POPULATE_WRITE) == 0) return true;
  if (errno != EINVAL) return false;  // EINVAL: a kernel older than 5.14
#endif
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  for (size_t i = 0; i < size; i += page) static_cast<volatile char*>(block)[i] = 0;
  return true;
}

class PosixPlatform final : public Platform {
 public:
  // A file-size limit then fails the write (EFBIG), which removes the
  // incomplete output, instead of killing the run part-way through.
  PosixPlatform() { ::signal(SIGXFSZ, SIG_IGN); }
  // Reads the cgroup files under cgroup_root instead of "/".
  explicit PosixPlatform(std::string cgroup_root) : PosixPlatform() {
    cgroup_root_ = std::move(cgroup_root);
  }

  ~PosixPlatform() override {
    for (void* block : heap_blocks_) std::free(block);
    for (const Mapping& mapping : mappings_) ::munmap(mapping.address, mapping.size);
  }

  // Without waiting for a writer: a FIFO then fails to be measured instead of
  // hanging here.
  int open_input(const char* path) override {
    const int fd = retry([&] { return ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC); });
    struct stat info;
    if (fd != -1 && (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode) ||
                     ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  int64_t length(int handle) override {
    const off_t position = ::lseek(handle, 0, SEEK_CUR);
    if (position == -1) return -1;
    const off_t end = ::lseek(handle, 0, SEEK_END);
    if (::lseek(handle, position, SEEK_SET) == -1) return -1;
    return end;
  }

  void* allocate(size_t size) override {
    if (size < kMappedBlock) {
      void* block = std::malloc(size);
      if (block) heap_blocks_.push_back(block);
      return block;
    }
    // A cgroup's limit is met by the OOM killer, not a failed commit: refuse first.
    if (size > memory_left(cgroup_root_).value_or(UINT64_MAX)) return nullptr;
    void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    if (!commit(block, size)) {
      ::munmap(block, size);
      return nullptr;
    }
    mappings_.push_back({block, size});
    return block;
  }

  // An output on tmpfs or ramfs is memory that the cgroup is charged for.
  bool output_fits(const char* path, uint64_t length) override {
    const std::optional<uint64_t> held = memory_held_by_file(path);
    if (!held) return true;
    const uint64_t growth = length > *held ? length - *held : 0;
    return growth <= memory_left(cgroup_root_).value_or(UINT64_MAX);
  }

  size_t slice_size() override { return kSliceSize; }

  int64_t read(int handle, void* buffer, size_t count) override {
    return retry([&] { return ::read(handle, buffer, capped(count)); });
  }

  bool close(int handle) override { return ::close(handle) == 0; }

  std::unique_ptr<Output> open_output(const char* path) override {
    return open_posix_output(interrupts_, path);
  }

  bool print(std::string_view text) override {
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
           std::fflush(stdout) == 0;
  }

 private:
  struct Mapping {
    void* address;
    size_t size;
  };
  std::vector<void*> heap_blocks_;
  std::vector<Mapping> mappings_;
  std::string cgroup_root_;
  Interrupts interrupts_;
};

}  // namespace

Platform& native_platform() {
  static PosixPlatform platform;
  return platform;
}

std::unique_ptr<Platform> posix_platform(const std::string& cgroup_root) {
  return std::make_unique<PosixPlatform>(cgroup_root);
}

// Paths are bytes here, passed on as they came.
std::vector<std::string> program_arguments(int argc, char** argv) {
  if (argc < 2) return {};  // argc is 0 when a caller passes no words at all
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace kobalux
