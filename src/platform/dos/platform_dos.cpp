// Platform on MS-DOS, in 32-bit protected mode under kobalux's own extender
// (extender.asm): every service is a DOS int 21h call (dos_services.h) whose data
// passes through the transfer buffer in conventional memory. Files are DOS
// handles, binary by nature. Two handles are the same file when DOS gives
// their paths one canonical name (TRUENAME). The extender notes Ctrl-C and
// Ctrl-Break; each call acts on that note when it returns. DOS runs one
// program at a time, so runs on one output never overlap and need no lock.
#include <cstring>

#include "dos_command_line.h"
#include "dos_services.h"
#include "platform.h"

namespace kobalux {
namespace {

constexpr uint16_t kCarry = 1;          // DOS's error flag
constexpr uint32_t kFileNotFound = 2;   // DOS error code
constexpr uint16_t kIsDevice = 0x80;    // IOCTL device information: a character device
constexpr uint32_t kReadOnly = 0x01;    // file attributes
constexpr uint32_t kFolder = 0x10;
constexpr size_t kPathRoom = 256;       // a path and its NUL in the transfer buffer
constexpr size_t kCanonicalRoom = 128;  // TRUENAME writes at most 128 bytes
constexpr size_t kKnownFiles = 4;       // a run has two files open at most

dos::Registers with_ax(uint32_t ax) {
  dos::Registers registers{};
  registers.eax = ax;
  return registers;
}

bool failed(const dos::Registers& registers) { return registers.flags & kCarry; }

uint32_t ax_of(const dos::Registers& registers) { return registers.eax & 0xFFFF; }

class DosPlatform final : public Platform {
 public:
  int open_input(const char* path) override { return open(path, 0x3D00); }

  // The file is opened as it is; only a missing one is created, by the
  // call that never truncates an existing file. A read-only file or a folder
  // is refused before the open, which not every DOS (nor DOSBox) refuses.
  int open_output(const char* path) override {
    if (!put_path(path)) return -1;
    dos::Registers attributes = with_ax(0x4300);
    attributes.ds = dos::transfer_segment();
    const dos::Registers found = call(attributes);
    if (!failed(found) && (found.ecx & (kReadOnly | kFolder))) return -1;
    const int handle = open(path, 0x3D01);
    if (handle != -1 || last_error_ != kFileNotFound || !put_path(path)) return handle;
    dos::Registers create = with_ax(0x5B00);
    create.ds = dos::transfer_segment();
    const dos::Registers created = call(create);
    if (failed(created)) return -1;
    changed_ = true;
    return remember(static_cast<int>(ax_of(created)), path);
  }

  bool same_file(int a, int b) override {
    if (is_device(a) || is_device(b)) return false;
    const char* first = canonical_name(a);
    const char* second = canonical_name(b);
    return !first || !second || std::strcmp(first, second) == 0;
  }

  OutputKind output_kind(int handle) override {
    return is_device(handle) ? OutputKind::kStream : OutputKind::kFile;
  }

  // DOS writes at the position, so the position is moved there first.
  int64_t write_at(int handle, const void* buffer, size_t count, int64_t offset) override {
    changed_ = true;
    if (seek(handle, 0, static_cast<uint32_t>(offset)) == -1) return -1;
    return write(handle, buffer, count);
  }

  // A write of no bytes cuts the file at the position.
  bool cut_to_length(int handle, int64_t length) override {
    if (seek(handle, 0, static_cast<uint32_t>(length)) == -1) return false;
    dos::Registers cut = with_ax(0x4000);
    cut.ebx = static_cast<uint32_t>(handle);
    cut.ds = dos::transfer_segment();
    return !failed(call(cut));
  }

  int64_t length(int handle) override {
    const int64_t position = seek(handle, 1, 0);
    if (position == -1) return -1;
    const int64_t end = seek(handle, 2, 0);
    if (seek(handle, 0, static_cast<uint32_t>(position)) == -1) return -1;
    return end;
  }

  int64_t read(int handle, void* buffer, size_t count) override {
    const int64_t moved = transfer(0x3F00, handle, piece(count));
    if (moved > 0) std::memcpy(buffer, dos::transfer_buffer(), static_cast<size_t>(moved));
    return moved;
  }

  // Never asks DOS to write no bytes: that would cut the file. During the
  // conversion each write also lets DOS look for Ctrl-C, which with BREAK
  // OFF it does only in console calls such as the input status (0Bh).
  int64_t write(int handle, const void* buffer, size_t count) override {
    if (count == 0) return 0;
    std::memcpy(dos::transfer_buffer(), buffer, piece(count));
    const int64_t moved = transfer(0x4000, handle, piece(count));
    if (guarded_) call(with_ax(0x0B00));
    return moved;
  }

  // A handle that remove_output has closed already counts as closed.
  bool close(int handle) override {
    if (handle == removed_) {
      removed_ = -1;
      return true;
    }
    forget(handle);
    dos::Registers closing = with_ax(0x3E00);
    closing.ebx = static_cast<uint32_t>(handle);
    return !failed(call(closing));
  }

  // DOS can't delete an open file safely: it is emptied, closed, then
  // deleted by its path (with handle -1, after a failed close, only deleted).
  void remove_output(int handle, const char* path) override {
    if (handle != -1) {
      if (is_device(handle)) return;
      cut_to_length(handle, 0);
      close(handle);
      removed_ = handle;
    }
    if (!put_path(path)) return;
    dos::Registers deleting = with_ax(0x4100);
    deleting.ds = dos::transfer_segment();
    call(deleting);
  }

  void guard_output(int handle, const char* path) override {
    guarded_handle_ = handle;
    guarded_path_ = path;
    guarded_ = true;
  }

  void unguard_output() override { guarded_ = false; }

  // Nothing beyond the handle is held: DOS needs no lock.
  void release_output() override {}

  void* allocate(size_t size) override { return dos::allocate(size); }

  // Each LF goes out as CR LF, the console's line end.
  bool print(std::string_view text) override {
    char* buffer = dos::transfer_buffer();
    size_t at = 0;
    while (at < text.size()) {
      size_t filled = 0;
      while (at < text.size() && filled + 2 <= dos::transfer_size()) {
        if (text[at] == '\n') buffer[filled++] = '\r';
        buffer[filled++] = text[at++];
      }
      if (!write_all(1, filled)) return false;
    }
    return true;
  }

 private:
  // An open file's handle and canonical name; handle -1 marks a free entry.
  struct KnownFile {
    int handle = -1;
    char name[kCanonicalRoom];
  };

  // One int 21h call. A Ctrl-C or Ctrl-Break noted meanwhile ends the run
  // here with the failure status, after removing a guarded output that this
  // run has created or written to (an old one it hasn't touched stays).
  dos::Registers call(const dos::Registers& in) {
    const dos::Registers out = dos::int21(in);
    if (dos::take_break() && !ending_) {
      ending_ = true;
      if (guarded_ && changed_) remove_output(guarded_handle_, guarded_path_);
      dos::exit(1);
    }
    return out;
  }

  // Opens path with the open call in ax; -1 with last_error_ set on failure.
  int open(const char* path, uint32_t ax) {
    if (!put_path(path)) return -1;
    dos::Registers opening = with_ax(ax);
    opening.ds = dos::transfer_segment();
    const dos::Registers opened = call(opening);
    if (failed(opened)) {
      last_error_ = ax_of(opened);
      return -1;
    }
    return remember(static_cast<int>(ax_of(opened)), path);
  }

  // Keeps the canonical name of the file just opened, for same_file; none
  // (so never ruled out as the same) where DOS gives none.
  int remember(int handle, const char* path) {
    forget(handle);
    KnownFile* free = find(-1);
    dos::Registers truename = with_ax(0x6000);
    truename.ds = truename.es = dos::transfer_segment();
    truename.edi = kPathRoom;
    if (free && put_path(path) && !failed(call(truename))) {
      free->handle = handle;
      std::memcpy(free->name, dos::transfer_buffer() + kPathRoom, kCanonicalRoom);
      free->name[kCanonicalRoom - 1] = '\0';
    }
    return handle;
  }

  KnownFile* find(int handle) {
    for (KnownFile& file : known_) {
      if (file.handle == handle) return &file;
    }
    return nullptr;
  }

  const char* canonical_name(int handle) {
    const KnownFile* file = handle == -1 ? nullptr : find(handle);
    return file ? file->name : nullptr;
  }

  void forget(int handle) {
    if (KnownFile* file = handle == -1 ? nullptr : find(handle)) file->handle = -1;
  }

  // The path and its NUL at the start of the transfer buffer, where DS:DX
  // (and DS:SI) of a call point with zero offsets; false if it is too long.
  static bool put_path(const char* path) {
    const size_t size = std::strlen(path) + 1;
    if (size > kPathRoom) return false;
    std::memcpy(dos::transfer_buffer(), path, size);
    return true;
  }

  bool is_device(int handle) {
    dos::Registers query = with_ax(0x4400);
    query.ebx = static_cast<uint32_t>(handle);
    const dos::Registers answer = call(query);
    return !failed(answer) && (answer.edx & kIsDevice);
  }

  // Moves the position (from the start, the position or the end) and returns it.
  int64_t seek(int handle, uint32_t from, uint32_t offset) {
    dos::Registers moving = with_ax(0x4200 | from);
    moving.ebx = static_cast<uint32_t>(handle);
    moving.ecx = offset >> 16;
    moving.edx = offset & 0xFFFF;
    const dos::Registers moved = call(moving);
    if (failed(moved)) return -1;
    return static_cast<int64_t>(((moved.edx & 0xFFFF) << 16) | ax_of(moved));
  }

  static size_t piece(size_t count) {
    return count < dos::transfer_size() ? count : dos::transfer_size();
  }

  // A read (3Fh) or write (40h) of count bytes at the transfer buffer's offset at.
  int64_t transfer(uint32_t ax, int handle, size_t count, size_t at = 0) {
    dos::Registers moving = with_ax(ax);
    moving.ebx = static_cast<uint32_t>(handle);
    moving.ecx = static_cast<uint32_t>(count);
    moving.edx = static_cast<uint32_t>(at);
    moving.ds = dos::transfer_segment();
    const dos::Registers moved = call(moving);
    return failed(moved) ? int64_t{-1} : int64_t{ax_of(moved)};
  }

  // Writes the transfer buffer's first count bytes to handle, continuing
  // after short writes; false when a write fails or moves nothing.
  bool write_all(int handle, size_t count) {
    size_t done = 0;
    while (done < count) {
      const int64_t moved = transfer(0x4000, handle, count - done, done);
      if (moved <= 0) return false;
      done += static_cast<size_t>(moved);
    }
    return true;
  }

  KnownFile known_[kKnownFiles];
  uint32_t last_error_ = 0;
  int removed_ = -1;
  int guarded_handle_ = -1;
  const char* guarded_path_ = nullptr;
  bool guarded_ = false;
  bool changed_ = false;  // created or written to by this run
  bool ending_ = false;
};

}  // namespace

Platform& native_platform() {
  static DosPlatform platform;
  return platform;
}

std::vector<std::string> program_arguments(int, char**) {
  return split_command_tail(dos::command_tail());
}

}  // namespace kobalux
