// One conversion, from the command line's words to the exit status. The run
// takes the words after the program name (infile outfile objectname), prints
// the usage text when there are not exactly three, and otherwise reads the
// input whole, writes the header and then the value text to the output, and
// returns 0. Every failure prints one message and returns 1; an output that
// could not be finished is removed, and the input is never written.
#pragma once

#include <span>

#include "platform.h"

namespace kobalux {

// Runs one conversion of args, the words after the program name, through
// platform and returns the exit status: 0, or 1 after a message.
int run(std::span<const char* const> args, Platform& platform);

}  // namespace kobalux
