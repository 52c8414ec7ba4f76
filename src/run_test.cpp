#include "run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "expected_file.h"
#include "fake_platform.h"

namespace kobalux {
namespace {


int convert(FakePlatform& platform, std::vector<const char*> args = {"in.bin", "out.c", "arr"}) {
  return run(args, platform);
}

// A named way to set up a platform before a run.
struct Case {
  const char* name;
  void (*prepare)(FakePlatform&);
};

struct RunTest : ::testing::Test {
  FakePlatform platform;
  const std::string input = std::string("\x00\x7F\x80\xFF hello, world\r\n", 18) + std::string(40, 'x');
  void SetUp() override { platform.add_file("in.bin", input); }

  // A fresh platform holding the input, set up as the case says.
  std::unique_ptr<FakePlatform> prepared(const Case& c) {
    auto fresh = std::make_unique<FakePlatform>();
    fresh->add_file("in.bin", input);
    c.prepare(*fresh);
    return fresh;
  }
};

TEST_F(RunTest, ConvertsSilentlyWithStatusZero) {
  EXPECT_EQ(convert(platform), 0);
  EXPECT_EQ(platform.console, "");
  EXPECT_EQ(platform.files.at("out.c")->contents, expected_file("in.bin", "out.c", "arr", input));
  EXPECT_EQ(platform.files.at("in.bin")->contents, input);
  EXPECT_EQ(platform.open_handles(), 0u);
}

TEST_F(RunTest, HeaderIsWrittenBeforeTheInputIsRead) {
  ASSERT_EQ(convert(platform), 0);
  const auto& calls = platform.calls;
  const auto first_write = std::find(calls.begin(), calls.end(), "write_at");
  const auto first_read = std::find(calls.begin(), calls.end(), "read");
  EXPECT_LT(first_write, first_read);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "read"), 1);
}

TEST_F(RunTest, WrongArgumentCountPrintsUsageAndTouchesNothing) {
  const std::vector<std::vector<const char*>> cases = {
      {}, {"in.bin"}, {"in.bin", "out.c"}, {"in.bin", "out.c", "arr", "extra"}};
  for (const auto& args : cases) {
    FakePlatform fresh;
    fresh.add_file("in.bin", input);
    EXPECT_EQ(run(args, fresh), 0);
    EXPECT_EQ(fresh.console, kExpectedUsage);
    EXPECT_EQ(fresh.calls, std::vector<std::string>{"print"});
  }
}

// An existing output is written over in place and cut to the new length.
TEST_F(RunTest, ExistingOutputOfAnyLengthIsWhollyReplaced) {
  const std::string complete = expected_file("in.bin", "out.c", "arr", input);
  const std::pair<const char*, std::string> priors[] = {
      {"much longer", std::string(10000, 'o')},
      {"one byte longer", complete + "\n"},
      {"shorter", "old"},
      {"same size", std::string(complete.size(), 'o')},
      {"identical", complete},
  };
  for (const auto& [name, prior] : priors) {
    SCOPED_TRACE(name);
    FakePlatform fresh;
    fresh.add_file("in.bin", input);
    fresh.add_file("out.c", prior);
    EXPECT_EQ(convert(fresh), 0);
    EXPECT_EQ(fresh.files.at("out.c")->contents, complete);
  }
}

// A pipe or device is never sought: the fake's write_at and cut fail on one.
TEST_F(RunTest, StreamTakesTheWholeArrayInOrder) {
  platform.add_file("out.c", "")->is_stream = true;
  EXPECT_EQ(convert(platform), 0);
  EXPECT_EQ(platform.console, "");
  EXPECT_EQ(platform.files.at("out.c")->contents, expected_file("in.bin", "out.c", "arr", input));
}

// Stopped before any call (as by SIGKILL), a run over an old output leaves
// that old output, the whole new one, or a file that starts with "#e", an
// invalid preprocessing directive: never one a compiler takes. Over an old
// output of the same size a new head on the old tail could compile; over a
// longer one, the whole new file on the old tail before the cut.
TEST_F(RunTest, RunStoppedAtAnyCallLeavesNoFileThatCompiles) {
  const std::string complete = expected_file("in.bin", "out.c", "arr", input);
  const std::string same_size = expected_file("in.bin", "out.c", "arr", std::string(input.size(), 'q'));
  ASSERT_EQ(same_size.size(), complete.size());
  for (const std::string& old : {same_size, same_size + "\r\n"}) {
    SCOPED_TRACE(old.size());
    FakePlatform fresh;
    fresh.add_file("in.bin", input);
    const auto file = fresh.add_file("out.c", old);
    std::vector<std::string> seen;
    fresh.on_call = [&](const std::string& call) {
      const std::string& now = file->contents;
      if (now != old && now != complete && !now.starts_with("#e")) seen.push_back(call + ": " + now);
    };
    ASSERT_EQ(convert(fresh), 0);
    EXPECT_EQ(file->contents, complete);
    EXPECT_EQ(seen, std::vector<std::string>{}) << "before these calls the file could compile";
  }
}

TEST_F(RunTest, ArgumentsAreUsedUnchanged) {
  platform.add_file("my dir/in put", "a");
  EXPECT_EQ(convert(platform, {"my dir/in put", "o u t", "0-not identifier"}), 0);
  EXPECT_EQ(platform.files.at("o u t")->contents,
            expected_file("my dir/in put", "o u t", "0-not identifier", "a"));
}

TEST_F(RunTest, LongNamesWithAOneByteInputStayInTheirBuffer) {
  const std::string long_name(5000, 'n');
  platform.add_file("one", "\x42");
  EXPECT_EQ(convert(platform, {"one", "out.c", long_name.c_str()}), 0);
  EXPECT_EQ(platform.files.at("out.c")->contents, expected_file("one", "out.c", long_name, "\x42"));
}

// Failures before the output is opened: message, status 1, no output created.
TEST_F(RunTest, InputProblemsEndBeforeTheOutputIsTouched) {
  struct CaseWithMessage {
    const char* name;
    void (*prepare)(FakePlatform&);
    std::string message;
  };
  const CaseWithMessage cases[] = {
      {"missing input", [](FakePlatform& p) { p.files.erase("in.bin"); },
       "\nERROR: Can't open in.bin for reading!\n"},
      {"folder as input", [](FakePlatform& p) { p.files.at("in.bin")->is_folder = true; },
       "\nERROR: Can't open in.bin for reading!\n"},
      {"empty input", [](FakePlatform& p) { p.files.at("in.bin")->contents.clear(); },
       "\nFile length is zero!\n"},
      {"length unknown", [](FakePlatform& p) { p.inject(2, Fault::kFail); },
       "\nERROR: Can't allocate memory!\n"},
      {"first allocation", [](FakePlatform& p) { p.inject(3, Fault::kFail); },
       "\nERROR: Can't allocate memory!\n"},
      {"second allocation", [](FakePlatform& p) { p.inject(4, Fault::kFail); },
       "\nERROR: Can't allocate memory!\n"},
  };
  for (const CaseWithMessage& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fresh;
    fresh.add_file("in.bin", input);
    fresh.add_file("out.c", "old contents");
    c.prepare(fresh);
    EXPECT_EQ(convert(fresh), 1);
    EXPECT_EQ(fresh.console, c.message);
    EXPECT_EQ(fresh.files.at("out.c")->contents, "old contents");
    EXPECT_EQ(std::count(fresh.calls.begin(), fresh.calls.end(), "open_output"), 0);
    EXPECT_EQ(fresh.open_handles(), 0u);
  }
}

TEST_F(RunTest, OutputThatCannotBeOpenedGivesTheWritingMessage) {
  const Case cases[] = {
      {"read-only", [](FakePlatform& p) { p.add_file("out.c", "keep")->read_only = true; }},
      {"folder", [](FakePlatform& p) { p.add_file("out.c", "")->is_folder = true; }},
      {"open fails", [](FakePlatform& p) { p.inject(5, Fault::kFail); }},
      {"kind unknown", [](FakePlatform& p) { p.inject(6, Fault::kFail); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fresh = prepared(c);
    EXPECT_EQ(convert(*fresh), 1);
    EXPECT_EQ(fresh->console, "\nERROR: Can't open out.c for writing!\n");
    EXPECT_EQ(fresh->files.at("in.bin")->contents, input);
    EXPECT_EQ(fresh->open_handles(), 0u);
  }
}

TEST_F(RunTest, OutputThatIsTheInputLeavesTheInputAlone) {
  platform.files["link.c"] = platform.files.at("in.bin");
  EXPECT_EQ(convert(platform, {"in.bin", "link.c", "arr"}), 1);
  EXPECT_EQ(platform.console, "\nERROR: Can't open link.c for writing!\n");
  EXPECT_EQ(platform.files.at("in.bin")->contents, input);
  EXPECT_EQ(std::count(platform.calls.begin(), platform.calls.end(), "write_at"), 0);
}

TEST_F(RunTest, FailedWriteOrCloseRemovesTheOutput) {
  // Calls of a successful run: open_input, length, allocate, allocate, open_output,
  // output_kind, same_file, guard_output, write_at (header), read, close (input),
  // write_at (values), cut_to_length, write_at (head), unguard_output, close.
  const size_t kHeaderWrite = 9, kValuesWrite = 12, kCut = 13, kHeadWrite = 14, kOutputClose = 16;
  for (size_t k : {kHeaderWrite, kValuesWrite, kCut, kHeadWrite, kOutputClose}) {
    SCOPED_TRACE(k);
    for (const bool existed : {false, true}) {
      FakePlatform fresh;
      fresh.add_file("in.bin", input);
      if (existed) fresh.add_file("out.c", std::string(10000, 'o'));
      fresh.inject(k, Fault::kFail);
      EXPECT_EQ(convert(fresh), 1);
      EXPECT_EQ(fresh.console, "\nERROR: Can't write out.c!\n");
      EXPECT_EQ(fresh.files.count("out.c"), 0u);
      EXPECT_EQ(fresh.files.at("in.bin")->contents, input);
      EXPECT_EQ(fresh.open_handles(), 0u);
    }
  }
}

// While the output is incomplete an interrupt removes it; an abandoned output
// is removed while its handle, and so its lock, is still held, so a run waiting
// for it never finds a file that is then deleted under it.
TEST_F(RunTest, OutputIsGuardedWhileIncompleteAndRemovedBeforeItsHandleCloses) {
  const auto& calls = platform.calls;
  const auto position = [&](const char* call) {
    return std::find(calls.begin(), calls.end(), call) - calls.begin();
  };
  ASSERT_EQ(convert(platform), 0);
  EXPECT_GT(position("guard_output"), position("same_file"));
  EXPECT_LT(position("guard_output"), position("write_at"));
  EXPECT_EQ(calls.end()[-2], "unguard_output");

  FakePlatform failing;
  failing.add_file("in.bin", input);
  failing.inject(12, Fault::kFail);  // the value text's write
  EXPECT_EQ(convert(failing), 1);
  EXPECT_EQ(std::vector(failing.calls.end() - 4, failing.calls.end()),
            (std::vector<std::string>{"remove_output", "unguard_output", "close", "print"}));
}

TEST_F(RunTest, ShortTransfersAreContinued) {
  for (size_t k : {size_t{9}, size_t{10}, size_t{12}, size_t{14}}) {
    SCOPED_TRACE(k);
    FakePlatform fresh;
    fresh.add_file("in.bin", input);
    fresh.inject(k, Fault::kShort);
    EXPECT_EQ(convert(fresh), 0);
    EXPECT_EQ(fresh.console, "");
    EXPECT_EQ(fresh.files.at("out.c")->contents, expected_file("in.bin", "out.c", "arr", input));
  }
}

TEST_F(RunTest, InputThatFailsOrShrinksGivesTheReadingMessage) {
  const Case cases[] = {
      {"read fails", [](FakePlatform& p) { p.inject(10, Fault::kFail); }},
      {"read fails after a short read",
       [](FakePlatform& p) { p.inject(10, Fault::kShort), p.inject(11, Fault::kFail); }},
      {"input shrank", [](FakePlatform& p) { p.inject(10, Fault::kEnd); }},
      {"input shrank after a short read",
       [](FakePlatform& p) { p.inject(10, Fault::kShort), p.inject(11, Fault::kEnd); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fresh = prepared(c);
    EXPECT_EQ(convert(*fresh), 1);
    EXPECT_EQ(fresh->console, "\nERROR: Can't read in.bin!\n");
    EXPECT_EQ(fresh->files.count("out.c"), 0u);
    EXPECT_EQ(fresh->open_handles(), 0u);
  }
}

}  // namespace
}  // namespace kobalux
