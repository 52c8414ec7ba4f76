// The run on the fake platform: conversions, the usage text, existing outputs and
// streams, every message, and what a failed or stopped run leaves behind.
#include "run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "array_source.h"
#include "expected_file.h"
#include "fake_platform.h"
#include "test_files.h"
#include "value_kernels.h"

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
  const std::string input =
      std::string("\x00\x7F\x80\xFF hello, world\r\n", 18) + std::string(40, 'x');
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
  platform.inject("print", 1, Fault::kFail);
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
  const std::string same_size =
      expected_file("in.bin", "out.c", "arr", std::string(input.size(), 'q'));
  ASSERT_EQ(same_size.size(), complete.size());
  for (const std::string& old : {same_size, same_size + "\r\n"}) {
    SCOPED_TRACE(old.size());
    FakePlatform fresh;
    fresh.add_file("in.bin", input);
    const auto file = fresh.add_file("out.c", old);
    std::vector<std::string> seen;
    fresh.on_call = [&](const std::string& call, size_t) {
      const std::string& now = file->contents;
      if (now != old && now != complete && !now.starts_with("#e"))
        seen.push_back(call + ": " + now);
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

// With one row a slice, the header is far longer than a slice: the buffer
// holds it whole (the fake's guard bytes tell a write past it).
TEST_F(RunTest, LongNamesWithAOneByteInputStayInTheirBuffer) {
  const std::string long_name(5000, 'n');
  platform.slice_bytes = 88;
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
      {"length unknown", [](FakePlatform& p) { p.inject("length", 1, Fault::kFail); },
       "\nERROR: Can't allocate memory!\n"},
      {"first allocation", [](FakePlatform& p) { p.inject("allocate", 1, Fault::kFail); },
       "\nERROR: Can't allocate memory!\n"},
      {"second allocation", [](FakePlatform& p) { p.inject("allocate", 2, Fault::kFail); },
       "\nERROR: Can't allocate memory!\n"},
      {"read fails", [](FakePlatform& p) { p.inject("read", 1, Fault::kFail); },
       "\nERROR: Can't read in.bin!\n"},
      {"read fails after a short read",
       [](FakePlatform& p) {
         p.inject("read", 1, Fault::kShort);
         p.inject("read", 2, Fault::kFail);
       },
       "\nERROR: Can't read in.bin!\n"},
      {"input shrank", [](FakePlatform& p) { p.inject("read", 1, Fault::kEnd); },
       "\nERROR: Can't read in.bin!\n"},
      {"input shrank after a short read",
       [](FakePlatform& p) {
         p.inject("read", 1, Fault::kShort);
         p.inject("read", 2, Fault::kEnd);
       },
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
      {"open fails", [](FakePlatform& p) { p.inject("open_output", 1, Fault::kFail); }},
      {"kind unknown", [](FakePlatform& p) { p.inject("kind", 1, Fault::kFail); }},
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
  const std::pair<const char*, size_t> failures[] = {
      {"write_at", 1},       // the header
      {"write_at", 2},       // the values
      {"cut_to_length", 1},  // the cut to length
      {"write_at", 3},       // the head
      {"commit", 1},         // the close
  };
  for (const auto& [call, occurrence] : failures) {
    SCOPED_TRACE(std::string(call) + " #" + std::to_string(occurrence));
    for (const bool existed : {false, true}) {
      FakePlatform fresh;
      fresh.add_file("in.bin", input);
      if (existed) fresh.add_file("out.c", std::string(10000, 'o'));
      fresh.inject(call, occurrence, Fault::kFail);
      EXPECT_EQ(convert(fresh), 1);
      EXPECT_EQ(fresh.console, "\nERROR: Can't write out.c!\n");
      EXPECT_EQ(fresh.files.count("out.c"), 0u);
      EXPECT_EQ(fresh.files.at("in.bin")->contents, input);
      EXPECT_EQ(fresh.open_handles(), 0u);
    }
  }
}

// The value text goes out in slices of whole rows through one buffer, into a
// file or a stream: the same bytes, the head still last, and a failed write of
// any slice removes the output.
TEST_F(RunTest, ValueTextInSlicesGivesTheSameFileAndAFailedSliceRemovesIt) {
  constexpr size_t kOneRow = 88;  // 58 bytes: slices of 15, 16, 16 and 11 values
  for (const bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "stream" : "file");
    const std::string write_call = stream ? "write" : "write_at";
    FakePlatform whole;
    whole.add_file("in.bin", input);
    whole.add_file("out.c", stream ? "" : std::string(10000, 'o'))->is_stream = stream;
    whole.slice_bytes = kOneRow;
    std::vector<std::string> seen;  // the file's first bytes at each write
    whole.on_call = [&](const std::string& call, size_t) {
      if (call == write_call) seen.push_back(whole.files.at("out.c")->contents.substr(0, 2));
    };
    ASSERT_EQ(convert(whole), 0);
    EXPECT_TRUE(whole.files.at("out.c")->contents ==
                expected_file("in.bin", "out.c", "arr", input));
    // The header, 4 slices and, in a file, the head.
    EXPECT_EQ(std::count(whole.calls.begin(), whole.calls.end(), write_call), stream ? 5 : 6);
    if (!stream) {
      EXPECT_EQ(seen, std::vector<std::string>({"oo", "#e", "#e", "#e", "#e", "#e"}));
    }
    for (size_t slice = 1; slice <= 4; ++slice) {
      SCOPED_TRACE(slice);
      FakePlatform fresh;
      fresh.add_file("in.bin", input);
      fresh.add_file("out.c", "")->is_stream = stream;
      fresh.slice_bytes = kOneRow;
      fresh.inject(write_call, 1 + slice, Fault::kFail);
      EXPECT_EQ(convert(fresh), 1);
      EXPECT_EQ(fresh.console, "\nERROR: Can't write out.c!\n");
      EXPECT_EQ(fresh.files.count("out.c"), stream ? 1u : 0u);  // a stream is never removed
      EXPECT_EQ(fresh.open_handles(), 0u);
    }
  }
}

// An output that would hold memory the limit doesn't leave is refused with
// the allocation message before it is opened.
TEST_F(RunTest, OutputThatCannotFitInMemoryGivesTheAllocationMessage) {
  platform.add_file("out.c", "old contents");
  platform.output_fits_memory = false;
  EXPECT_EQ(convert(platform), 1);
  EXPECT_EQ(platform.console, "\nERROR: Can't allocate memory!\n");
  EXPECT_EQ(platform.files.at("out.c")->contents, "old contents");
  EXPECT_EQ(std::count(platform.calls.begin(), platform.calls.end(), "open_output"), 0);
  EXPECT_EQ(platform.open_handles(), 0u);
}

// Every write and the cut happen while an interrupt would remove the output,
// and the output ends once, in the way the run ended: committed when whole,
// abandoned when a write fails, closed untouched when it is refused.
TEST_F(RunTest, OutputIsGuardedWhileWrittenAndEndsTheWayTheRunDid) {
  struct Ending {
    const char* name;
    void (*prepare)(FakePlatform&);
    std::vector<std::string> last_calls;
  };
  const Ending endings[] = {
      {"whole", [](FakePlatform&) {}, {"cut_to_length", "write_at", "commit"}},
      {"values not written",
       [](FakePlatform& p) { p.inject("write_at", 2, Fault::kFail); },
       {"write_at", "write_at", "abandon", "print"}},
      {"close failed",
       [](FakePlatform& p) { p.inject("commit", 1, Fault::kFail); },
       {"write_at", "commit", "print"}},
      {"kind unknown",
       [](FakePlatform& p) { p.inject("kind", 1, Fault::kFail); },
       {"same_file", "close", "close", "print"}},
      {"the input",
       [](FakePlatform& p) { p.files["out.c"] = p.files.at("in.bin"); },
       {"same_file", "close", "close", "print"}},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.name);
    FakePlatform fresh;
    fresh.add_file("in.bin", input);
    e.prepare(fresh);
    std::vector<std::string> unguarded;
    fresh.on_call = [&](const std::string& call, size_t) {
      if (call.starts_with("write") || call == "cut_to_length") {
        if (fresh.guarded != "out.c" || !fresh.holds_output()) unguarded.push_back(call);
      }
    };
    convert(fresh);
    const auto& calls = fresh.calls;
    const size_t n = e.last_calls.size();
    ASSERT_GE(calls.size(), n);
    EXPECT_EQ(std::vector(calls.end() - static_cast<std::ptrdiff_t>(n), calls.end()), e.last_calls);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "open_output"), 1);
    EXPECT_EQ(unguarded, std::vector<std::string>{});
    EXPECT_FALSE(fresh.holds_output());
  }
}

// A close that fails removes only the file written: a file that another
// program put at the path meanwhile (renamed onto it, or a link swapped in)
// stays as it is, and the file written, wherever it went, and where its name
// can't be removed, is cut to a head no compiler accepts.
TEST_F(RunTest, FailedCloseRemovesOnlyTheFileWritten) {
  struct Swap {
    const char* name;
    void (*swap)(FakePlatform&);
    std::vector<std::string> paths_left;
  };
  const Swap swaps[] = {
      {"path unchanged", [](FakePlatform&) {}, {"in.bin"}},
      {"another file renamed onto the path",
       [](FakePlatform& p) { p.add_file("out.c", "someone else's"); },
       {"in.bin", "out.c"}},
      {"the path made a link to another file",
       [](FakePlatform& p) { p.files["out.c"] = p.add_file("elsewhere.c", "someone else's"); },
       {"elsewhere.c", "in.bin", "out.c"}},
      {"the file written renamed away",
       [](FakePlatform& p) { p.files["moved.c"] = p.files.at("out.c"), p.files.erase("out.c"); },
       {"in.bin", "moved.c"}},
      {"a name that can't be removed",
       [](FakePlatform& p) { p.files.at("out.c")->fixed_name = true; },
       {"in.bin", "out.c"}},
  };
  for (const Swap& s : swaps) {
    SCOPED_TRACE(s.name);
    FakePlatform fresh;
    fresh.add_file("in.bin", input);
    fresh.on_call = [&](const std::string& call, size_t) {
      if (call == "commit") s.swap(fresh);
    };
    fresh.inject("commit", 1, Fault::kFail);
    EXPECT_EQ(convert(fresh), 1);
    EXPECT_EQ(fresh.console, "\nERROR: Can't write out.c!\n");
    std::vector<std::string> paths;
    for (const auto& [path, file] : fresh.files) {
      paths.push_back(path);
      const bool written = path == "moved.c" || (path == "out.c" && file->fixed_name);
      const std::string want = path == "in.bin" ? input : written ? "#e" : "someone else's";
      EXPECT_EQ(file->contents, want) << path;
    }
    EXPECT_EQ(paths, s.paths_left);
  }
}

// Every kernel this machine runs, forced in turn, gives the exact file
// through whole runs, slices of one row and of many, every row length at the
// end, and writes nothing past the slice buffer, where a kernel may scribble
// a few bytes beyond the text it ends (the fake's guard bytes tell).
TEST(RunKernels, EveryKernelGivesTheFileAndStaysInItsBuffer) {
  const ValueFormatter fastest = [] {
    ValueFormatter last = nullptr;
    for (const ValueKernel& kernel : value_kernels()) {
      if (kernel.available()) last = kernel.format;
    }
    return last;
  }();
  for (const ValueKernel& kernel : value_kernels()) {
    if (!kernel.available()) continue;
    SCOPED_TRACE(kernel.name);
    use_value_kernel(kernel.format);
    for (const size_t slice : {size_t{88}, size_t{1000}, size_t{64} << 10}) {
      for (size_t size = 1; size <= 100; ++size) {
        SCOPED_TRACE(std::to_string(slice) + "-byte slices, " + std::to_string(size) + " bytes");
        const std::string input = random_bytes(size, static_cast<unsigned>(size));
        FakePlatform platform;
        platform.slice_bytes = slice;
        platform.add_file("in.bin", input);
        ASSERT_EQ(convert(platform), 0);
        ASSERT_EQ(platform.files.at("out.c")->contents,
                  expected_file("in.bin", "out.c", "arr", input));
      }
    }
  }
  use_value_kernel(fastest);
}

TEST_F(RunTest, ShortTransfersAreContinued) {
  const std::pair<const char*, size_t> transfers[] = {
      {"read", 1}, {"write_at", 1}, {"write_at", 2}, {"write_at", 3}};
  for (const auto& [call, occurrence] : transfers) {
    SCOPED_TRACE(std::string(call) + " #" + std::to_string(occurrence));
    FakePlatform fresh;
    fresh.add_file("in.bin", input);
    fresh.inject(call, occurrence, Fault::kShort);
    EXPECT_EQ(convert(fresh), 0);
    EXPECT_EQ(fresh.console, "");
    EXPECT_EQ(fresh.files.at("out.c")->contents, expected_file("in.bin", "out.c", "arr", input));
  }
}

}  // namespace
}  // namespace kobalux
