// Every call of a successful conversion, the platform's and the output's,
// made to fail in turn, in every way that call can fail, with no output
// before, over an existing file and into a stream. Whatever fails, the input
// keeps its bytes, no handle stays open, nothing is still held or locked,
// interrupts no longer remove anything, and the output is complete (as the
// independent model has it), as it was, or removed (a stream just gets no
// more): never half an array.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "expected_file.h"
#include "fake_platform.h"
#include "run.h"

namespace kobalux {
namespace {

// What a run leaves at the output path.
enum class Left {
  kComplete,   // the whole array
  kUntouched,  // as it was before the run, absent if it was absent
  kOpened,     // as it was; a file the open has just created stays, empty
  kRemoved,    // gone, whatever was there before
};

struct Outcome {
  int status;
  std::string console;
  Left output;
};

const Outcome kSuccess{0, "", Left::kComplete};
const Outcome kNoInput{1, "\nERROR: Can't open in.bin for reading!\n", Left::kUntouched};
const Outcome kNoMemory{1, "\nERROR: Can't allocate memory!\n", Left::kUntouched};
const Outcome kNoOutput{1, "\nERROR: Can't open out.c for writing!\n", Left::kUntouched};
const Outcome kNotTheInput{1, "\nERROR: Can't open out.c for writing!\n", Left::kOpened};
const Outcome kCantRead{1, "\nERROR: Can't read in.bin!\n", Left::kUntouched};
const Outcome kCantWrite{1, "\nERROR: Can't write out.c!\n", Left::kRemoved};

// The calls of a successful run, in order, and where the failure of each leads.
// A same-file check that fails counts as "the same file", so nothing writes to
// or removes what may be the input. The input is read whole before the output
// is opened, and its close comes after all its bytes have arrived, so its
// failure changes nothing. A commit that fails is a close that failed: the
// output is removed.
struct Step {
  std::string call;
  Outcome on_failure;
};
// A regular file is written at offsets and cut to length, its head last.
const std::vector<Step> kFileSteps = {
    {"open_input", kNoInput}, {"length", kNoMemory},       {"allocate", kNoMemory},
    {"allocate", kNoMemory},  {"read", kCantRead},         {"open_output", kNoOutput},
    {"kind", kNotTheInput},   {"same_file", kNotTheInput}, {"close", kSuccess},
    {"write_at", kCantWrite}, {"write_at", kCantWrite},    {"cut_to_length", kCantWrite},
    {"write_at", kCantWrite}, {"commit", kCantWrite},
};
// A stream (a pipe, a device) takes the header and the values in order.
const std::vector<Step> kStreamSteps = {
    {"open_input", kNoInput}, {"length", kNoMemory},       {"allocate", kNoMemory},
    {"allocate", kNoMemory},  {"read", kCantRead},         {"open_output", kNoOutput},
    {"kind", kNotTheInput},   {"same_file", kNotTheInput}, {"close", kSuccess},
    {"write", kCantWrite},    {"write", kCantWrite},       {"commit", kCantWrite},
};

// The ways a call can fail: faults for the call itself and the calls right
// after it, which continue a short transfer.
std::vector<std::vector<Fault>> ways_to_fail(const std::string& call) {
  std::vector<std::vector<Fault>> ways = {{Fault::kFail}};
  if (call == "read" || call == "write" || call == "write_at") {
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

// What the output path holds after a run, absent as nullopt.
std::optional<std::string> expected_output(Left output, const std::optional<std::string>& prior,
                                           const std::string& complete) {
  switch (output) {
    case Left::kComplete:
      return complete;
    case Left::kUntouched:
      return prior;
    case Left::kOpened:
      return prior.value_or("");
    case Left::kRemoved:
      break;
  }
  return std::nullopt;
}

std::string describe(const std::string& call, size_t occurrence, const std::vector<Fault>& way) {
  std::string text = call + " #" + std::to_string(occurrence) + ":";
  for (Fault fault : way) {
    text += fault == Fault::kFail ? " fail" : fault == Fault::kShort ? " short" : " end";
  }
  return text;
}

// An output before the run: none, a regular file, or a stream.
struct Target {
  const char* name;
  std::optional<std::string> prior;
  bool stream;
  const std::vector<Step>& steps;
};

TEST(RunFaults, EveryCallFailingInTurnLeavesTheFilesSound) {
  const std::vector<const char*> args = {"in.bin", "out.c", "arr"};
  const std::string input = std::string("\x00\x80\xFF\r\n", 5) + std::string(60, 'z');
  const Target targets[] = {
      {"no output before", std::nullopt, false, kFileSteps},
      {"existing longer output", std::string(1000, 'o'), false, kFileSteps},
      {"existing shorter output", "old contents", false, kFileSteps},
      {"stream", "", true, kStreamSteps},
  };

  for (const Target& target : targets) {
    SCOPED_TRACE(target.name);
    const auto prepared = [&] {
      auto platform = std::make_unique<FakePlatform>();
      platform->add_file("in.bin", input);
      if (target.prior) platform->add_file("out.c", *target.prior)->is_stream = target.stream;
      return platform;
    };
    // The run's calls, by name, as the steps list them.
    const auto clean = prepared();
    ASSERT_EQ(run(args, *clean), 0);
    std::vector<std::string> step_calls;
    for (const Step& step : target.steps) step_calls.push_back(step.call);
    ASSERT_EQ(clean->calls, step_calls) << "the run's calls changed: update the steps above";
    const std::string complete = expected_file("in.bin", "out.c", "arr", input);
    ASSERT_EQ(clean->files.at("out.c")->contents, complete);

    std::map<std::string, size_t> occurrences;
    for (const Step& step : target.steps) {
      // A short transfer is continued by the same call, its next occurrence.
      const size_t occurrence = ++occurrences[step.call];
      for (const std::vector<Fault>& way : ways_to_fail(step.call)) {
        SCOPED_TRACE(describe(step.call, occurrence, way));
        const auto platform = prepared();
        for (size_t i = 0; i < way.size(); ++i) platform->inject(step.call, occurrence + i, way[i]);

        const Outcome want = expected_outcome(step, way);
        EXPECT_EQ(run(args, *platform), want.status);
        EXPECT_EQ(platform->console, want.console);
        EXPECT_EQ(platform->files.at("in.bin")->contents, input);
        EXPECT_EQ(platform->open_handles(), 0u);
        EXPECT_FALSE(platform->holds_output()) << "the output is still held, and so locked";
        EXPECT_EQ(platform->guarded, "") << "interrupts would still remove the output";
        const auto output = platform->files.find("out.c");
        const std::optional<std::string> actual = output == platform->files.end()
                                                      ? std::nullopt
                                                      : std::optional(output->second->contents);
        // A stream can't take back what it was sent, only get no more.
        if (target.stream && want.output == Left::kRemoved) {
          ASSERT_TRUE(actual) << "a stream was removed";
          EXPECT_TRUE(complete.starts_with(*actual)) << "a stream got bytes out of order";
        } else {
          EXPECT_EQ(actual, expected_output(want.output, target.prior, complete));
        }
        EXPECT_EQ(platform->files.size(), actual ? 2u : 1u) << "a file appeared";
      }
    }
  }
}

}  // namespace
}  // namespace kobalux
