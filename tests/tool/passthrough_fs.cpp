// A FUSE file system for the tests: it mirrors a backing folder, reports the
// backing files' own inode numbers (so one file has one inode number on two
// devices, as through bindfs), and can fail a close the way network file
// systems report write-back errors, refuse locks as a file system without a
// lock manager (or without lock support at all) does, and hold an operation
// half-way for as long as a test needs:
//
//   passthrough_fs [--fail-first-close] [--refuse-locks=ENOLCK|EOPNOTSUPP|ENOSYS|EIO]
//                  [--hold=DIR [--hold-in=OP]] BACKING MOUNTPOINT
//
// --fail-first-close: the first flush of a file written through the mount
//   (the first close(2) of its descriptor) fails with EIO, once per mount.
// --refuse-locks=E: every lock and flock request fails with error E (EIO: a
//   lock call that fails for another cause than having no locks).
// --hold=DIR: that failing flush first creates DIR/held, then waits until
//   DIR/release exists (at most 20 s), so a test can change the folder while
//   the close is under way.
// --hold-in=OP: holds instead the first create, open, lock (fcntl or flock),
//   truncate or write on the mount, once done and before it is answered.
//   Locks not refused are then granted, and none is kept.
// It runs in the foreground until unmounted or sent SIGTERM; every lookup goes
// to the backing folder (no caching), so changes there show at once.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

int backing = -1;  // the backing folder; every call goes relative to it
bool fail_first_close = false;
int lock_error = 0;  // what lock requests fail with; 0: granted
std::string hold_dir;
std::string hold_in = "flush";  // the operation that is held

std::mutex state_lock;
std::set<uint64_t> written;  // open handles that have been written through
bool close_failed = false;
bool was_held = false;

// A mounted path as one relative to the backing folder.
const char* relative(const char* path) { return path[1] ? path + 1 : "."; }

int result(int call) { return call == -1 ? -errno : 0; }

bool exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// Marks the first call of the held operation as under way, then waits for
// the test to let it go.
void hold_first(const std::string& operation) {
  if (hold_dir.empty() || operation != hold_in) return;
  {
    std::lock_guard<std::mutex> guard(state_lock);
    if (was_held) return;
    was_held = true;
  }
  ::close(::open((hold_dir + "/held").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!exists(hold_dir + "/release") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Opens for create and open; the backing file's descriptor is the handle.
int open_file(const char* path, mode_t mode, fuse_file_info* fi) {
  const int fd = ::openat(backing, relative(path), fi->flags | O_CLOEXEC, mode);
  if (fd == -1) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

// The operations, named as in fuse_operations.
namespace op {

void* init(fuse_conn_info*, fuse_config* config) {
  config->use_ino = 1;
  config->entry_timeout = 0;
  config->negative_timeout = 0;
  config->attr_timeout = 0;
  // Unlinked files stay usable through their handles, which every file
  // operation here uses, so removal goes straight to the backing folder.
  config->nullpath_ok = 1;
  config->hard_remove = 1;
  return nullptr;
}

int getattr(const char* path, struct stat* info, fuse_file_info* fi) {
  if (fi) return result(::fstat(static_cast<int>(fi->fh), info));
  return result(::fstatat(backing, relative(path), info, AT_SYMLINK_NOFOLLOW));
}

int readlink(const char* path, char* buffer, size_t size) {
  const ssize_t length = ::readlinkat(backing, relative(path), buffer, size - 1);
  if (length == -1) return -errno;
  buffer[length] = '\0';
  return 0;
}

int readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
  const int fd = ::openat(backing, relative(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* folder = fd == -1 ? nullptr : ::fdopendir(fd);
  if (!folder) return -errno;
  while (const dirent* entry = ::readdir(folder)) {
    struct stat info = {};
    info.st_ino = entry->d_ino;
    info.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
    if (fill(buffer, entry->d_name, &info, 0, fuse_fill_dir_flags{})) break;
  }
  ::closedir(folder);
  return 0;
}

int unlink(const char* path) { return result(::unlinkat(backing, relative(path), 0)); }

int symlink(const char* target, const char* path) {
  return result(::symlinkat(target, backing, relative(path)));
}

int rename(const char* from, const char* to, unsigned int flags) {
  if (flags) return -EINVAL;
  return result(::renameat(backing, relative(from), backing, relative(to)));
}

int truncate(const char* path, off_t size, fuse_file_info* fi) {
  const int fd =
      fi ? static_cast<int>(fi->fh) : ::openat(backing, relative(path), O_WRONLY | O_CLOEXEC);
  if (fd == -1) return -errno;
  const int done = result(::ftruncate(fd, size));
  if (!fi) ::close(fd);
  hold_first("truncate");
  return done;
}

int utimens(const char* path, const timespec times[2], fuse_file_info* fi) {
  if (fi) return result(::futimens(static_cast<int>(fi->fh), times));
  return result(::utimensat(backing, relative(path), times, AT_SYMLINK_NOFOLLOW));
}

int create(const char* path, mode_t mode, fuse_file_info* fi) {
  const int done = open_file(path, mode, fi);
  hold_first("create");
  return done;
}

int open(const char* path, fuse_file_info* fi) {
  const int done = open_file(path, 0, fi);
  hold_first("open");
  return done;
}

int read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  const ssize_t moved = ::pread(static_cast<int>(fi->fh), buffer, size, offset);
  return moved == -1 ? -errno : static_cast<int>(moved);
}

int write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  const ssize_t moved = ::pwrite(static_cast<int>(fi->fh), buffer, size, offset);
  if (moved == -1) return -errno;
  {
    std::lock_guard<std::mutex> guard(state_lock);
    written.insert(fi->fh);
  }
  hold_first("write");
  return static_cast<int>(moved);
}

// Called at every close(2) of a descriptor of the file; its error is close's.
int flush(const char*, fuse_file_info* fi) {
  const int fd = static_cast<int>(fi->fh);
  bool fail = false;
  {
    std::lock_guard<std::mutex> guard(state_lock);
    fail = fail_first_close && !close_failed && written.count(fi->fh);
    close_failed = close_failed || fail;
  }
  if (!fail) return result(::close(::dup(fd)));
  hold_first("flush");
  return -EIO;
}

// fcntl(2) record locks, open-file-description locks among them.
int lock(const char*, fuse_file_info*, int command, struct flock* request) {
  if (request->l_type != F_UNLCK) hold_first("lock");
  if (command == F_GETLK && lock_error == 0) request->l_type = F_UNLCK;
  return -lock_error;
}

int flock(const char*, fuse_file_info*, int operation) {
  if (!(operation & LOCK_UN)) hold_first("lock");
  return -lock_error;
}

int release(const char*, fuse_file_info* fi) {
  {
    std::lock_guard<std::mutex> guard(state_lock);
    written.erase(fi->fh);
  }
  return result(::close(static_cast<int>(fi->fh)));
}

int fsync(const char*, int, fuse_file_info* fi) {
  return result(::fsync(static_cast<int>(fi->fh)));
}

}  // namespace op

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> folders;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--fail-first-close") {
      fail_first_close = true;
    } else if (word.rfind("--refuse-locks=", 0) == 0) {
      const std::map<std::string, int> errors = {
          {"ENOLCK", ENOLCK}, {"EOPNOTSUPP", EOPNOTSUPP}, {"ENOSYS", ENOSYS}, {"EIO", EIO}};
      const auto error = errors.find(word.substr(15));
      lock_error = error == errors.end() ? -1 : error->second;
    } else if (word.rfind("--hold=", 0) == 0) {
      hold_dir = word.substr(7);
    } else if (word.rfind("--hold-in=", 0) == 0) {
      hold_in = word.substr(10);
    } else {
      folders.push_back(argv[i]);
    }
  }
  if (folders.size() != 2 || lock_error == -1) {
    std::fprintf(
        stderr,
        "usage: %s [--fail-first-close] [--refuse-locks=ENOLCK|EOPNOTSUPP|ENOSYS|EIO]\n"
        "       [--hold=DIR [--hold-in=create|open|lock|truncate|write]] BACKING MOUNTPOINT\n",
        argv[0]);
    return 2;
  }
  backing = ::open(folders[0], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (backing == -1) {
    std::perror(folders[0]);
    return 1;
  }
  fuse_operations operations = {};
  operations.init = op::init;
  operations.getattr = op::getattr;
  operations.readlink = op::readlink;
  operations.readdir = op::readdir;
  operations.unlink = op::unlink;
  operations.symlink = op::symlink;
  operations.rename = op::rename;
  operations.truncate = op::truncate;
  operations.utimens = op::utimens;
  operations.create = op::create;
  operations.open = op::open;
  operations.read = op::read;
  operations.write = op::write;
  operations.flush = op::flush;
  operations.release = op::release;
  operations.fsync = op::fsync;
  if (lock_error != 0 || hold_in == "lock") {  // otherwise the kernel keeps locks itself
    operations.lock = op::lock;
    operations.flock = op::flock;
  }
  char foreground[] = "-f";
  char* fuse_argv[] = {argv[0], foreground, folders[1], nullptr};
  return fuse_main(3, fuse_argv, &operations, nullptr);
}
