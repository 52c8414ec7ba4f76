// The run on the fake platform: conversions, the usage text, existing outputs and
// streams, every message, and what a failed or stopped run leaves behind.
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

// So a stream never receives part of an array, and no alias of the input can
// be emptied by the output's truncation before the input has been read.
TEST_F(RunTest, InputIsReadWholeBeforeTheOutputIsOpened) {
  ASSERT_EQ(convert(platform), 0);
  const auto& calls = platform.calls;
  const auto open = std::find(calls.begin(), calls.end(), "open_output");
  const auto last_read = std::find(calls.rbegin(), calls.rend(), "read").base();
  EXPECT_LE(last_read, open);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "write_at"), 3);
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

TEST_F(RunTest, UsageTextThatCannotBeShownIsAFailure) {
  platform.inject(1, Fault::kFail);
  EXPECT_EQ(run(std::vector<const char*>{}, platform), 1);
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
    fresh.on_call = [&](size_t, const std::string& call) {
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

// Failures before the output is opened, reading the input included:
// message, status 1, an existing output as it was, no output opened.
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
      {"read fails", [](FakePlatform& p) { p.inject(5, Fault::kFail); },
       "\nERROR: Can't read in.bin!\n"},
      {"read fails after a short read",
       [](FakePlatform& p) { p.inject(5, Fault::kShort), p.inject(6, Fault::kFail); },
       "\nERROR: Can't read in.bin!\n"},
      {"input shrank", [](FakePlatform& p) { p.inject(5, Fault::kEnd); },
       "\nERROR: Can't read in.bin!\n"},
      {"input shrank after a short read",
       [](FakePlatform& p) { p.inject(5, Fault::kShort), p.inject(6, Fault::kEnd); },
       "\nERROR: Can't read in.bin!\n"},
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
      {"open fails", [](FakePlatform& p) { p.inject(6, Fault::kFail); }},
      {"kind unknown", [](FakePlatform& p) { p.inject(7, Fault::kFail); }},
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
  // Calls of a successful run: open_input, length, allocate, allocate, read,
  // open_output, output_kind, same_file, close (input), guard_output,
  // write_at (header), write_at (values), cut_to_length, write_at (head),
  // unguard_output, close, release_output.
  const size_t kHeaderWrite = 11, kValuesWrite = 12, kCut = 13, kHeadWrite = 14, kOutputClose = 16;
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
// is removed while it is still held, and so locked, also after a close that
// failed, so a run waiting for it never finds a file that is then deleted under it.
TEST_F(RunTest, OutputIsGuardedWhileIncompleteAndRemovedBeforeItIsReleased) {
  const auto& calls = platform.calls;
  const auto position = [&](const char* call) {
    return std::find(calls.begin(), calls.end(), call) - calls.begin();
  };
  ASSERT_EQ(convert(platform), 0);
  EXPECT_LT(position("guard_output"), position("write_at"));
  EXPECT_EQ(std::vector(calls.end() - 3, calls.end()),
            (std::vector<std::string>{"unguard_output", "close", "release_output"}));

  const size_t kValuesWrite = 12, kOutputClose = 16;
  const std::pair<size_t, std::vector<std::string>> failures[] = {
      {kValuesWrite, {"remove_output", "unguard_output", "close", "release_output", "print"}},
      {kOutputClose, {"unguard_output", "close", "remove_output", "release_output", "print"}},
  };
  for (const auto& [k, ending] : failures) {
    SCOPED_TRACE(k);
    FakePlatform failing;
    failing.add_file("in.bin", input);
    failing.inject(k, Fault::kFail);
    EXPECT_EQ(convert(failing), 1);
    EXPECT_EQ(std::vector(failing.calls.end() - 5, failing.calls.end()), ending);
  }
}

// A close that fails removes only the file written: a file that another
// program put at the path meanwhile (renamed onto it, or a link swapped in)
// stays as it is, and the file written is emptied wherever it went.
TEST_F(RunTest, FailedCloseRemovesOnlyTheFileWritten) {
  const size_t kOutputClose = 16;
  struct Swap {
    const char* name;
    void (*swap)(FakePlatform&);
    std::vector<std::string> paths_left;
  };
  const Swap swaps[] = {
      {"path unchanged", [](FakePlatform&) {}, {"in.bin"}},
      {"another file renamed onto the path",
       [](FakePlatform& p) { p.add_file("out.c", "someone else's"); }, {"in.bin", "out.c"}},
      {"the path made a link to another file",
       [](FakePlatform& p) { p.files["out.c"] = p.add_file("elsewhere.c", "someone else's"); },
       {"elsewhere.c", "in.bin", "out.c"}},
      {"the file written renamed away",
       [](FakePlatform& p) { p.files["moved.c"] = p.files.at("out.c"), p.files.erase("out.c"); },
       {"in.bin", "moved.c"}},
  };
  for (const Swap& s : swaps) {
    SCOPED_TRACE(s.name);
    FakePlatform fresh;
    fresh.add_file("in.bin", input);
    fresh.on_call = [&](size_t k, const std::string&) {
      if (k == kOutputClose) s.swap(fresh);
    };
    fresh.inject(kOutputClose, Fault::kFail);
    EXPECT_EQ(convert(fresh), 1);
    EXPECT_EQ(fresh.console, "\nERROR: Can't write out.c!\n");
    std::vector<std::string> paths;
    for (const auto& [path, file] : fresh.files) {
      paths.push_back(path);
      const std::string want = path == "in.bin" ? input : path == "moved.c" ? "" : "someone else's";
      EXPECT_EQ(file->contents, want) << path;
    }
    EXPECT_EQ(paths, s.paths_left);
  }
}

TEST_F(RunTest, ShortTransfersAreContinued) {
  for (size_t k : {size_t{5}, size_t{11}, size_t{12}, size_t{14}}) {
    SCOPED_TRACE(k);
    FakePlatform fresh;
    fresh.add_file("in.bin", input);
    fresh.inject(k, Fault::kShort);
    EXPECT_EQ(convert(fresh), 0);
    EXPECT_EQ(fresh.console, "");
    EXPECT_EQ(fresh.files.at("out.c")->contents, expected_file("in.bin", "out.c", "arr", input));
  }
}

}  // namespace
}  // namespace kobalux
