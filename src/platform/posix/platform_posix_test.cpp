// The POSIX platform's own promises: blocks of every size, interrupts restored as
// they were, and a removal that takes only the file written.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform.h"
#include "test_files.h"

namespace kobalux {
namespace {

// The native platform's blocks, small (from the heap) and large (committed
// mappings on POSIX), are writable end to end; requests no machine can meet
// give null.
TEST(NativePlatform, BlocksOfEverySizeAreWritableAndImpossibleOnesAreNull) {
  Platform& platform = native_platform();
  for (size_t size : {size_t{1}, size_t{300000}, (size_t{2} << 20) + 1, size_t{5} << 20}) {
    SCOPED_TRACE(size);
    char* block = static_cast<char*>(platform.allocate(size));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x5A, size);
    EXPECT_EQ(block[0] + block[size - 1], 2 * 0x5A);
  }
  EXPECT_EQ(platform.allocate(SIZE_MAX), nullptr);
  EXPECT_EQ(platform.allocate(SIZE_MAX - (size_t{1} << 20)), nullptr);  // no address space holds it
  // Half of a 32-bit address space can be had; half of a 64-bit one can't.
  if (sizeof(size_t) == 8) {
    EXPECT_EQ(platform.allocate(SIZE_MAX / 2), nullptr);
  }
}

extern "C" void callers_handler(int) {}

// An output is guarded from its open to its end; once it has ended, every
// interrupt is as the caller had it: its own handler is back, an ignored one
// was ignored throughout, none is held back.
TEST(NativePlatform, EveryEndingRestoresEveryInterruptAsTheCallerHadIt) {
  const TempFolder folder("kobalux-guard");
  const std::filesystem::path path = folder.path() / "out.c";
  const int handled[] = {SIGINT, SIGTERM, SIGQUIT, SIGUSR1, SIGPIPE};
  struct sigaction callers = {}, saved[std::size(handled)], saved_hangup, now;
  callers.sa_handler = callers_handler;
  for (size_t i = 0; i < std::size(handled); ++i) ::sigaction(handled[i], &callers, &saved[i]);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGHUP, &ignore, &saved_hangup);

  write_file(path, "previous build");
  Platform& platform = native_platform();
  const std::pair<const char*, void (*)(Output&)> endings[] = {
      {"close", [](Output& output) { output.close(); }},
      {"commit", [](Output& output) { EXPECT_TRUE(output.commit()); }},
      {"abandon", [](Output& output) { output.abandon(); }},
  };
  for (const auto& [name, end] : endings) {
    SCOPED_TRACE(name);
    const std::unique_ptr<Output> output = platform.open_output(path.c_str());
    ASSERT_NE(output, nullptr);
    for (int signal : handled) {
      ::sigaction(signal, nullptr, &now);
      EXPECT_NE(now.sa_handler, callers_handler) << "signal " << signal << " is not guarded";
    }
    ::sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    end(*output);

    sigset_t blocked;
    ::sigprocmask(SIG_BLOCK, nullptr, &blocked);
    for (int signal : handled) {
      ::sigaction(signal, nullptr, &now);
      EXPECT_EQ(now.sa_handler, callers_handler) << "signal " << signal;
      EXPECT_FALSE(sigismember(&blocked, signal)) << "signal " << signal;
    }
    ::sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    // An old output never written to: each ending leaves it.
    EXPECT_EQ(file_contents(path), "previous build");
  }

  for (size_t i = 0; i < std::size(handled); ++i) ::sigaction(handled[i], &saved[i], nullptr);
  ::sigaction(SIGHUP, &saved_hangup, nullptr);
}

// An abandoned output (an old one, written over in place) is found through
// the platform's own hold on it: its name goes only while the name still is
// that file, the file written is cut to a head no compiler accepts wherever
// a name still leads to it, and whatever was put at the path meanwhile stays.
TEST(NativePlatform, AbandonedOutputIsTheFileWrittenOnly) {
  namespace fs = std::filesystem;
  const TempFolder folder("kobalux-remove");
  const fs::path dir = folder.path();
  const std::string theirs = "someone else's";
  struct Swap {
    const char* name;
    void (*swap)(const fs::path& dir);
    std::optional<std::string> out;    // what out.c holds afterwards, nullopt when absent
    std::optional<std::string> moved;  // the same for moved.c
  };
  const Swap swaps[] = {
      {"path unchanged", [](const fs::path&) {}, std::nullopt, std::nullopt},
      {"another file renamed onto the path",
       [](const fs::path& d) {
         write_file(d / "new.c", "someone else's");
         fs::rename(d / "new.c", d / "out.c");
       },
       theirs, std::nullopt},
      {"the path made a link to another file",
       [](const fs::path& d) {
         fs::remove(d / "out.c");
         fs::create_symlink("other.c", d / "out.c");
       },
       theirs, std::nullopt},
      {"the file written renamed away",
       [](const fs::path& d) { fs::rename(d / "out.c", d / "moved.c"); }, std::nullopt, "#e"},
      {"a second link to the file written",
       [](const fs::path& d) { fs::create_hard_link(d / "out.c", d / "moved.c"); }, std::nullopt,
       "#e"},
  };
  const auto left = [](const fs::path& path) -> std::optional<std::string> {
    if (!fs::exists(fs::symlink_status(path))) return std::nullopt;
    return file_contents(path);
  };
  Platform& platform = native_platform();
  for (const Swap& s : swaps) {
    SCOPED_TRACE(s.name);
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove(entry.path());
    write_file(dir / "other.c", theirs);
    write_file(dir / "out.c", "previous build");
    const std::string path = (dir / "out.c").string();
    const std::unique_ptr<Output> output = platform.open_output(path.c_str());
    ASSERT_NE(output, nullptr);
    ASSERT_EQ(output->write_at("half an array", 13, 0), 13);
    s.swap(dir);
    output->abandon();
    EXPECT_EQ(left(dir / "out.c"), s.out);
    EXPECT_EQ(left(dir / "moved.c"), s.moved);
    EXPECT_EQ(left(dir / "other.c"), theirs);
  }
}

}  // namespace
}  // namespace kobalux
