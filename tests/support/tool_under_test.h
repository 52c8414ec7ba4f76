// The kobalux binary that the tests start, and how they start it. By default
// that is the binary built beside the tests, started through the cross
// toolchain's emulator if there is one (KOBALUX_EMULATOR, such as
// "qemu-aarch64 -L /usr/aarch64-linux-gnu"). KOBALUX_UNDER_TEST names another
// binary and KOBALUX_RUNNER another command that starts it, its words
// separated by blanks (wine for a Windows build). Every process a test
// starts, the tool or another, starts through start_command and ends through
// wait_for, which fails the test and kills the process if it runs past its
// deadline; run_command does both and collects what the process printed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "wait_until.h"

// How long a process a test starts may run before the test calls it hung:
// far beyond any run of the tests' inputs under an emulator, wine or a
// sanitizer, so only a run that would never end reaches it.
inline constexpr std::chrono::milliseconds kLongestRun = std::chrono::seconds(120);

inline std::string tool_setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

inline const std::string& tool_binary() {
  static const std::string binary = tool_setting("KOBALUX_UNDER_TEST", KOBALUX_BINARY);
  return binary;
}

// The words that start a binary of the tool's processor; none for this machine's.
inline const std::vector<std::string>& tool_runner() {
  static const std::vector<std::string> runner = [] {
    std::istringstream command(tool_setting("KOBALUX_RUNNER", KOBALUX_EMULATOR));
    std::vector<std::string> words;
    for (std::string word; command >> word;) words.push_back(word);
    return words;
  }();
  return runner;
}

// The words that start the tool with args, behind the words of prefix (such
// as a limit: "prlimit", "--fsize=20").
inline std::vector<std::string> tool_command(const std::vector<std::string>& args = {},
                                             const std::vector<std::string>& prefix = {}) {
  std::vector<std::string> words = prefix;
  words.insert(words.end(), tool_runner().begin(), tool_runner().end());
  words.push_back(tool_binary());
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

// The same words for a shell, each in single quotes.
inline std::string tool_shell_command() {
  std::string command;
  for (const std::string& word : tool_command()) {
    if (!command.empty()) command += ' ';
    command += '\'';
    for (char c : word) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += '\'';
  }
  return command;
}

// Starts argv in folder dir with standard output on out and standard error on
// err, in a process group of its own (so that a deadline can end whatever it
// started). Every signal is at its default action and none is blocked, as in a
// fresh shell, whatever the test itself was started with (a background job
// starts with SIGINT and SIGQUIT ignored); the signal named by ignored, if
// any, is ignored.
inline pid_t start_command(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                           int out, int err, int ignored = 0) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    // SIGKILL and SIGSTOP, and the C library's own signals, refuse a change.
    for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (ignored != 0) ::signal(ignored, SIG_IGN);
    if (::dup2(out, 1) == -1 || ::dup2(err, 2) == -1 || ::chdir(dir.c_str()) != 0) ::_exit(126);
    std::vector<char*> words;
    for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
    words.push_back(nullptr);
    ::execvp(words[0], words.data());
    ::_exit(127);
  }
  if (pid > 0) ::setpgid(pid, pid);  // before start_command returns, whichever runs first
  return pid;
}

// A wait status as a shell reports it: the exit code, or 128 + n for signal n.
inline int exit_status(int status) {
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// Whether process pid has ended, without waiting; if so, its exit status as a
// shell reports it goes to status.
inline bool ended(pid_t pid, int& status) {
  int raw = 0;
  if (::waitpid(pid, &raw, WNOHANG) != pid) return false;
  status = exit_status(raw);
  return true;
}

// Waits for process pid, started by start_command, to end and returns its exit
// status as a shell reports it. A process still running after limit fails the
// test: it is killed with everything it started, and ends with 128 + SIGKILL.
inline int wait_for(pid_t pid, std::chrono::milliseconds limit = kLongestRun) {
  if (pid <= 0) {
    ADD_FAILURE() << "no process to wait for: it could not be started";
    return -1;
  }
  int status = -1;
  if (!wait_until([&] { return ended(pid, status); }, limit)) {
    ADD_FAILURE() << "process " << pid << " still ran after " << limit.count()
                  << " ms: killed, with every process it started";
    ::kill(-pid, SIGKILL);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    status = exit_status(raw);
  }
  return status;
}

// What a finished process left: its exit status as a shell reports it, and
// what it printed.
struct Outcome {
  int status = -1;
  std::string console;  // standard output
  std::string errors;   // standard error
};

// Runs argv in folder dir, collecting both output streams and the exit status.
// Both pipes are read as the text comes, until both are closed: a process that
// fills one pipe while the other is being read to its end would wait forever.
// Pipes still open at the deadline (kLongestRun) fail the test, as wait_for does.
inline Outcome run_command(const std::vector<std::string>& argv, const std::filesystem::path& dir) {
  using std::chrono::steady_clock;
  const steady_clock::time_point deadline = steady_clock::now() + kLongestRun;
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  const pid_t pid = start_command(argv, dir, out[1], err[1]);
  ::close(out[1]), ::close(err[1]);
  Outcome outcome;
  pollfd pipes[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* const texts[2] = {&outcome.console, &outcome.errors};
  char chunk[65536];
  while (pipes[0].fd >= 0 || pipes[1].fd >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) {
      ADD_FAILURE() << argv[0] << " still wrote after " << kLongestRun.count() << " ms";
      break;
    }
    if (::poll(pipes, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (pipes[i].fd < 0 || pipes[i].revents == 0) continue;
      const ssize_t n = ::read(pipes[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        texts[i]->append(chunk, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(pipes[i].fd);
        pipes[i].fd = -1;  // poll passes over a negative descriptor
      }
    }
  }
  for (const pollfd& pipe : pipes) {
    if (pipe.fd >= 0) ::close(pipe.fd);
  }
  const auto left = std::max(
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now()),
      std::chrono::milliseconds(0));
  outcome.status = wait_for(pid, left);
  return outcome;
}
