// Every platform call of a successful conversion made to fail in turn, in
// every way that call can fail, with and without an existing output. Whatever
// fails, the input keeps its bytes, no handle stays open, nothing is still
// held or locked, interrupts no longer remove anything, and the output is
// complete, as it was, or removed: never half an array.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "run.h"

namespace kobalux {
namespace {

// What a run leaves at the output path.
enum class Output {
  kComplete,   // the whole array
  kUntouched,  // as it was before the run, absent if it was absent
  kOpened,     // as it was; a file the open has just created stays, empty
  kRemoved,    // gone, whatever was there before
};

struct Outcome {
  int status;
  std::string console;
  Output output;
};

const Outcome kSuccess{0, "", Output::kComplete};
const Outcome kNoInput{1, "\nERROR: Can't open in.bin for reading!\n", Output::kUntouched};
const Outcome kNoMemory{1, "\nERROR: Can't allocate memory!\n", Output::kUntouched};
const Outcome kNoOutput{1, "\nERROR: Can't open out.c for writing!\n", Output::kUntouched};
const Outcome kNotTheInput{1, "\nERROR: Can't open out.c for writing!\n", Output::kOpened};
const Outcome kCantRead{1, "\nERROR: Can't read in.bin!\n", Output::kUntouched};
const Outcome kCantWrite{1, "\nERROR: Can't write out.c!\n", Output::kRemoved};

// The calls of a successful run, in order, and where the failure of each leads.
// A same-file check that fails counts as "the same file", so nothing truncates
// or removes what may be the input. The input is read whole before the output
// is opened, and its close comes after all its bytes have arrived, so its
// failure changes nothing.
struct Step {
  std::string call;
  Outcome on_failure;
};
const std::vector<Step> kSteps = {
    {"open_input", kNoInput},      {"length", kNoMemory},         {"allocate", kNoMemory},
    {"allocate", kNoMemory},       {"read", kCantRead},           {"open_output", kNoOutput},
    {"same_file", kNotTheInput},   {"close", kSuccess},           {"guard_output", kSuccess},
    {"truncate", kNotTheInput},    {"write", kCantWrite},         {"write", kCantWrite},
    {"unguard_output", kSuccess},  {"close", kCantWrite},         {"release_output", kSuccess},
};

// The ways a call can fail: faults for the call itself and the calls right
// after it, which continue a short transfer.
std::vector<std::vector<Fault>> ways_to_fail(const std::string& call) {
  if (call == "guard_output" || call == "unguard_output" || call == "release_output") {
    return {};  // they can't fail
  }
  std::vector<std::vector<Fault>> ways = {{Fault::kFail}};
  if (call == "read" || call == "write") {
    ways.push_back({Fault::kShort});
    ways.push_back({Fault::kShort, Fault::kFail});
  }
  if (call == "read") {
    ways.push_back({Fault::kEnd});
    ways.push_back({Fault::kShort, Fault::kEnd});
  }
  return ways;
}

// A short transfer is continued; what counts is how the last one ends.
Outcome expected_outcome(const Step& step, const std::vector<Fault>& way) {
  switch (way.back()) {
    case Fault::kShort:
      return kSuccess;
    case Fault::kEnd:
      return kCantRead;
    case Fault::kFail:
      break;
  }
  return step.on_failure;
}

std::optional<std::string> expected_output(Output output, const std::optional<std::string>& prior,
                                           const std::string& complete) {
  switch (output) {
    case Output::kComplete:
      return complete;
    case Output::kUntouched:
      return prior;
    case Output::kOpened:
      return prior.value_or("");
    case Output::kRemoved:
      break;
  }
  return std::nullopt;
}

std::string describe(size_t k, const std::string& call, const std::vector<Fault>& way) {
  std::string text = "call " + std::to_string(k) + " (" + call + "):";
  for (Fault fault : way) {
    text += fault == Fault::kFail ? " fail" : fault == Fault::kShort ? " short" : " end";
  }
  return text;
}

TEST(RunFaults, EveryCallFailingInTurnLeavesTheFilesSound) {
  const std::vector<const char*> args = {"in.bin", "out.c", "arr"};
  const std::string input = std::string("\x00\x80\xFF\r\n", 5) + std::string(60, 'z');

  FakePlatform clean;
  clean.add_file("in.bin", input);
  ASSERT_EQ(run(args, clean), 0);
  std::vector<std::string> step_calls;
  for (const Step& step : kSteps) step_calls.push_back(step.call);
  ASSERT_EQ(clean.calls, step_calls) << "the run's calls changed: update the steps above";
  const std::string complete = clean.files.at("out.c")->contents;

  for (const std::optional<std::string>& prior : {std::optional<std::string>(), {"old contents"}}) {
    SCOPED_TRACE(prior ? "existing output" : "no output before");
    for (size_t k = 1; k <= kSteps.size(); ++k) {
      const Step& step = kSteps[k - 1];
      for (const std::vector<Fault>& way : ways_to_fail(step.call)) {
        SCOPED_TRACE(describe(k, step.call, way));
        FakePlatform platform;
        platform.add_file("in.bin", input);
        if (prior) platform.add_file("out.c", *prior);
        for (size_t i = 0; i < way.size(); ++i) platform.inject(k + i, way[i]);

        const Outcome want = expected_outcome(step, way);
        EXPECT_EQ(run(args, platform), want.status);
        EXPECT_EQ(platform.console, want.console);
        EXPECT_EQ(platform.files.at("in.bin")->contents, input);
        EXPECT_EQ(platform.open_handles(), 0u);
        EXPECT_FALSE(platform.holds_output()) << "the output is still held, and so locked";
        EXPECT_EQ(platform.guarded, "") << "interrupts would still remove the output";
        const auto output = platform.files.find("out.c");
        const std::optional<std::string> actual =
            output == platform.files.end() ? std::nullopt : std::optional(output->second->contents);
        EXPECT_EQ(actual, expected_output(want.output, prior, complete));
        EXPECT_EQ(platform.files.size(), actual ? 2u : 1u) << "a file appeared";
      }
    }
  }
}

}  // namespace
}  // namespace kobalux
