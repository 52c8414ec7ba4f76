// Runs the real kobalux binary on real files and checks its output, its
// console text, its exit status and what it left on disk; the same checks run
// against a Windows build under wine (see tool_under_test.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "expected_file.h"
#include "test_files.h"
#include "tool_under_test.h"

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

struct Outcome {
  int status = -1;
  std::string console;  // standard output
  std::string errors;   // standard error
};

std::string read_pipe(int fd) {
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, n);
  ::close(fd);
  return text;
}

// Runs argv in folder dir and collects both output streams and the exit status.
Outcome run_command(const std::vector<std::string>& argv, const fs::path& dir) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  const pid_t pid = start_command(argv, dir, out[1], err[1]);
  ::close(out[1]), ::close(err[1]);
  Outcome outcome;
  outcome.errors = read_pipe(err[0]);  // small: stderr stays empty unless something is wrong
  outcome.console = read_pipe(out[0]);
  outcome.status = wait_for(pid);
  return outcome;
}

using kobalux::expected_file;
using kobalux::kExpectedUsage;

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kobalux-e2e-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::all, ignored);
    fs::remove_all(dir_, ignored);
  }

  // The binary under test with its arguments, behind the words of prefix if any.
  static std::vector<std::string> command(const std::vector<std::string>& args,
                                          std::vector<std::string> prefix = {}) {
    std::vector<std::string> argv = std::move(prefix);
    for (const std::string& word : tool_command()) argv.push_back(word);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  // Runs the binary under test in dir_.
  Outcome kobalux(const std::vector<std::string>& args, std::vector<std::string> prefix = {}) {
    return run_command(command(args, std::move(prefix)), dir_);
  }

  fs::path dir_;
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
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"a", "b"}, {"a", "b", "c", "d"}}) {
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
  fs::permissions(dir_, fs::perms::all);
  fs::copy_file(kBinary, dir_ / "kobalux");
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
  std::vector<std::string> argv =
      ::geteuid() == 0 ? std::vector<std::string>{"setpriv", "--reuid=65534", "--regid=65534",
                                                  "--clear-groups"}
                       : std::vector<std::string>{};
  for (const std::string& word : tool_command()) {
    argv.push_back(word == kBinary ? "./kobalux" : word);
  }
  for (const char* word : {"in", "out.c", "arr"}) argv.push_back(word);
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
  std::vector<std::string> outputs{"data.bin", "./data.bin", "sub/../data.bin", "hard.bin", "soft.bin"};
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
  const std::string contents = random_bytes(3000, 9);
  write_file(dir_ / "in", contents);
  const Outcome outcome = kobalux({"in", "/dev/stdout", "arr"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.console, expected_file("in", "/dev/stdout", "arr", contents));
}

TEST_F(EndToEnd, InputThatCannotBeMeasuredGivesTheAllocationMessage) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  // Held open for both ends, so opening it never waits and data is waiting in it.
  const int fifo = ::open((dir_ / "fifo").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(::write(fifo, "data", 4), 4);
  const Outcome outcome = kobalux({"fifo", "out.c", "arr"});
  ::close(fifo);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.console, console("\nERROR: Can't allocate memory!\n"));
  EXPECT_FALSE(fs::exists(dir_ / "out.c"));
}

// Names that no single ANSI code page spells open on every system, and the
// header holds their UTF-8 bytes, the same on Linux and Windows.
TEST_F(EndToEnd, NamesBeyondAsciiOpenAndAreWrittenAsTheirUtf8Bytes) {
  const std::string input = "\xC3\xBCn\xC3\xAF-\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1-"
                            "\xE4\xB8\xAD\xE6\x96\x87-\xF0\x9F\x99\x82.bin";  // ünï-Ωμέγα-中文-🙂.bin
  const std::string output = "\xE5\x87\xBA\xE5\x8A\x9B-\xCE\xA9.c";             // 出力-Ω.c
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
  constexpr size_t kInputSize = 64 << 20;
  write_file(dir_ / "in", std::string(kInputSize, '\x5A'));
  const uintmax_t header_size = kobalux::header_length({"in", "out.c", kInputSize, "arr"});
  const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = start_command(command({"in", "out.c", "arr"}), dir_, quiet, quiet);
  ::close(quiet);
  std::error_code no_file;
  for (int waited = 0; fs::file_size(dir_ / "out.c", no_file) <= header_size || no_file; ++waited) {
    ASSERT_LT(waited, 600000) << "the output never grew";
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  // Writing the 320 MiB of text takes far longer than the signal takes to
  // arrive, and wine ignores a Ctrl-C that no handler takes: so no "finished first".
  ::kill(pid, SIGINT);
  EXPECT_EQ(wait_for(pid), 0x3A);
  EXPECT_FALSE(fs::exists(dir_ / "out.c"));
}

// Two runs on one output at once, over and over: the output is always the
// whole file of one of them. The native build's locks are tested in RealFaults.
TEST_F(EndToEnd, TwoRunsOnOneOutputNeverMix) {
  if (!kWindows) GTEST_SKIP() << "the native build's locks are tested in RealFaults";
  const std::string a = random_bytes(2000000, 43), b = random_bytes(1000000, 47);
  write_file(dir_ / "a", a);
  write_file(dir_ / "b", b);
  const std::string from_a = expected_file("a", "o.c", "arr", a);
  const std::string from_b = expected_file("b", "o.c", "arr", b);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    const pid_t first = start_command(command({"a", "o.c", "arr"}), dir_, 1, 2);
    const pid_t second = start_command(command({"b", "o.c", "arr"}), dir_, 1, 2);
    EXPECT_EQ(wait_for(first), 0);
    EXPECT_EQ(wait_for(second), 0);
    const std::string output = file_contents(dir_ / "o.c");
    EXPECT_TRUE(output == from_a || output == from_b) << "a mixed output of " << output.size() << " bytes";
  }
}

}  // namespace
