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
#include "posix_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <string>
#include <tuple>

#include "posix_paths.h"
#include "system_calls.h"

namespace kobalux {
namespace {

// Every signal that ends a process by default and can be caught: an
// incomplete output is removed first. SIGXFSZ is ignored for the whole run.
std::vector<int> interrupt_signals() {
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

// Unlinks name in folder only while it still names the file described by
// written (never a link, nor a file put in its place). Async-signal-safe.
void unlink_if_still(int folder, const char* name, const struct stat& written) {
  struct stat entry;
  if (::fstatat(folder, name, &entry, AT_SYMLINK_NOFOLLOW) == 0 && same_inode(entry, written)) {
    ::unlinkat(folder, name, 0);
  }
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

std::string proc_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

class PosixOutput;

// The one output an interrupt removes, from its handler's arming to its
// disarming; read lock-free by the handler.
std::atomic<PosixOutput*> guarded_output{nullptr};
static_assert(std::atomic<PosixOutput*>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

extern "C" void remove_and_end(int signal);

// See the file's opening comment.
class PosixOutput final : public Output {
 public:
  // Where the output came from, which decides what its end does to it.
  enum class Origin {
    kInherited,  // a descriptor the caller handed down: only closed
    kNamed,      // a file under its name, locked: written in place
    kUnnamed,    // a new file without a name yet: named by commit
  };

  // The caller's descriptor (a duplicate of it).
  PosixOutput(const Interrupts& interrupts, int inherited)
      : interrupts_(interrupts), fd_(inherited), origin_(Origin::kInherited) {}
  // The file name in folder, opened by open; the output takes folder over.
  PosixOutput(const Interrupts& interrupts, int folder, std::string name)
      : interrupts_(interrupts), folder_(folder), name_(std::move(name)) {}

  // Opens the file and arms the guard; false, with nothing left open or
  // created, on failure.
  bool open() {
    ::sigprocmask(SIG_BLOCK, &interrupts_.set, &caller_mask_);
    fd_ = open_locked();
    if (fd_ == -1) {
      release();
      ::sigprocmask(SIG_SETMASK, &caller_mask_, nullptr);
      return false;
    }
    arm();
    return true;
  }

  // An inherited descriptor is the caller's stream, even when it is a file
  // opened for appending: it is written in order, never at an offset.
  OutputKind kind() override {
    struct stat info;
    if (origin_ == Origin::kInherited) return OutputKind::kStream;
    if (::fstat(fd_, &info) != 0) return OutputKind::kUnknown;
    return S_ISREG(info.st_mode) ? OutputKind::kFile : OutputKind::kStream;
  }

  bool same_file(int input) override { return one_file(fd_, input); }

  // A non-blocking stream (a pipe the caller handed down so) is waited for
  // until it takes bytes again; an interrupt ends the wait as any other.
  int64_t write(const void* buffer, size_t count) override {
    for (;;) {
      const ssize_t moved = retry([&] { return ::write(fd_, buffer, capped(count)); });
      if (moved != -1 || (errno != EAGAIN && errno != EWOULDBLOCK)) return moved;
      pollfd writable = {fd_, POLLOUT, 0};
      if (retry([&] { return ::poll(&writable, 1, -1); }) == -1) return -1;
    }
  }

  int64_t write_at(const void* buffer, size_t count, int64_t offset) override {
    const auto write = [&] {
      return retry(
          [&] { return ::pwrite(fd_, buffer, capped(count), static_cast<off_t>(offset)); });
    };
    if (changed_) return write();
    // Marked changed with the first write, so an interrupt before it leaves the old output.
    sigset_t caller;
    ::sigprocmask(SIG_BLOCK, &interrupts_.set, &caller);
    const ssize_t moved = write();
    changed_ = true;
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
    } else if (origin_ == Origin::kUnnamed) {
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

  // Unlinks the incomplete output's name in its folder, only while that name
  // is still the file written; a file that keeps a name all the same (the
  // unlink refused, another link, its name replaced) is cut, through the
  // kept descriptor, to a head no compiler accepts, never emptied: gcc and
  // clang accept an empty file. Only async-signal-safe calls on the object's
  // fields: an interrupt's handler runs this too.
  void remove_incomplete() {
    struct stat written;
    if (!changed_ || kept_ == -1 || ::fstat(kept_, &written) != 0 || !S_ISREG(written.st_mode)) {
      return;
    }
    unlink_if_still(folder_, name_.c_str(), written);
    struct stat left;
    if (::fstat(kept_, &left) == 0 && left.st_nlink > 0 &&
        ::pwrite(kept_, kUnfinishedHead, sizeof kUnfinishedHead, 0) ==
            static_cast<ssize_t>(sizeof kUnfinishedHead)) {
      std::ignore = ::ftruncate(kept_, sizeof kUnfinishedHead);
    }
  }

 private:
  // Opens the output, with interrupts blocked: an existing file, locked, or
  // a new one (see the file's opening comment). A file this run created is
  // marked changed. -1 on failure, with nothing left that this run created.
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
      const bool unnamed = origin_ == Origin::kUnnamed;
      if (!unnamed && !lock_for_writing(fd, caller_mask_)) return discard(fd, created);
      // A run that held the lock before may have removed the file meanwhile.
      if (unnamed ||
          (::fstatat(folder_, name_.c_str(), &named, 0) == 0 && same_inode(named, locked))) {
        // A second descriptor of the same open file keeps the lock, and the
        // file, past a close of the run's own that fails.
        kept_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (kept_ == -1) return discard(fd, created);
        changed_ = created;
        return fd;
      }
      ::close(fd);
    }
  }

  // Follows name_ while it is a symbolic link (to a missing file), so that
  // folder_ and name_ say where a new file is to be named; false if that
  // can't be reached.
  bool follow_links() {
    for (int links = 0; links < kMaxLinks; ++links) {
      const std::optional<std::string> target = read_link(folder_, name_.c_str());
      if (!target) return errno == EINVAL || errno == ENOENT;  // not a link, or nothing
      PathParts link = split_path(*target);
      if (link.name.empty()) return false;  // a folder's path
      const int folder = open_folder(folder_, link.folder);
      if (folder == -1) return false;
      ::close(folder_);
      folder_ = folder;
      name_ = std::move(link.name);
    }
    errno = ELOOP;
    return false;
  }

  // A new file for name_ in folder_: without a name where the file system
  // and /proc allow (see the file's opening comment), else under the name,
  // created by this run (EEXIST if it is there). -1 on failure.
  int create() {
#ifdef O_TMPFILE
    const int unnamed = ::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    struct stat entry;
    if (unnamed != -1 &&
        ::fstatat(AT_FDCWD, proc_path(unnamed).c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0) {
      origin_ = Origin::kUnnamed;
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
    if (created && origin_ == Origin::kNamed && ::fstat(fd, &file) == 0)
      unlink_if_still(folder_, name_.c_str(), file);
    ::close(fd);
    return -1;
  }

  // Names the whole file that has none yet, with interrupts held back so
  // that none leaves it half named. A name that appeared meanwhile (another
  // run's new output, another program's file) is replaced whole: the file is
  // linked under a hidden name of this run's beside it and renamed over it, so
  // that a reader sees one file or the other, never a part. False if it
  // can't be named.
  bool link_into_place() {
    sigset_t caller;
    ::sigprocmask(SIG_BLOCK, &interrupts_.set, &caller);
    const std::string file = proc_path(kept_);
    const auto link_as = [&](const std::string& name) {
      return ::linkat(AT_FDCWD, file.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    };
    bool named = link_as(name_);
    for (int attempt = 0; !named && errno == EEXIST && attempt < 100; ++attempt) {
      // Of a length of its own, whatever name_'s, so that it fits NAME_MAX.
      const std::string hidden =
          ".kobalux-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
      if (!link_as(hidden)) continue;
      named = ::renameat(folder_, hidden.c_str(), folder_, name_.c_str()) == 0;
      if (!named) ::unlinkat(folder_, hidden.c_str(), 0);
      break;
    }
    ::sigprocmask(SIG_SETMASK, &caller, nullptr);
    return named;
  }

  // Makes this the guarded output and arms the handler, then lets the
  // interrupts that open held back in.
  void arm() {
    guarded_output = this;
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

  // Gives every interrupt back its handler as the caller had it; no output
  // is guarded any more.
  void disarm() {
    if (!armed_) return;
    for (int signal : interrupts_.signals) ::sigaction(signal, &previous_[signal], nullptr);
    armed_ = false;
    guarded_output = nullptr;
  }

  // Lets go of the file: its last descriptor, and so the lock, and its folder.
  void release() {
    changed_ = false;
    if (kept_ != -1) ::close(kept_);
    if (folder_ != -1) ::close(folder_);
    kept_ = folder_ = -1;
  }

  const Interrupts& interrupts_;
  int fd_ = -1;       // the run's descriptor of the output
  int kept_ = -1;     // a second one of the same open file, kept past fd_'s close
  int folder_ = -1;   // the folder that names the file, or will
  std::string name_;  // its name there
  Origin origin_ = Origin::kNamed;
  std::atomic<bool> changed_ = false;  // created or written to by this run
  bool armed_ = false;
  sigset_t caller_mask_;
  struct sigaction previous_[NSIG] = {};
};

extern "C" void remove_and_end(int signal) {
  if (PosixOutput* output = guarded_output.load()) output->remove_incomplete();
  // Raised again with the default action, so the parent sees this signal end
  // the run (with a core dump where it dumps one); it arrives as soon as this
  // handler returns.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

Interrupts::Interrupts() : signals(interrupt_signals()) {
  sigemptyset(&set);
  for (int signal : signals) sigaddset(&set, signal);
}

// A path of PATH_MAX bytes or more is refused: the system can't name it
// whole, and a file made through its folder could never be opened by it.
std::unique_ptr<Output> open_posix_output(const Interrupts& interrupts, const char* path) {
  if (std::strlen(path) >= PATH_MAX) return nullptr;
  const int inherited = own_descriptor(path);
  if (inherited != -1) {
    const int access = ::fcntl(inherited, F_GETFL) & O_ACCMODE;
    if (access != O_WRONLY && access != O_RDWR) return nullptr;
    const int fd = ::fcntl(inherited, F_DUPFD_CLOEXEC, 0);
    if (fd == -1) return nullptr;
    return std::make_unique<PosixOutput>(interrupts, fd);
  }
  const PathParts parts = split_path(path);
  if (parts.name.empty()) return nullptr;  // a folder's path
  const int folder = open_folder(AT_FDCWD, parts.folder);
  if (folder == -1) return nullptr;
  auto output = std::make_unique<PosixOutput>(interrupts, folder, parts.name);
  if (!output->open()) return nullptr;
  return output;
}

}  // namespace kobalux
