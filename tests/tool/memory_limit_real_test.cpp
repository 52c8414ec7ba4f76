// The real binary under a real cgroup memory limit: a transient scope with
// MemoryMax that systemd makes, which needs systemd as the init system. The
// test itself writes no cgroup file.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "expected_file.h"
#include "test_files.h"
#include "tool_under_test.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kPreviousBuild = "previous build";

// A 64 MiB input needs about 450 MiB of buffers; 1 MiB needs 8.
TEST(RealMemoryLimit, ConversionBeyondTheLimitGivesTheAllocationMessage) {
  const fs::path dir = fs::temp_directory_path() / ("kobalux-memory-limit-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const auto shell = [&](const std::string& script) {
    return exit_status(std::system(("cd '" + dir.string() + "' && { " + script + "\n}").c_str()));
  };
  const std::string scope = std::string("timeout -s KILL 60 systemd-run --quiet ") +
                            (::geteuid() == 0 ? "" : "--user ") +
                            "--scope -p MemoryMax=200M -p MemorySwapMax=0 ";
  // Prints the limit of the scope's cgroup, whichever hierarchy holds it.
  write_file(dir / "probe.sh",
             "v2=$(sed -n 's/^0:://p' /proc/self/cgroup)\n"
             "v1=$(sed -n 's/^[0-9]*:memory://p' /proc/self/cgroup)\n"
             "cat \"/sys/fs/cgroup$v2/memory.max\" \"/sys/fs/cgroup/memory$v1/memory.limit_in_bytes\"\n"
             "exit 0\n");
  const bool started = shell(scope + "sh probe.sh >probe 2>&1") == 0;
  const std::string probe = file_contents(dir / "probe");
  if (!started || probe.find("209715200\n") == std::string::npos) {
    fs::remove_all(dir);
    // A user's scope without the memory controller delegated starts, but unlimited.
    GTEST_SKIP() << (started ? "systemd-run starts a scope, but its cgroup has no memory limit: "
                             : "systemd-run can't start a scope with a memory limit here: ")
                 << probe.substr(0, probe.find('\n'));
  }
  struct Case {
    const char* size;
    bool fits;
  };
  for (const Case c : {Case{"64M", false}, Case{"1M", true}}) {
    SCOPED_TRACE(c.size);
    ASSERT_EQ(shell(std::string("rm -f in && truncate -s ") + c.size + " in"), 0);
    write_file(dir / "out.c", kPreviousBuild);
    const int status = shell(scope + tool_shell_command() + " in out.c arr >console 2>errors");
    const std::string output = file_contents(dir / "out.c");
    EXPECT_EQ(file_contents(dir / "errors"), "");
    if (c.fits) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(file_contents(dir / "console"), "");
      // Compared as a whole, so that a failure does not print megabytes.
      EXPECT_TRUE(output == kobalux::expected_file("in", "out.c", "arr", file_contents(dir / "in")))
          << "an output of " << output.size() << " bytes, not the whole array";
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(file_contents(dir / "console"), "\nERROR: Can't allocate memory!\n");
      EXPECT_TRUE(output == kPreviousBuild) << "the previous output became " << output.size() << " bytes";
    }
  }
  fs::remove_all(dir);
}

}  // namespace
