// Real faults for the real binary on Linux: resource limits set with
// prlimit(1) that make its writes or its allocations fail, sizes that a
// 32-bit build can't describe, readers that leave or come late, interrupts in
// the middle of a conversion, runs on one output or in one folder at once, and
// paths that try to escape the header's comment.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "expected_file.h"
#include "test_files.h"
#include "tool_under_test.h"

namespace fs = std::filesystem;
using kobalux::expected_file;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

struct Outcome {
  int status;
  std::string console;
  std::string errors;
};

class RealFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = fs::temp_directory_path() / ("kobalux-faults-" + test + "-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs a shell script in the test's folder and returns its exit status,
  // 128 + n for signal n, as a shell reports it.
  int shell(const std::string& script) {
    // The braces keep every part of a script with "&" in the folder.
    return exit_status(std::system(("cd '" + dir_.string() + "' && { " + script + "\n}").c_str()));
  }

  // Starts kobalux with args in the test's folder, output to "console", with
  // the interrupt named by ignored ignored (see start_command).
  pid_t start_kobalux(const std::vector<std::string>& args, int ignored = 0) {
    std::vector<std::string> words = tool_command();
    words.insert(words.end(), args.begin(), args.end());
    const int console = ::open((dir_ / "console").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    const pid_t pid = start_command(words, dir_, console, 2, ignored);
    ::close(console);
    return pid;
  }

  // Runs kobalux behind the given command prefix (limits), with every signal
  // as a build shell leaves it: a file-size limit's SIGXFSZ is not ignored.
  Outcome kobalux(const std::string& prefix, const std::string& args) {
    const int status =
        shell(prefix + " " + tool_shell_command() + " " + args + " >console 2>errors");
    return {status, file_contents(dir_ / "console"), file_contents(dir_ / "errors")};
  }

  // A sparse input of the given size, converted behind prefix, ends with the
  // allocation message before the output is touched.
  void expect_no_memory(const std::string& size, const std::string& prefix) {
    SCOPED_TRACE(size);
    ASSERT_EQ(shell("truncate -s " + size + " in"), 0);
    write_file(dir_ / "out.c", "previous build");
    const Outcome outcome = kobalux(prefix, "in out.c arr");
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.console, "\nERROR: Can't allocate memory!\n");
    EXPECT_EQ(file_contents(dir_ / "out.c"), "previous build");
  }

  fs::path dir_;
};

TEST_F(RealFaults, FileSizeLimitGivesTheWriteMessageAndLeavesNoOutput) {
  const std::string input = random_bytes(100000, 7);
  write_file(dir_ / "in", input);
  const std::string complete = expected_file("in", "out.c", "arr", input);
  // Limits in the header, in the first values, near the end, and above the size.
  for (size_t limit : {40, 4096, 500000, 600000}) {
    SCOPED_TRACE(limit);
    write_file(dir_ / "out.c", "previous build");
    const Outcome outcome = kobalux("prlimit --fsize=" + std::to_string(limit), "in out.c arr");
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(file_contents(dir_ / "in"), input);
    if (limit > complete.size()) {
      EXPECT_EQ(outcome.status, 0);
      EXPECT_EQ(outcome.console, "");
      EXPECT_EQ(file_contents(dir_ / "out.c"), complete);
    } else {
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.console, "\nERROR: Can't write out.c!\n");
      EXPECT_FALSE(fs::exists(dir_ / "out.c"));
    }
  }
}

// An incomplete output named through a symbolic link: the file it leads to is
// emptied, and the link, which may be part of someone's layout, stays.
TEST_F(RealFaults, FailedWriteThroughASymlinkEmptiesItsTargetAndKeepsTheLink) {
  write_file(dir_ / "in", random_bytes(100000, 3));
  write_file(dir_ / "target.c", "previous build");
  fs::create_symlink("target.c", dir_ / "link.c");
  const Outcome outcome = kobalux("prlimit --fsize=100000", "in link.c arr");
  EXPECT_EQ(outcome.errors, "");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.console, "\nERROR: Can't write link.c!\n");
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.c"));
  EXPECT_EQ(file_contents(dir_ / "target.c"), "");
}

TEST_F(RealFaults, AddressSpaceLimitGivesTheAllocationMessageBeforeTheOutputIsTouched) {
  if (kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of shadow memory at start, "
                    "so the binary can't even start under an address-space limit";
  }
  if (!tool_runner().empty()) {
    GTEST_SKIP() << "an address-space limit also limits the emulator " << tool_runner()[0]
                 << ", which can't reserve its translation buffer under it";
  }
  // 1 GiB fails for the input's buffer; 40 MiB fits, but its text buffer does not.
  for (const char* size : {"1G", "40M"}) expect_no_memory(size, "prlimit --as=200000000");
}

TEST_F(RealFaults, InputsTooLargeForA32BitSizeGiveTheAllocationMessage) {
  if (sizeof(size_t) > 4) GTEST_SKIP() << "size_t has 64 bits here: such inputs convert";
  // 5 GiB also needs 64-bit file offsets to be measured at all.
  for (const char* size : {"1G", "5G"}) expect_no_memory(size, "");
}

TEST_F(RealFaults, ParallelConversionsInOneFolderAreEachExact) {
  constexpr int kRuns = 32;
  std::vector<std::string> inputs;
  for (int i = 0; i < kRuns; ++i) {
    inputs.push_back(random_bytes(50000 + 997 * i, i));
    write_file(dir_ / ("in" + std::to_string(i)), inputs.back());
  }
  ASSERT_EQ(shell("for i in $(seq 0 " + std::to_string(kRuns - 1) + "); do (" + tool_shell_command() +
                  " in$i out$i.c arr$i >console$i 2>&1; echo $? >status$i) & done; wait"),
            0);
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE(i);
    const std::string n = std::to_string(i);
    EXPECT_EQ(file_contents(dir_ / ("status" + n)), "0\n");
    EXPECT_EQ(file_contents(dir_ / ("console" + n)), "");
    EXPECT_EQ(file_contents(dir_ / ("out" + n + ".c")),
              expected_file("in" + n, "out" + n + ".c", "arr" + n, inputs[i]));
  }
}

// Bounds every run that could wait forever; a hang ends with status 137.
const std::string kNoHang = "timeout -s KILL 60 ";
constexpr int kEndedBySigpipe = 128 + SIGPIPE;

// A reader that leaves after 10 bytes ends the run as it ends cat: by SIGPIPE.
TEST_F(RealFaults, ReaderThatLeavesEarlyEndsTheRunBySigpipe) {
  write_file(dir_ / "in", random_bytes(1000000, 17));
  const std::string run = kNoHang + tool_shell_command();
  const std::pair<const char*, std::string> readers[] = {
      {"pipe", "(" + run + " in /dev/stdout arr; echo $? >status) | head -c 10 >/dev/null"},
      {"fifo", "mkfifo f && { (" + run + " in f arr; echo $? >status) & head -c 10 f >/dev/null; wait; }"},
  };
  for (const auto& [reader, script] : readers) {
    SCOPED_TRACE(reader);
    ASSERT_EQ(shell(script), 0);
    EXPECT_EQ(file_contents(dir_ / "status"), std::to_string(kEndedBySigpipe) + "\n");
  }
}

// A FIFO waits for its reader, as cp does, and then receives every byte.
TEST_F(RealFaults, FifoReaderThatArrivesLateGetsEveryByte) {
  const std::string input = random_bytes(300000, 19);
  write_file(dir_ / "in", input);
  ASSERT_EQ(shell("mkfifo f && { (" + kNoHang + tool_shell_command() +
                  " in f arr >console; echo $? >status) & sleep 1; cat f >got; wait; }"),
            0);
  EXPECT_EQ(file_contents(dir_ / "status"), "0\n");
  EXPECT_EQ(file_contents(dir_ / "console"), "");
  EXPECT_EQ(file_contents(dir_ / "got"), expected_file("in", "f", "arr", input));
}

// An interrupt once the output has grown removes it and ends the run by that
// signal (unless the run had just finished, which leaves the whole output);
// an interrupt that was ignored when the run started stays ignored.
TEST_F(RealFaults, InterruptDuringAConversionLeavesNoPartialOutput) {
  constexpr int64_t kInputSize = 64 << 20;
  ASSERT_EQ(shell("truncate -s " + std::to_string(kInputSize) + " in"), 0);
  const uintmax_t header_size =
      kobalux::header_length({"in", "out.c", kInputSize, "arr"});
  const uintmax_t whole_size = header_size + kobalux::value_text_length(kInputSize);
  struct Case {
    int signal;
    bool ignored;
  };
  for (const Case c : {Case{SIGINT, false}, Case{SIGTERM, false}, Case{SIGHUP, false},
                       Case{SIGHUP, true}}) {
    SCOPED_TRACE(::testing::Message() << "signal " << c.signal << (c.ignored ? " ignored" : ""));
    fs::remove(dir_ / "out.c");
    const pid_t pid = start_kobalux({"in", "out.c", "arr"}, c.ignored ? c.signal : 0);
    // Wait until the values are being written, or the run has ended.
    std::error_code no_file;
    for (int waited = 0; fs::file_size(dir_ / "out.c", no_file) <= header_size || no_file; ++waited) {
      ASSERT_LT(waited, 600000) << "the output never grew";
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ::kill(pid, c.signal);
    const int status = wait_for(pid);
    if (c.ignored || status == 0) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(fs::file_size(dir_ / "out.c"), whole_size);
    } else {
      EXPECT_EQ(status, 128 + c.signal);
      EXPECT_FALSE(fs::exists(dir_ / "out.c"));
    }
  }
}

// SIGKILL, which no program can catch, at many points of a conversion over an
// old output of the same size, written over in place: whatever is left is the
// old output, the whole new one, or a file that gcc and clang reject. gcc
// judges every file left; clang, which parses all of a file after its first
// error and so takes a second a file, the first and the last.
TEST_F(RealFaults, KilledConversionLeavesNoFileThatCompiles) {
  for (const char* compiler : {"gcc", "clang"}) {
    if (shell(std::string("command -v ") + compiler + " >/dev/null") != 0) {
      GTEST_SKIP() << compiler << " is not installed (Debian packages gcc, clang)";
    }
  }
  // -Wfatal-errors makes gcc stop at the first error; it never turns one into acceptance.
  const auto accepted_by = [&](const std::string& compiler, const std::string& file) {
    return shell(kNoHang + compiler + " -fsyntax-only -Wfatal-errors -x c " + file + " 2>/dev/null") == 0;
  };
  write_file(dir_ / "small", random_bytes(1000, 67));
  ASSERT_EQ(wait_for(start_kobalux({"small", "small.c", "arr"})), 0);
  for (const char* compiler : {"gcc", "clang"}) {
    ASSERT_TRUE(accepted_by(compiler, "small.c")) << compiler << " rejects a whole output";
  }

  constexpr size_t kInputSize = 1 << 20;
  const std::string input = random_bytes(kInputSize, 71);
  // Inputs with names of one length give outputs of one size.
  write_file(dir_ / "a", input);
  write_file(dir_ / "b", random_bytes(kInputSize, 73));
  ASSERT_EQ(wait_for(start_kobalux({"b", "out.c", "arr"})), 0);
  fs::rename(dir_ / "out.c", dir_ / "old.c");
  write_file(dir_ / "new.c", expected_file("a", "out.c", "arr", input));
  ASSERT_EQ(fs::file_size(dir_ / "old.c"), fs::file_size(dir_ / "new.c"));
  // Compared by cmp, which is much faster than a sanitized test's streams.
  const auto left_is = [&](const char* file) { return shell("cmp -s out.c " + std::string(file)) == 0; };
  const std::string old_head = file_contents(dir_ / "old.c").substr(0, 4);

  // Starts a run over the old output and returns once the run has begun
  // writing (the file's head, which names the input, is no longer the old
  // one's) or has ended.
  using Clock = std::chrono::steady_clock;
  const auto start_writing_run = [&] {
    fs::copy_file(dir_ / "old.c", dir_ / "out.c", fs::copy_options::overwrite_existing);
    const int file = ::open((dir_ / "out.c").c_str(), O_RDONLY | O_CLOEXEC);
    const pid_t pid = start_kobalux({"a", "out.c", "arr"});
    const auto ended = [pid] {
      siginfo_t info = {};
      return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid == pid;
    };
    for (std::string head = old_head; head == old_head && !ended();) {
      if (::pread(file, head.data(), head.size(), 0) != 4) head = old_head;
    }
    ::close(file);
    return pid;
  };
  const pid_t timed = start_writing_run();
  const auto started = Clock::now();
  ASSERT_EQ(wait_for(timed), 0);
  const auto writing_time = Clock::now() - started;
  ASSERT_TRUE(left_is("new.c"));

  // Kill times spread over the writing and a little beyond.
  constexpr int kRounds = 40;
  std::vector<std::string> unfinished;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    const pid_t pid = start_writing_run();
    std::this_thread::sleep_for(writing_time * 5 / 4 * round / kRounds);
    ::kill(pid, SIGKILL);
    const int status = wait_for(pid);
    if (status == 0 || left_is("new.c")) {
      EXPECT_TRUE(left_is("new.c"));
      continue;
    }
    EXPECT_EQ(status, 128 + SIGKILL);
    if (left_is("old.c")) continue;
    const std::string name = "left" + std::to_string(round) + ".c";
    fs::rename(dir_ / "out.c", dir_ / name);
    unfinished.push_back(name);
    EXPECT_FALSE(accepted_by("gcc", name)) << "gcc accepts " << name;
  }
  ASSERT_FALSE(unfinished.empty()) << "no kill landed while the output was being written";
  for (const std::string& name : {unfinished.front(), unfinished.back()}) {
    EXPECT_FALSE(accepted_by("clang", name)) << "clang accepts " << name;
  }
}

// Two runs on one output at once, over and over: the output is always the
// whole, exact file of one of them, never a mix.
TEST_F(RealFaults, TwoRunsOnOneOutputNeverMix) {
  const std::string a = random_bytes(2000000, 23), b = random_bytes(1000000, 29);
  write_file(dir_ / "a", a);
  write_file(dir_ / "b", b);
  const std::string from_a = expected_file("a", "o.c", "arr", a);
  const std::string from_b = expected_file("b", "o.c", "arr", b);
  const std::string run = kNoHang + tool_shell_command();
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(shell("(" + run + " a o.c arr >console_a; echo $? >status_a) & (" + run +
                    " b o.c arr >console_b; echo $? >status_b) & wait"),
              0);
    EXPECT_EQ(file_contents(dir_ / "status_a") + file_contents(dir_ / "status_b"), "0\n0\n");
    EXPECT_EQ(file_contents(dir_ / "console_a") + file_contents(dir_ / "console_b"), "");
    const std::string output = file_contents(dir_ / "o.c");
    EXPECT_TRUE(output == from_a || output == from_b) << "a mixed output of " << output.size() << " bytes";
  }
}

// A run that waited for another run's lock, while that run removed the file,
// must not write into the removed file and report success: it writes a new one.
TEST_F(RealFaults, RunThatWaitedForTheLockWritesTheFileThePathNamesNow) {
  const std::string input = random_bytes(5000, 31);
  write_file(dir_ / "in", input);
  write_file(dir_ / "out.c", "being written by another run");
  // Close-on-exec: a run that inherited this lock would wait for itself.
  const int other_run = ::open((dir_ / "out.c").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(other_run, LOCK_EX), 0);
  const pid_t pid = start_kobalux({"in", "out.c", "arr"});
  // The kernel lists a run waiting for a lock as "-> FLOCK ... <pid> ...".
  std::string waiting(" ");
  waiting += std::to_string(pid);
  waiting += ' ';
  for (int waited = 0;; ++waited) {
    std::istringstream locks(file_contents("/proc/locks"));
    bool found = false;
    for (std::string line; std::getline(locks, line);) {
      found = found || (line.find("-> FLOCK") != std::string::npos && line.find(waiting) != std::string::npos);
    }
    if (found) break;
    ASSERT_LT(waited, 6000) << "the run never waited for the lock";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  fs::remove(dir_ / "out.c");
  ::close(other_run);
  EXPECT_EQ(wait_for(pid), 0);
  EXPECT_EQ(file_contents(dir_ / "out.c"), expected_file("in", "out.c", "arr", input));
}

// Paths that would end the header's comment (directly, through a line break,
// or through a splice) give a source that defines exactly the array, with
// exactly the input's bytes, under C99 (trigraphs on) with gcc and clang.
TEST_F(RealFaults, HostilePathsCannotAddCodeToTheSource) {
  for (const char* compiler : {"gcc", "clang", "nm"}) {
    if (shell(std::string("command -v ") + compiler + " >/dev/null") != 0) {
      GTEST_SKIP() << compiler << " is not installed (Debian packages gcc, clang, binutils)";
    }
  }
  const std::string code = "int evil = 42; __attribute__((constructor)) static void hook(void) "
                           "{ __builtin_puts(\"injected\"); }";
  const std::pair<const char*, std::string> folders[] = {
      {"*/ closes the comment", "x*/" + code + "/*"},
      {"line break and #define", "x*/\n#define char int\n/*"},
      {"backslash-newline splice", "x*\\\n/" + code + "/*"},
      {"trigraph splice", "x*?" "?/\n/" + code + "/*"},
  };
  const std::string input = random_bytes(300, 37);
  write_file(dir_ / "show.c", "#include <stdio.h>\nextern char arr[300];\n"
                              "int main(void) { return fwrite(arr, 1, 300, stdout) != 300; }\n");
  for (const auto& [hostile, folder] : folders) {
    SCOPED_TRACE(hostile);
    fs::create_directories(dir_ / folder);
    write_file(dir_ / folder / "in.bin", input);
    ASSERT_EQ(wait_for(start_kobalux({folder + "/in.bin", "out.c", "arr"})), 0);
    for (const char* compiler : {"gcc", "clang"}) {
      SCOPED_TRACE(compiler);
      const std::string cc = std::string(compiler) + " -std=c99 ";
      ASSERT_EQ(shell(cc + "-c out.c -o out.o && nm -S --defined-only --format=posix out.o >symbols && " +
                      cc + "show.c out.o -o show && ./show >bytes"),
                0);
      std::istringstream symbols(file_contents(dir_ / "symbols"));
      std::string name, type, address, size, more;
      symbols >> name >> type >> address >> size;
      EXPECT_EQ(name, "arr");
      EXPECT_EQ(std::stoul(size, nullptr, 16), input.size());
      EXPECT_FALSE(symbols >> more) << "another symbol: " << more;
      EXPECT_EQ(file_contents(dir_ / "bytes"), input);
    }
  }
}

}  // namespace
