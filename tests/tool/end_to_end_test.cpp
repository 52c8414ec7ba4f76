// Runs the real kobalux binary on real files and checks its output, its
// console text, its exit status and what it left on disk; the same checks run
// against a Windows build under wine (see tool_under_test.h).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "expected_file.h"
#include "test_files.h"
#include "tool_test.h"

namespace fs = std::filesystem;

namespace {

const std::string kBinary = tool_binary();
// A Windows program ends its console lines with CR LF and reaches no POSIX devices.
const bool kWindows = kBinary.ends_with(".exe");

// Console text as the binary under test prints it.
std::string console(std::string_view text) {
  std::string lines;
  for (char c : text) lines += kWindows && c == '\n' ? std::string("\r\n") : std::string(1, c);
  return lines;
}

using kobalux::expected_file;
using kobalux::kExpectedUsage;

// How many descriptors of any process lead to file, as /proc shows them:
// under wine the server holds one for each open of the file.
int descriptors_of(const fs::path& file) {
  int count = 0;
  std::error_code ignored;
  for (const fs::directory_entry& process : fs::directory_iterator("/proc", ignored)) {
    for (const fs::directory_entry& fd : fs::directory_iterator(process.path() / "fd", ignored)) {
      count += fs::read_symlink(fd.path(), ignored) == file;
    }
  }
  return count;
}

class EndToEnd : public ToolTest {
 protected:
  // Starts converting 64 MiB in dir_ into out.c and returns once
  // the values are being written (writing them takes far longer than a
  // signal takes to arrive); -1 if they never are.
  pid_t start_long_conversion() {
    constexpr size_t kInputSize = 64 << 20;
    write_file(dir_ / "in", std::string(kInputSize, '\x5A'));
    const uintmax_t header_size = kobalux::expected_header("in", "out.c", kInputSize, "arr").size();
    const pid_t pid = start_kobalux({"in", "out.c", "arr"});
    std::error_code no_file;
    if (!wait_until(
            [&] { return fs::file_size(dir_ / "out.c", no_file) > header_size && !no_file; })) {
      ::kill(pid, SIGKILL);
      wait_for(pid);
      return -1;
    }
    return pid;
  }
};

TEST_F(EndToEnd, ConvertsFilesOfManySizesExactlyAndSilently) {
  for (size_t n : {1, 15, 16, 31, 32, 33, 256, 100000}) {
    SCOPED_TRACE(n);
    const std::string contents = random_bytes(n, static_cast<unsigned>(n));
    write_file(dir_ / "in.raw", contents);
    const Outcome outcome = kobalux({"in.raw", "out.c", "data"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.console, "");
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(file_contents(dir_ / "out.c"), expected_file("in.raw", "out.c", "data", contents));
  }
}

TEST_F(EndToEnd, TheExampleFileIsByteExact) {
  write_file(dir_ / "IN.RAW", std::string(1, '\0'));
  ASSERT_EQ(kobalux({"IN.RAW", "OUT.C", "arr"}).status, 0);
  EXPECT_EQ(file_contents(dir_ / "OUT.C"),
            "/* IN.RAW -> OUT.C created with KOBALUX - source filesize: 1 */\r\n"
            "char arr[] = {\r\n 0x00\r\n};\r\n");
}

TEST_F(EndToEnd, OutputCompilesAsCAndGivesBackTheInput) {
  std::string contents = random_bytes(1000, 3);
  for (int i = 0; i < 256; ++i) contents += static_cast<char>(i);
  write_file(dir_ / "asset.bin", contents);
  ASSERT_EQ(kobalux({"asset.bin", "asset.c", "asset"}).status, 0);
  write_file(dir_ / "dump.c",
             "#include <stdio.h>\n"
             "#include \"asset.c\"\n"
             "int main(void) { return fwrite(asset, 1, sizeof asset, stdout) != sizeof asset; }\n");
  const Outcome compiled = run_command({"cc", "-std=c99", "-Wall", "-o", "dump", "dump.c"}, dir_);
  ASSERT_EQ(compiled.status, 0) << compiled.errors;
  const Outcome dumped = run_command({"./dump"}, dir_);
  EXPECT_EQ(dumped.status, 0);
  EXPECT_EQ(dumped.console, contents);
}

TEST_F(EndToEnd, WrongArgumentCountPrintsUsageAndCreatesNothing) {
  for (const auto& args :
       std::vector<std::vector<std::string>>{{}, {"a", "b"}, {"a", "b", "c", "d"}}) {
    const Outcome outcome = kobalux(args);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.console, console(kExpectedUsage));
    EXPECT_TRUE(fs::is_empty(dir_));
  }
}

TEST_F(EndToEnd, UnreadableInputsGiveTheReadingMessageAndNoOutput) {
  fs::create_directory(dir_ / "folder");
  for (const std::string input : {"missing.bin", "folder", "./no/such/dir/x"}) {
    SCOPED_TRACE(input);
    const Outcome outcome = kobalux({input, "out.c", "arr"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.console, console("\nERROR: Can't open " + input + " for reading!\n"));
    EXPECT_FALSE(fs::exists(dir_ / "out.c"));
  }
}

TEST_F(EndToEnd, EmptyInputLeavesAnExistingOutputAlone) {
  write_file(dir_ / "empty", "");
  write_file(dir_ / "out.c", "previous build");
  const Outcome outcome = kobalux({"empty", "out.c", "arr"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.console, console("\nFile length is zero!\n"));
  EXPECT_EQ(file_contents(dir_ / "out.c"), "previous build");
}

TEST_F(EndToEnd, UnwritableOutputsGiveTheWritingMessage) {
  write_file(dir_ / "in", "abc");
  fs::create_directory(dir_ / "folder");
  for (const std::string output : {"missing/out.c", "folder"}) {
    SCOPED_TRACE(output);
    const Outcome outcome = kobalux({"in", output, "arr"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.console, console("\nERROR: Can't open " + output + " for writing!\n"));
    EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
  }
}

// Root may write any file, so these run as the unprivileged user nobody, with
// the binary copied to a folder that user can reach. A read-only output is
// refused and kept; a write-only one is converted, since the tool never reads it.
TEST_F(EndToEnd, OutputPermissionsAreHonouredForAnUnprivilegedUser) {
  if (kWindows) {
    GTEST_SKIP() << "under wine root writes read-only files, and another user would need a "
                    "wine prefix of its own";
  }
  const std::vector<std::string> as_nobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                              "--clear-groups"};
  const bool root = ::geteuid() == 0;
  const std::optional<std::string> unreachable = why_others_cant_enter(dir_.parent_path());
  if (root && unreachable) GTEST_SKIP() << *unreachable;
  const std::vector<std::string> argv =
      copied_tool_command({"in", "out.c", "arr"}, root ? as_nobody : std::vector<std::string>{});
  fs::permissions(dir_, fs::perms::all);
  write_file(dir_ / "in", "abc");
  fs::permissions(dir_ / "in", fs::perms::owner_all | fs::perms::others_read);
  struct Case {
    fs::perms mode;
    int status;
    std::string console;
    std::string contents;
  };
  const Case cases[] = {
      {fs::perms::owner_read | fs::perms::others_read, 1,
       "\nERROR: Can't open out.c for writing!\n", "previous"},
      {fs::perms::owner_write | fs::perms::others_write, 0, "",
       expected_file("in", "out.c", "arr", "abc")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    fs::remove(dir_ / "out.c");
    write_file(dir_ / "out.c", "previous");
    fs::permissions(dir_ / "out.c", c.mode);
    const Outcome outcome = run_command(argv, dir_);
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.console, c.console);
    fs::permissions(dir_ / "out.c", fs::perms::owner_all);
    EXPECT_EQ(file_contents(dir_ / "out.c"), c.contents);
  }
}

TEST_F(EndToEnd, ExistingLongerOutputIsReplacedAndNamesAreUsedUnchanged) {
  write_file(dir_ / "in", "xy");
  write_file(dir_ / "out.c", std::string(5000, '#'));
  ASSERT_EQ(kobalux({"in", "out.c", "1-not-a-name"}).status, 0);
  EXPECT_EQ(file_contents(dir_ / "out.c"), expected_file("in", "out.c", "1-not-a-name", "xy"));
}

// An existing output is written over in place and cut to the new length:
// whatever was there before, the result is the same bytes as a fresh one.
TEST_F(EndToEnd, OutputIsTheSameWhateverTheOldOutputWas) {
  const std::string contents = random_bytes(70000, 53);
  write_file(dir_ / "in", contents);
  const std::string complete = expected_file("in", "out.c", "arr", contents);
  const std::pair<const char*, std::string> priors[] = {
      {"longer", random_bytes(complete.size() * 2, 59)},
      {"two bytes longer", complete + "\r\n"},
      {"shorter", complete.substr(0, complete.size() / 3)},
      {"identical", complete},
      {"same size, other contents", expected_file("in", "out.c", "arr", random_bytes(70000, 61))},
  };
  const Outcome fresh = kobalux({"in", "out.c", "arr"});
  EXPECT_EQ(fresh.status, 0);
  EXPECT_EQ(file_contents(dir_ / "out.c"), complete) << "no old output";
  for (const auto& [prior, old] : priors) {
    SCOPED_TRACE(prior);
    write_file(dir_ / "out.c", old);
    const Outcome outcome = kobalux({"in", "out.c", "arr"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.console, "");
    EXPECT_EQ(file_contents(dir_ / "out.c"), complete);
  }
}

TEST_F(EndToEnd, OutputThatIsTheInputLeavesTheInputIntact) {
  const std::string contents = random_bytes(5000, 11);
  write_file(dir_ / "data.bin", contents);
  fs::create_hard_link(dir_ / "data.bin", dir_ / "hard.bin");
  fs::create_symlink("data.bin", dir_ / "soft.bin");
  fs::create_directory(dir_ / "sub");
  std::vector<std::string> outputs{"data.bin", "./data.bin", "sub/../data.bin", "hard.bin",
                                   "soft.bin"};
  // Windows names are case-blind and take either slash.
  if (kWindows) outputs.insert(outputs.end(), {"DATA.BIN", "sub\\..\\data.bin"});
  for (const std::string& output : outputs) {
    SCOPED_TRACE(output);
    const Outcome outcome = kobalux({"data.bin", output, "arr"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.console, console("\nERROR: Can't open " + output + " for writing!\n"));
    EXPECT_EQ(file_contents(dir_ / "data.bin"), contents);
  }
}

TEST_F(EndToEnd, FullDiskGivesTheWriteMessage) {
  write_file(dir_ / "in", random_bytes(100000, 5));
  const Outcome outcome = kobalux({"in", "/dev/full", "arr"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.console, console("\nERROR: Can't write /dev/full!\n"));
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

// A file-size limit makes a write fail part-way through the value text. The
// tool itself makes SIGXFSZ a failed write; wine's process, which the limit
// would kill, has it ignored for it.
TEST_F(EndToEnd, FailedWriteRemovesTheIncompleteOutput) {
  write_file(dir_ / "in", random_bytes(100000, 13));
  std::string limit = "ulimit -f 20; exec \"$@\"";
  if (kWindows) limit.insert(0, "trap '' XFSZ; ");
  const Outcome outcome = kobalux({"in", "out.c", "arr"}, {"sh", "-c", limit, "sh"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.console, console("\nERROR: Can't write out.c!\n"));
  EXPECT_FALSE(fs::exists(dir_ / "out.c"));
}

TEST_F(EndToEnd, WritesToTheNullDevice) {
  const std::string null_device = kWindows ? "NUL" : "/dev/null";
  write_file(dir_ / "in", random_bytes(3000, 7));
  const Outcome outcome = kobalux({"in", null_device, "arr"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.console, "");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(EndToEnd, WritesToStandardOutput) {
  if (kWindows) GTEST_SKIP() << "wine opens files in its server, whose /dev/stdout is not ours";
  // Far more than a pipe holds, so the text keeps flowing only while it is read.
  const std::string contents = random_bytes(100000, 9);
  write_file(dir_ / "in", contents);
  const Outcome outcome = kobalux({"in", "/dev/stdout", "arr"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.console, expected_file("in", "/dev/stdout", "arr", contents));
}

// A FIFO, and on Windows any input but a disk file (NUL too, in which the
// C runtime seeks as if it were an empty file), can't be measured.
TEST_F(EndToEnd, InputThatCannotBeMeasuredGivesTheAllocationMessage) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  // Held open for both ends, so opening it never waits and data is waiting in it.
  const int fifo = ::open((dir_ / "fifo").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(::write(fifo, "data", 4), 4);
  std::vector<std::string> inputs = {"fifo"};
  if (kWindows) inputs.push_back("NUL");
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    const Outcome outcome = kobalux({input, "out.c", "arr"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.console, console("\nERROR: Can't allocate memory!\n"));
    EXPECT_FALSE(fs::exists(dir_ / "out.c"));
  }
  ::close(fifo);
}

// Names that no single ANSI code page spells open on every system, and the
// header holds their UTF-8 bytes, the same on Linux and Windows.
TEST_F(EndToEnd, NamesBeyondAsciiOpenAndAreWrittenAsTheirUtf8Bytes) {
  const std::string input =
      "\xC3\xBCn\xC3\xAF-\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1-"
      "\xE4\xB8\xAD\xE6\x96\x87-\xF0\x9F\x99\x82.bin";  // ünï-Ωμέγα-中文-🙂.bin
  const std::string output = "\xE5\x87\xBA\xE5\x8A\x9B-\xCE\xA9.c";  // 出力-Ω.c
  const std::string contents = random_bytes(500, 41);
  write_file(dir_ / input, contents);
  const Outcome converted = kobalux({input, output, "arr"});
  EXPECT_EQ(converted.status, 0);
  EXPECT_EQ(converted.console, "");
  EXPECT_EQ(file_contents(dir_ / output), expected_file(input, output, "arr", contents));

  const Outcome missing = kobalux({"\xCE\xA9-" + input, output, "arr"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.console, console("\nERROR: Can't open \xCE\xA9-" + input + " for reading!\n"));
}

// Ctrl-C in the middle of a conversion removes the output; wine turns SIGINT
// into the console's Ctrl-C event, and the run ends with the status that
// Ctrl-C gives (STATUS_CONTROL_C_EXIT, of which a POSIX parent sees the low byte).
TEST_F(EndToEnd, CtrlCDuringAConversionLeavesNoPartialOutput) {
  if (!kWindows) GTEST_SKIP() << "the native build's interrupts are tested in RealFaults";
  // An output there before the run goes too, once the run has cut it.
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed);
    if (existed) write_file(dir_ / "out.c", "previous");
    const pid_t pid = start_long_conversion();
    ASSERT_NE(pid, -1) << "the output never grew";
    // Writing the 320 MiB of text takes far longer than the signal takes to
    // arrive: so no "finished first".
    ::kill(pid, SIGINT);
    EXPECT_EQ(wait_for(pid), 0x3A);
    EXPECT_FALSE(fs::exists(dir_ / "out.c"));
  }
}

// Ctrl-C while the input is read, before the output is opened, ends the run
// as an interrupt too (wine's default handler would end it with status 0),
// and no output appears.
TEST_F(EndToEnd, CtrlCBeforeTheOutputIsOpenedEndsTheRunAsAnInterrupt) {
  if (!kWindows) GTEST_SKIP() << "the native build's interrupts are tested in RealFaults";
  write_file(dir_ / "in", std::string(size_t{256} << 20, '\x5A'));
  const fs::path input = fs::canonical(dir_ / "in");
  const pid_t pid = start_kobalux({"in", "out.c", "arr"});
  EXPECT_TRUE(wait_until([&] { return descriptors_of(input) > 0; })) << "the run never opened in";
  ::kill(pid, SIGINT);
  EXPECT_EQ(wait_for(pid), 0x3A);
  EXPECT_FALSE(fs::exists(dir_ / "out.c"));
}

// An output moved away during the run, with another file put at its path:
// Ctrl-C cuts the file written, wherever it is now, to just "#e", which no
// compiler accepts, and deletes nothing, since the path no longer names it.
TEST_F(EndToEnd, CtrlCAfterTheOutputWasReplacedLeavesTheNewFile) {
  if (!kWindows) GTEST_SKIP() << "the native build's interrupts are tested in RealFaults";
  const pid_t pid = start_long_conversion();
  ASSERT_NE(pid, -1) << "the output never grew";
  fs::rename(dir_ / "out.c", dir_ / "moved.c");
  write_file(dir_ / "out.c", "someone else's");
  ::kill(pid, SIGINT);
  EXPECT_EQ(wait_for(pid), 0x3A);
  EXPECT_EQ(file_contents(dir_ / "out.c"), "someone else's");
  ASSERT_TRUE(fs::exists(dir_ / "moved.c"));
  EXPECT_EQ(file_contents(dir_ / "moved.c"), "#e");
}

// Ctrl-C ends a run blocked in a write: the output is a FIFO whose reader
// reads nothing, so once it holds a pipe's worth the run's write waits for
// good. The interrupt must not wait for that write (a stream has nothing to
// remove).
TEST_F(EndToEnd, CtrlCEndsARunBlockedInAWrite) {
  if (!kWindows) GTEST_SKIP() << "the native build's interrupts are tested in RealFaults";
  write_file(dir_ / "in", std::string(size_t{1} << 20, '\x5A'));
  ASSERT_EQ(::mkfifo((dir_ / "out.fifo").c_str(), 0600), 0);
  // Open without waiting for a writer, so the run's open finds a reader.
  const int reader = ::open((dir_ / "out.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_NE(reader, -1);
  // Less than a page left free: the run's next write of its megabytes waits.
  const int nearly_full = ::fcntl(reader, F_GETPIPE_SZ) - static_cast<int>(::sysconf(_SC_PAGESIZE));
  const pid_t run = start_kobalux({"in", "out.fifo", "arr"});
  int held = 0;
  EXPECT_TRUE(wait_until([&] {
    return ::ioctl(reader, FIONREAD, &held) == 0 && held > nearly_full;
  })) << "the run never filled the FIFO";
  ::kill(run, SIGINT);
  // wait_for kills a run that the interrupt left blocked.
  EXPECT_EQ(wait_for(run, kStepLimit), 0x3A) << "the run blocked in its write was not interrupted";
  ::close(reader);
}

// Two runs on one output at once, over and over: both succeed and say
// nothing, and the output is always the whole, exact file of one of them,
// never a mix.
TEST_F(EndToEnd, TwoRunsOnOneOutputNeverMix) {
  constexpr int kRounds = 20;
  const std::string a = random_bytes(2000000, 23), b = random_bytes(1000000, 29);
  write_file(dir_ / "a", a);
  write_file(dir_ / "b", b);
  const std::string from_a = expected_file("a", "o.c", "arr", a);
  const std::string from_b = expected_file("b", "o.c", "arr", b);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const pid_t first = start_kobalux({"a", "o.c", "arr"}, {}, "console_a");
    const pid_t second = start_kobalux({"b", "o.c", "arr"}, {}, "console_b");
    EXPECT_EQ(wait_for(first), 0);
    EXPECT_EQ(wait_for(second), 0);
    EXPECT_EQ(file_contents(dir_ / "console_a") + file_contents(dir_ / "console_b"), "");
    const std::string output = file_contents(dir_ / "o.c");
    EXPECT_TRUE(output == from_a || output == from_b)
        << "a mixed output of " << output.size() << " bytes";
  }
}

// The Windows helper program built beside the binary under test, with its
// words, through the binary's runner; none for other builds.
std::vector<std::string> windows_helper(const char* program,
                                        const std::vector<std::string>& words) {
  const fs::path helper = fs::path(kBinary).parent_path() / program;
  if (!kWindows || !fs::exists(helper)) return {};
  std::vector<std::string> argv = tool_runner();
  argv.push_back(helper.string());
  argv.insert(argv.end(), words.begin(), words.end());
  return argv;
}

// The launcher (tests/tool/test_launcher_win32.cpp) with its words.
std::vector<std::string> launcher(const std::vector<std::string>& words) {
  return windows_helper("test_launcher.exe", words);
}

constexpr const char* kNeedsLauncher = "needs a Windows build with test_launcher.exe beside it";

// The launcher doing what ("hold", "lock" or "lock-delete") to out.c in dir
// until the FIFO dir/release (made here if missing) ends: release is the
// FIFO's write end, to close for that, and said what the launcher printed,
// "held\n" once it has the file, within kStepLimit.
struct Holder {
  pid_t pid;
  int release;
  std::string said;
};
// A helper's words run in dir with standard input from the FIFO dir/release,
// as start_holder says, until it has said sign (or ended).
Holder start_held(std::vector<std::string> words, const fs::path& dir, std::string_view sign) {
  words.insert(words.begin(), {"sh", "-c", "exec \"$@\" < release", "sh"});
  if (::mkfifo((dir / "release").c_str(), 0600) != 0 && errno != EEXIST) return {-1, -1, ""};
  int said[2];
  if (::pipe2(said, O_CLOEXEC | O_NONBLOCK) != 0) return {-1, -1, ""};
  Holder holder{start_command(words, dir, said[1], 2), -1, ""};
  ::close(said[1]);
  // Open for reading too, so that the open doesn't wait for the helper's.
  holder.release = ::open((dir / "release").c_str(), O_RDWR | O_CLOEXEC);
  wait_until([&] {  // until all is said, or the helper ended
    char chunk[64];
    const ssize_t got =
        ::read(said[0], chunk, std::min(sizeof chunk, sign.size() - holder.said.size()));
    if (got > 0) holder.said.append(chunk, static_cast<size_t>(got));
    return got == 0 || holder.said.size() == sign.size();
  });
  ::close(said[0]);
  return holder;
}

Holder start_holder(const std::string& what, const fs::path& dir) {
  return start_held(launcher({what, "out.c"}), dir, "held\n");
}

// The helper that drives the Windows layer's output step by step
// (tests/tool/output_steps_win32.cpp) with its words.
std::vector<std::string> output_steps(const std::vector<std::string>& words) {
  return windows_helper("output_steps.exe", words);
}

constexpr const char* kNeedsOutputSteps = "needs a Windows build with output_steps.exe beside it";

// A write at an offset past 4 GiB lands there, not on the file's start: the
// offset's high word reaches the system. A sparse file, so it costs nothing.
TEST_F(EndToEnd, WritesPastFourGibibytesLandThere) {
  if (output_steps({}).empty()) GTEST_SKIP() << kNeedsOutputSteps;
  constexpr uintmax_t kFarOffset = (uintmax_t{5} << 30) + 7;
  const Outcome outcome = run_command(
      output_steps({"far.c", "write-at", std::to_string(kFarOffset), "far", "commit"}), dir_);
  EXPECT_EQ(outcome.status, 0) << outcome.errors;
  EXPECT_EQ(fs::file_size(dir_ / "far.c"), kFarOffset + 3);
  std::ifstream far(dir_ / "far.c", std::ios::binary);
  std::string at_the_offset(3, '\0');
  far.seekg(static_cast<std::streamoff>(kFarOffset));
  far.read(at_the_offset.data(), 3);
  EXPECT_EQ(at_the_offset, "far");
}

// An interrupt between two steps of an output, Ctrl-C (SIGINT, which wine
// turns into the event) or Ctrl-Break: it ends the run with the status
// Ctrl-C gives and removes exactly the outputs that this run created or wrote
// to; an old output not yet written stays as it was. An output that another
// program holds without sharing deletion can't be deleted: it is left
// holding just "#e", which no compiler accepts.
TEST_F(EndToEnd, AnInterruptRemovesOnlyWhatTheRunCreatedOrWrote) {
  if (output_steps({}).empty()) GTEST_SKIP() << kNeedsOutputSteps;
  if (launcher({}).empty()) GTEST_SKIP() << kNeedsLauncher;
  struct Case {
    const char* what;
    bool old_output;  // out.c holds "previous" before
    bool held;        // the launcher holds out.c open, not sharing deletion
    std::vector<std::string> steps;
    bool ctrl_c;       // sent once the helper has paused; else the steps raise Ctrl-Break
    const char* left;  // what out.c holds after; null: there is no out.c
  };
  const Case cases[] = {
      {"created, not written", false, false, {"pause"}, true, nullptr},
      {"old, not written", true, false, {"pause"}, true, "previous"},
      {"old, written", true, false, {"write-at", "0", "new", "pause"}, true, nullptr},
      {"created, Ctrl-Break", false, false, {"write-at", "0", "new", "break"}, false, nullptr},
      {"old, Ctrl-Break before writing", true, false, {"break"}, false, "previous"},
      {"old, held, written", true, true, {"write-at", "0", "new", "pause"}, true, "#e"},
      {"old, held, Ctrl-Break", true, true, {"write-at", "0", "new", "break"}, false, "#e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir_ / "out.c");
    if (c.old_output) write_file(dir_ / "out.c", "previous");
    const Holder holder = c.held ? start_holder("hold", dir_) : Holder{-1, -1, ""};
    if (c.held) {
      ASSERT_EQ(holder.said, "held\n") << "the holder could not open out.c";
    }
    std::vector<std::string> words = {"out.c"};
    words.insert(words.end(), c.steps.begin(), c.steps.end());
    words.push_back("commit");
    const Holder helper =
        start_held(output_steps(words), dir_, c.ctrl_c ? console("paused\n") : "");
    if (c.ctrl_c) {
      ASSERT_EQ(helper.said, console("paused\n")) << "the helper never paused";
      ::kill(helper.pid, SIGINT);
    }
    EXPECT_EQ(wait_for(helper.pid, kStepLimit), 0x3A);
    ::close(helper.release);
    if (c.held) {
      ::close(holder.release);
      EXPECT_EQ(wait_for(holder.pid, kStepLimit), 0);
    }
    if (c.left) {
      EXPECT_EQ(file_contents(dir_ / "out.c"), c.left);
    } else {
      EXPECT_FALSE(fs::exists(dir_ / "out.c"));
    }
  }
}

// A run that fails on an output reached through a link leaves the link, and
// the file it leads to holding just "#e", which no compiler accepts: a link
// is never removed, nor the file through it. Through a linked folder the output's own name is
// removed. (Wine shows a POSIX symbolic link as the file it leads to, and can make no reparse
// point.) A file-size limit fails a write part-way, as in FailedWriteRemovesTheIncompleteOutput.
TEST_F(EndToEnd, FailedRunThroughALinkLeavesTheLink) {
  if (!kWindows) GTEST_SKIP() << "the native build's links are tested in RealFaults";
  write_file(dir_ / "big", random_bytes(100000, 17));
  write_file(dir_ / "real.c", "previous");
  fs::create_symlink("real.c", dir_ / "out.c");
  fs::create_directory(dir_ / "folder");
  fs::create_directory_symlink("folder", dir_ / "linked");
  const std::vector<std::string> limited = {"sh", "-c", "trap '' XFSZ; ulimit -f 20; exec \"$@\"",
                                            "sh"};
  const Outcome through_link = kobalux({"big", "out.c", "arr"}, limited);
  EXPECT_EQ(through_link.status, 1);
  EXPECT_EQ(through_link.console, console("\nERROR: Can't write out.c!\n"));
  ASSERT_TRUE(fs::is_symlink(dir_ / "out.c"));
  EXPECT_EQ(fs::read_symlink(dir_ / "out.c"), "real.c");
  ASSERT_TRUE(fs::exists(dir_ / "real.c")) << "the file the link leads to was removed";
  EXPECT_EQ(file_contents(dir_ / "real.c"), "#e");

  const Outcome through_folder = kobalux({"big", "linked/o.c", "arr"}, limited);
  EXPECT_EQ(through_folder.status, 1);
  EXPECT_FALSE(fs::exists(dir_ / "folder" / "o.c"));
}

// A run on an output that another run holds (the helper, paused between its
// open and its first write) waits for it and says so: the lock that runs
// take is exclusive, so no two runs write one file at once.
TEST_F(EndToEnd, RunWaitsForAnotherRunHoldingTheOutput) {
  if (output_steps({}).empty()) GTEST_SKIP() << kNeedsOutputSteps;
  write_file(dir_ / "in", "abc");
  write_file(dir_ / "out.c", "previous");
  const Holder other =
      start_held(output_steps({"out.c", "pause", "close"}), dir_, console("paused\n"));
  ASSERT_EQ(other.said, console("paused\n")) << "the helper never opened out.c";
  const int out =
      ::open((dir_ / "console").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = ::open((dir_ / "errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t run = start_command(tool_command({"in", "out.c", "arr"}), dir_, out, err);
  ::close(out);
  ::close(err);
  EXPECT_TRUE(wait_until([&] { return !file_contents(dir_ / "errors").empty(); }))
      << "the run never said it waits";
  ::close(other.release);
  EXPECT_EQ(wait_for(other.pid), 0);
  EXPECT_EQ(wait_for(run), 0);
  EXPECT_EQ(file_contents(dir_ / "errors"),
            console("kobalux: waiting for out.c, locked by another run or program\n"));
  EXPECT_EQ(file_contents(dir_ / "out.c"), expected_file("in", "out.c", "arr", "abc"));
}

// A name with a lone surrogate reaches the tool only through the wide API
// (no UTF-8 spells it). Where the file system takes such a name, the tool
// opens that file and writes the name in the header as its WTF-8 bytes; where
// it doesn't (wine), the tool refuses the name. It never opens the file whose
// name has U+FFFD in place of the surrogate.
TEST_F(EndToEnd, NamesWithALoneSurrogateAreCarriedExactlyOrRefused) {
  if (launcher({}).empty()) GTEST_SKIP() << kNeedsLauncher;
  struct Name {
    std::string escaped;  // as the launcher takes it
    std::string wtf8;     // as the tool writes it
    std::string decoy;    // U+FFFD for each lone surrogate
  };
  const Name names[] = {
      {"a\\uD800.b", "a\xED\xA0\x80.b", "a\xEF\xBF\xBD.b"},
      {"a\\uDFFF.b", "a\xED\xBF\xBF.b", "a\xEF\xBF\xBD.b"},
      {"a\\uD800", "a\xED\xA0\x80", "a\xEF\xBF\xBD"},  // a high surrogate last in the word
      {"a\\uDC00\\uD800.b", "a\xED\xB0\x80\xED\xA0\x80.b", "a\xEF\xBF\xBD\xEF\xBF\xBD.b"},
  };
  write_file(dir_ / "in", "abc");
  for (const Name& name : names) {
    SCOPED_TRACE(name.escaped);
    fs::remove(dir_ / "out.c");
    write_file(dir_ / name.decoy, "decoy");
    const bool named = run_command(launcher({"write", name.escaped, "real"}), dir_).status == 0;
    struct Run {
      std::vector<std::string> args;
      std::string result;  // the file that gets the array, as the launcher takes it
      std::string array;
      std::string refusal;
    };
    const Run runs[] = {
        {{name.escaped, "out.c", "arr"},
         "out.c",
         "/* " + name.wtf8 +
             " -> out.c created with KOBALUX - source filesize: 4 */\r\n"
             "char arr[] = {\r\n 0x72,0x65,0x61,0x6C\r\n};\r\n",
         "\nERROR: Can't open " + name.wtf8 + " for reading!\n"},
        {{"in", name.escaped, "arr"},
         name.escaped,
         "/* in -> " + name.wtf8 +
             " created with KOBALUX - source filesize: 3 */\r\n"
             "char arr[] = {\r\n 0x61,0x62,0x63\r\n};\r\n",
         "\nERROR: Can't open " + name.wtf8 + " for writing!\n"},
    };
    for (const Run& run : runs) {
      std::vector<std::string> words = {"run", kBinary};
      words.insert(words.end(), run.args.begin(), run.args.end());
      const Outcome outcome = run_command(launcher(words), dir_);
      if (named) {
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(run_command(launcher({"read", run.result}), dir_).console, run.array);
      } else {
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.console, console(run.refusal)) << outcome.errors;
        EXPECT_FALSE(fs::exists(dir_ / "out.c"));
      }
    }
    EXPECT_EQ(file_contents(dir_ / name.decoy), "decoy");
  }
}

// Another program holds the output open for writing, sharing reading and
// writing but not deletion, as the C run-time's fopen does. The tool still
// writes it; a run that fails can't delete it, and leaves it holding just
// "#e", which no compiler accepts (an empty file would be accepted).
TEST_F(EndToEnd, OutputHeldOpenByAnotherProgramIsStillWritten) {
  if (launcher({}).empty()) GTEST_SKIP() << kNeedsLauncher;
  write_file(dir_ / "small", "abc");
  write_file(dir_ / "big", random_bytes(100000, 13));
  struct Case {
    std::string input;
    std::vector<std::string> prefix;
    int status;
    std::string console;
    std::string contents;
  };
  const Case cases[] = {
      {"small",
       {},
       0,
       "",
       "/* small -> out.c created with KOBALUX - source filesize: 3 */\r\n"
       "char arr[] = {\r\n 0x61,0x62,0x63\r\n};\r\n"},
      // A file-size limit fails a write part-way, as in FailedWriteRemovesTheIncompleteOutput.
      {"big",
       {"sh", "-c", "trap '' XFSZ; ulimit -f 20; exec \"$@\"", "sh"},
       1,
       "\nERROR: Can't write out.c!\n",
       "#e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    write_file(dir_ / "out.c", "previous");
    const Holder holder = start_holder("hold", dir_);
    const Outcome outcome =
        holder.said == "held\n" ? kobalux({c.input, "out.c", "arr"}, c.prefix) : Outcome{};
    ::close(holder.release);
    EXPECT_EQ(wait_for(holder.pid), 0);
    ASSERT_EQ(holder.said, "held\n") << "the holder could not open out.c";
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.console, console(c.console));
    EXPECT_EQ(file_contents(dir_ / "out.c"), c.contents);
  }
}

// A run that waits for the launcher's lock on its output: the launcher
// holding out.c, and the run converting in into it.
struct RunBehindALock {
  Holder holder;
  pid_t run = -1;
};

// Writes the input in ("abc") and an old output out.c ("previous") in dir, has
// the launcher do what ("lock" or "lock-delete") to out.c and starts a run
// converting in into out.c, its standard output to the file console and its
// standard error to the file errors. Returns once the run has opened out.c
// (more descriptors lead to it than the launcher's), when it can only be
// waiting for the lock; no run is started if the launcher got no lock.
RunBehindALock start_run_behind_a_lock(const std::string& what, const fs::path& dir) {
  write_file(dir / "in", "abc");
  write_file(dir / "out.c", "previous");
  RunBehindALock started{start_holder(what, dir)};
  if (started.holder.said != "held\n") return started;
  const fs::path output = fs::canonical(dir / "out.c");
  const int holders = descriptors_of(output);
  const int out = ::open((dir / "console").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = ::open((dir / "errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  started.run = start_command(tool_command({"in", "out.c", "arr"}), dir, out, err);
  ::close(out);
  ::close(err);
  EXPECT_TRUE(wait_until([&] { return descriptors_of(output) > holders; }))
      << "the run never opened out.c";
  return started;
}

// Ctrl-C ends a run that waits for another run's lock on its output, and
// the output stays as it was: the interrupt is taken from before the output
// is opened (without a handler, wine ends the run with status 0). The other
// run is the launcher holding the lock that runs take.
TEST_F(EndToEnd, CtrlCWhileWaitingForTheLockLeavesTheOutputAlone) {
  if (launcher({}).empty()) GTEST_SKIP() << kNeedsLauncher;
  const auto [holder, run] = start_run_behind_a_lock("lock", dir_);
  ASSERT_EQ(holder.said, "held\n") << "the launcher could not lock out.c";
  ::kill(run, SIGINT);
  // wait_for kills a run that the interrupt left waiting.
  EXPECT_EQ(wait_for(run, kStepLimit), 0x3A) << "the run waiting for the lock was not interrupted";
  ::close(holder.release);
  EXPECT_EQ(wait_for(holder.pid), 0);
  EXPECT_EQ(file_contents(dir_ / "out.c"), "previous");
}

// A run that must wait for another program's lock on its output (the
// launcher's, over the byte runs lock) says so once on standard error,
// naming the output, and goes on once the lock is let go.
TEST_F(EndToEnd, RunWaitingForAnotherProgramsLockSaysSo) {
  if (launcher({}).empty()) GTEST_SKIP() << kNeedsLauncher;
  const auto [holder, run] = start_run_behind_a_lock("lock", dir_);
  ASSERT_EQ(holder.said, "held\n") << "the launcher could not lock out.c";
  EXPECT_TRUE(wait_until([&] { return !file_contents(dir_ / "errors").empty(); }))
      << "the run never said it waits";
  const std::string said = file_contents(dir_ / "errors");
  ::close(holder.release);
  EXPECT_EQ(wait_for(holder.pid), 0);
  EXPECT_EQ(said, console("kobalux: waiting for out.c, locked by another run or program\n"));
  EXPECT_EQ(wait_for(run), 0);
  EXPECT_EQ(file_contents(dir_ / "errors"), said) << "said more than once";
  EXPECT_EQ(file_contents(dir_ / "console"), "");
  EXPECT_EQ(file_contents(dir_ / "out.c"), expected_file("in", "out.c", "arr", "abc"));
}

// A run that waited for the lock of a run that then deleted the output (the
// launcher marks it for deletion before it lets go, as a failed run does):
// the run writes a new file at the path, not the one on its way out, which
// would vanish with its last handle.
TEST_F(EndToEnd, RunThatWaitedForALockOnAFileBeingDeletedWritesANewOne) {
  if (launcher({}).empty()) GTEST_SKIP() << kNeedsLauncher;
  const auto [holder, run] = start_run_behind_a_lock("lock-delete", dir_);
  ASSERT_EQ(holder.said, "held\n") << "the launcher could not lock out.c";
  ::close(holder.release);
  const int holder_status = wait_for(holder.pid);
  const int run_status = wait_for(run);
  if (holder_status == 3) {
    GTEST_SKIP() << "this system doesn't report a deletion as pending (wine 8 doesn't), so no "
                    "program can tell a file on its way out";
  }
  EXPECT_EQ(holder_status, 0);
  EXPECT_EQ(run_status, 0);
  EXPECT_EQ(file_contents(dir_ / "console"), "");
  EXPECT_EQ(file_contents(dir_ / "out.c"), expected_file("in", "out.c", "arr", "abc"));
}

// The program carries its application manifest, which makes it long-path
// aware: where the system allows long paths, names beyond 260 characters
// open without the \\?\ prefix (wine has no such limit, so only the manifest
// itself can be checked here).
TEST_F(EndToEnd, ProgramIsLongPathAware) {
  if (launcher({}).empty()) GTEST_SKIP() << kNeedsLauncher;
  const Outcome outcome = run_command(launcher({"manifest", kBinary}), dir_);
  EXPECT_EQ(outcome.status, 0) << "no manifest in " << kBinary;
  EXPECT_NE(outcome.console.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/"
                                 "WindowsSettings\">true</longPathAware>"),
            std::string::npos)
      << outcome.console;
}

// CON and CONOUT$ name the console, never a redirected standard output, so
// the array goes to the console (a terminal that script(1) gives wine here),
// and no file appears. A console is a device: nothing truncates, locks or
// removes it.
TEST_F(EndToEnd, ConsoleNamesWriteToTheConsole) {
  if (!kWindows) GTEST_SKIP() << "CON and CONOUT$ are Windows names";
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "needs script(1) (bsdutils)";
  write_file(dir_ / "in", "abc");
  for (const std::string output : {"CON", "CONOUT$"}) {
    SCOPED_TRACE(output);
    const std::string run = tool_shell_command() + " in '" + output + "' arr";
    const Outcome outcome =
        run_command({"sh", "-c", "script -qec \"$1\" /dev/null < /dev/null", "sh", run}, dir_);
    EXPECT_EQ(outcome.status, 0);
    const std::string header =
        "/* in -> " + output + " created with KOBALUX - source filesize: 3 */";
    EXPECT_NE(outcome.console.find(header), std::string::npos) << outcome.console;
    EXPECT_NE(outcome.console.find("0x61,0x62,0x63"), std::string::npos) << outcome.console;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  }
}

}  // namespace
