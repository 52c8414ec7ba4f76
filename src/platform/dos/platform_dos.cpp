// Platform on MS-DOS, in 32-bit protected mode under kobalux's own extender
// (extender.asm): every service is a DOS int 21h call (dos_services.h) whose data
// passes through the transfer buffer in conventional memory. Files are DOS
// handles, binary by nature. Two handles are the same file when DOS gives
// their paths one canonical name (TRUENAME), or when they agree in length,
// date and time and every byte: one folder can be two drives. The extender
// notes Ctrl-C and Ctrl-Break; each call acts on that note when it returns,
// and a Ctrl-Break while the core formats is acted on at once. DOS runs one
// program at a time, so runs on one output never overlap and need no lock.
#include <cstring>
#include <memory>

#include "dos_command_line.h"
#include "dos_services.h"
#include "platform.h"

namespace kobalux {
namespace {

constexpr uint16_t kCarry = 1;         // DOS's error flag
constexpr uint32_t kFileNotFound = 2;  // DOS error code
constexpr uint16_t kIsDevice = 0x80;   // IOCTL device information: a character device
constexpr uint32_t kReadOnly = 0x01;   // file attributes
constexpr uint32_t kFolder = 0x10;
constexpr size_t kPathRoom = 256;        // a path and its NUL in the transfer buffer
constexpr size_t kCanonicalRoom = 128;   // TRUENAME writes at most 128 bytes
constexpr size_t kKnownFiles = 4;        // a run has two files open at most
constexpr size_t kCompareRoom = 0x7800;  // each file's share of the transfer buffer
constexpr uint8_t kForReading = 0;       // the open call's access codes
constexpr uint8_t kForWriting = 1;

// The registers of a call to function, with AL as given.
dos::Registers with_function(dos::DosFunction function, uint8_t al = 0) {
  dos::Registers registers{};
  registers.eax = uint32_t{function} << 8 | al;
  return registers;
}

bool failed(const dos::Registers& registers) { return registers.flags & kCarry; }

uint32_t ax_of(const dos::Registers& registers) { return registers.eax & 0xFFFF; }

// DOS takes ? and * as wildcards where a path is expected, and DOSBox
// creates a file that DOS can't name: such paths are refused.
bool has_wildcard(std::string_view path) {
  return path.find_first_of("?*") != std::string_view::npos;
}

class DosOutput;

class DosPlatform final : public Platform {
 public:
  DosPlatform() { dos::on_break_between_calls(&end_on_break_between_calls); }

  int open_input(const char* path) override {
    return has_wildcard(path) ? -1 : open(path, kForReading);
  }

  std::unique_ptr<Output> open_output(const char* path) override;

  int64_t length(int handle) override {
    const int64_t position = seek(handle, 1, 0);
    if (position == -1) return -1;
    const int64_t end = seek(handle, 2, 0);
    if (seek(handle, 0, static_cast<uint32_t>(position)) == -1) return -1;
    return end;
  }

  int64_t read(int handle, void* buffer, size_t count) override {
    const int64_t moved = transfer(dos::kDosRead, handle, piece(count));
    if (moved > 0) std::memcpy(buffer, dos::transfer_buffer(), static_cast<size_t>(moved));
    return moved;
  }

  bool close(int handle) override {
    forget(handle);
    dos::Registers closing = with_function(dos::kDosClose);
    closing.ebx = static_cast<uint32_t>(handle);
    return !failed(call(closing));
  }

  void* allocate(size_t size) override { return dos::allocate(size); }

  // No file system of DOS is charged to a memory limit.
  bool output_fits(const char*, uint64_t) override { return true; }

  // Each slice is one write through the transfer buffer, and the time in
  // protected mode between two DOS calls stays that of one slice.
  size_t slice_size() override { return dos::transfer_size(); }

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
  friend class DosOutput;

  // An open file's handle and canonical name; handle -1 marks a free entry.
  struct KnownFile {
    int handle = -1;
    char name[kCanonicalRoom];
  };

  // One int 21h call. A Ctrl-C or Ctrl-Break noted meanwhile ends the run.
  dos::Registers call(const dos::Registers& in);

  // Ends the run with the failure status, after removing a guarded output
  // that this run has created or written to (an old one it hasn't touched stays).
  [[noreturn]] void end_on_break();

  [[noreturn]] static void end_on_break_between_calls() {
    static_cast<DosPlatform&>(native_platform()).end_on_break();
  }

  // Opens path with the access code given; -1 with last_error_ set on failure.
  int open(const char* path, uint8_t access) {
    if (!put_path(path)) return -1;
    dos::Registers opening = with_function(dos::kDosOpen, access);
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
    dos::Registers truename = with_function(dos::kDosTrueName);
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
    dos::Registers query = with_function(dos::kDosIoctl);
    query.ebx = static_cast<uint32_t>(handle);
    const dos::Registers answer = call(query);
    return !failed(answer) && (answer.edx & kIsDevice);
  }

  // Moves the position (from the start, the position or the end) and returns it.
  int64_t seek(int handle, uint8_t from, uint32_t offset) {
    dos::Registers moving = with_function(dos::kDosSeek, from);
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

  // A read or write of count bytes at the transfer buffer's offset at.
  int64_t transfer(dos::DosFunction function, int handle, size_t count, size_t at = 0) {
    dos::Registers moving = with_function(function);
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
      const int64_t moved = transfer(dos::kDosWrite, handle, count - done, done);
      if (moved <= 0) return false;
      done += static_cast<size_t>(moved);
    }
    return true;
  }

  bool same_file(int a, int b) {
    if (is_device(a) || is_device(b)) return false;
    const char* first = canonical_name(a);
    const char* second = canonical_name(b);
    return !first || !second || std::strcmp(first, second) == 0 || same_contents(first, second);
  }

  // True when the files named first and second (canonical names) have one
  // length, date and time, and the same bytes; each is opened for reading
  // here, since an output may be open for writing only.
  bool same_contents(const char* first, const char* second) {
    const int a = open(first, kForReading);
    const int b = a == -1 ? -1 : open(second, kForReading);
    const int64_t size = b == -1 ? -1 : length(a);
    bool same = size != -1 && size == length(b) && file_time(a) == file_time(b);
    for (int64_t left = size; same && left > 0;) {
      const size_t count = left < int64_t{kCompareRoom} ? static_cast<size_t>(left) : kCompareRoom;
      same = transfer(dos::kDosRead, a, count) == static_cast<int64_t>(count) &&
             transfer(dos::kDosRead, b, count, kCompareRoom) == static_cast<int64_t>(count) &&
             std::memcmp(dos::transfer_buffer(), dos::transfer_buffer() + kCompareRoom, count) == 0;
      left -= static_cast<int64_t>(count);
    }
    if (b != -1) close(b);
    if (a != -1) close(a);
    return same;
  }

  // The date and time DOS keeps for an open file, date in the high half; -1 if unknown.
  int64_t file_time(int handle) {
    dos::Registers query = with_function(dos::kDosFileTime);
    query.ebx = static_cast<uint32_t>(handle);
    const dos::Registers answer = call(query);
    if (failed(answer)) return -1;
    return static_cast<int64_t>(((answer.edx & 0xFFFF) << 16) | (answer.ecx & 0xFFFF));
  }

  // Never asks DOS to write no bytes: that would cut the file.
  int64_t write(int handle, const void* buffer, size_t count) {
    if (count == 0) return 0;
    std::memcpy(dos::transfer_buffer(), buffer, piece(count));
    return transfer(dos::kDosWrite, handle, piece(count));
  }

  // A write of no bytes cuts the file at the position. Not every driver
  // cuts (DOSBox's disk images take the call and keep the length), so the
  // length is measured afterwards.
  bool cut_to_length(int handle, int64_t length) {
    if (seek(handle, 0, static_cast<uint32_t>(length)) == -1) return false;
    dos::Registers cut = with_function(dos::kDosWrite);
    cut.ebx = static_cast<uint32_t>(handle);
    cut.ds = dos::transfer_segment();
    return !failed(call(cut)) && this->length(handle) == length;
  }

  void delete_file(const char* path) {
    if (!put_path(path)) return;
    dos::Registers deleting = with_function(dos::kDosDelete);
    deleting.ds = dos::transfer_segment();
    call(deleting);
  }

  // Creates path, which must not exist yet, open for writing; -1 on failure.
  int create_new(const char* path) {
    if (!put_path(path)) return -1;
    dos::Registers create = with_function(dos::kDosCreateNew);
    create.ds = dos::transfer_segment();
    const dos::Registers created = call(create);
    if (failed(created)) return -1;
    return remember(static_cast<int>(ax_of(created)), path);
  }

  KnownFile known_[kKnownFiles];
  uint32_t last_error_ = 0;
  DosOutput* guarded_ = nullptr;  // the output open now, which an interrupt removes
  bool ending_ = false;
};

// The output on DOS: its handle and path, guarded from its open to its end.
// Nothing beyond the handle is held: DOS needs no lock.
class DosOutput final : public Output {
 public:
  DosOutput(DosPlatform& dos, int handle, const char* path, bool created)
      : dos_(dos), handle_(handle), path_(path), changed_(created) {
    dos_.guarded_ = this;
  }

  OutputKind kind() override {
    return dos_.is_device(handle_) ? OutputKind::kStream : OutputKind::kFile;
  }

  bool same_file(int input) override { return dos_.same_file(handle_, input); }

  // Each write also lets DOS look for Ctrl-C, which with BREAK OFF it does
  // only in console calls such as the input status (0Bh).
  int64_t write(const void* buffer, size_t count) override {
    const int64_t moved = dos_.write(handle_, buffer, count);
    dos_.call(with_function(dos::kDosCheckInput));
    return moved;
  }

  // DOS writes at the position, so the position is moved there first.
  int64_t write_at(const void* buffer, size_t count, int64_t offset) override {
    if (!changed_) {
      changed_ = true;
      if (!start_anew()) return -1;
    }
    if (dos_.seek(handle_, 0, static_cast<uint32_t>(offset)) == -1) return -1;
    return write(buffer, count);
  }

  bool cut_to_length(int64_t length) override { return dos_.cut_to_length(handle_, length); }

  void close() override {
    unguard();
    dos_.close(handle_);
  }

  // A close that fails leaves a file that can only be deleted by its path.
  bool commit() override {
    unguard();
    if (dos_.close(handle_)) return true;
    dos_.delete_file(path_);
    return false;
  }

  void abandon() override {
    remove();
    unguard();
  }

  // What an interrupt does: removes the output if this run created it or wrote to it.
  void remove_if_changed() {
    if (changed_) remove();
  }

 private:
  // An old file is emptied before its first write, so that the cut at the
  // end never has to shorten it. A driver that takes the cut without
  // cutting (DOSBox's disk images keep the length) gets the file anew:
  // closed, deleted and created again. False when that fails.
  bool start_anew() {
    if (dos_.cut_to_length(handle_, 0)) return true;
    dos_.close(handle_);
    handle_ = -1;
    dos_.delete_file(path_);
    handle_ = dos_.create_new(path_);
    return handle_ != -1;
  }

  // DOS can't delete an open file safely: it is emptied, closed, then deleted
  // by its path. A device is only closed; a file start_anew could not create
  // again is only deleted, should it be there.
  void remove() {
    if (handle_ != -1) {
      const bool device = dos_.is_device(handle_);
      if (!device) dos_.cut_to_length(handle_, 0);
      dos_.close(handle_);
      if (device) return;
    }
    dos_.delete_file(path_);
  }

  void unguard() { dos_.guarded_ = nullptr; }

  DosPlatform& dos_;
  int handle_;              // -1 while start_anew has none
  const char* const path_;  // the run's own argument, which outlives the output
  bool changed_;            // created or written to by this run
};

// The file is opened as it is; only a missing one is created, by the call
// that never truncates an existing file. A read-only file or a folder is
// refused before the open, which not every DOS (nor DOSBox) refuses.
std::unique_ptr<Output> DosPlatform::open_output(const char* path) {
  if (has_wildcard(path) || !put_path(path)) return nullptr;
  dos::Registers attributes = with_function(dos::kDosAttributes);
  attributes.ds = dos::transfer_segment();
  const dos::Registers found = call(attributes);
  if (!failed(found) && (found.ecx & (kReadOnly | kFolder))) return nullptr;
  const int handle = open(path, kForWriting);
  if (handle != -1) return std::make_unique<DosOutput>(*this, handle, path, false);
  if (last_error_ != kFileNotFound) return nullptr;
  const int new_handle = create_new(path);
  if (new_handle == -1) return nullptr;
  return std::make_unique<DosOutput>(*this, new_handle, path, true);
}

dos::Registers DosPlatform::call(const dos::Registers& in) {
  const dos::Registers out = dos::int21(in);
  if (dos::take_break() && !ending_) end_on_break();
  return out;
}

void DosPlatform::end_on_break() {
  ending_ = true;
  dos::on_break_between_calls(nullptr);
  if (guarded_) guarded_->remove_if_changed();
  dos::exit(1);
}

}  // namespace

Platform& native_platform() {
  static DosPlatform platform;
  return platform;
}

std::vector<std::string> program_arguments(int, char**) {
  return split_command_tail(dos::command_tail());
}

}  // namespace kobalux
