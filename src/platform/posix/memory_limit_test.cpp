// Memory limits read from cgroup trees of plain files laid out under a root of
// the test's own, as v1 and v2 lay them out, and the native platform holding
// its blocks against them.
#include "memory_limit.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform_posix.h"
#include "test_files.h"

namespace kobalux {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMiB = uint64_t{1} << 20;

// The line end is part of the value because cgroup files end their numbers with one. It also
// completes a memory.stat line when a key is put in front, as in "inactive_file " + bytes(10 *
// kMiB).
std::string bytes(uint64_t count) { return std::to_string(count) + "\n"; }

using Tree = std::vector<std::pair<std::string, std::string>>;  // path under the root, contents

// Gives each test a root folder that stands for "/". Tests call lay_out first and then pass root_
// to the code under test, so the machine's own cgroup limits don't enter into the results.
class CgroupTree : public ::testing::Test {
 protected:
  // Each case's tree replaces the one before.
  void lay_out(const Tree& tree) {
    // The cases reuse paths such as sys/fs/cgroup/ci/job, so a limit or usage left from the case
    // before would be read as part of the next one.
    fs::remove_all(root_);
    fs::create_directories(root_);
    for (const auto& [path, contents] : tree) {
      // An ofstream doesn't create folders and fails without a word. The file would then be
      // absent, which states no limit, and a case expecting nullopt would pass for the wrong
      // reason.
      fs::create_directories((root_ / path).parent_path());
      // The stream is a temporary, closed at the end of this statement, so the contents are on
      // file before anything reads them.
      std::ofstream(root_ / path, std::ios::binary) << contents;
    }
  }

  const TempFolder folder_{"kobalux-cgroup"};
  // Initialised from folder_, so it has to stay declared after it: members are initialised in the
  // order of their declaration.
  const fs::path root_ = folder_.path();
};

// One tree and the result it must give. In left, nullopt means that no level states a limit, while
// 0 means that a limit is stated and used up.
struct Case {
  const char* what;
  Tree tree;
  std::optional<uint64_t> left;
};

// In the first case the page cache is 31457280 + 20971520 bytes, or 50 MiB, so 150 - 50 = 100 MiB
// are in use and 200 - 100 = 100 MiB are left; adding the "file" line too would count the cache
// twice. In the second the own cgroup leaves 924 MiB, but its ancestor leaves 300 - (290 - 10) =
// 20. In the first v1 case only the total_ lines count: 256 - (200 - 40 - 16) = 112 MiB.
const Case kCases[] = {
    {"v2: the limit less the usage, with both lists of page cache counted free",
     {{"proc/self/cgroup", "0::/ci/job\n"},
      {"sys/fs/cgroup/ci/job/memory.max", bytes(200 * kMiB)},
      {"sys/fs/cgroup/ci/job/memory.current", bytes(150 * kMiB)},
      {"sys/fs/cgroup/ci/job/memory.stat",
       "anon 90000000\nfile 52428800\ninactive_anon 60000000\nactive_anon 30000000\n"
       "inactive_file 31457280\nactive_file 20971520\nshmem 4096\n"}},
     100 * kMiB},
    {"v2: an ancestor tighter than the process's own cgroup",
     {{"proc/self/cgroup", "0::/ci/job\n"},
      {"sys/fs/cgroup/ci/job/memory.max", bytes(1024 * kMiB)},
      {"sys/fs/cgroup/ci/job/memory.current", bytes(100 * kMiB)},
      {"sys/fs/cgroup/ci/memory.max", bytes(300 * kMiB)},
      {"sys/fs/cgroup/ci/memory.current", bytes(290 * kMiB)},
      {"sys/fs/cgroup/ci/memory.stat", "inactive_file " + bytes(10 * kMiB)}},
     20 * kMiB},
    {"v2: the own cgroup tighter, its ancestor without a limit",
     {{"proc/self/cgroup", "0::/ci/job\n"},
      {"sys/fs/cgroup/ci/job/memory.max", bytes(64 * kMiB)},
      {"sys/fs/cgroup/ci/job/memory.current", bytes(4 * kMiB)},
      {"sys/fs/cgroup/ci/memory.max", "max\n"},
      {"sys/fs/cgroup/ci/memory.current", bytes(900 * kMiB)}},
     60 * kMiB},
    {"v2: the own cgroup tighter than an ancestor that states a looser limit",
     {{"proc/self/cgroup", "0::/ci/job\n"},
      {"sys/fs/cgroup/ci/job/memory.max", bytes(64 * kMiB)},
      {"sys/fs/cgroup/ci/job/memory.current", bytes(4 * kMiB)},
      {"sys/fs/cgroup/ci/memory.max", bytes(1024 * kMiB)},
      {"sys/fs/cgroup/ci/memory.current", bytes(100 * kMiB)}},
     60 * kMiB},
    {"v2: max at every level",
     {{"proc/self/cgroup", "0::/ci/job\n"},
      {"sys/fs/cgroup/ci/job/memory.max", "max\n"},
      {"sys/fs/cgroup/ci/job/memory.current", bytes(100 * kMiB)},
      {"sys/fs/cgroup/ci/memory.max", "max\n"}},
     std::nullopt},
    {"v2: usage above a lowered limit leaves nothing",
     {{"proc/self/cgroup", "0::/ci\n"},
      {"sys/fs/cgroup/ci/memory.max", bytes(100 * kMiB)},
      {"sys/fs/cgroup/ci/memory.current", bytes(120 * kMiB)}},
     0},
    {"v2: without a usage that can be read, the limit itself bounds",
     {{"proc/self/cgroup", "0::/ci\n"},
      {"sys/fs/cgroup/ci/memory.max", bytes(100 * kMiB)},
      {"sys/fs/cgroup/ci/memory.current", "lots\n"},
      {"sys/fs/cgroup/ci/memory.stat", "inactive_file x\nactive_file\n"}},
     100 * kMiB},
    {"v2: page cache claimed beyond the usage frees no more than the usage",
     {{"proc/self/cgroup", "0::/ci\n"},
      {"sys/fs/cgroup/ci/memory.max", bytes(100 * kMiB)},
      {"sys/fs/cgroup/ci/memory.current", bytes(80 * kMiB)},
      {"sys/fs/cgroup/ci/memory.stat",
       "inactive_file 18446744073709551615\nactive_file 18446744073709551615\n"}},
     100 * kMiB},
    {"v1: the memory controller's line, its hierarchical page cache counted free",
     {{"proc/self/cgroup", "9:name=systemd:/\n5:devices:/\n4:memory:/runner/x\n1:cpu:/\n0::/\n"},
      {"sys/fs/cgroup/memory/runner/x/memory.limit_in_bytes", bytes(256 * kMiB)},
      {"sys/fs/cgroup/memory/runner/x/memory.usage_in_bytes", bytes(200 * kMiB)},
      {"sys/fs/cgroup/memory/runner/x/memory.stat",
       "cache 1000\ninactive_file 1000\nactive_file 1000\n"
       "total_inactive_file " +
           std::to_string(40 * kMiB) + "\ntotal_active_file " + std::to_string(16 * kMiB) + "\n"},
      {"sys/fs/cgroup/memory/runner/memory.limit_in_bytes", "9223372036854771712\n"},
      {"sys/fs/cgroup/memory/runner/memory.usage_in_bytes", bytes(500 * kMiB)},
      {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
     112 * kMiB},
    {"v1: an ancestor tighter, the controller mounted with another, a ':' in the path",
     {{"proc/self/cgroup", "3:cpu,memory:/a:b/c\n"},
      {"sys/fs/cgroup/memory/a:b/c/memory.limit_in_bytes", bytes(50 * kMiB)},
      {"sys/fs/cgroup/memory/a:b/memory.limit_in_bytes", bytes(30 * kMiB)},
      {"sys/fs/cgroup/memory/a:b/memory.usage_in_bytes", bytes(5 * kMiB)}},
     25 * kMiB},
    {"v1 in a container: its own cgroup is the mount's root",
     {{"proc/self/cgroup", "4:memory:/docker/0123abcd\n"},
      {"sys/fs/cgroup/memory/memory.limit_in_bytes", bytes(50 * kMiB)},
      {"sys/fs/cgroup/memory/memory.usage_in_bytes", bytes(10 * kMiB)}},
     40 * kMiB},
    {"v1 and v2 both: the tighter decides",
     {{"proc/self/cgroup", "4:memory:/x\n0::/x\n"},
      {"sys/fs/cgroup/x/memory.max", bytes(30 * kMiB)},
      {"sys/fs/cgroup/memory/x/memory.limit_in_bytes", bytes(20 * kMiB)}},
     20 * kMiB},
    {"a controller whose name only contains memory",
     {{"proc/self/cgroup", "4:name=memoryless:/x\n"},
      {"sys/fs/cgroup/memory/x/memory.limit_in_bytes", bytes(20 * kMiB)}},
     std::nullopt},
    {"v1's unlimited at every level",
     {{"proc/self/cgroup", "4:memory:/x\n"},
      {"sys/fs/cgroup/memory/x/memory.limit_in_bytes", "9223372036854771712\n"},
      {"sys/fs/cgroup/memory/x/memory.usage_in_bytes", bytes(10 * kMiB)},
      {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
     std::nullopt},
    {"no /proc/self/cgroup", {{"sys/fs/cgroup/memory.max", bytes(20 * kMiB)}}, std::nullopt},
    {"no cgroup file system", {{"proc/self/cgroup", "0::/x\n4:memory:/x\n"}}, std::nullopt},
    {"a membership without a path",
     {{"proc/self/cgroup", "nonsense\n0:\n0::relative\n"},
      {"sys/fs/cgroup/memory.max", bytes(20 * kMiB)}},
     std::nullopt},
};

TEST_F(CgroupTree, MemoryLeftIsWhatTheTightestLimitLeaves) {
  for (const Case& c : kCases) {
    // All cases share one expectation, so the trace is what tells which of them failed.
    SCOPED_TRACE(c.what);
    lay_out(c.tree);
    EXPECT_EQ(memory_left(root_.string()), c.left);
  }
}

TEST_F(CgroupTree, LimitsThatCantBeParsedStateNone) {
  // A lenient parser would take several of these for numbers: 100 from "100M", 12 from "12 34", 0
  // from "0x100". No usage file is laid out, so the limit's text alone decides the result.
  for (const char* limit : {"", "\n", "100M\n", "-5\n", "12 34\n", "0x100\n", "12\n\n", "max"}) {
    SCOPED_TRACE(limit);
    lay_out({{"proc/self/cgroup", "0::/x\n"}, {"sys/fs/cgroup/x/memory.max", limit}});
    EXPECT_EQ(memory_left(root_.string()), std::nullopt);
  }
  // The counterpart to the loop: the same layout with a readable number does give a limit, so the
  // nullopts above come from the contents and not from a wrong path. Without a usage file the
  // whole 4096 is left.
  lay_out({{"proc/self/cgroup", "0::/x\n"}, {"sys/fs/cgroup/x/memory.max", "4096"}});
  EXPECT_EQ(memory_left(root_.string()), 4096u) << "a number without its line end";
}

// The limit counts each block at its own size, not rounded up to huge pages.
TEST_F(CgroupTree, NativeBlocksThatTheLimitCantHoldAreNull) {
  // Leaves 8 - 3 = 5 MiB. The usage is a plain file that stays at 3 MiB, so blocks already
  // allocated don't lower what the next call may take.
  lay_out({{"proc/self/cgroup", "0::/job\n"},
           {"sys/fs/cgroup/job/memory.max", bytes(8 * kMiB)},
           {"sys/fs/cgroup/job/memory.current", bytes(3 * kMiB)}});
  const std::unique_ptr<Platform> limited = posix_platform(root_.string());
  // Exactly what is left still fits. The sizes here are all above the 256 KiB from which allocate
  // asks for the limit; the platform owns the blocks and unmaps them when it is destroyed.
  EXPECT_NE(limited->allocate(5 * kMiB), nullptr);
  // Rounded up to 2 MiB pages this block would take 6 MiB and be refused.
  EXPECT_NE(limited->allocate(4 * kMiB + 1), nullptr);
  EXPECT_EQ(limited->allocate(5 * kMiB + 1), nullptr);
  EXPECT_EQ(limited->allocate(7 * kMiB), nullptr);

  // The files are read again at each large allocation, so this tree also replaces the one that
  // limited reads; its checks have to come before.
  lay_out({{"proc/self/cgroup", "0::/job\n"}, {"sys/fs/cgroup/job/memory.max", "max\n"}});
  const std::unique_ptr<Platform> unlimited = posix_platform(root_.string());
  EXPECT_NE(unlimited->allocate(8 * kMiB), nullptr);
}

// Whether stat(1) names folder's file system type: told apart from our statfs.
bool file_system_is(const fs::path& folder, const std::string& type) {
  const std::string command = "test \"$(stat -f -c %T '" + folder.string() + "')\" = " + type;
  return std::system(command.c_str()) == 0;
}

bool on_tmpfs(const fs::path& folder) { return file_system_is(folder, "tmpfs"); }

bool on_a_disk(const fs::path& folder) {
  return !file_system_is(folder, "tmpfs") && !file_system_is(folder, "ramfs");
}

// A new folder of the test's own on a disk, for the cases of a file made
// there: the system's temporary folder may be a tmpfs (as Debian's /tmp is),
// so it goes in the current folder or the test program's (the build folder).
// Where neither is on a disk and takes it, it goes in the temporary folder.
std::unique_ptr<TempFolder> folder_on_a_disk(const std::string& name) {
  for (const fs::path& parent :
       {fs::current_path(), fs::read_symlink("/proc/self/exe").parent_path()}) {
    if (!on_a_disk(parent)) continue;
    try {
      return std::make_unique<TempFolder>(name, parent);
    } catch (const fs::filesystem_error&) {
    }
  }
  return std::make_unique<TempFolder>(name);
}

constexpr const char* kNoDisk =
    "the cases of a file on a disk are left out: neither the temporary folder nor the current "
    "or the test program's folder is on a disk that takes a new folder";

// An output on tmpfs is memory the limit must leave, less what an old file
// there already holds; one on a disk counts nothing.
TEST_F(CgroupTree, OutputOnTmpfsCountsAgainstTheLimit) {
  lay_out({{"proc/self/cgroup", "0::/job\n"},
           {"sys/fs/cgroup/job/memory.max", bytes(8 * kMiB)},
           {"sys/fs/cgroup/job/memory.current", bytes(3 * kMiB)}});
  const std::unique_ptr<Platform> limited = posix_platform(root_.string());
  const std::unique_ptr<TempFolder> disk = folder_on_a_disk("kobalux-disk");
  const bool disk_at_hand = on_a_disk(disk->path());
  if (disk_at_hand) {
    const std::string on_disk = (disk->path() / "out.c").string();
    EXPECT_TRUE(limited->output_fits(on_disk.c_str(), 100 * kMiB)) << "on a disk";
    EXPECT_EQ(memory_held_by_file(on_disk), std::nullopt);
  }
  const fs::path shm = "/dev/shm";
  if (!fs::is_directory(shm) || !on_tmpfs(shm)) GTEST_SKIP() << "no tmpfs at /dev/shm";
  const TempFolder in_shm("kobalux-shm", shm);
  const fs::path folder = in_shm.path();
  const std::string out = (folder / "out.c").string();
  EXPECT_EQ(memory_held_by_file(out), 0u);
  EXPECT_TRUE(limited->output_fits(out.c_str(), 5 * kMiB));
  EXPECT_FALSE(limited->output_fits(out.c_str(), 5 * kMiB + 1));
  std::ofstream(out, std::ios::binary) << std::string(kMiB, 'o');
  EXPECT_EQ(memory_held_by_file(out), kMiB);
  EXPECT_TRUE(limited->output_fits(out.c_str(), 6 * kMiB)) << "the old file's memory is reused";
  EXPECT_FALSE(limited->output_fits(out.c_str(), 6 * kMiB + 1));
  EXPECT_EQ(memory_held_by_file((folder / "missing" / "out.c").string()), std::nullopt);
  if (!disk_at_hand) GTEST_SKIP() << kNoDisk;
}

// Gives the calling process a mount namespace of its own: directly as root,
// else inside a user namespace in which its user is root. False where neither
// is allowed.
bool own_mount_namespace() {
  if (::unshare(CLONE_NEWNS) == 0) return true;
  const std::string uid = std::to_string(::getuid()), gid = std::to_string(::getgid());
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  write_file("/proc/self/setgroups", "deny");
  write_file("/proc/self/uid_map", "0 " + uid + " 1");
  write_file("/proc/self/gid_map", "0 " + gid + " 1");
  return ::getuid() == 0;
}

// Runs check in a child process with a mount namespace of its own, where it
// may mount file systems that vanish with it; the child's verdict, or
// nullopt where this system refuses such a namespace.
std::optional<bool> in_mount_namespace(const std::function<bool()>& check) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (!own_mount_namespace() ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      ::_exit(2);
    }
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 2) return std::nullopt;
  return WEXITSTATUS(status) == 0;
}

// Only a regular file, or a new one, on tmpfs or ramfs holds the output in
// memory: a FIFO there or a device in /dev (devtmpfs, which tells tmpfs's
// magic) holds none. A new file is measured where it is made: at the end of
// a dangling link, and in "/" for a name there.
TEST(MemoryHeldByFile, OnlyFilesMadeInRamAreCounted) {
  EXPECT_EQ(memory_held_by_file("/dev/null"), std::nullopt);
  const std::unique_ptr<TempFolder> folder = folder_on_a_disk("kobalux-ram");
  const fs::path dir = folder->path();
  const bool disk_at_hand = on_a_disk(dir);
  const std::optional<bool> verdict = in_mount_namespace([&] {
    bool right = true;
    const auto expect = [&](const fs::path& path, std::optional<uint64_t> held) {
      const std::optional<uint64_t> found = memory_held_by_file(path.string());
      if (found != held) {
        std::fprintf(stderr, "%s: %s, not %s\n", path.c_str(),
                     found ? std::to_string(*found).c_str() : "none",
                     held ? std::to_string(*held).c_str() : "none");
        right = false;
      }
    };
    for (const char* type : {"tmpfs", "ramfs"}) {
      const fs::path ram = dir / type;
      fs::create_directories(ram);
      if (::mount("none", ram.c_str(), type, 0, nullptr) != 0) return false;
      write_file(ram / "old.c", std::string(1000, 'o'));
      ::mkfifo((ram / "fifo").c_str(), 0600);
      fs::create_symlink(ram / "new.c", dir / (std::string(type) + "-link.c"));
      fs::create_symlink("../disk.c", ram / "link.c");
      expect(ram / "new.c", 0);
      expect(ram / "old.c", 1000);
      expect(ram / "fifo", std::nullopt);
      expect(dir / (std::string(type) + "-link.c"), 0);        // on the disk, made in RAM
      if (disk_at_hand) expect(ram / "link.c", std::nullopt);  // in RAM, made on the disk
    }
    if (::chroot((dir / "ramfs").c_str()) != 0) return false;
    expect("/new.c", 0);
    return right;
  });
  if (!verdict) GTEST_SKIP() << "no mount namespace here (needs root or user namespaces)";
  EXPECT_TRUE(*verdict);
  if (!disk_at_hand) GTEST_SKIP() << kNoDisk;
}

// Against a limit laid out as cgroup files: an output counts for what it adds
// where it is made, as memory_held_by_file tells. A device, a FIFO in RAM and
// one of its own descriptors on a stream hold nothing however large the
// output; a dangling link on the disk leading into RAM counts whole; one of
// its own descriptors on a file in RAM counts from its position on, and
// whole when it appends.
TEST_F(CgroupTree, OutputsCountWhereTheyAreMadeAgainstTheLimit) {
  lay_out({{"proc/self/cgroup", "0::/job\n"},
           {"sys/fs/cgroup/job/memory.max", bytes(8 * kMiB)},
           {"sys/fs/cgroup/job/memory.current", bytes(3 * kMiB)}});
  const std::unique_ptr<TempFolder> folder = folder_on_a_disk("kobalux-ram");
  const fs::path dir = folder->path();
  const std::optional<bool> verdict = in_mount_namespace([&] {
    const fs::path ram = dir / "ram";
    fs::create_directories(ram);
    if (::mount("none", ram.c_str(), "tmpfs", 0, nullptr) != 0) return false;
    const std::unique_ptr<Platform> limited = posix_platform(root_.string());
    const auto fits = [&](const fs::path& path, uint64_t length) {
      return limited->output_fits(path.c_str(), length);
    };
    ::mkfifo((ram / "fifo").c_str(), 0600);
    fs::create_symlink(ram / "new.c", dir / "link.c");
    write_file(ram / "old.c", std::string(kMiB, 'o'));
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return false;
    const int at_half = ::open((ram / "old.c").c_str(), O_WRONLY | O_CLOEXEC);
    const int appending = ::open((ram / "old.c").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ::lseek(at_half, kMiB / 2, SEEK_SET);
    const auto own = [](int fd) { return fs::path("/dev/fd/" + std::to_string(fd)); };
    const bool right = fits("/dev/null", 100 * kMiB) && fits(ram / "fifo", 100 * kMiB) &&
                       fits(own(pipe_ends[1]), 100 * kMiB) && fits(dir / "link.c", 5 * kMiB) &&
                       !fits(dir / "link.c", 5 * kMiB + 1) &&
                       fits(own(at_half), 5 * kMiB + kMiB / 2) &&
                       !fits(own(at_half), 5 * kMiB + kMiB / 2 + 1) &&
                       fits(own(appending), 5 * kMiB) && !fits(own(appending), 5 * kMiB + 1);
    ::close(at_half), ::close(appending);
    return right;
  });
  if (!verdict) GTEST_SKIP() << "no mount namespace here (needs root or user namespaces)";
  EXPECT_TRUE(*verdict);
}

}  // namespace
}  // namespace kobalux
