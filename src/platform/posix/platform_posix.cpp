// Platform on POSIX systems: unbuffered file descriptors, the C heap for
// small blocks and committed anonymous mappings for large ones.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "memory_limit.h"
#include "platform_posix.h"

namespace kobalux {
namespace {

// Linux moves at most about 2 GiB per call; asking for no more keeps counts exact.
constexpr size_t kMaxTransfer = size_t{1} << 30;

size_t capped(size_t count) { return count < kMaxTransfer ? count : kMaxTransfer; }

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

// Every signal that ends a process by default and can be caught: an
// incomplete output is removed first. SIGXFSZ is ignored for the whole run.
std::vector<int> interrupts() {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT,
                              SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE,
                              SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS};
#ifdef SIGSTKFLT
  signals.push_back(SIGSTKFLT);
#endif
#ifdef SIGPOLL
  signals.push_back(SIGPOLL);
#endif
#ifdef SIGPWR
  signals.push_back(SIGPWR);
#endif
#ifdef SIGRTMIN
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
#endif
  return signals;
}

// The interrupts guarded against, as a list and as a set.
struct Interrupts {
  std::vector<int> signals;
  sigset_t set;
};

// The output being written, as the interrupt handler sees it: lock-free
// atomics, so that the handler reads whole values whenever it runs.
std::atomic<int> output_file{-1};    // the platform's own descriptor of the file written
std::atomic<int> output_folder{-1};  // the folder that held its name at the open
std::atomic<const char*> output_name{nullptr};
std::atomic<bool> output_changed{false};  // created or written to by this run
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<const char*>::is_always_lock_free);

// Unlinks name in folder only while it still names the file described by
// written (never a link, nor a file put in its place). Async-signal-safe.
void unlink_if_still(int folder, const char* name, const struct stat& written) {
  struct stat entry;
  if (::fstatat(folder, name, &entry, AT_SYMLINK_NOFOLLOW) == 0 && same_inode(entry, written)) {
    ::unlinkat(folder, name, 0);
  }
}

// Empties the incomplete output through the descriptor taken at its open and
// unlinks its name in its folder only while that name is still the file
// written. Only async-signal-safe calls: an interrupt's handler runs this too.
void remove_incomplete() {
  const int file = output_file.load();
  struct stat written;
  if (!output_changed.load() || file == -1 || ::fstat(file, &written) != 0 ||
      !S_ISREG(written.st_mode)) {
    return;
  }
  std::ignore = ::ftruncate(file, 0);  // best effort: the name goes regardless
  unlink_if_still(output_folder.load(), output_name.load(), written);
}

extern "C" void remove_and_end(int signal) {
  remove_incomplete();
  // Raised again with the default action, so the parent sees this signal end
  // the run (with a core dump where it dumps one); it arrives as soon as this
  // handler returns.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// The descriptor that path names when it leads into the process's own
// descriptor folder (/dev/stdout, /dev/fd/N, /proc/self/fd/N, or a link to
// one); -1 for any other path. Opening such a path would open the file again
// at offset 0, not continue the caller's stream.
int own_descriptor(const char* path) {
  std::string walked = path;
  const std::string process = "/proc/" + std::to_string(::getpid());
  for (int links = 0; links < 40; ++links) {
    const size_t slash = walked.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : walked.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? walked : walked.substr(slash + 1);
    char* real = ::realpath(folder.c_str(), nullptr);
    if (!real) return -1;
    const std::string real_folder = real;
    std::free(real);
    const bool own = real_folder == process + "/fd" || real_folder == "/dev/fd" ||
                     real_folder == process + "/task/" + std::to_string(::getpid()) + "/fd";
    if (own) {
      if (name.empty() || name.size() > 9 ||
          name.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
      }
      const int descriptor = std::stoi(name);
      return ::fcntl(descriptor, F_GETFD) == -1 ? -1 : descriptor;
    }
    // Follows a link in the last part; the folders are already resolved.
    char target[4096];
    const ssize_t size = ::readlink(walked.c_str(), target, sizeof target);
    if (size <= 0 || static_cast<size_t>(size) == sizeof target) return -1;
    const std::string link(target, static_cast<size_t>(size));
    walked = link[0] == '/' ? link : real_folder + "/" + link;
  }
  return -1;
}

// Locks a descriptor's open file for writing, waiting with the interrupts as
// the caller had them. Linux's open-file-description locks are apart from
// flock(2) locks, so a flock(1) around a run neither blocks nor traps it.
// False only when the file is locked and the wait failed; a file system
// without locks (ENOLCK, EOPNOTSUPP, or ENOSYS from a FUSE file system with no
// lock call) or a kernel without this kind of lock (EINVAL) has the file
// written unlocked.
bool lock_for_writing(int fd, const sigset_t& caller_mask) {
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
#ifdef F_OFD_SETLKW
  const int try_lock = F_OFD_SETLK, wait_lock = F_OFD_SETLKW;
#else
  const int try_lock = F_SETLK, wait_lock = F_SETLKW;
#endif
  int result = ::fcntl(fd, try_lock, &whole);
  if (result == -1 && (errno == EAGAIN || errno == EACCES)) {
    sigset_t blocked;
    ::sigprocmask(SIG_SETMASK, &caller_mask, &blocked);
    result = retry([&] { return ::fcntl(fd, wait_lock, &whole); });
    const int error = errno;
    ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
    errno = error;
  }
  return result == 0 || errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS ||
         errno == EINVAL;
}

// A folder, as a descriptor to find names in (relative to at); -1 on failure.
int open_folder(int at, const std::string& path) {
#ifdef O_PATH
  return ::openat(at, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
  return ::openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
}

// Same inode on one device; also the same inode number, size and change of
// content on two devices, as one file shows through an overlay or a
// passthrough file system: no coincidence, and worth a refusal.
bool one_file(int a, int b) {
  struct stat first, second;
  if (::fstat(a, &first) != 0 || ::fstat(b, &second) != 0) return true;
  return same_inode(first, second) ||
         (first.st_ino == second.st_ino && first.st_size == second.st_size &&
          first.st_mtim.tv_sec == second.st_mtim.tv_sec &&
          first.st_mtim.tv_nsec == second.st_mtim.tv_nsec);
}

// The output on POSIX. A file of its own is guarded from its open to its end:
// interrupts stay blocked from before the file can be created until their
// handler is armed, except while waiting for a reader or a lock, so that no
// interrupt leaves a file this run created behind. An existing file is locked
// and written over in place. A new one is made with no name (O_TMPFILE) in
// the folder its name is in, or the one a dangling link leads to, and linked
// under that name by commit, once whole: a run ended before, even by SIGKILL,
// leaves no file under the name. Where the file system can't make a file
// without a name (FUSE, NFS, older kernels) or /proc is not mounted, it is
// created under its name and locked, as before. A descriptor the caller
// handed down is the caller's stream: written in order, never locked, cut,
// guarded or removed.
class PosixOutput final : public Output {
 public:
  // The caller's descriptor (a duplicate of it).
  PosixOutput(const Interrupts& interrupts, int inherited)
      : interrupts_(interrupts), fd_(inherited), inherited_(true) {}
  // The file name in folder, opened by open; the output takes folder over.
  PosixOutput(const Interrupts& interrupts, int folder, std::string name)
      : interrupts_(interrupts), folder_(folder), name_(std::move(name)) {}

  // Opens the file and arms the guard; false, with nothing left open or
  // created, on failure.
  bool open() {
    ::sigprocmask(SIG_BLOCK, &interrupts_.set, &caller_mask_);
    fd_ = open_locked();
    if (fd_ == -1) {
      ::close(folder_);
      ::sigprocmask(SIG_SETMASK, &caller_mask_, nullptr);
      return false;
    }
    output_folder = folder_;
    output_name = name_.c_str();
    arm();
    return true;
  }

  // An inherited descriptor is the caller's stream, even when it is a file
  // opened for appending: it is written in order, never at an offset.
  OutputKind kind() override {
    struct stat info;
    if (inherited_) return OutputKind::kStream;
    if (::fstat(fd_, &info) != 0) return OutputKind::kUnknown;
    return S_ISREG(info.st_mode) ? OutputKind::kFile : OutputKind::kStream;
  }

  bool same_file(int input) override { return one_file(fd_, input); }

  int64_t write(const void* buffer, size_t count) override {
    return retry([&] { return ::write(fd_, buffer, capped(count)); });
  }

  int64_t write_at(const void* buffer, size_t count, int64_t offset) override {
    const auto write = [&] {
      return retry(
          [&] { return ::pwrite(fd_, buffer, capped(count), static_cast<off_t>(offset)); });
    };
    if (output_changed) return write();
    // Marked changed with the first write, so an interrupt before it leaves the old output.
    sigset_t caller;
    ::sigprocmask(SIG_BLOCK, &interrupts_.set, &caller);
    const ssize_t moved = write();
    output_changed = true;
    ::sigprocmask(SIG_SETMASK, &caller, nullptr);
    return moved;
  }

  bool cut_to_length(int64_t length) override {
    return retry([&] { return ::ftruncate(fd_, static_cast<off_t>(length)); }) == 0;
  }

  void close() override {
    disarm();
    ::close(fd_);
    release();
  }

  // Disarmed before the close: a whole output stays whatever comes. A close
  // that fails is cleaned up through the kept descriptor, which still holds
  // the lock, before another run can take the file; a file without a name
  // yet is then never named.
  bool commit() override {
    disarm();
    bool done = ::close(fd_) == 0;
    if (!done) {
      remove_incomplete();
    } else if (unnamed_) {
      done = link_into_place();
    }
    release();
    return done;
  }

  void abandon() override {
    remove_incomplete();
    disarm();
    ::close(fd_);
    release();
  }

 private:
  // Opens the output, with interrupts blocked: an existing file, locked, or
  // a new one (see the class). A file this run created is marked changed.
  // -1 on failure, with nothing left that this run created.
  int open_locked() {
    for (;;) {
      // An existing file may be a FIFO that waits for its reader: interruptible.
      ::sigprocmask(SIG_SETMASK, &caller_mask_, nullptr);
      int fd = retry([&] { return ::openat(folder_, name_.c_str(), O_WRONLY | O_CLOEXEC); });
      ::sigprocmask(SIG_BLOCK, &interrupts_.set, nullptr);
      const bool created = fd == -1 && errno == ENOENT;
      if (created) {
        if (!follow_links()) return -1;
        fd = create();
        if (fd == -1 && errno == EEXIST) continue;  // made meanwhile: an existing file now
      }
      struct stat locked, named;
      if (fd == -1 || ::fstat(fd, &locked) != 0) return fd;
      if (!S_ISREG(locked.st_mode)) return fd;  // pipes and devices are not locked
      // A file without a name is this run's alone: nothing to lock or check.
      if (!unnamed_ && !lock_for_writing(fd, caller_mask_)) return discard(fd, created);
      // A run that held the lock before may have removed the file meanwhile.
      if (unnamed_ ||
          (::fstatat(folder_, name_.c_str(), &named, 0) == 0 && same_inode(named, locked))) {
        // A second descriptor of the same open file keeps the lock, and the
        // file, past a close of the run's own that fails.
        output_file = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (output_file == -1) return discard(fd, created);
        output_changed = created;
        return fd;
      }
      ::close(fd);
    }
  }

  // Follows name_ while it is a symbolic link (to a missing file), so that
  // folder_ and name_ say where a new file is to be named; false if that
  // can't be reached.
  bool follow_links() {
    for (int links = 0; links < 40; ++links) {
      char target[PATH_MAX];
      const ssize_t size = ::readlinkat(folder_, name_.c_str(), target, sizeof target);
      if (size == -1) return errno == EINVAL || errno == ENOENT;  // not a link, or nothing
      if (static_cast<size_t>(size) == sizeof target) return false;
      const std::string link(target, static_cast<size_t>(size));
      const size_t slash = link.rfind('/');
      if (slash == link.size() - 1) return false;  // a folder's path
      if (slash != std::string::npos) {
        const int folder = open_folder(folder_, link.substr(0, slash + 1));
        if (folder == -1) return false;
        ::close(folder_);
        folder_ = folder;
      }
      name_ = slash == std::string::npos ? link : link.substr(slash + 1);
    }
    errno = ELOOP;
    return false;
  }

  // A new file for name_ in folder_: without a name where the file system
  // and /proc allow (see the class), else under the name, created by this
  // run (EEXIST if it is there). -1 on failure.
  int create() {
#ifdef O_TMPFILE
    const int unnamed = ::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    struct stat entry;
    if (unnamed != -1 &&
        ::fstatat(AT_FDCWD, proc_path(unnamed).c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0) {
      unnamed_ = true;
      return unnamed;
    }
    if (unnamed != -1) ::close(unnamed);
#endif
    return ::openat(folder_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  }

  // Closes fd, a file that can't be kept, first unlinking its name if this
  // run created it; -1.
  int discard(int fd, bool created) {
    struct stat file;
    if (created && !unnamed_ && ::fstat(fd, &file) == 0)
      unlink_if_still(folder_, name_.c_str(), file);
    ::close(fd);
    return -1;
  }

  // Names the whole file that has none yet, with interrupts held back so
  // that none leaves it half named. A name that appeared meanwhile (another
  // run's new output, another program's file) is replaced whole: the file is
  // linked under a hidden name of its own beside it and renamed over it, so
  // that a reader sees one file or the other, never a part. False if it
  // can't be named.
  bool link_into_place() {
    sigset_t caller;
    ::sigprocmask(SIG_BLOCK, &interrupts_.set, &caller);
    const std::string file = proc_path(output_file.load());
    const auto link_as = [&](const std::string& name) {
      return ::linkat(AT_FDCWD, file.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    };
    bool named = link_as(name_);
    for (int attempt = 0; !named && errno == EEXIST && attempt < 100; ++attempt) {
      const std::string hidden =
          "." + name_ + ".kobalux-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
      if (!link_as(hidden)) continue;
      named = ::renameat(folder_, hidden.c_str(), folder_, name_.c_str()) == 0;
      if (!named) ::unlinkat(folder_, hidden.c_str(), 0);
      break;
    }
    ::sigprocmask(SIG_SETMASK, &caller, nullptr);
    return named;
  }

  static std::string proc_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

  // Arms the handler, then lets the interrupts that open held back in.
  void arm() {
    struct sigaction action = {};
    action.sa_handler = remove_and_end;
    action.sa_mask = interrupts_.set;
    for (int signal : interrupts_.signals) {
      ::sigaction(signal, nullptr, &previous_[signal]);
      if (previous_[signal].sa_handler != SIG_IGN) ::sigaction(signal, &action, nullptr);
    }
    armed_ = true;
    ::sigprocmask(SIG_SETMASK, &caller_mask_, nullptr);
  }

  // Gives every interrupt back its handler as the caller had it.
  void disarm() {
    if (!armed_) return;
    for (int signal : interrupts_.signals) ::sigaction(signal, &previous_[signal], nullptr);
    armed_ = false;
  }

  // Lets go of the file: its last descriptor, and so the lock, and its folder.
  void release() {
    if (inherited_) return;
    output_changed = false;
    output_name = nullptr;
    const int file = output_file.exchange(-1);
    const int folder = output_folder.exchange(-1);
    if (file != -1) ::close(file);
    if (folder != -1) ::close(folder);
  }

  const Interrupts& interrupts_;
  int folder_ = -1;   // the folder that names the file, or will
  std::string name_;  // its name there
  int fd_ = -1;
  const bool inherited_ = false;
  bool unnamed_ = false;  // a new file, named by commit
  bool armed_ = false;
  sigset_t caller_mask_;
  struct sigaction previous_[NSIG] = {};
};

class PosixPlatform final : public Platform {
 public:
  // A file-size limit then fails the write (EFBIG), which removes the
  // incomplete output, instead of killing the run part-way through.
  PosixPlatform() {
    ::signal(SIGXFSZ, SIG_IGN);
    interrupts_.signals = interrupts();
    sigemptyset(&interrupts_.set);
    for (int signal : interrupts_.signals) sigaddset(&interrupts_.set, signal);
  }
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

  // A path of PATH_MAX bytes or more is refused: the system can't name it
  // whole, and a file made through its folder could never be opened by it.
  std::unique_ptr<Output> open_output(const char* path) override {
    if (std::strlen(path) >= PATH_MAX) return nullptr;
    const int inherited = own_descriptor(path);
    if (inherited != -1) {
      const int access = ::fcntl(inherited, F_GETFL) & O_ACCMODE;
      if (access != O_WRONLY && access != O_RDWR) return nullptr;
      const int fd = ::fcntl(inherited, F_DUPFD_CLOEXEC, 0);
      if (fd == -1) return nullptr;
      return std::make_unique<PosixOutput>(interrupts_, fd);
    }
    const std::string whole = path;
    const size_t slash = whole.rfind('/');
    const std::string name = slash == std::string::npos ? whole : whole.substr(slash + 1);
    const std::string folder = slash == std::string::npos ? "." : whole.substr(0, slash + 1);
    if (name.empty()) return nullptr;  // a folder's path
    const int folder_fd = open_folder(AT_FDCWD, folder);
    if (folder_fd == -1) return nullptr;
    auto output = std::make_unique<PosixOutput>(interrupts_, folder_fd, name);
    if (!output->open()) return nullptr;
    return output;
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
