// The small runtime of the tool's DOS image: the services of dos_services.h
// over the extender's information block, and what the compiled C++ needs
// from a C and C++ library: operator new and delete, the registration of
// static destructors (never run: the process ends with the run), and the
// library's error paths, which the tool never takes on purpose.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "dos_services.h"

namespace {

namespace dos = kobalux::dos;

// The extender's information block and register block, laid out as
// dos_services.h says, which extender.asm checks too.
struct FarPointer {
  uint32_t offset;
  uint16_t selector, unused;
};
struct RegisterBlock {
  dos::Registers registers;
  uint8_t break_pressed;
  uint32_t on_break;  // the break handler's offset; the extender clears it when it calls it
};
static_assert(offsetof(RegisterBlock, registers) + offsetof(dos::Registers, eax) == dos::kRegsEax);
static_assert(offsetof(RegisterBlock, registers) + offsetof(dos::Registers, ebx) == dos::kRegsEbx);
static_assert(offsetof(RegisterBlock, registers) + offsetof(dos::Registers, ecx) == dos::kRegsEcx);
static_assert(offsetof(RegisterBlock, registers) + offsetof(dos::Registers, edx) == dos::kRegsEdx);
static_assert(offsetof(RegisterBlock, registers) + offsetof(dos::Registers, esi) == dos::kRegsEsi);
static_assert(offsetof(RegisterBlock, registers) + offsetof(dos::Registers, edi) == dos::kRegsEdi);
static_assert(offsetof(RegisterBlock, registers) + offsetof(dos::Registers, ds) == dos::kRegsDs);
static_assert(offsetof(RegisterBlock, registers) + offsetof(dos::Registers, es) == dos::kRegsEs);
static_assert(offsetof(RegisterBlock, registers) + offsetof(dos::Registers, flags) ==
              dos::kRegsFlags);
static_assert(offsetof(RegisterBlock, break_pressed) == dos::kRegsBreakPressed);
static_assert(offsetof(RegisterBlock, on_break) == dos::kRegsOnBreak);
struct Info {
  FarPointer call;
  FarPointer leave;
  uint32_t registers;
  uint32_t transfer;
  uint16_t transfer_segment;
  uint16_t transfer_size;
  uint32_t command_tail;
  uint32_t block_size;
};
static_assert(offsetof(Info, call) == dos::kInfoCall);
static_assert(offsetof(Info, leave) == dos::kInfoLeave);
static_assert(offsetof(Info, registers) == dos::kInfoRegisters);
static_assert(offsetof(Info, transfer) == dos::kInfoTransfer);
static_assert(offsetof(Info, transfer_segment) == dos::kInfoTransferSegment);
static_assert(offsetof(Info, transfer_size) == dos::kInfoTransferSize);
static_assert(offsetof(Info, command_tail) == dos::kInfoCommandTail);
static_assert(offsetof(Info, block_size) == dos::kInfoBlockSize);

template <typename T>
T* at(uint32_t offset) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(offset));
}

uintptr_t align(uintptr_t address) { return (address + 15) & ~uintptr_t{15}; }

// size bytes at next, which moves on to the next aligned address; null when
// they don't fit below end.
void* take(uintptr_t& next, uintptr_t end, size_t size) {
  if (next > end || size > end - next) return nullptr;
  void* block = reinterpret_cast<void*>(next);
  const uintptr_t after = next + size;
  next = end - after < 15 ? end : align(after);
  return block;
}

// C++ containers (the argument words, the messages) have an arena of their
// own, so that the heap holds the run's two buffers alone and the largest
// input that fits depends on the XMS block and the image's size only.
alignas(16) char arena[16384];

}  // namespace

extern "C" {
extern const Info* kobalux_dos_info;  // set by start.asm before anything runs
extern char __bss_end[];              // the image's end: the heap starts here
void dos_call_down(const FarPointer* entry);
[[noreturn]] void dos_leave(const FarPointer* entry, int status);

// The end of every run, also main's return (start.asm).
[[noreturn]] void kobalux_dos_end(int status) {
  dos_leave(&kobalux_dos_info->leave, status & 0xFF);
}
}

namespace kobalux::dos {

Registers int21(const Registers& in) {
  RegisterBlock* block = at<RegisterBlock>(kobalux_dos_info->registers);
  block->registers = in;
  dos_call_down(&kobalux_dos_info->call);
  return block->registers;
}

char* transfer_buffer() { return at<char>(kobalux_dos_info->transfer); }
uint16_t transfer_segment() { return kobalux_dos_info->transfer_segment; }
size_t transfer_size() { return kobalux_dos_info->transfer_size; }

std::string_view command_tail() {
  const unsigned char* tail = at<unsigned char>(kobalux_dos_info->command_tail);
  const size_t count = tail[0] < 127 ? tail[0] : 127;
  return {reinterpret_cast<const char*>(tail + 1), count};
}

bool take_break() {
  RegisterBlock* block = at<RegisterBlock>(kobalux_dos_info->registers);
  const bool pressed = block->break_pressed != 0;
  block->break_pressed = 0;
  return pressed;
}

void on_break_between_calls(void (*handler)()) {
  at<RegisterBlock>(kobalux_dos_info->registers)->on_break =
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handler));
}

void* allocate(size_t size) {
  static uintptr_t next = align(reinterpret_cast<uintptr_t>(__bss_end));
  return take(next, kobalux_dos_info->block_size, size);
}

void exit(int status) { kobalux_dos_end(status); }

}  // namespace kobalux::dos

namespace {

// Out of memory in a C++ container: the same message as the run's own.
[[noreturn]] void out_of_memory() {
  constexpr char kMessage[] = "\r\nERROR: Can't allocate memory!\r\n";
  char* buffer = kobalux::dos::transfer_buffer();
  std::memcpy(buffer, kMessage, sizeof kMessage - 1);
  kobalux::dos::Registers registers{};
  registers.eax = kobalux::dos::kDosWrite << 8;
  registers.ebx = 1;
  registers.ecx = sizeof kMessage - 1;
  registers.ds = kobalux::dos::transfer_segment();
  kobalux::dos::int21(registers);
  kobalux::dos::exit(1);
}

}  // namespace

void* operator new(size_t size) {
  static uintptr_t next = reinterpret_cast<uintptr_t>(arena);
  void* block = take(next, reinterpret_cast<uintptr_t>(arena + sizeof arena), size);
  if (!block) out_of_memory();
  return block;
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void*) noexcept {}
void operator delete(void*, size_t) noexcept {}
void operator delete[](void*) noexcept {}
void operator delete[](void*, size_t) noexcept {}

extern "C" {
void* __dso_handle;
int __cxa_atexit(void (*)(void*), void*, void*) { return 0; }
[[noreturn]] void abort() { kobalux::dos::exit(1); }
[[noreturn]] void __cxa_pure_virtual() { abort(); }
}

// The C++ library's reports of a length or index out of range.
namespace std {
void __throw_length_error(const char*) { out_of_memory(); }
void __throw_bad_alloc() { out_of_memory(); }
void __throw_bad_array_new_length() { out_of_memory(); }
void __throw_logic_error(const char*) { abort(); }
void __throw_out_of_range_fmt(const char*, ...) { abort(); }
}  // namespace std
