// The kobalux binary that the tests start, and how they start it. By default
// that is the binary built beside the tests; KOBALUX_UNDER_TEST names another
// one and KOBALUX_RUNNER a program that starts it (wine for a Windows build).
#pragma once

#include <cstdlib>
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

inline const std::string& tool_runner() {
  static const std::string runner = tool_setting("KOBALUX_RUNNER", "");
  return runner;
}

// The words that start the tool, before its own arguments.
inline std::vector<std::string> tool_command() {
  std::vector<std::string> words;
  if (!tool_runner().empty()) words.push_back(tool_runner());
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
