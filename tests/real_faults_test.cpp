// Real faults for the real binary on Linux: resource limits set with
// prlimit(1) that make its writes or its allocations fail, sizes that a
// 32-bit build can't describe, and many conversions at once in one folder.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "expected_file.h"
#include "test_files.h"
#include "tool_under_test.h"

namespace fs = std::filesystem;
using kobalux::expected_file;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

struct Outcome {
  int status;
  std::string console;
  std::string errors;
};

class RealFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = fs::temp_directory_path() / ("kobalux-faults-" + test + "-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs a shell script in the test's folder and returns its exit status.
  int shell(const std::string& script) {
    const int status = std::system(("cd '" + dir_.string() + "' && " + script).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Runs kobalux behind the given command prefix (limits), with SIGXFSZ
  // ignored so that a write past a file-size limit fails with EFBIG instead
  // of killing the process.
  Outcome kobalux(const std::string& prefix, const std::string& args) {
    const int status =
        shell("trap '' XFSZ; " + prefix + " " + tool_shell_command() + " " + args + " >console 2>errors");
    return {status, file_contents(dir_ / "console"), file_contents(dir_ / "errors")};
  }

  // A sparse input of the given size, converted behind prefix, ends with the
  // allocation message before the output is touched.
  void expect_no_memory(const std::string& size, const std::string& prefix) {
    SCOPED_TRACE(size);
    ASSERT_EQ(shell("truncate -s " + size + " in"), 0);
    write_file(dir_ / "out.c", "previous build");
    const Outcome outcome = kobalux(prefix, "in out.c arr");
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.console, "\nERROR: Can't allocate memory!\n");
    EXPECT_EQ(file_contents(dir_ / "out.c"), "previous build");
  }

  fs::path dir_;
};

TEST_F(RealFaults, FileSizeLimitGivesTheWriteMessageAndLeavesNoOutput) {
  const std::string input = random_bytes(100000, 7);
  write_file(dir_ / "in", input);
  const std::string complete = expected_file("in", "out.c", "arr", input);
  // Limits in the header, in the first values, near the end, and above the size.
  for (size_t limit : {40, 4096, 500000, 600000}) {
    SCOPED_TRACE(limit);
    write_file(dir_ / "out.c", "previous build");
    const Outcome outcome = kobalux("prlimit --fsize=" + std::to_string(limit), "in out.c arr");
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(file_contents(dir_ / "in"), input);
    if (limit > complete.size()) {
      EXPECT_EQ(outcome.status, 0);
      EXPECT_EQ(outcome.console, "");
      EXPECT_EQ(file_contents(dir_ / "out.c"), complete);
    } else {
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.console, "\nERROR: Can't write out.c!\n");
      EXPECT_FALSE(fs::exists(dir_ / "out.c"));
    }
  }
}

// An incomplete output named through a symbolic link: the file it leads to is
// emptied, and the link, which may be part of someone's layout, stays.
TEST_F(RealFaults, FailedWriteThroughASymlinkEmptiesItsTargetAndKeepsTheLink) {
  write_file(dir_ / "in", random_bytes(100000, 3));
  write_file(dir_ / "target.c", "previous build");
  fs::create_symlink("target.c", dir_ / "link.c");
  const Outcome outcome = kobalux("prlimit --fsize=100000", "in link.c arr");
  EXPECT_EQ(outcome.errors, "");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.console, "\nERROR: Can't write link.c!\n");
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.c"));
  EXPECT_EQ(file_contents(dir_ / "target.c"), "");
}

TEST_F(RealFaults, AddressSpaceLimitGivesTheAllocationMessageBeforeTheOutputIsTouched) {
  if (kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of shadow memory at start, "
                    "so the binary can't even start under an address-space limit";
  }
  // 1 GiB fails for the input's buffer; 40 MiB fits, but its text buffer does not.
  for (const char* size : {"1G", "40M"}) expect_no_memory(size, "prlimit --as=200000000");
}

TEST_F(RealFaults, InputsTooLargeForA32BitSizeGiveTheAllocationMessage) {
  if (sizeof(size_t) > 4) GTEST_SKIP() << "size_t has 64 bits here: such inputs convert";
  // 5 GiB also needs 64-bit file offsets to be measured at all.
  for (const char* size : {"1G", "5G"}) expect_no_memory(size, "");
}

TEST_F(RealFaults, ParallelConversionsInOneFolderAreEachExact) {
  constexpr int kRuns = 32;
  std::vector<std::string> inputs;
  for (int i = 0; i < kRuns; ++i) {
    inputs.push_back(random_bytes(50000 + 997 * i, i));
    write_file(dir_ / ("in" + std::to_string(i)), inputs.back());
  }
  ASSERT_EQ(shell("for i in $(seq 0 " + std::to_string(kRuns - 1) + "); do (" + tool_shell_command() +
                  " in$i out$i.c arr$i >console$i 2>&1; echo $? >status$i) & done; wait"),
            0);
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE(i);
    const std::string n = std::to_string(i);
    EXPECT_EQ(file_contents(dir_ / ("status" + n)), "0\n");
    EXPECT_EQ(file_contents(dir_ / ("console" + n)), "");
    EXPECT_EQ(file_contents(dir_ / ("out" + n + ".c")),
              expected_file("in" + n, "out" + n + ".c", "arr" + n, inputs[i]));
  }
}

}  // namespace
