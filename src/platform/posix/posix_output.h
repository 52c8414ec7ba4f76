// The output on POSIX: one object that holds all of the output's state (its
// descriptors, its folder and name, what kind of output it is and whether
// this run changed it) and, while it is guarded, is the one output that an
// interrupt's handler removes. The interrupts are every signal that ends a
// process by default and can be caught; open_posix_output opens path as
// platform.h's open_output says, guarding against interrupts.
#pragma once

#include <signal.h>

#include <memory>
#include <vector>

#include "platform.h"

namespace kobalux {

// The interrupts guarded against, as a list and as a set.
struct Interrupts {
  std::vector<int> signals;
  sigset_t set;

  Interrupts();
};

// The output path names, guarded against interrupts; null on failure.
std::unique_ptr<Output> open_posix_output(const Interrupts& interrupts, const char* path);

}  // namespace kobalux
