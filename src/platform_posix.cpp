// Platform on POSIX systems: unbuffered file descriptors, the C heap for
// small blocks and committed anonymous mappings for large ones.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform.h"

namespace kobalux {
namespace {

// Linux moves at most about 2 GiB per call; asking for no more keeps counts exact.
constexpr size_t kMaxTransfer = size_t{1} << 30;

// From 256 KiB on, a block is mapped on its own and in whole
// huge pages: the kernel then aligns it so that all of it can be huge, and
// the page faults this saves cost more than the mapping and the rounding.
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kMappedBlock = size_t{256} << 10;

// Makes every page of a fresh mapping resident now, so that a shortage shows
// as a failed allocation rather than as a kill while the output is written.
bool commit(void* block, size_t size) {
#ifdef MADV_HUGEPAGE
  ::madvise(block, size, MADV_HUGEPAGE);  // only a hint: fewer faults, fewer TLB misses
#endif
#ifdef MADV_POPULATE_WRITE
  if (::madvise(block, size, MADV_POPULATE_WRITE) == 0) return true;
  if (errno != EINVAL) return false;  // EINVAL: a kernel older than 5.14
#endif
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  for (size_t i = 0; i < size; i += page) static_cast<volatile char*>(block)[i] = 0;
  return true;
}

// Repeats a system call that a signal interrupted.
template <typename Call>
auto retry(Call call) {
  decltype(call()) result;
  do result = call();
  while (result == -1 && errno == EINTR);
  return result;
}

class PosixPlatform final : public Platform {
 public:
  ~PosixPlatform() override {
    for (void* block : heap_blocks_) std::free(block);
    for (const Mapping& mapping : mappings_) ::munmap(mapping.address, mapping.size);
  }

  int open_input(const char* path) override {
    const int fd = retry([&] { return ::open(path, O_RDONLY | O_CLOEXEC); });
    struct stat info;
    if (fd != -1 && (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  int open_output(const char* path) override {
    return retry([&] { return ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666); });
  }

  bool same_file(int a, int b) override {
    struct stat first, second;
    if (::fstat(a, &first) != 0 || ::fstat(b, &second) != 0) return true;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  }

  bool truncate(int handle) override {
    struct stat info;
    if (::fstat(handle, &info) != 0) return false;
    return !S_ISREG(info.st_mode) || ::ftruncate(handle, 0) == 0;
  }

  int64_t length(int handle) override {
    const off_t position = ::lseek(handle, 0, SEEK_CUR);
    if (position == -1) return -1;
    const off_t end = ::lseek(handle, 0, SEEK_END);
    if (::lseek(handle, position, SEEK_SET) == -1) return -1;
    return end;
  }

  int64_t read(int handle, void* buffer, size_t count) override {
    return retry([&] { return ::read(handle, buffer, count < kMaxTransfer ? count : kMaxTransfer); });
  }

  int64_t write(int handle, const void* buffer, size_t count) override {
    return retry([&] { return ::write(handle, buffer, count < kMaxTransfer ? count : kMaxTransfer); });
  }

  bool close(int handle) override { return ::close(handle) == 0; }

  void remove_output(const char* path) override {
    struct stat target, entry;
    if (::stat(path, &target) == 0 && S_ISREG(target.st_mode)) ::truncate(path, 0);
    if (::lstat(path, &entry) == 0 && S_ISREG(entry.st_mode)) ::unlink(path);
  }

  void* allocate(size_t size) override {
    if (size < kMappedBlock) {
      void* block = std::malloc(size);
      if (block) heap_blocks_.push_back(block);
      return block;
    }
    if (size > SIZE_MAX - kHugePage) return nullptr;
    size = (size + kHugePage - 1) / kHugePage * kHugePage;
    void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    if (!commit(block, size)) {
      ::munmap(block, size);
      return nullptr;
    }
    mappings_.push_back({block, size});
    return block;
  }

  void print(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stdout);
  }

 private:
  struct Mapping {
    void* address;
    size_t size;
  };
  std::vector<void*> heap_blocks_;
  std::vector<Mapping> mappings_;
};

}  // namespace

Platform& native_platform() {
  static PosixPlatform platform;
  return platform;
}

}  // namespace kobalux
