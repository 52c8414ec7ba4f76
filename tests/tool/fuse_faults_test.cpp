// The real binary on file systems that are not the local disk, on Linux: our
// FUSE passthrough (passthrough_fs.cpp), whose first close of a written file
// fails as a network file system reports a write-back error, which can refuse
// locks or hold an operation on the output while a test sends a signal, and
// which shows one file on two devices with one inode number; and an overlay,
// whose merged path and lower layer are one file on two devices too.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "expected_file.h"
#include "proc_locks.h"
#include "strace.h"
#include "test_files.h"
#include "tool_test.h"

namespace fs = std::filesystem;

namespace {

// How long an unmounted file system may take to end before it is killed.
constexpr std::chrono::seconds kFileSystemEnd{5};

class FuseFaults : public ToolTest {
 protected:
  void SetUp() override {
    for (const char* folder : {"backing", "mnt", "hold", "elsewhere"})
      fs::create_directories(dir_ / folder);
  }

  void TearDown() override {
    release_hold();  // an operation still held would keep the file system from ending
    for (const pid_t pid : runs_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    unmount_fuse();
    if (overlay_) ::umount2((dir_ / "layers" / "merged").c_str(), MNT_DETACH);
    if (tmpfs_) ::umount2((dir_ / "layers").c_str(), MNT_DETACH);
  }

  // Mounts the passthrough of dir/backing on dir/mnt with the options given;
  // the reason, if FUSE can't be used here, or empty.
  std::string mount_fuse(const std::vector<std::string>& options = {}) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      return "/dev/fuse can't be opened (" + std::string(std::strerror(errno)) +
             "): no FUSE in this kernel or container";
    }
    if (run_command({"sh", "-c", "command -v fusermount3"}, dir_).status != 0) {
      return "fusermount3 is not installed (fuse3)";
    }
    fs::remove(dir_ / "hold" / "held");
    fs::remove(dir_ / "hold" / "release");
    std::vector<std::string> words{PASSTHROUGH_FS};
    words.insert(words.end(), options.begin(), options.end());
    words.push_back((dir_ / "backing").string());
    words.push_back((dir_ / "mnt").string());
    const int log =
        ::open((dir_ / "fs.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    fuse_ = start_command(words, dir_, log, log);
    ::close(log);
    int status = 0;
    const bool settled = wait_until([&] { return on_own_device("mnt") || ended(fuse_, status); });
    if (on_own_device("mnt")) return "";
    if (settled) {
      fuse_ = -1;
      return "the FUSE file system could not mount (status " + std::to_string(status) +
             "): " + file_contents(dir_ / "fs.log");
    }
    ADD_FAILURE() << "the FUSE file system neither mounted nor ended";
    return "see the failure above";
  }

  void unmount_fuse() {
    if (fuse_ == -1 && !on_own_device("mnt")) return;
    run_command({"fusermount3", "-uz", (dir_ / "mnt").string()}, dir_);
    int status = 0;
    if (fuse_ != -1 && !wait_until([&] { return ended(fuse_, status); }, kFileSystemEnd)) {
      ::kill(fuse_, SIGKILL);
      ::waitpid(fuse_, nullptr, 0);
    }
    fuse_ = -1;
  }

  // Mounts an overlay of layers/lower (and an empty upper layer) on
  // layers/merged, all on a tmpfs of their own (an upper layer can't be on an
  // overlay, as /tmp is in many containers); the reason, if it can't be
  // mounted here, or empty.
  std::string mount_overlay() {
    const fs::path layers = dir_ / "layers";
    fs::create_directories(layers);
    if (::mount("tmpfs", layers.c_str(), "tmpfs", 0, "size=16m") != 0) return cant_mount("a tmpfs");
    tmpfs_ = true;
    for (const char* folder : {"lower", "upper", "work", "merged"})
      fs::create_directories(layers / folder);
    const std::string options = "lowerdir=" + (layers / "lower").string() +
                                ",upperdir=" + (layers / "upper").string() +
                                ",workdir=" + (layers / "work").string();
    if (::mount("overlay", (layers / "merged").c_str(), "overlay", 0, options.c_str()) != 0) {
      return cant_mount("an overlay");
    }
    overlay_ = true;
    return "";
  }

  static std::string cant_mount(const std::string& what) {
    return what + " can't be mounted here (" + std::strerror(errno) +
           "): that needs root, or CAP_SYS_ADMIN, and the kernel's overlayfs";
  }

  bool on_own_device(const std::string& folder) const {
    struct stat mount_point, parent;
    return ::stat((dir_ / folder).c_str(), &mount_point) == 0 &&
           ::stat(dir_.c_str(), &parent) == 0 && mount_point.st_dev != parent.st_dev;
  }

  // Starts kobalux with args as start_kobalux does, its standard output to the
  // file console, and keeps it among the runs that TearDown ends before it unmounts.
  pid_t start_run(const std::vector<std::string>& args, const std::string& console = "console") {
    const pid_t pid = start_kobalux(args, {}, console);
    runs_.push_back(pid);
    return pid;
  }

  // Waits for a run started with start_run, whose console is the file named
  // (see wait_for). Its standard error was the test's own.
  Outcome finish(pid_t pid, const std::string& console = "console") {
    const int status = wait_for(pid);
    std::erase(runs_, pid);
    return {status, file_contents(dir_ / console), ""};
  }

  // One file as the input and, seen through another file system, as the
  // output: the run refuses with the writing message, and file, where the two
  // paths lead, keeps its bytes.
  void expect_refused(const std::string& in, const std::string& out, const fs::path& file) {
    SCOPED_TRACE(in + " into " + out);
    const std::string bytes = random_bytes(20000, 59);
    write_file(file, bytes);
    const Outcome outcome = finish(start_run({in, out, "arr"}));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.console, "\nERROR: Can't open " + out + " for writing!\n");
    const std::string kept = file_contents(file);
    EXPECT_TRUE(kept == bytes) << "the input now holds " << kept.size() << " bytes, not its "
                               << bytes.size();
  }

  bool is_held() const { return fs::exists(dir_ / "hold" / "held"); }
  void release_hold() const { write_file(dir_ / "hold" / "release", ""); }

  pid_t fuse_ = -1;
  bool tmpfs_ = false, overlay_ = false;
  std::vector<pid_t> runs_;
};

// The premise of the tests below: bytes pass both ways, a file has its backing
// file's inode number on a device of its own, and exactly the first close of
// a written file fails, with EIO.
TEST_F(FuseFaults, TestFileSystemMirrorsItsBackingAndFailsOneClose) {
  if (const std::string why = mount_fuse({"--fail-first-close"}); !why.empty()) GTEST_SKIP() << why;
  const std::string bytes = random_bytes(100000, 41);
  write_file(dir_ / "backing" / "from_backing", bytes);
  EXPECT_TRUE(file_contents(dir_ / "mnt" / "from_backing") == bytes) << "read through the mount";

  const int reader = ::open((dir_ / "mnt" / "from_backing").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_NE(reader, -1);
  EXPECT_EQ(::close(reader), 0) << "a close without writes failed";

  struct Written {
    const char* name;
    int close_result;
    int close_errno;
  };
  for (const Written w : {Written{"first", -1, EIO}, Written{"second", 0, 0}}) {
    SCOPED_TRACE(w.name);
    const int fd = ::open((dir_ / "mnt" / w.name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_NE(fd, -1);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    errno = 0;
    EXPECT_EQ(::close(fd), w.close_result);
    EXPECT_EQ(errno, w.close_errno);
    EXPECT_TRUE(file_contents(dir_ / "backing" / w.name) == bytes) << "written through the mount";
  }

  struct stat through_mount, backing;
  ASSERT_EQ(::stat((dir_ / "mnt" / "first").c_str(), &through_mount), 0);
  ASSERT_EQ(::stat((dir_ / "backing" / "first").c_str(), &backing), 0);
  EXPECT_EQ(through_mount.st_ino, backing.st_ino);
  EXPECT_NE(through_mount.st_dev, backing.st_dev);
}

// A close that fails (a write-back error) gives the write message, and what
// the output's path names once the close has failed is left alone unless it
// is the file written: the path is changed while the failing close is held.
TEST_F(FuseFaults, FailedCloseRemovesOnlyTheFileWritten) {
  const std::string input = random_bytes(5000, 43);
  write_file(dir_ / "in", input);
  const fs::path out = dir_ / "mnt" / "out.c", victim = dir_ / "elsewhere" / "victim.c";
  struct Case {
    const char* name;
    std::function<void()> change_path;
    std::function<void()> expect;
  };
  const Case cases[] = {
      {"the path still names the file written", [] {},
       [&] {
         EXPECT_FALSE(fs::exists(fs::symlink_status(out)));
         EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "backing" / "out.c")));
       }},
      {"another file renamed onto the path",
       [&] {
         write_file(dir_ / "mnt" / "other.c", "another program's file");
         fs::rename(dir_ / "mnt" / "other.c", out);
       },
       [&] {
         EXPECT_TRUE(fs::exists(dir_ / "backing" / "out.c"))
             << "the other program's file was removed";
         EXPECT_EQ(file_contents(dir_ / "backing" / "out.c"), "another program's file");
       }},
      {"the path swapped for a link to a file in another folder",
       [&] {
         write_file(victim, "a file in another folder");
         fs::create_symlink(victim, dir_ / "mnt" / "link.c");
         fs::rename(dir_ / "mnt" / "link.c", out);
       },
       [&] {
         EXPECT_EQ(file_contents(victim), "a file in another folder");
         EXPECT_TRUE(fs::is_symlink(dir_ / "backing" / "out.c"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (const std::string why =
            mount_fuse({"--fail-first-close", "--hold=" + (dir_ / "hold").string()});
        !why.empty()) {
      GTEST_SKIP() << why;
    }
    write_file(dir_ / "backing" / "out.c",
               "previous build");  // not through the mount: its close would fail
    const pid_t run = start_run({"in", "mnt/out.c", "arr"});
    int status = 0;
    ASSERT_TRUE(wait_until([&] { return is_held() || ended(run, status); }));
    ASSERT_TRUE(is_held()) << "the run ended (status " << status
                           << ") without closing a written output";
    c.change_path();
    release_hold();
    const Outcome outcome = finish(run);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.console, "\nERROR: Can't write mnt/out.c!\n");
    c.expect();
    unmount_fuse();
    fs::remove_all(dir_ / "backing");
    fs::create_directories(dir_ / "backing");
  }
}

// A second run that waited for the first run's lock while the first run's
// close failed: the first run's cleanup must not take the second run's
// finished output away, over several tries.
TEST_F(FuseFaults, FailedCloseLeavesTheOutputOfARunThatWaited) {
  const std::string a = random_bytes(5000, 47), b = random_bytes(7000, 53);
  write_file(dir_ / "a", a);
  write_file(dir_ / "b", b);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    if (const std::string why =
            mount_fuse({"--fail-first-close", "--hold=" + (dir_ / "hold").string()});
        !why.empty()) {
      GTEST_SKIP() << why;
    }
    const pid_t first = start_run({"a", "mnt/out.c", "arr"}, "console_a");
    ASSERT_TRUE(wait_until([&] { return is_held(); })) << "the first run never closed its output";
    const pid_t second = start_run({"b", "mnt/out.c", "arr"}, "console_b");
    ASSERT_TRUE(wait_until([&] { return someone_waits_to_lock(dir_ / "mnt" / "out.c"); }))
        << "the second run never waited for the first run's lock";
    release_hold();
    const Outcome outcome_a = finish(first, "console_a"), outcome_b = finish(second, "console_b");
    EXPECT_EQ(outcome_a.status, 1);
    EXPECT_EQ(outcome_a.console, "\nERROR: Can't write mnt/out.c!\n");
    EXPECT_EQ(outcome_b.status, 0);
    EXPECT_EQ(outcome_b.console, "");
    const std::string output = file_contents(dir_ / "backing" / "out.c");
    EXPECT_TRUE(output == kobalux::expected_file("b", "mnt/out.c", "arr", b))
        << "the second run's output is " << output.size() << " bytes, not its whole file";
    unmount_fuse();
    fs::remove(dir_ / "backing" / "out.c");
  }
}

TEST_F(FuseFaults, InputReachedThroughFuseIsStillTheInput) {
  if (const std::string why = mount_fuse(); !why.empty()) GTEST_SKIP() << why;
  expect_refused("mnt/data.bin", "backing/data.bin", dir_ / "backing" / "data.bin");
  expect_refused("backing/data.bin", "mnt/data.bin", dir_ / "backing" / "data.bin");
}

TEST_F(FuseFaults, InputReachedThroughAnOverlayIsStillTheInput) {
  if (const std::string why = mount_overlay(); !why.empty()) GTEST_SKIP() << why;
  expect_refused("layers/merged/data.bin", "layers/lower/data.bin",
                 dir_ / "layers" / "lower" / "data.bin");
}

// A file system that refuses locks, as NFSv3 without a lock manager does, or
// has no lock call at all (ENOSYS): the output is written unlocked and whole,
// as a new file and over an old one.
TEST_F(FuseFaults, FileSystemWithoutLocksGetsTheOutputUnlocked) {
  const std::string input = random_bytes(5000, 61);
  write_file(dir_ / "in", input);
  const fs::path out = dir_ / "backing" / "out.c";
  struct Refusal {
    const char* name;
    int error;
  };
  for (const Refusal refusal :
       {Refusal{"ENOLCK", ENOLCK}, Refusal{"EOPNOTSUPP", EOPNOTSUPP}, Refusal{"ENOSYS", ENOSYS}}) {
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(std::string(refusal.name) +
                   (existing ? ", over an old output" : ", a new output"));
      if (const std::string why = mount_fuse({std::string("--refuse-locks=") + refusal.name});
          !why.empty()) {
        GTEST_SKIP() << why;
      }
      // The premise: both kinds of lock reach the file system and come back refused.
      const int probe =
          ::open((dir_ / "mnt" / "probe").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_NE(probe, -1);
      struct flock whole = {};
      whole.l_type = F_WRLCK;
      whole.l_whence = SEEK_SET;
      errno = 0;
      EXPECT_EQ(::fcntl(probe, F_OFD_SETLK, &whole), -1);
      EXPECT_EQ(errno, refusal.error) << std::strerror(errno);
      errno = 0;
      EXPECT_EQ(::flock(probe, LOCK_EX), -1);
      EXPECT_EQ(errno, refusal.error) << std::strerror(errno);
      ::close(probe);

      if (existing) write_file(out, "previous build");
      const Outcome outcome = finish(start_run({"in", "mnt/out.c", "arr"}));
      EXPECT_EQ(outcome.status, 0);
      EXPECT_EQ(outcome.console, "");
      const std::string output = file_contents(out);
      EXPECT_TRUE(output == kobalux::expected_file("in", "mnt/out.c", "arr", input))
          << "the output is " << output.size() << " bytes: " << output.substr(0, 80);
      unmount_fuse();
      fs::remove(out);
    }
  }
}

// A lock call that fails for another cause than having no locks (EIO): the
// run gives the writing message and leaves no file it created (here, where
// no file can be made without a name, one it created under the name) and
// an old output as it was.
TEST_F(FuseFaults, FailedLockLeavesNoFileItCreated) {
  write_file(dir_ / "in", random_bytes(5000, 71));
  const fs::path out = dir_ / "backing" / "out.c";
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over an old output" : "a new output");
    if (const std::string why = mount_fuse({"--refuse-locks=EIO"}); !why.empty()) {
      GTEST_SKIP() << why;
    }
    if (existing) write_file(out, "previous build");
    const Outcome outcome = finish(start_run({"in", "mnt/out.c", "arr"}));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.console, "\nERROR: Can't open mnt/out.c for writing!\n");
    if (existing) {
      EXPECT_EQ(file_contents(out), "previous build");
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(out)))
          << "left behind: " << file_contents(out).size() << " bytes";
    }
    unmount_fuse();
    fs::remove(out);
  }
}

// Where no file can be made without a name, a new output is created under
// its name, and only if that name is still free: a file that took it between
// the run's first look and its create (strace makes that first look find
// nothing) is opened again as the old output it now is. It is written when
// it can be locked, and, when the lock fails, left as it was: never taken
// for a file the run created, which would be removed.
TEST_F(FuseFaults, FileThatTookTheNameBeforeTheCreateIsAnOldOutput) {
  if (const std::optional<std::string> why = why_strace_cant_trace()) GTEST_SKIP() << *why;
  const std::string input = random_bytes(5000, 89);
  write_file(dir_ / "in", input);
  const fs::path out = dir_ / "backing" / "out.c";
  struct Case {
    std::vector<std::string> mount_options;
    int status;
    std::string console, left;
  };
  const Case cases[] = {
      {{}, 0, "", kobalux::expected_file("in", "mnt/out.c", "arr", input)},
      {{"--refuse-locks=EIO"}, 1, "\nERROR: Can't open mnt/out.c for writing!\n", "someone else's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    if (const std::string why = mount_fuse(c.mount_options); !why.empty()) GTEST_SKIP() << why;
    write_file(out, "someone else's");
    ASSERT_EQ(kobalux({"in", "mnt/out.c", "arr"}, under_strace({"-o", "trace"})).status, c.status);
    // The openat of the output's name, counted as strace counts for --inject.
    std::istringstream lines(file_contents(dir_ / "trace"));
    int occurrence = 0;
    for (std::string line;
         std::getline(lines, line) && line.find("\"out.c\", O_WRONLY") == std::string::npos;) {
      if (line.starts_with("openat(")) ++occurrence;
    }
    write_file(out, "someone else's");
    const Outcome outcome = kobalux(
        {"in", "mnt/out.c", "arr"},
        under_strace({"-o", "/dev/null", "-e",
                      "inject=openat:error=ENOENT:when=" + std::to_string(occurrence + 1)}));
    EXPECT_EQ(outcome.status, c.status) << outcome.errors;
    EXPECT_EQ(outcome.console, c.console);
    EXPECT_EQ(file_contents(out), c.left);
    unmount_fuse();
  }
}

// An interrupt that arrives while the output is created, opened, locked,
// first written or truncated, each held there by the file system (which
// can't make a file without a name, so a new output is created under its
// name): the run ends by that signal, and leaves no file it created and no
// mix of old and new bytes. An old output is as it was until the first
// write; from there its bytes are changed, and the file goes. A new output
// created through a dangling link goes too, and the link stays.
TEST_F(FuseFaults, InterruptBeforeTheGuardLeavesNoEmptyOutput) {
  write_file(dir_ / "in", random_bytes(5000, 67));
  const fs::path out = dir_ / "backing" / "out.c";
  struct Case {
    const char* held;
    bool existing;              // an old output is there before the run
    bool kept;                  // and is still there, unchanged, after it
    bool through_link = false;  // named through link.c, a link to out.c
  };
  const Case cases[] = {
      {"create", false, false},     {"lock", false, false},    {"write", false, false},
      {"truncate", false, false},   {"open", true, true},      {"lock", true, true},
      {"write", true, false},       {"truncate", true, false}, {"create", false, false, true},
      {"lock", false, false, true},
  };
  for (const Case& c : cases) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
      SCOPED_TRACE(std::string(::sigabbrev_np(signal)) + " while held in " + c.held +
                   (c.existing ? ", over an old output" : ", a new output") +
                   (c.through_link ? " through a dangling link" : ""));
      if (const std::string why = mount_fuse(
              {"--hold=" + (dir_ / "hold").string(), std::string("--hold-in=") + c.held});
          !why.empty()) {
        GTEST_SKIP() << why;
      }
      if (c.existing) write_file(out, "previous build");
      if (c.through_link) fs::create_symlink("out.c", dir_ / "backing" / "link.c");
      const pid_t run = start_run({"in", c.through_link ? "mnt/link.c" : "mnt/out.c", "arr"});
      int status = 0;
      ASSERT_TRUE(wait_until([&] { return is_held() || ended(run, status); }));
      ASSERT_TRUE(is_held()) << "the run ended (status " << status << ") before the " << c.held;
      ASSERT_EQ(::kill(run, signal), 0);
      release_hold();
      const Outcome outcome = finish(run);
      EXPECT_EQ(outcome.status, 128 + signal);
      EXPECT_EQ(outcome.console, "");
      if (c.kept) {
        EXPECT_EQ(file_contents(out), "previous build");
      } else {
        EXPECT_FALSE(fs::exists(fs::symlink_status(out)))
            << "left behind: " << file_contents(out).size() << " bytes";
      }
      if (c.through_link) {
        EXPECT_TRUE(fs::is_symlink(dir_ / "backing" / "link.c"));
      }
      unmount_fuse();
      fs::remove(out);
      fs::remove(dir_ / "backing" / "link.c");
    }
  }
}

}  // namespace
