// Platform on POSIX systems: unbuffered file descriptors, the C heap for
// small blocks and committed anonymous mappings for large ones.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <tuple>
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

bool same_inode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Empties the incomplete output and unlinks its path when that is the file
// itself. Only async-signal-safe calls: an interrupt's handler runs this too.
void remove_incomplete(int handle, const char* path) {
  struct stat file, entry;
  if (handle != -1) {
    if (::fstat(handle, &file) != 0 || !S_ISREG(file.st_mode)) return;
    std::ignore = ::ftruncate(handle, 0);  // best effort: the name goes regardless
  } else {
    if (::stat(path, &file) != 0 || !S_ISREG(file.st_mode)) return;
    std::ignore = ::truncate(path, 0);
  }
  if (::lstat(path, &entry) == 0 && S_ISREG(entry.st_mode) && same_inode(entry, file)) {
    ::unlink(path);
  }
}

// What an interrupt's handler needs, set before the handler is installed.
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};
int guarded_handle = -1;
const char* guarded_path = nullptr;

extern "C" void remove_and_end(int signal) {
  remove_incomplete(guarded_handle, guarded_path);
  // Raised again with the default action, so the parent sees this signal end
  // the run; it arrives as soon as this handler returns.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

class PosixPlatform final : public Platform {
 public:
  // A file-size limit then fails the write (EFBIG), which removes the
  // incomplete output, instead of killing the run part-way through.
  PosixPlatform() { ::signal(SIGXFSZ, SIG_IGN); }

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
    for (;;) {
      const int fd = retry([&] { return ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666); });
      struct stat locked, named;
      if (fd == -1 || ::fstat(fd, &locked) != 0) return fd;
      if (!S_ISREG(locked.st_mode)) return fd;  // pipes and devices are not locked
      if (retry([&] { return ::flock(fd, LOCK_EX); }) != 0) {
        ::close(fd);
        return -1;
      }
      // A run that held the lock before may have removed the file meanwhile.
      if (::stat(path, &named) == 0 && same_inode(named, locked)) return fd;
      ::close(fd);
    }
  }

  bool same_file(int a, int b) override {
    struct stat first, second;
    if (::fstat(a, &first) != 0 || ::fstat(b, &second) != 0) return true;
    return same_inode(first, second);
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

  void remove_output(int handle, const char* path) override { remove_incomplete(handle, path); }

  void guard_output(int handle, const char* path) override {
    guarded_handle = handle;
    guarded_path = path;
    struct sigaction action = {};
    action.sa_handler = remove_and_end;
    for (int signal : kInterrupts) sigaddset(&action.sa_mask, signal);
    for (size_t i = 0; i < std::size(kInterrupts); ++i) {
      ::sigaction(kInterrupts[i], nullptr, &previous_[i]);
      if (previous_[i].sa_handler != SIG_IGN) ::sigaction(kInterrupts[i], &action, nullptr);
    }
  }

  void unguard_output() override {
    for (size_t i = 0; i < std::size(kInterrupts); ++i) {
      ::sigaction(kInterrupts[i], &previous_[i], nullptr);
    }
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

  OutputKind output_kind(int handle) override {
    struct stat info;
    if (::fstat(handle, &info) != 0) return OutputKind::kUnknown;
    return S_ISREG(info.st_mode) ? OutputKind::kFile : OutputKind::kStream;
  }

  int64_t write_at(int handle, const void* buffer, size_t count, int64_t offset) override {
    const size_t capped = count < kMaxTransfer ? count : kMaxTransfer;
    return retry([&] { return ::pwrite(handle, buffer, capped, static_cast<off_t>(offset)); });
  }

  bool cut_to_length(int handle, int64_t length) override {
    return retry([&] { return ::ftruncate(handle, static_cast<off_t>(length)); }) == 0;
  }

 private:
  struct Mapping {
    void* address;
    size_t size;
  };
  std::vector<void*> heap_blocks_;
  std::vector<Mapping> mappings_;
  struct sigaction previous_[std::size(kInterrupts)] = {};
};

}  // namespace

Platform& native_platform() {
  static PosixPlatform platform;
  return platform;
}

// Paths are bytes here, passed on as they came.
std::vector<std::string> program_arguments(int argc, char** argv) {
  if (argc < 2) return {};  // argc is 0 when a caller passes no words at all
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace kobalux
