// What the tool's 32-bit image gets from kobalux's DOS extender
// (extender.asm): DOS's int 21h called in real mode with a block of
// registers, a transfer buffer in conventional memory for the data of those
// calls, the command tail from the program's segment prefix, the heap over
// the rest of the XMS block, whether Ctrl-C or Ctrl-Break was pressed, and
// the way out with an exit status. Pointers are offsets in the image's
// segments, whose base is the XMS block; the layouts match extender.asm.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kobalux::dos {

struct Registers {
  uint32_t eax, ebx, ecx, edx, esi, edi;
  uint16_t ds, es;
  uint16_t flags;  // as int 21h left them; bit 0 is the carry, DOS's error flag
};

// Calls int 21h with the registers given and returns them as DOS left them.
Registers int21(const Registers& in);

// The transfer buffer: where the data of an int 21h call lives, reached by
// the image at transfer_buffer() and by DOS at transfer_segment():0.
char* transfer_buffer();
uint16_t transfer_segment();
size_t transfer_size();

// The command tail's text (without its count byte and closing CR).
std::string_view command_tail();

// True once Ctrl-C or Ctrl-Break has been pressed; clears the note.
bool take_break();

// A block of at least size bytes from the XMS block, 16-byte aligned; null
// when what is left is smaller. Blocks are never returned: one run, one process.
void* allocate(size_t size);

// Ends the program with the low eight bits of status, freeing XMS and A20.
[[noreturn]] void exit(int status);

}  // namespace kobalux::dos
