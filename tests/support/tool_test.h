// The fixture of the tests that run the real binary (see tool_under_test.h):
// a folder of each test's own, dir_, in which the tool runs and which goes
// with everything in it once the test is over, and the ways to run the tool
// there, waiting for it, starting it, or from a shell script, and a copy of
// the tool there for a run as another user.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_files.h"
#include "tool_under_test.h"

// Why a user other than the owner can't reach the folder, or nullopt when
// it and every folder above it let everyone enter.
inline std::optional<std::string> why_others_cant_enter(const std::filesystem::path& folder) {
  for (std::filesystem::path at = folder;; at = at.parent_path()) {
    if ((std::filesystem::status(at).permissions() & std::filesystem::perms::others_exec) ==
        std::filesystem::perms::none) {
      return at.string() + " lets no other user enter" +
             (at == folder ? "" : ", so none reaches " + folder.string());
    }
    if (at == at.parent_path()) return std::nullopt;
  }
}

class ToolTest : public ::testing::Test {
 protected:
  ToolTest()
      : folder_("kobalux-" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())),
        dir_(folder_.path()) {}

  // A folder that can't be removed (a mount left on it) fails the test.
  ~ToolTest() override {
    const std::error_code error = folder_.remove();
    EXPECT_FALSE(error) << "can't remove " << dir_ << ": " << error.message();
  }

  // Runs the tool with args in dir_, behind the words of prefix, and waits for
  // it; its standard output and error are collected apart.
  Outcome kobalux(const std::vector<std::string>& args,
                  const std::vector<std::string>& prefix = {}) const {
    return run_command(tool_command(args, prefix), dir_);
  }

  // Starts the tool as kobalux does and returns at once. Its standard output
  // goes to the file console in dir_, its standard error to the test's own;
  // the signal named by ignored, if any, is ignored (see start_command).
  pid_t start_kobalux(const std::vector<std::string>& args,
                      const std::vector<std::string>& prefix = {},
                      const std::string& console = "console", int ignored = 0) const {
    const int out =
        ::open((dir_ / console).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = start_command(tool_command(args, prefix), dir_, out, 2, ignored);
    ::close(out);
    return pid;
  }

  // The words of tool_command with a copy of the tool in dir_ in the binary's
  // place, for a run as another user: the build folder may lie where only its
  // owner can enter (a checkout in /root, of mode 0700). dir_ is opened for
  // everyone to enter and read; the folders above it are as they are (see
  // why_others_cant_enter).
  std::vector<std::string> copied_tool_command(const std::vector<std::string>& args,
                                               const std::vector<std::string>& prefix = {}) const {
    namespace fs = std::filesystem;
    const fs::path copy = dir_ / fs::path(tool_binary()).filename();
    if (!fs::exists(copy)) fs::copy_file(tool_binary(), copy);
    fs::permissions(dir_,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
    std::vector<std::string> words = tool_command(args, prefix);
    words[prefix.size() + tool_runner().size()] = copy.string();
    return words;
  }

  // Runs a shell script in dir_ and returns its exit status as a shell reports
  // it, or fails the test if it runs past its deadline (see wait_for); scripts
  // start the tool with tool_shell_command(). Its output is the test's own.
  int shell(const std::string& script) const {
    return wait_for(start_command({"sh", "-c", script}, dir_, 1, 2));
  }

  const TempFolder folder_;
  const std::filesystem::path dir_;
};
