// The one way a test waits for something that another process does: it asks
// again and again until the answer is yes or the time given is up, and says
// which. A test asserts on the answer, so no wait of a test can hang the suite.
//   ASSERT_TRUE(wait_until([&] { return fs::exists(file); })) << "file never appeared";
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// How long a test waits for a step of another process (a file appearing, a
// lock being waited for) before it calls the step missing: far beyond what a
// step takes under an emulator, wine or a sanitizer on a loaded machine.
inline constexpr std::chrono::milliseconds kStepLimit = std::chrono::seconds(20);

// Whether ready() held before limit was up. It is asked at once and then
// every tenth of a millisecond, so that a short window (a run's few
// milliseconds of writing) is seen while it lasts.
inline bool wait_until(const std::function<bool()>& ready,
                       std::chrono::milliseconds limit = kStepLimit) {
  constexpr std::chrono::microseconds kPause{100};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPause);
  }
  return true;
}
