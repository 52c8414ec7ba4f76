// A Windows helper for the end-to-end tests under wine: it drives the Windows
// layer's output (src/platform/windows) step by step, as a run does, so that a
// test can stop it between two steps, interrupt it there, and write at
// offsets that only a conversion of gigabytes would reach. It ends with the
// status 0 once every step has succeeded, 1 when a step failed, 2 on a
// failure of its own (an interrupt ends it as it ends a run).
//   output_steps PATH STEP...   opens PATH as the output, then takes the steps:
//     write-at OFFSET TEXT      writes TEXT (ASCII) at byte OFFSET, whole
//     pause                     prints "paused" and waits until its standard
//                               input ends
//     break                     raises Ctrl-Break in this process as the
//                               console delivers it: a new thread running
//                               the system's CtrlRoutine
//     commit | abandon | close  ends the output so
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform.h"

namespace {

bool write_whole(kobalux::Output& output, const std::string& text, int64_t offset) {
  for (size_t done = 0; done < text.size();) {
    const int64_t moved = output.write_at(text.data() + done, text.size() - done,
                                          offset + static_cast<int64_t>(done));
    if (moved <= 0) return false;
    done += static_cast<size_t>(moved);
  }
  return true;
}

void wait_for_the_end_of_input() {
  char rest[256];
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), rest, sizeof rest, &got, nullptr) && got > 0) {
  }
}

// Ctrl-Break as the system delivers it: a thread of the process running
// CtrlRoutine (kernelbase's, on Windows and wine), which calls the handlers.
bool raise_ctrl_break() {
  const FARPROC routine = GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine");
  if (!routine) return false;
  const HANDLE thread = CreateThread(
      nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(routine)),
      reinterpret_cast<void*>(uintptr_t{CTRL_BREAK_EVENT}), 0, nullptr);
  if (!thread) return false;
  WaitForSingleObject(thread, INFINITE);  // a handled event never comes back
  CloseHandle(thread);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> words = kobalux::program_arguments(argc, argv);
  if (words.size() < 2) return 2;
  std::unique_ptr<kobalux::Output> output =
      kobalux::native_platform().open_output(words[0].c_str());
  if (!output) return 1;
  for (size_t at = 1; at < words.size(); ++at) {
    const std::string& step = words[at];
    if (step == "write-at" && at + 2 < words.size()) {
      if (!write_whole(*output, words[at + 2], std::stoll(words[at + 1]))) return 1;
      at += 2;
    } else if (step == "pause") {
      if (std::fputs("paused\n", stdout) < 0 || std::fflush(stdout) != 0) return 2;
      wait_for_the_end_of_input();
    } else if (step == "break") {
      if (!raise_ctrl_break()) return 2;
    } else if (step == "commit") {
      return output->commit() ? 0 : 1;
    } else if (step == "abandon") {
      output->abandon();
      return 0;
    } else if (step == "close") {
      output->close();
      return 0;
    } else {
      return 2;
    }
  }
  return 2;  // the output was never ended
}
