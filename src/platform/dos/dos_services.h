// What the tool's 32-bit image gets from kobalux's DOS extender
// (extender.asm): DOS's int 21h called in real mode with a block of
// registers, a transfer buffer in conventional memory for the data of those
// calls, the command tail from the program's segment prefix, the heap over
// the rest of the XMS block, whether Ctrl-C or Ctrl-Break was pressed, and
// the way out with an exit status. Pointers are offsets in the image's
// segments, whose base is the XMS block. The numbers both sides use are the
// enumerators below: the build writes each one out for nasm as a constant
// of the same name in upper case (kDosWrite as DOS_WRITE, in
// dos_services.inc), so the extender and the image can't disagree on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kobalux::dos {

// DOS's int 21h functions, in AH.
enum DosFunction : uint8_t {
  kDosCheckInput = 0x0B,  // console input status: where DOS looks for Ctrl-C
  kDosSetVector = 0x25,
  kDosVersion = 0x30,
  kDosGetVector = 0x35,
  kDosOpen = 0x3D,
  kDosClose = 0x3E,
  kDosRead = 0x3F,
  kDosWrite = 0x40,  // of no bytes: cuts the file at the position
  kDosDelete = 0x41,
  kDosSeek = 0x42,
  kDosAttributes = 0x43,
  kDosIoctl = 0x44,
  kDosExit = 0x4C,
  kDosFileTime = 0x57,
  kDosCreateNew = 0x5B,
  kDosTrueName = 0x60,
};

// The XMS driver's functions, in AH (the extender's alone).
enum XmsFunction : uint8_t {
  kXmsVersion = 0x00,
  kXmsLocalEnableA20 = 0x05,
  kXmsLocalDisableA20 = 0x06,
  kXmsLargestFree = 0x08,  // XMS 2.0: sizes in KiB, 16 bits
  kXmsAllocate = 0x09,
  kXmsFree = 0x0A,
  kXmsMove = 0x0B,
  kXmsLock = 0x0C,
  kXmsUnlock = 0x0D,
  kXmsLargestFree32 = 0x88,  // XMS 3.0: sizes in KiB, 32 bits
  kXmsAllocate32 = 0x89,
};

// Byte offsets in the blocks that the extender hands the image: the
// information block (what EBX points to at the entry) and the register block.
enum InfoLayout : uint8_t {
  kInfoCall = 0,   // far pointer (offset, selector) to the int 21h call
  kInfoLeave = 8,  // far pointer to the way out
  kInfoRegisters = 16,
  kInfoTransfer = 20,
  kInfoTransferSegment = 24,
  kInfoTransferSize = 26,
  kInfoCommandTail = 28,
  kInfoBlockSize = 32,
};
enum RegisterLayout : uint8_t {
  kRegsEax = 0,
  kRegsEbx = 4,
  kRegsEcx = 8,
  kRegsEdx = 12,
  kRegsEsi = 16,
  kRegsEdi = 20,
  kRegsDs = 24,
  kRegsEs = 26,
  kRegsFlags = 28,
  kRegsBreakPressed = 32,
  kRegsOnBreak = 36,
};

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

// Has a Ctrl-Break noted while the image runs outside DOS (formatting, say)
// call handler at once, in place of the interrupted code, which never goes
// on; once, and not while an int 21h call is under way, which take_break
// reports on. nullptr takes the handler back.
void on_break_between_calls(void (*handler)());

// A block of at least size bytes from the XMS block, 16-byte aligned; null
// when what is left is smaller. Blocks are never returned: one run, one process.
void* allocate(size_t size);

// Ends the program with the low eight bits of status, freeing XMS and A20.
[[noreturn]] void exit(int status);

}  // namespace kobalux::dos
