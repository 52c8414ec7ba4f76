// The fixture of the tests that run the real binary (see tool_under_test.h):
// a folder of each test's own, dir_, in which the tool runs and which goes
// with everything in it once the test is over, and the ways to run the tool
// there, waiting for it, starting it, or from a shell script.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_files.h"
#include "tool_under_test.h"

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

  // Runs a shell script in dir_ and returns its exit status as a shell reports
  // it, or fails the test if it runs past its deadline (see wait_for); scripts
  // start the tool with tool_shell_command(). Its output is the test's own.
  int shell(const std::string& script) const {
    return wait_for(start_command({"sh", "-c", script}, dir_, 1, 2));
  }

  const TempFolder folder_;
  const std::filesystem::path dir_;
};
