// The real binary under a real cgroup memory limit: a transient scope with
// MemoryMax that systemd makes, which needs systemd as the init system. The
// test itself writes no cgroup file.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "expected_file.h"
#include "test_files.h"
#include "tool_test.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kPreviousBuild = "previous build";

using RealMemoryLimit = ToolTest;

// A run holds its input and a slice buffer of 256 KiB; an output on tmpfs is
// memory charged to the same cgroup, so it counts as well.
TEST_F(RealMemoryLimit, ConversionBeyondTheLimitGivesTheAllocationMessage) {
  std::vector<std::string> scope = {"timeout", "-s", "KILL", "60", "systemd-run", "--quiet"};
  if (::geteuid() != 0) scope.push_back("--user");
  scope.insert(scope.end(), {"--scope", "-p", "MemoryMax=200M", "-p", "MemorySwapMax=0"});
  // Prints the limit of the scope's cgroup, whichever hierarchy holds it.
  write_file(
      dir_ / "probe.sh",
      "v2=$(sed -n 's/^0:://p' /proc/self/cgroup)\n"
      "v1=$(sed -n 's/^[0-9]*:memory://p' /proc/self/cgroup)\n"
      "cat \"/sys/fs/cgroup$v2/memory.max\" \"/sys/fs/cgroup/memory$v1/memory.limit_in_bytes\"\n"
      "exit 0\n");
  std::vector<std::string> probe_command = scope;
  probe_command.insert(probe_command.end(), {"sh", "probe.sh"});
  const Outcome probed = run_command(probe_command, dir_);
  const bool started = probed.status == 0;
  const std::string probe = probed.console + probed.errors;
  if (!started || probe.find("209715200\n") == std::string::npos) {
    // A user's scope without the memory controller delegated starts, but unlimited.
    GTEST_SKIP() << (started ? "systemd-run starts a scope, but its cgroup has no memory limit: "
                             : "systemd-run can't start a scope with a memory limit here: ")
                 << probe.substr(0, probe.find('\n'));
  }
  // The folder of the other outputs may itself be on tmpfs.
  const bool folder_in_memory = shell("test \"$(stat -f -c %T .)\" = tmpfs") == 0;
  const fs::path in_memory = fs::path("/dev/shm") / ("kobalux-limit-" + std::to_string(::getpid()));
  const bool have_shm = fs::is_directory("/dev/shm");
  if (have_shm) fs::create_directories(in_memory);
  struct Case {
    const char* size;
    fs::path output;
    bool fits;
  };
  const Case cases[] = {
      {"250M", dir_ / "out.c", false},             // the input alone is more than the limit
      {"32M", dir_ / "out.c", !folder_in_memory},  // 32 MiB and 168 MB of text on tmpfs
      {"40M", in_memory / "out.c", false},         // 40 MiB and 210 MB of text on tmpfs
      {"1M", dir_ / "out.c", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size << " to " << c.output);
    if (!have_shm && c.output.parent_path() == in_memory) continue;
    ASSERT_EQ(shell(std::string("rm -f in && truncate -s ") + c.size + " in"), 0);
    write_file(c.output, kPreviousBuild);
    const Outcome outcome = kobalux({"in", c.output.string(), "arr"}, scope);
    const std::string output = file_contents(c.output);
    EXPECT_EQ(outcome.errors, "");
    if (c.fits) {
      EXPECT_EQ(outcome.status, 0);
      EXPECT_EQ(outcome.console, "");
      // Compared as a whole, so that a failure does not print megabytes.
      EXPECT_TRUE(output == kobalux::expected_file("in", c.output.string(), "arr",
                                                   file_contents(dir_ / "in")))
          << "an output of " << output.size() << " bytes, not the whole array";
    } else {
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.console, "\nERROR: Can't allocate memory!\n");
      EXPECT_TRUE(output == kPreviousBuild)
          << "the previous output became " << output.size() << " bytes";
    }
    fs::remove(c.output);
  }
  if (have_shm) fs::remove_all(in_memory);
}

}  // namespace
