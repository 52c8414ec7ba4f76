// Real faults for the real binary on Linux: resource limits set with
// prlimit(1) that make its writes or its allocations fail, sizes that a
// 32-bit build can't describe, readers that leave or come late, interrupts in
// the middle of a conversion, runs on one output or in one folder at once, and
// paths that try to escape the header's comment.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "expected_file.h"
#include "proc_locks.h"
#include "strace.h"
#include "test_files.h"
#include "tool_test.h"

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

// Holds the lock of a file as another run of kobalux would, and as flock(1)
// would, so that a run of this or an earlier kobalux waits for it.
int hold_locks(const fs::path& file) {
  // Close-on-exec: a run that inherited this lock would wait for itself.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  EXPECT_EQ(::fcntl(fd, F_OFD_SETLK, &whole), 0);
  EXPECT_EQ(::flock(fd, LOCK_EX), 0);
  return fd;
}

class RealFaults : public ToolTest {
 protected:
  // A run converting in into output, started while another run holds the
  // output's lock; it returns once the run waits for that lock, a fatal
  // failure if it never does. Closing holder lets the run go on.
  struct RunBehindALock {
    int holder = -1;
    pid_t run = -1;
  };
  void start_run_behind_a_lock(RunBehindALock& started, const std::string& output,
                               const std::vector<std::string>& prefix = {}) {
    started.holder = hold_locks(dir_ / output);
    started.run = start_kobalux({"in", output, "arr"}, prefix);
    ASSERT_TRUE(wait_until([&] { return someone_waits_to_lock(dir_ / output); }))
        << "the run never waited for the lock";
  }

  // A sparse input of the given size, converted behind prefix, ends with the
  // allocation message before the output is touched.
  void expect_no_memory(const std::string& size, const std::vector<std::string>& prefix) {
    SCOPED_TRACE(size);
    ASSERT_EQ(shell("truncate -s " + size + " in"), 0);
    write_file(dir_ / "out.c", "previous build");
    const Outcome outcome = kobalux({"in", "out.c", "arr"}, prefix);
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.console, "\nERROR: Can't allocate memory!\n");
    EXPECT_EQ(file_contents(dir_ / "out.c"), "previous build");
  }
};

TEST_F(RealFaults, FileSizeLimitGivesTheWriteMessageAndLeavesNoOutput) {
  const std::string input = random_bytes(100000, 7);
  write_file(dir_ / "in", input);
  const std::string complete = expected_file("in", "out.c", "arr", input);
  // Limits at 0 (not even the old output's first byte can be written over),
  // in the header, in the first values, near the end, and above the size.
  for (size_t limit : {0, 40, 4096, 500000, 600000}) {
    SCOPED_TRACE(limit);
    write_file(dir_ / "out.c", "previous build");
    const Outcome outcome =
        kobalux({"in", "out.c", "arr"}, {"prlimit", "--fsize=" + std::to_string(limit)});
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

// An incomplete output named through a symbolic link: the file it leads to,
// which the run can't remove, is cut to the head no compiler accepts, and the
// link, which may be part of someone's layout, stays.
TEST_F(RealFaults, FailedWriteThroughASymlinkLeavesItsTargetUncompilableAndKeepsTheLink) {
  write_file(dir_ / "in", random_bytes(100000, 3));
  write_file(dir_ / "target.c", "previous build");
  fs::create_symlink("target.c", dir_ / "link.c");
  const Outcome outcome = kobalux({"in", "link.c", "arr"}, {"prlimit", "--fsize=100000"});
  EXPECT_EQ(outcome.errors, "");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.console, "\nERROR: Can't write link.c!\n");
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.c"));
  EXPECT_EQ(file_contents(dir_ / "target.c"), "#e");
}

// A symbolic link to a file that does not exist yet: the run creates the file
// it leads to and the link stays. A run that can't finish removes that file,
// which it created, and keeps the link.
TEST_F(RealFaults, OutputThroughADanglingSymlinkIsCreatedWhereItLeads) {
  const std::string input = random_bytes(100000, 5);
  write_file(dir_ / "in", input);
  fs::create_directories(dir_ / "sub");
  fs::create_symlink("sub/target.c", dir_ / "link.c");
  struct Case {
    const char* name;
    std::vector<std::string> prefix;
    int status;
    std::string console;
    bool created;
  };
  const Case cases[] = {
      {"finished", {}, 0, "", true},
      {"failed write", {"prlimit", "--fsize=100000"}, 1, "\nERROR: Can't write link.c!\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "sub" / "target.c");
    const Outcome outcome = kobalux({"in", "link.c", "arr"}, c.prefix);
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.console, c.console);
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.c"));
    EXPECT_EQ(fs::read_symlink(dir_ / "link.c"), "sub/target.c");
    if (c.created) {
      EXPECT_EQ(file_contents(dir_ / "sub" / "target.c"),
                expected_file("in", "link.c", "arr", input));
    } else {
      EXPECT_FALSE(fs::exists(dir_ / "sub" / "target.c"))
          << "left behind: " << file_contents(dir_ / "sub" / "target.c").size() << " bytes";
    }
  }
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
  // Only the input is held whole (the text goes out in slices): 1 GiB and
  // 250 MiB can't be had in 200 MB.
  for (const char* size : {"1G", "250M"}) expect_no_memory(size, {"prlimit", "--as=200000000"});
}

TEST_F(RealFaults, InputsTooLargeForA32BitSizeGiveTheAllocationMessage) {
  if (sizeof(size_t) > 4) GTEST_SKIP() << "size_t has 64 bits here: such inputs convert";
  // 5 GiB also needs 64-bit file offsets to be measured at all.
  for (const char* size : {"3900M", "5G"}) expect_no_memory(size, {});
}

TEST_F(RealFaults, ParallelConversionsInOneFolderAreEachExact) {
  constexpr int kRuns = 32;
  std::vector<std::string> inputs;
  for (int i = 0; i < kRuns; ++i) {
    inputs.push_back(random_bytes(50000 + 997 * i, i));
    write_file(dir_ / ("in" + std::to_string(i)), inputs.back());
  }
  ASSERT_EQ(
      shell("for i in $(seq 0 " + std::to_string(kRuns - 1) + "); do (" + tool_shell_command() +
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

constexpr int kEndedBySigpipe = 128 + SIGPIPE;

// A reader that leaves after 10 bytes ends the run as it ends cat: by SIGPIPE.
TEST_F(RealFaults, ReaderThatLeavesEarlyEndsTheRunBySigpipe) {
  write_file(dir_ / "in", random_bytes(1000000, 17));
  const std::string run = tool_shell_command();
  const std::pair<const char*, std::string> readers[] = {
      {"pipe", "(" + run + " in /dev/stdout arr; echo $? >status) | head -c 10 >/dev/null"},
      {"fifo",
       "mkfifo f && { (" + run + " in f arr; echo $? >status) & head -c 10 f >/dev/null; wait; }"},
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
  ASSERT_EQ(shell("mkfifo f && { (" + tool_shell_command() +
                  " in f arr >console; echo $? >status) & sleep 1; cat f >got; wait; }"),
            0);
  EXPECT_EQ(file_contents(dir_ / "status"), "0\n");
  EXPECT_EQ(file_contents(dir_ / "console"), "");
  EXPECT_EQ(file_contents(dir_ / "got"), expected_file("in", "f", "arr", input));
}

// The file that process pid writes in folder dir, as its descriptor in /proc
// names it (a new output has no name of its own until it is whole), and none
// while it has none open; the input in and the console are not it.
fs::path file_being_written(pid_t pid, const fs::path& dir) {
  std::error_code ignored;
  for (const fs::directory_entry& fd :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
    const fs::path target = fs::read_symlink(fd.path(), ignored);
    if (target.parent_path() == dir && target.filename() != "in" &&
        target.filename() != "console" && fs::is_regular_file(fd.path(), ignored)) {
      return fd.path();
    }
  }
  return {};
}

// An interrupt in the middle of a conversion removes the output and ends the
// run by that signal; an interrupt that was ignored when the run started
// stays ignored, and the run finishes. The run is stopped (SIGSTOP) while it
// writes the values, its head still unfinished, and the interrupt is sent
// before it goes on: so it surely lands part-way, never after the end. Over
// an old output, and for a few signals where there was none.
TEST_F(RealFaults, InterruptDuringAConversionLeavesNoPartialOutput) {
  constexpr int64_t kInputSize = 64 << 20;
  ASSERT_EQ(shell("truncate -s " + std::to_string(kInputSize) + " in"), 0);
  const uintmax_t header_size = kobalux::expected_header("in", "out.c", kInputSize, "arr").size();
  const uintmax_t whole_size =
      header_size + kobalux::expected_values(std::string(kInputSize, '\0')).size();
  struct Case {
    int signal;
    bool ignored;
    bool old_output = true;
  };
  // Every signal that ends a process and that another process (or a limit)
  // may send; SIGQUIT would dump core, which the limit below forbids.
  const Case cases[] = {
      {SIGINT, false},        {SIGTERM, false}, {SIGHUP, false},        {SIGQUIT, false},
      {SIGALRM, false},       {SIGUSR1, false}, {SIGUSR2, false},       {SIGXCPU, false},
      {SIGVTALRM, false},     {SIGPROF, false}, {SIGPIPE, false},       {SIGRTMIN + 1, false},
      {SIGHUP, true},         {SIGUSR1, true},  {SIGINT, false, false}, {SIGTERM, false, false},
      {SIGUSR1, true, false},
  };
  const fs::path dir = fs::canonical(dir_);
  struct rlimit core;
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
  const struct rlimit no_core = {0, core.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &no_core), 0);
  for (const Case c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "signal " << c.signal << (c.ignored ? " ignored" : "")
                 << (c.old_output ? ", over an old output" : ", a new output"));
    fs::remove(dir_ / "out.c");
    if (c.old_output) write_file(dir_ / "out.c", "previous build");
    const pid_t pid =
        start_kobalux({"in", "out.c", "arr"}, {}, "console", c.ignored ? c.signal : 0);
    // Wait until the values are being written, then stop the run there.
    std::error_code no_file;
    fs::path written;
    ASSERT_TRUE(wait_until([&] {
      written = file_being_written(pid, dir);
      return !written.empty() && fs::file_size(written, no_file) > header_size && !no_file;
    })) << "the output never grew";
    ::kill(pid, SIGSTOP);
    siginfo_t info = {};
    EXPECT_TRUE(wait_until([&] {
      return ::waitid(P_PID, static_cast<id_t>(pid), &info,
                      WSTOPPED | WEXITED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid == pid;
    })) << "the run neither stopped nor ended";
    char head[2] = {};
    const int file = ::open(written.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t read = ::pread(file, head, sizeof head, 0);
    ::close(file);
    ::kill(pid, c.signal);
    ::kill(pid, SIGCONT);
    const int status = wait_for(pid);
    ASSERT_EQ(info.si_code, CLD_STOPPED) << "the run ended before it could be stopped";
    ASSERT_EQ(read, 2);
    ASSERT_EQ(std::string(head, 2), "#e") << "the run had finished its output when it stopped";
    if (c.ignored) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(fs::file_size(dir_ / "out.c", no_file), whole_size);
    } else {
      EXPECT_EQ(status, 128 + c.signal);
      EXPECT_FALSE(fs::exists(dir_ / "out.c"));
    }
  }
  ::setrlimit(RLIMIT_CORE, &core);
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
    return shell(compiler + " -fsyntax-only -Wfatal-errors -x c " + file + " 2>/dev/null") == 0;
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
  const auto left_is = [&](const char* file) {
    return shell("cmp -s out.c " + std::string(file)) == 0;
  };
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
    std::string head = old_head;
    EXPECT_TRUE(wait_until([&] {
      if (::pread(file, head.data(), head.size(), 0) != 4) head = old_head;
      return head != old_head || ended();
    })) << "the run neither wrote nor ended";
    ::close(file);
    return pid;
  };
  const pid_t timed = start_writing_run();
  const auto started = Clock::now();
  ASSERT_EQ(wait_for(timed), 0);
  const auto writing_time = Clock::now() - started;
  ASSERT_TRUE(left_is("new.c"));

  // Kill times spread over the writing and a little beyond, spread again
  // until one lands while the output is being written: on a loaded machine
  // the writing's few milliseconds may be missed by a whole spread.
  constexpr int kRounds = 40;
  constexpr int kMostRounds = 5 * kRounds;
  std::vector<std::string> unfinished;
  for (int round = 0; round < kMostRounds && (round < kRounds || unfinished.empty()); ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    const pid_t pid = start_writing_run();
    std::this_thread::sleep_for(writing_time * 5 / 4 * (round % kRounds) / kRounds);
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

// The system calls of a run, in order, as strace(1) lists them: each one's
// name and how many calls of that name came before it and it, which is how
// strace's --inject counts them.
struct SystemCall {
  std::string name;
  int occurrence;
  std::string line;
};
std::vector<SystemCall> system_calls(const std::string& trace) {
  std::vector<SystemCall> calls;
  std::map<std::string, int> seen;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const size_t paren = line.find('(');
    if (line.starts_with("---") || line.starts_with("+++") || paren == std::string::npos) continue;
    const std::string name = line.substr(0, paren);
    calls.push_back({name, ++seen[name], line});
  }
  return calls;
}

// A signal at the entry of each system call from the run's first look at the
// output's path (after its start) to its first write: SIGTERM ends the run by
// that signal, SIGKILL kills it, and neither leaves a file that was not there
// before (not even an empty one, which compilers accept), nor changes an old
// output (but for the first write's own, which may remove it).
TEST_F(RealFaults, SignalBeforeTheFirstWriteLeavesNoNewFileAndTheOldOutputAsItWas) {
  if (const std::optional<std::string> why = why_strace_cant_trace()) GTEST_SKIP() << *why;
  write_file(dir_ / "in", random_bytes(1000, 79));
  struct Output {
    const char* name;
    std::string path;          // given to the run
    std::string file;          // where its bytes go
    std::string old_contents;  // empty: no file before the run
  };
  const Output outputs[] = {
      {"a new output", "out.c", "out.c", ""},
      {"a dangling symlink", "link.c", "target.c", ""},
      {"an old output", "out.c", "out.c", "previous build"},
  };
  const auto prepare = [&](const Output& output) {
    for (const char* name : {"out.c", "link.c", "target.c"}) fs::remove(dir_ / name);
    if (output.path != output.file) fs::create_symlink(output.file, dir_ / output.path);
    if (!output.old_contents.empty()) write_file(dir_ / output.file, output.old_contents);
  };
  for (const Output& output : outputs) {
    SCOPED_TRACE(output.name);
    prepare(output);
    const Outcome traced = kobalux({"in", output.path, "arr"}, under_strace({"-o", "trace"}));
    ASSERT_EQ(traced.status, 0) << traced.errors;
    const std::vector<SystemCall> calls = system_calls(file_contents(dir_ / "trace"));
    const auto first = std::find_if(calls.begin(), calls.end(), [&](const SystemCall& call) {
      return call.name != "execve" && call.line.find('"' + output.path + '"') != std::string::npos;
    });
    const auto written = std::find_if(first, calls.end(), [](const SystemCall& call) {
      return call.name == "pwrite64" || call.name == "write";
    });
    ASSERT_TRUE(first != calls.end() && written != calls.end()) << file_contents(dir_ / "trace");
    for (const int signal : {SIGTERM, SIGKILL}) {
      for (auto call = first; call != written; ++call) {
        // Of a row of calls of one name (the handlers armed one by one), the first and the last.
        if (call != first && call + 1 != written && call[-1].name == call->name &&
            call[1].name == call->name) {
          continue;
        }
        SCOPED_TRACE(std::string(::sigabbrev_np(signal)) + " at " + call->line);
        prepare(output);
        const std::string inject = "inject=" + call->name + ":signal=" + ::sigabbrev_np(signal) +
                                   ":when=" + std::to_string(call->occurrence);
        const Outcome outcome =
            kobalux({"in", output.path, "arr"}, under_strace({"-o", "/dev/null", "-e", inject}));
        EXPECT_EQ(outcome.status, 128 + signal) << outcome.errors;
        // A signal in the call just before the first write may be held
        // back until that write is done: the old output is then removed.
        const bool removed = !fs::exists(dir_ / output.file);
        if (output.old_contents.empty() || (call + 1 == written && removed)) {
          EXPECT_TRUE(removed) << "left behind: " << file_contents(dir_ / output.file).size()
                               << " bytes";
        } else {
          EXPECT_EQ(file_contents(dir_ / output.file), output.old_contents);
        }
        if (output.path != output.file) {
          EXPECT_TRUE(fs::is_symlink(dir_ / output.path));
        }
        // One failing call tells; the rest would repeat it.
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

// The names in dir, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A name that appears while a new output is written (another run's new
// output, another program's file) is replaced whole by the run's own output,
// and nothing else is left in the folder. The run is made to find no file at
// first by an error strace injects into its open of the existing name.
TEST_F(RealFaults, NameThatAppearsWhileANewOutputIsWrittenIsReplacedWhole) {
  if (const std::optional<std::string> why = why_strace_cant_trace()) GTEST_SKIP() << *why;
  const std::string input = random_bytes(3000, 83);
  write_file(dir_ / "in", input);
  write_file(dir_ / "out.c", "someone else's");
  const Outcome traced = kobalux({"in", "out.c", "arr"}, under_strace({"-o", "trace"}));
  ASSERT_EQ(traced.status, 0) << traced.errors;
  const std::vector<SystemCall> calls = system_calls(file_contents(dir_ / "trace"));
  const auto open = std::find_if(calls.begin(), calls.end(), [](const SystemCall& call) {
    return call.name == "openat" && call.line.find("\"out.c\", O_WRONLY") != std::string::npos;
  });
  ASSERT_TRUE(open != calls.end()) << file_contents(dir_ / "trace");
  fs::remove(dir_ / "trace");
  const std::string inject = "inject=openat:error=ENOENT:when=" + std::to_string(open->occurrence);
  // Also with SIGTERM between the link under the hidden name and the rename:
  // held back until the output is named whole.
  const std::pair<std::vector<std::string>, int> runs[] = {
      {{"-o", "/dev/null", "-e", inject}, 0},
      {{"-o", "/dev/null", "-e", inject, "-e", "inject=linkat:signal=SIGTERM:when=2"},
       128 + SIGTERM},
  };
  for (const auto& [options, status] : runs) {
    SCOPED_TRACE(status);
    write_file(dir_ / "out.c", "someone else's");
    const Outcome outcome = kobalux({"in", "out.c", "arr"}, under_strace(options));
    EXPECT_EQ(outcome.status, status) << outcome.errors;
    EXPECT_EQ(outcome.console, "");
    EXPECT_EQ(file_contents(dir_ / "out.c"), expected_file("in", "out.c", "arr", input));
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"in", "out.c"}));
  }
}

// Too few descriptors to open the output, or to keep the second descriptor
// that holds its lock: the writing message, no file left that the run made,
// and an old output as it was.
TEST_F(RealFaults, DescriptorLimitLeavesNoFileTheRunMade) {
  if (kAddressSanitizer) {
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own (a pipe to probe "
                    "memory with), which the limit takes";
  }
  write_file(dir_ / "in", random_bytes(3000, 89));
  for (const int limit : {5, 6}) {
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(::testing::Message() << limit << " descriptors"
                                        << (existing ? ", over an old output" : ", a new output"));
      fs::remove(dir_ / "out.c");
      if (existing) write_file(dir_ / "out.c", "previous build");
      const Outcome outcome =
          kobalux({"in", "out.c", "arr"}, {"prlimit", "--nofile=" + std::to_string(limit)});
      EXPECT_EQ(outcome.status, 1) << outcome.errors;
      EXPECT_EQ(outcome.console, "\nERROR: Can't open out.c for writing!\n");
      if (existing) {
        EXPECT_EQ(file_contents(dir_ / "out.c"), "previous build");
      } else {
        EXPECT_FALSE(fs::exists(dir_ / "out.c"))
            << "left behind: " << file_contents(dir_ / "out.c").size() << " bytes";
      }
    }
  }
}

// A path of PATH_MAX bytes can't be named whole: as the output it gets the
// writing message and no file is made through its folder (one that could
// never be opened by that path); as the input, the reading message. A byte
// shorter converts.
TEST_F(RealFaults, PathsTheSystemCantNameAreRefused) {
  // Twenty folders of 199 bytes, then a name.
  std::string folder;
  for (int i = 0; i < 20; ++i) folder += std::string(199, 'd') + "/";
  ASSERT_EQ(shell("mkdir -p " + folder), 0);
  const std::string input = random_bytes(300, 97);
  write_file(dir_ / "in", input);
  const auto name_of = [&](size_t path_size) {
    return std::string(path_size - folder.size() - 2, 'o') + ".c";
  };
  const std::string longest = folder + name_of(PATH_MAX - 1), too_long = folder + name_of(PATH_MAX);
  ASSERT_EQ(too_long.size(), size_t{PATH_MAX});
  write_file(dir_ / "expected", expected_file("in", longest, "arr", input));
  const std::string there = "cd " + folder + " && ";

  const Outcome converted = kobalux({"in", longest, "arr"});
  EXPECT_EQ(converted.status, 0);
  const std::string expected = (dir_ / "expected").string();
  EXPECT_EQ(shell(there + "cmp -s " + name_of(PATH_MAX - 1) + " '" + expected + "'"), 0);

  const Outcome refused = kobalux({"in", too_long, "arr"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.console, "\nERROR: Can't open " + too_long + " for writing!\n");
  EXPECT_NE(shell(there + "test -e " + name_of(PATH_MAX)), 0)
      << "a file was made that its path can't name";

  ASSERT_EQ(shell(there + "cp '" + (dir_ / "in").string() + "' " + name_of(PATH_MAX)), 0);
  const Outcome unread = kobalux({too_long, "out.c", "arr"});
  EXPECT_EQ(unread.status, 1);
  EXPECT_EQ(unread.console, "\nERROR: Can't open " + too_long + " for reading!\n");
  EXPECT_FALSE(fs::exists(dir_ / "out.c"));
}

// A run that waited for another run's lock, while that run removed the file
// or put a new one in its place, writes the file the path names now: never
// the one it waited for, which is no longer the output, while reporting success.
TEST_F(RealFaults, RunThatWaitedForTheLockWritesTheFileThePathNamesNow) {
  const std::string input = random_bytes(5000, 31);
  write_file(dir_ / "in", input);
  const std::pair<const char*, std::function<void()>> meanwhile[] = {
      {"removed", [&] { fs::remove(dir_ / "out.c"); }},
      {"replaced",
       [&] {
         write_file(dir_ / "new.c", "the other run's output");
         fs::rename(dir_ / "new.c", dir_ / "out.c");
       }},
  };
  for (const auto& [what, other_run_does] : meanwhile) {
    SCOPED_TRACE(what);
    write_file(dir_ / "out.c", "being written by another run");
    RunBehindALock behind;
    ASSERT_NO_FATAL_FAILURE(start_run_behind_a_lock(behind, "out.c"));
    other_run_does();
    ::close(behind.holder);
    EXPECT_EQ(wait_for(behind.run), 0);
    EXPECT_EQ(file_contents(dir_ / "out.c"), expected_file("in", "out.c", "arr", input));
  }
}

// While a run waits for the lock, it has changed nothing: an interrupt then
// ends it at once and leaves the output as it was.
TEST_F(RealFaults, RunWaitingForTheLockStaysInterruptible) {
  write_file(dir_ / "in", random_bytes(5000, 41));
  write_file(dir_ / "out.c", "being written by another run");
  RunBehindALock behind;
  ASSERT_NO_FATAL_FAILURE(start_run_behind_a_lock(behind, "out.c"));
  ::kill(behind.run, SIGTERM);
  EXPECT_EQ(wait_for(behind.run, kStepLimit), 128 + SIGTERM)
      << "the run waiting for the lock went on waiting";
  EXPECT_EQ(file_contents(dir_ / "out.c"), "being written by another run");
  ::close(behind.holder);
}

// The output's folder, taken at the open, is where a failed output is
// removed: a folder swapped for a link meanwhile leads the run nowhere else,
// and the same-named file the link leads to stays as it is.
TEST_F(RealFaults, FolderSwappedForALinkDuringTheRunLeavesTheOtherFolderAlone) {
  write_file(dir_ / "in", random_bytes(5000, 43));
  fs::create_directories(dir_ / "d");
  fs::create_directories(dir_ / "other");
  write_file(dir_ / "d" / "out.c", "previous build");
  write_file(dir_ / "other" / "out.c", "someone else's");
  // The file-size limit fails the run's writes once it has the lock.
  RunBehindALock behind;
  ASSERT_NO_FATAL_FAILURE(start_run_behind_a_lock(behind, "d/out.c", {"prlimit", "--fsize=1000"}));
  fs::rename(dir_ / "d", dir_ / "d_old");
  fs::create_directory_symlink("other", dir_ / "d");
  ::close(behind.holder);
  EXPECT_EQ(wait_for(behind.run), 1);
  EXPECT_EQ(file_contents(dir_ / "console"), "\nERROR: Can't write d/out.c!\n");
  EXPECT_FALSE(fs::exists(dir_ / "d_old" / "out.c"));
  EXPECT_EQ(file_contents(dir_ / "other" / "out.c"), "someone else's");
}

// Another program's flock(2) lock on the output, exclusive around the run
// (flock(1), the usual way to serialise a command) or shared by any reader,
// neither traps nor blocks the run.
TEST_F(RealFaults, FlockHoldersNeitherTrapNorBlockTheRun) {
  const std::string input = random_bytes(5000, 47);
  write_file(dir_ / "in", input);
  const std::string run = tool_shell_command() + " in out.c arr >console";
  const std::pair<const char*, std::string> holders[] = {
      {"flock around the run", "flock out.c " + run + "; echo $? >status"},
      {"shared flock by a reader",
       "flock -s out.c -c 'touch held; while [ ! -e done ]; do sleep 0.05; done' &\n"
       "while [ ! -e held ]; do sleep 0.01; done; " +
           run + "; echo $? >status; touch done; wait"},
  };
  for (const auto& [holder, script] : holders) {
    SCOPED_TRACE(holder);
    for (const char* left : {"out.c", "held", "done"}) fs::remove(dir_ / left);
    ASSERT_EQ(shell(script), 0);
    EXPECT_EQ(file_contents(dir_ / "status"), "0\n");
    EXPECT_EQ(file_contents(dir_ / "console"), "");
    EXPECT_EQ(file_contents(dir_ / "out.c"), expected_file("in", "out.c", "arr", input));
  }
}

// An output path that names one of the run's own open descriptors is the
// caller's stream, written where it stands: never reopened at offset 0, cut,
// locked or removed, so what the caller wrote before and after stays.
TEST_F(RealFaults, InheritedOutputIsWrittenWhereItStands) {
  const std::string a = random_bytes(1000, 53), b = random_bytes(700, 59);
  write_file(dir_ / "a", a);
  write_file(dir_ / "b", b);
  const std::string k = tool_shell_command();
  const std::string keep = "KEEP\n";
  const auto array = [&](const std::string& output) { return expected_file("a", output, "x", a); };
  struct Case {
    const char* name;
    std::string script;
    int status;
    std::string contents;
  };
  const Case cases[] = {
      {"appended to", "printf 'KEEP\\n' >f.c; " + k + " a /dev/stdout x >>f.c", 0,
       keep + array("/dev/stdout")},
      {"between a group's lines",
       "{ echo '#include <stddef.h>'; " + k +
           " a /dev/stdout x; echo 'size_t n = sizeof x;'; } >f.c",
       0, "#include <stddef.h>\n" + array("/dev/stdout") + "size_t n = sizeof x;\n"},
      {"two runs in one group", "{ " + k + " a /dev/stdout x; " + k + " b /dev/stdout y; } >f.c", 0,
       array("/dev/stdout") + expected_file("b", "/dev/stdout", "y", b)},
      {"standard error", "printf 'KEEP\\n' >f.c; " + k + " a /dev/stderr x 2>>f.c", 0,
       keep + array("/dev/stderr")},
      {"/dev/fd/N", "printf 'KEEP\\n' >f.c; " + k + " a /dev/fd/3 x 3>>f.c", 0,
       keep + array("/dev/fd/3")},
      {"/proc/self/fd/N", "printf 'KEEP\\n' >f.c; " + k + " a /proc/self/fd/3 x 3>>f.c", 0,
       keep + array("/proc/self/fd/3")},
      {"a link to /dev/stdout",
       "ln -sf /dev/stdout out; printf 'KEEP\\n' >f.c; " + k + " a out x >>f.c", 0,
       keep + array("out")},
      // A failed write leaves the caller's stream as far as it got, as a pipe's.
      {"failing write",
       "printf 'KEEP\\n' >f.c; prlimit --fsize=2000 " + k + " a /dev/stdout x >>f.c", 1,
       (keep + array("/dev/stdout")).substr(0, 2000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shell(c.script), c.status);
    EXPECT_EQ(file_contents(dir_ / "f.c"), c.contents);
  }
}

// An inherited descriptor open for reading only can't take the array: the
// run refuses it with the writing message before writing, and the file it
// leads to keeps its bytes.
TEST_F(RealFaults, InheritedReadOnlyDescriptorGetsTheWritingMessage) {
  write_file(dir_ / "a", random_bytes(1000, 57));
  write_file(dir_ / "f.c", "KEEP\n");
  for (const char* output : {"/dev/fd/3", "/proc/self/fd/3"}) {
    SCOPED_TRACE(output);
    EXPECT_EQ(shell(tool_shell_command() + " a " + output + " x 3<f.c >console"), 1);
    EXPECT_EQ(file_contents(dir_ / "console"),
              "\nERROR: Can't open " + std::string(output) + " for writing!\n");
    EXPECT_EQ(file_contents(dir_ / "f.c"), "KEEP\n");
  }
}

// A socket as standard output, which can't be opened by its name, gets the array.
TEST_F(RealFaults, SocketAsStandardOutputGetsTheArray) {
  const std::string input = random_bytes(1000, 61);
  write_file(dir_ / "in", input);
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  const pid_t pid = start_command(tool_command({"in", "/dev/stdout", "x"}), dir_, ends[1], 2);
  ::close(ends[1]);
  // Read without waiting, so that a run that never closes its end can't hold the test.
  ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
  std::string received;
  EXPECT_TRUE(wait_until(
      [&] {
        char block[4096];
        ssize_t n;
        while ((n = ::read(ends[0], block, sizeof block)) > 0) {
          received.append(block, static_cast<size_t>(n));
        }
        return n == 0;
      },
      kLongestRun))
      << "the run never closed the socket";
  ::close(ends[0]);
  EXPECT_EQ(wait_for(pid), 0);
  EXPECT_EQ(received, expected_file("in", "/dev/stdout", "x", input));
}

// An input whose length is claimed but not there (sysfs claims 4096 bytes)
// gives the reading message before anything reaches the output, so a reader
// on a pipe or FIFO never gets a header without its array.
TEST_F(RealFaults, InputThatFallsShortNeverReachesAStream) {
  std::string input;
  for (const char* sysfs : {"/sys/kernel/mm/transparent_hugepage/enabled",
                            "/sys/devices/system/cpu/online", "/sys/kernel/kexec_loaded"}) {
    struct stat info;
    if (::stat(sysfs, &info) == 0 &&
        info.st_size > static_cast<off_t>(file_contents(sysfs).size())) {
      input = sysfs;
      break;
    }
  }
  if (input.empty()) GTEST_SKIP() << "no sysfs file here claims more bytes than it holds";
  const std::string message = "\nERROR: Can't read " + input + "!\n";
  const std::string run = tool_shell_command() + " " + input;
  const std::pair<const char*, std::string> readers[] = {
      {"pipe", "{ " + run + " /dev/stdout x; echo $? >status; } | cat >got"},
      // The closing open lets the reader see the end when the run never opened the FIFO.
      {"fifo", "mkfifo f && { cat f >got & " + run +
                   " f x >console; echo $? >status; "
                   "timeout 5 sh -c ': >f'; wait; }"},
  };
  for (const auto& [reader, script] : readers) {
    SCOPED_TRACE(reader);
    shell(script);
    EXPECT_EQ(file_contents(dir_ / "status"), "1\n");
    const std::string console = std::string(reader) == "pipe" ? "got" : "console";
    EXPECT_EQ(file_contents(dir_ / console), message);
    if (console != "got") {
      EXPECT_EQ(file_contents(dir_ / "got"), "");
    }
  }
}

// A FIFO as input has no length: the run gives the allocation message at
// once instead of waiting for a writer that never comes.
TEST_F(RealFaults, FifoInputWithoutAWriterGivesTheAllocationMessage) {
  ASSERT_EQ(::mkfifo((dir_ / "p").c_str(), 0600), 0);
  const Outcome outcome = kobalux({"p", "out.c", "x"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.console, "\nERROR: Can't allocate memory!\n");
  EXPECT_FALSE(fs::exists(dir_ / "out.c"));
}

// The usage text that can't be shown (a full device, a closed standard
// output) is a failure, as it is for cat --help.
TEST_F(RealFaults, UsageTextThatCannotBeShownGivesStatusOne) {
  for (const char* redirection : {">/dev/full", ">&-"}) {
    SCOPED_TRACE(redirection);
    EXPECT_EQ(shell(tool_shell_command() + " " + redirection), 1);
  }
  EXPECT_EQ(shell(tool_shell_command() + " >/dev/null"), 0);
}

// One file seen through two file systems (an overlay's merged folder and its
// lower layer) has two device numbers, but is still the input: the run
// refuses it and the input keeps its bytes. Two different files that only
// share an inode number on two file systems (two fresh tmpfs) convert. Runs
// in a mount namespace of its own.
TEST_F(RealFaults, InputSeenThroughAnotherFileSystemIsStillTheInput) {
  if (shell("unshare --mount --map-root-user true 2>/dev/null") != 0) {
    GTEST_SKIP() << "unshare can't make a mount namespace here (util-linux; user namespaces)";
  }
  const std::string input = random_bytes(5000, 67);
  fs::create_directories(dir_ / "lower");
  write_file(dir_ / "lower" / "in", input);
  const std::string k = tool_shell_command();
  write_file(
      dir_ / "script",
      "mkdir upper work merged a b\n"
      "mount -t overlay overlay -o lowerdir=lower,upperdir=upper,workdir=work merged || exit 3\n"
      "mount -t tmpfs t a && mount -t tmpfs t b || exit 4\n"
      "cp lower/in a/in && echo 'previous build' >b/out.c\n"
      "[ \"$(stat -c %i a/in)\" = \"$(stat -c %i b/out.c)\" ] || exit 5\n" +
          k + " merged/in lower/in x >console_merged; echo $? >status_merged\n" + k +
          " lower/in merged/in x >console_lower; echo $? >status_lower\n" + k +
          " a/in b/out.c x >console_tmpfs; echo $? >status_tmpfs; cp b/out.c tmpfs_out.c\n");
  const int status = shell("unshare --mount --map-root-user sh script");
  // The overlay leaves a folder of its own in its work folder at mode 000,
  // owned by the user who mounted it, which that user could not remove.
  std::error_code no_overlay;
  fs::permissions(dir_ / "work" / "work", fs::perms::owner_all, fs::perm_options::add, no_overlay);
  if (status == 3) GTEST_SKIP() << "an overlay can't be mounted here";
  if (status == 4) GTEST_SKIP() << "a tmpfs can't be mounted here";
  if (status == 5) GTEST_SKIP() << "two fresh tmpfs don't number their first files alike here";
  ASSERT_EQ(status, 0);
  EXPECT_EQ(file_contents(dir_ / "lower" / "in"), input);
  EXPECT_EQ(file_contents(dir_ / "status_merged"), "1\n");
  EXPECT_EQ(file_contents(dir_ / "console_merged"), "\nERROR: Can't open lower/in for writing!\n");
  // Written through the overlay, the file is copied up first: refused as the
  // same file, or converted into the copy, the lower layer keeps the input.
  EXPECT_EQ(file_contents(dir_ / "status_lower"), "1\n");
  EXPECT_EQ(file_contents(dir_ / "status_tmpfs"), "0\n");
  EXPECT_EQ(file_contents(dir_ / "tmpfs_out.c"), expected_file("a/in", "b/out.c", "x", input));
}

// The words that start a command in a PID namespace of its own whose /proc is
// still the parent's, as a container that shares its host's /proc runs it;
// empty where this system refuses one.
std::vector<std::string> pid_namespace() {
  const std::vector<std::vector<std::string>> ways = {{"unshare", "-p", "-f"},
                                                      {"unshare", "-r", "-p", "-f"}};
  for (const std::vector<std::string>& way : ways) {
    std::string probe;
    for (const std::string& word : way) probe += word + " ";
    if (std::system((probe + "true 2>/dev/null").c_str()) == 0) return way;
  }
  return {};
}

// Its own descriptors, named in a PID namespace whose /proc is the parent's
// (where /proc/self is not /proc/<its own getpid()>), are still the caller's
// stream: appended to after what came before, never written from offset 0.
TEST_F(RealFaults, OwnDescriptorsInAPidNamespaceAreTheCallersStream) {
  const std::vector<std::string> namespaced = pid_namespace();
  if (namespaced.empty())
    GTEST_SKIP() << "unshare -p is refused here (no root, no user namespaces)";
  if (!tool_runner().empty())
    GTEST_SKIP() << "the emulator " << tool_runner()[0] << " has its own /proc view";
  const std::string input = random_bytes(3000, 47);
  write_file(dir_ / "in", input);
  std::string prefix;
  for (const std::string& word : namespaced) prefix += word + " ";
  prefix += tool_shell_command();
  for (const char* path : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    SCOPED_TRACE(path);
    const std::string array = expected_file("in", path, "arr", input);
    ASSERT_EQ(shell("printf 'KEEP\\n' >log && " + prefix + " in " + path + " arr >>log"), 0);
    EXPECT_EQ(file_contents(dir_ / "log"), "KEEP\n" + array);
    ASSERT_EQ(shell("{ echo first; " + prefix + " in " + path + " arr; echo last; } >group"), 0);
    EXPECT_EQ(file_contents(dir_ / "group"), "first\n" + array + "last\n");
  }
}

// A run as a user who may write the old output but not remove its name (a
// folder of mode 0555 holding the user's file, a sticky folder holding
// another user's 0666 file) can't remove the output it can't finish: what it
// leaves is the head no compiler accepts, never an empty file (which gcc and
// clang take, and which, newer than the input, make takes as up to date). A
// file-size limit, and SIGTERM in the middle of the values. The user is
// nobody, running a copy of the tool in the test's folder.
TEST_F(RealFaults, OutputWhoseNameCantBeRemovedIsLeftUncompilable) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run as nobody in a folder it can't write";
  if (!on_path("setpriv")) GTEST_SKIP() << "setpriv is not installed (util-linux)";
  if (const std::optional<std::string> why = why_strace_cant_trace()) GTEST_SKIP() << *why;
  if (const std::optional<std::string> why = why_others_cant_enter(dir_.parent_path())) {
    GTEST_SKIP() << *why;
  }
  const struct passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  write_file(dir_ / "in", random_bytes(1000000, 53));
  struct Folder {
    const char* name;
    fs::perms mode;
    bool nobodys_file;  // else root's, of mode 0666
  };
  const Folder folders[] = {{"ro", static_cast<fs::perms>(0555), true},
                            {"sticky", static_cast<fs::perms>(01777), false}};
  const std::vector<std::string> as_nobody = {"setpriv", "--reuid=nobody", "--regid=nogroup",
                                              "--clear-groups"};
  const auto behind = [&](std::vector<std::string> words) {
    words.insert(words.begin(), as_nobody.begin(), as_nobody.end());
    return words;
  };
  struct Failure {
    const char* name;
    std::vector<std::string> prefix;
    int status;
  };
  const Failure failures[] = {
      {"file-size limit", behind({"prlimit", "--fsize=100000"}), 1},
      {"SIGTERM mid-run",
       behind(under_strace({"-o", "/dev/null", "-e", "inject=pwrite64:signal=SIGTERM:when=3"})),
       128 + SIGTERM},
  };
  for (const Folder& folder : folders) {
    for (const Failure& failure : failures) {
      SCOPED_TRACE(std::string(folder.name) + ", " + failure.name);
      const fs::path out = dir_ / folder.name / "out.c";
      fs::create_directories(out.parent_path());
      fs::permissions(out.parent_path(), fs::perms::all);
      write_file(out, "previous build");
      if (folder.nobodys_file) {
        ASSERT_EQ(::chown(out.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
      } else {
        fs::permissions(out, static_cast<fs::perms>(0666));
      }
      fs::permissions(out.parent_path(), folder.mode);
      const std::string path = std::string(folder.name) + "/out.c";
      const Outcome outcome =
          run_command(copied_tool_command({"in", path, "arr"}, failure.prefix), dir_);
      EXPECT_EQ(outcome.status, failure.status) << outcome.errors;
      EXPECT_EQ(file_contents(out), "#e");
    }
  }
}

// A name of 239 to 255 bytes, taken meanwhile (strace makes the first link
// find it), is still replaced whole: the hidden name the file is linked
// under first fits the system's limit on a name whatever the output's length.
TEST_F(RealFaults, LongNameTakenMeanwhileIsStillReplacedWhole) {
  if (const std::optional<std::string> why = why_strace_cant_trace()) GTEST_SKIP() << *why;
  const std::string input = random_bytes(3000, 59);
  write_file(dir_ / "in", input);
  for (const size_t length : {size_t{239}, size_t{250}, size_t{NAME_MAX}}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'q');
    const Outcome outcome =
        kobalux({"in", name, "arr"},
                under_strace({"-o", "/dev/null", "-e", "inject=linkat:error=EEXIST:when=1"}));
    EXPECT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(outcome.console, "");
    EXPECT_EQ(file_contents(dir_ / name), expected_file("in", name, "arr", input));
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"in", name}));
    fs::remove(dir_ / name);
  }
}

// Standard output handed down as a non-blocking pipe: the run waits while
// the pipe is full, however slowly its reader drains it, and the reader gets
// every byte; a run waiting so still ends by an interrupt.
TEST_F(RealFaults, NonBlockingPipeIsWaitedForAndTheWaitIsInterruptible) {
  const std::string input = random_bytes(300000, 61);
  write_file(dir_ / "in", input);
  const auto start = [&](int& reader) {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
    const pid_t pid = start_command(tool_command({"in", "/dev/stdout", "arr"}), dir_, ends[1], 2);
    ::close(ends[1]);
    reader = ends[0];
    return pid;
  };
  int reader = -1;
  const pid_t slow = start(reader);
  std::string got;
  char chunk[16384];
  const bool drained = wait_until(
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const ssize_t n = ::read(reader, chunk, sizeof chunk);
        if (n > 0) got.append(chunk, static_cast<size_t>(n));
        return n == 0;
      },
      kLongestRun);
  ::close(reader);
  EXPECT_TRUE(drained) << "the pipe never reached its end";
  EXPECT_EQ(wait_for(slow), 0);
  EXPECT_EQ(got, expected_file("in", "/dev/stdout", "arr", input));

  const pid_t stuck = start(reader);
  // The kernel names the function a process sleeps in: here the wait for the pipe.
  const fs::path sleeps_in = "/proc/" + std::to_string(stuck) + "/wchan";
  EXPECT_TRUE(wait_until([&] {
    return file_contents(sleeps_in).find("poll") != std::string::npos;
  })) << "the run never waited for the pipe: "
      << file_contents(sleeps_in);
  ::kill(stuck, SIGTERM);
  EXPECT_EQ(wait_for(stuck), 128 + SIGTERM);
  ::close(reader);
}

// A new output whose naming fails (strace fails every link, or the rename
// over a name taken meanwhile) leaves no file under the name and no hidden
// name beside it, and the run gives the writing message.
TEST_F(RealFaults, NamingThatFailsLeavesNoFileAndNoHiddenName) {
  if (const std::optional<std::string> why = why_strace_cant_trace()) GTEST_SKIP() << *why;
  write_file(dir_ / "in", random_bytes(3000, 67));
  const std::pair<const char*, std::vector<std::string>> failures[] = {
      {"every link fails", {"-e", "inject=linkat:error=EIO"}},
      {"the rename fails",
       {"-e", "inject=linkat:error=EEXIST:when=1", "-e", "inject=renameat,renameat2:error=EIO"}},
  };
  for (const auto& [failure, injections] : failures) {
    SCOPED_TRACE(failure);
    std::vector<std::string> options = {"-o", "/dev/null"};
    options.insert(options.end(), injections.begin(), injections.end());
    const Outcome outcome = kobalux({"in", "out.c", "arr"}, under_strace(options));
    EXPECT_EQ(outcome.status, 1) << outcome.errors;
    EXPECT_EQ(outcome.console, "\nERROR: Can't write out.c!\n");
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"in"});
  }
}

// A dangling relative link in a subfolder leads from that subfolder, not
// from the folder the run started in.
TEST_F(RealFaults, RelativeDanglingLinkInASubfolderLeadsFromItsOwnFolder) {
  const std::string input = random_bytes(3000, 71);
  write_file(dir_ / "in", input);
  fs::create_directories(dir_ / "sub");
  fs::create_symlink("target.c", dir_ / "sub" / "link.c");
  const Outcome outcome = kobalux({"in", "sub/link.c", "arr"});
  EXPECT_EQ(outcome.status, 0) << outcome.errors;
  EXPECT_EQ(file_contents(dir_ / "sub" / "target.c"),
            expected_file("in", "sub/link.c", "arr", input));
  EXPECT_FALSE(fs::exists(dir_ / "target.c"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "sub" / "link.c"));
}

// A FIFO as the output waits for its reader; an interrupt ends that wait,
// by that signal, and the FIFO stays.
TEST_F(RealFaults, FifoWithoutAReaderIsInterruptible) {
  write_file(dir_ / "in", random_bytes(3000, 73));
  ASSERT_EQ(::mkfifo((dir_ / "f").c_str(), 0600), 0);
  const pid_t pid = start_kobalux({"in", "f", "arr"});
  // The kernel names the function a process sleeps in: here the wait for the FIFO's reader.
  const fs::path sleeps_in = "/proc/" + std::to_string(pid) + "/wchan";
  EXPECT_TRUE(wait_until([&] {
    return file_contents(sleeps_in).find("wait_for_partner") != std::string::npos;
  })) << "the run never waited for a reader: "
      << file_contents(sleeps_in);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_for(pid), 128 + SIGTERM);
  EXPECT_TRUE(fs::is_fifo(dir_ / "f"));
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
  const std::string code =
      "int evil = 42; __attribute__((constructor)) static void hook(void) "
      "{ __builtin_puts(\"injected\"); }";
  const std::pair<const char*, std::string> folders[] = {
      {"*/ closes the comment", "x*/" + code + "/*"},
      {"line break and #define", "x*/\n#define char int\n/*"},
      {"backslash-newline splice", "x*\\\n/" + code + "/*"},
      {"trigraph splice",
       "x*?"
       "?/\n/" +
           code + "/*"},
  };
  const std::string input = random_bytes(300, 37);
  write_file(dir_ / "show.c",
             "#include <stdio.h>\nextern char arr[300];\n"
             "int main(void) { return fwrite(arr, 1, 300, stdout) != 300; }\n");
  for (const auto& [hostile, folder] : folders) {
    SCOPED_TRACE(hostile);
    fs::create_directories(dir_ / folder);
    write_file(dir_ / folder / "in.bin", input);
    ASSERT_EQ(wait_for(start_kobalux({folder + "/in.bin", "out.c", "arr"})), 0);
    for (const char* compiler : {"gcc", "clang"}) {
      SCOPED_TRACE(compiler);
      const std::string cc = std::string(compiler) + " -std=c99 ";
      ASSERT_EQ(
          shell(cc + "-c out.c -o out.o && nm -S --defined-only --format=posix out.o >symbols && " +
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
