// The kobalux binary that the tests start, and how they start it. By default
// that is the binary built beside the tests, started through the cross
// toolchain's emulator if there is one (KOBALUX_EMULATOR, such as
// "qemu-aarch64 -L /usr/aarch64-linux-gnu"). KOBALUX_UNDER_TEST names another
// binary and KOBALUX_RUNNER another command that starts it, its words
// separated by blanks (wine for a Windows build).
#pragma once

#include <cstdlib>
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
