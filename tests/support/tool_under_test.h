// The kobalux binary that the tests start, and how they start it. By default
// that is the binary built beside the tests, started through the cross
// toolchain's emulator if there is one (KOBALUX_EMULATOR, such as
// "qemu-aarch64 -L /usr/aarch64-linux-gnu"). KOBALUX_UNDER_TEST names another
// binary and KOBALUX_RUNNER another command that starts it, its words
// separated by blanks (wine for a Windows build). The processes themselves
// start and end through start_command and wait_for.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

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

// The words that start the tool, before its own arguments.
inline std::vector<std::string> tool_command() {
  std::vector<std::string> words = tool_runner();
  words.push_back(tool_binary());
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
// err. SIGINT, SIGTERM and SIGHUP are at their default actions, as in a build
// shell; the signal named by ignored, if any, is ignored.
inline pid_t start_command(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                           int out, int err, int ignored = 0) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
    if (ignored != 0) ::signal(ignored, SIG_IGN);
    if (::dup2(out, 1) == -1 || ::dup2(err, 2) == -1 || ::chdir(dir.c_str()) != 0) ::_exit(126);
    std::vector<char*> words;
    for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
    words.push_back(nullptr);
    ::execvp(words[0], words.data());
    ::_exit(127);
  }
  return pid;
}

// A wait status as a shell reports it: the exit code, or 128 + n for signal n.
inline int exit_status(int status) {
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

inline int wait_for(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return exit_status(status);
}
