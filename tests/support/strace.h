// The tool run under strace(1), for the tests that inject errors or signals
// at chosen system calls (strace --inject): whether it can be traced here,
// and the words that put a run under strace.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tool_under_test.h"

// True when a program of that name lies in a folder of PATH.
inline bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    std::error_code error;
    if (!folder.empty() &&
        std::filesystem::exists(std::filesystem::path(folder) / program, error)) {
      return true;
    }
  }
  return false;
}

// Why the tool can't be traced here, or nullopt when it can: strace is
// missing, or the tool runs through an emulator, which strace would trace.
inline std::optional<std::string> why_strace_cant_trace() {
  if (!on_path("strace")) return "strace is not installed (strace)";
  if (!tool_runner().empty()) return "strace would trace the emulator " + tool_runner()[0];
  return std::nullopt;
}

// The words that run a command under strace with the options given.
// LeakSanitizer can't work under a tracer, so it is turned off.
inline std::vector<std::string> under_strace(const std::vector<std::string>& options) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> words = {
      "env",
      (asan && *asan ? "ASAN_OPTIONS=" + std::string(asan) + ":" : "ASAN_OPTIONS=") +
          "detect_leaks=0",
      "strace"};
  words.insert(words.end(), options.begin(), options.end());
  return words;
}
