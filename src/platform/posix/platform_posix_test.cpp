// The POSIX platform's own promises: blocks of every size, interrupts restored as
// they were, and a removal that takes only the file written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform.h"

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
  EXPECT_EQ(platform.allocate(SIZE_MAX - (size_t{1} << 20)), nullptr);  // rounding up would wrap
  // Half of a 32-bit address space can be had; half of a 64-bit one can't.
  if (sizeof(size_t) == 8) {
    EXPECT_EQ(platform.allocate(SIZE_MAX / 2), nullptr);
  }
}

std::string contents(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

extern "C" void callers_handler(int) {}

// Once the guard is lifted, every interrupt is as the caller had it: its own
// handler is back, an ignored one was ignored throughout, none is held back.
TEST(NativePlatform, UnguardRestoresEveryInterruptAsTheCallerHadIt) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("kobalux-guard-" + std::to_string(::getpid()) + ".c");
  const int handled[] = {SIGINT, SIGTERM, SIGQUIT, SIGUSR1, SIGPIPE};
  struct sigaction callers = {}, saved[std::size(handled)], saved_hangup, now;
  callers.sa_handler = callers_handler;
  for (size_t i = 0; i < std::size(handled); ++i) ::sigaction(handled[i], &callers, &saved[i]);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGHUP, &ignore, &saved_hangup);

  Platform& platform = native_platform();
  const int output = platform.open_output(path.c_str());
  ASSERT_NE(output, -1);
  platform.guard_output(output, path.c_str());
  for (int signal : handled) {
    ::sigaction(signal, nullptr, &now);
    EXPECT_NE(now.sa_handler, callers_handler) << "signal " << signal << " is not guarded";
  }
  ::sigaction(SIGHUP, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  platform.unguard_output();
  EXPECT_TRUE(platform.close(output));
  platform.release_output();

  sigset_t blocked;
  ::sigprocmask(SIG_BLOCK, nullptr, &blocked);
  for (int signal : handled) {
    ::sigaction(signal, nullptr, &now);
    EXPECT_EQ(now.sa_handler, callers_handler) << "signal " << signal;
    EXPECT_FALSE(sigismember(&blocked, signal)) << "signal " << signal;
  }
  ::sigaction(SIGHUP, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  EXPECT_TRUE(std::filesystem::exists(path));

  for (size_t i = 0; i < std::size(handled); ++i) ::sigaction(handled[i], &saved[i], nullptr);
  ::sigaction(SIGHUP, &saved_hangup, nullptr);
  std::filesystem::remove(path);
}

// An output removed after its handle was closed (a close that failed) is
// found through the platform's own hold on it: its name goes only while the
// name still is that file, and whatever was put at the path meanwhile stays.
TEST(NativePlatform, OutputRemovedAfterItsCloseIsTheFileWrittenOnly) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kobalux-remove-" + std::to_string(::getpid()));
  struct Swap {
    const char* name;
    void (*swap)(const fs::path& dir);
    bool output_left;  // something is at out.c afterwards
  };
  const Swap swaps[] = {
      {"path unchanged", [](const fs::path&) {}, false},
      {"another file renamed onto the path",
       [](const fs::path& d) {
         std::ofstream(d / "new.c") << "someone else's";
         fs::rename(d / "new.c", d / "out.c");
       },
       true},
      {"the path made a link to another file",
       [](const fs::path& d) {
         fs::remove(d / "out.c");
         fs::create_symlink("other.c", d / "out.c");
       },
       true},
      {"the file written renamed away", [](const fs::path& d) { fs::rename(d / "out.c", d / "moved.c"); },
       false},
  };
  Platform& platform = native_platform();
  for (const Swap& s : swaps) {
    SCOPED_TRACE(s.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "other.c") << "someone else's";
    const std::string path = (dir / "out.c").string();
    const int output = platform.open_output(path.c_str());
    ASSERT_NE(output, -1);
    platform.guard_output(output, path.c_str());
    ASSERT_EQ(platform.write_at(output, "half an array", 13, 0), 13);
    ASSERT_TRUE(platform.close(output));
    s.swap(dir);
    platform.remove_output(-1, path.c_str());
    platform.unguard_output();
    platform.release_output();
    EXPECT_EQ(fs::exists(fs::symlink_status(dir / "out.c")), s.output_left);
    if (s.output_left) {
      EXPECT_EQ(contents(dir / "out.c"), "someone else's");
    }
    EXPECT_EQ(contents(dir / "other.c"), "someone else's");
    EXPECT_EQ(contents(dir / "moved.c"), "");
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kobalux
