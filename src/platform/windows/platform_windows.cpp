// Platform on Windows: files opened through the wide API and used as the C
// runtime's low-level binary handles, and the C heap. Paths arrive as WTF-8
// (see program_arguments) and are widened only to open files, so the header
// holds a name's UTF-8 bytes, as on every other system.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"
#include "wtf8.h"

namespace kobalux {
namespace {

// _read and _write take an unsigned count and return an int; capped counts
// keep both exact.
constexpr size_t kMaxRead = size_t{1} << 30;
// Ctrl-C waits for the write in progress; pieces this size keep that short.
constexpr size_t kMaxWrite = size_t{16} << 20;
// The value text's slices: small enough to stay in the cache between the
// kernel and the write.
constexpr size_t kSliceSize = size_t{256} << 10;

unsigned capped(size_t count, size_t most) {
  return static_cast<unsigned>(count < most ? count : most);
}

HANDLE os_handle(int handle) { return reinterpret_cast<HANDLE>(_get_osfhandle(handle)); }

// wchar_t text is UTF-16 here; names travel as its WTF-8 (see wtf8.h).
std::string narrowed(const wchar_t* text) {
  const std::wstring_view wide(text);
  return wtf8_from_utf16(std::u16string(wide.begin(), wide.end()));
}

std::wstring widened(std::string_view text) {
  const std::u16string wide = utf16_from_wtf8(text);
  return std::wstring(wide.begin(), wide.end());
}

// Devices (NUL, CON) and pipes are never the input and never emptied or deleted.
bool is_regular(HANDLE file) { return GetFileType(file) == FILE_TYPE_DISK; }

// A runtime handle for a file opened with the wide API, or -1.
int runtime_handle(HANDLE file, int flags) {
  if (file == INVALID_HANDLE_VALUE) return -1;
  const int handle = _open_osfhandle(reinterpret_cast<intptr_t>(file), flags | _O_BINARY);
  if (handle == -1) CloseHandle(file);
  return handle;
}

HANDLE create_file(const std::wstring& path, DWORD access, DWORD disposition) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Opens (by default creating) a file shared with every other program, as the
// C runtime does. With DELETE, so that an incomplete output can be removed
// through the handle; where that fails (the right denied, another program
// holding the file without sharing deletion, a device that takes no more than
// read and write), a failed output is only emptied. A failure of another
// cause fails the second open too.
HANDLE open_for_writing(const std::wstring& path, DWORD disposition = OPEN_ALWAYS) {
  const HANDLE file = create_file(path, GENERIC_WRITE | DELETE, disposition);
  return file != INVALID_HANDLE_VALUE ? file : create_file(path, GENERIC_WRITE, disposition);
}

// A byte far past any real end of file: runs on one output lock it, and so
// wait for each other, while the data itself stays open to every program.
constexpr DWORD kLockOffset = 0xFFFFFFFE;

bool lock_output(HANDLE file, DWORD flags) {
  OVERLAPPED at = {};
  at.Offset = kLockOffset;
  at.OffsetHigh = kLockOffset;
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | flags, 0, 1, 0, &at) != 0;
}

bool delete_pending(HANDLE file) {
  FILE_STANDARD_INFO info;
  return GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info) &&
         info.DeletePending;
}

// Whether two handles name one file: by volume and 128-bit file ID
// (FileIdInfo), which ReFS needs, its 64-bit index not being unique there;
// where either handle's file system doesn't give that (before Windows 8, FAT
// on some versions), by volume serial and 64-bit index. Neither: can't tell.
enum class Sameness { kSame, kOther, kUnknown };
Sameness sameness(HANDLE a, HANDLE b) {
  FILE_ID_INFO first, second;
  if (GetFileInformationByHandleEx(a, FileIdInfo, &first, sizeof first) &&
      GetFileInformationByHandleEx(b, FileIdInfo, &second, sizeof second)) {
    const bool same = first.VolumeSerialNumber == second.VolumeSerialNumber &&
                      std::memcmp(&first.FileId, &second.FileId, sizeof first.FileId) == 0;
    return same ? Sameness::kSame : Sameness::kOther;
  }
  BY_HANDLE_FILE_INFORMATION old_first, old_second;
  if (!GetFileInformationByHandle(a, &old_first) || !GetFileInformationByHandle(b, &old_second)) {
    return Sameness::kUnknown;
  }
  const bool same = old_first.dwVolumeSerialNumber == old_second.dwVolumeSerialNumber &&
                    old_first.nFileIndexHigh == old_second.nFileIndexHigh &&
                    old_first.nFileIndexLow == old_second.nFileIndexLow;
  return same ? Sameness::kSame : Sameness::kOther;
}

// Empties the output through the handle kept from its open, then deletes the
// file that the path names only while that is the file written (never a link,
// nor a file put in its place): the deletion goes through a handle of the
// name whose file ID matched. Runs on the console's control thread too, so it
// touches nothing but the handle and path.
void remove_incomplete(HANDLE file, const wchar_t* path) {
  if (file == INVALID_HANDLE_VALUE || !is_regular(file)) return;
  FILE_END_OF_FILE_INFO empty = {};
  SetFileInformationByHandle(file, FileEndOfFileInfo, &empty, sizeof empty);
  const HANDLE named = CreateFileW(path, DELETE | FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (named == INVALID_HANDLE_VALUE) return;
  FILE_BASIC_INFO entry;
  if (GetFileInformationByHandleEx(named, FileBasicInfo, &entry, sizeof entry) &&
      !(entry.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      sameness(file, named) == Sameness::kSame) {
    FILE_DISPOSITION_INFO disposition = {TRUE};
    SetFileInformationByHandle(named, FileDispositionInfo, &disposition, sizeof disposition);
  }
  CloseHandle(named);
}

bool same_file(int a, int b) {
  if (!is_regular(os_handle(a)) || !is_regular(os_handle(b))) return false;
  return sameness(os_handle(a), os_handle(b)) != Sameness::kOther;
}

// Text on a standard handle: a console shows the UTF-8 text as characters; a
// file or pipe gets its bytes, and the stream's text mode turns each "\n"
// into CR LF. False if not all of it could be written.
bool show(DWORD which, FILE* stream, std::string_view text) {
  const HANDLE out = GetStdHandle(which);
  DWORD mode;
  if (GetConsoleMode(out, &mode)) {
    std::wstring wide = widened(text);
    for (size_t at = 0; (at = wide.find(L'\n', at)) != std::wstring::npos; at += 2) {
      wide.insert(at, 1, L'\r');
    }
    DWORD written;
    return WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) &&
           written == wide.size();
  }
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
         std::fflush(stream) == 0;
}

// What an open output is; kUnknown where the system can't tell (or no file opened).
OutputKind kind_of(HANDLE file) {
  if (file == INVALID_HANDLE_VALUE) return OutputKind::kUnknown;
  const DWORD type = GetFileType(file);
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return OutputKind::kUnknown;
  return type == FILE_TYPE_DISK ? OutputKind::kFile : OutputKind::kStream;
}

class Win32Output;

// The one output an interrupt removes, or null. The console control handler
// runs on a thread of its own and takes the output from here; the run lifts
// the guard the same way, and whichever takes it first owns it from then on.
std::atomic<Win32Output*> guarded_output{nullptr};

// The output on Windows: a runtime handle, opened and locked inside the
// object with the console control handler armed, and guarded by it until it ends.
class Win32Output final : public Output {
 public:
  // The output at path, opened and locked (see Platform::open_output); null on failure.
  static std::unique_ptr<Output> open(const char* path) {
    std::unique_ptr<Win32Output> output(new Win32Output(path));
    if (!output->open_guarded(path)) return nullptr;
    return output;
  }

  OutputKind kind() override { return kind_; }

  bool same_file(int input) override { return kobalux::same_file(handle_, input); }

  // Each write, write_at and cut holds the writing lock, so nothing lands
  // after an interrupt's removal.
  int64_t write(const void* buffer, size_t count) override {
    AcquireSRWLockShared(&writing_);
    const int64_t moved = _write(handle_, buffer, capped(count, kMaxWrite));
    ReleaseSRWLockShared(&writing_);
    return moved;
  }

  int64_t write_at(const void* buffer, size_t count, int64_t offset) override {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD moved = 0;
    AcquireSRWLockShared(&writing_);
    const BOOL written =
        WriteFile(os_handle(handle_), buffer, capped(count, kMaxWrite), &moved, &at);
    changed_ = true;  // from the first write on, an interrupt removes the output
    ReleaseSRWLockShared(&writing_);
    return written ? int64_t{moved} : -1;
  }

  bool cut_to_length(int64_t length) override {
    AcquireSRWLockShared(&writing_);
    const bool cut = _chsize_s(handle_, length) == 0;
    ReleaseSRWLockShared(&writing_);
    return cut;
  }

  void close() override {
    _close(handle_);
    release();
  }

  // The guard is lifted before the close, so the handler never sees a closed
  // handle; a close that fails is cleaned up through the kept handle.
  bool commit() override {
    stop_guard();
    const bool closed = _close(handle_) == 0;
    if (!closed) remove_incomplete(kept_file_, path_.c_str());
    release();
    return closed;
  }

  void abandon() override {
    remove_incomplete(kept_file_, path_.c_str());
    stop_guard();
    _close(handle_);
    release();
  }

  // On the console's control thread, which has taken the guard: removes the
  // output if this run has created or written to it, and holds the writing
  // lock for good, so that no write follows.
  void remove_on_interrupt() {
    AcquireSRWLockExclusive(&writing_);
    if (!changed_) return;
    // Before the duplicate is made, the run's own handle is the file's.
    remove_incomplete(kept_file_ != INVALID_HANDLE_VALUE ? kept_file_ : run_file_, path_.c_str());
    // Closing the handles completes the deletion before the process ends, not
    // whenever the system gets round to closing the ended process's handles.
    CloseHandle(run_file_);
    CloseHandle(kept_file_);
  }

 private:
  explicit Win32Output(const char* path) : path_(widened(path)) {}

  // Opens and locks the output with the guard armed (run_file_ is the file's
  // handle from its create, kept_file_ a duplicate that keeps the file and
  // its lock past the run's own close); false on failure.
  // A lock held by another program (or run) is waited for as long as it is
  // held, as runs wait for each other, and said once on standard error, so
  // that a build that seems stuck names the file it waits for. No time
  // bound: a run converting a large file on a slow disk holds it as long.
  bool open_guarded(const char* path) {
    guarded_ = true;
    guarded_output.store(this);
    bool said = false;
    for (;;) {
      AcquireSRWLockShared(&writing_);
      const HANDLE file = open_for_writing(path_);
      const bool created = GetLastError() != ERROR_ALREADY_EXISTS;
      run_file_ = file;
      kind_ = kind_of(file);
      const bool regular = kind_ == OutputKind::kFile;
      const bool locked_at_once = regular && lock_output(file, LOCKFILE_FAIL_IMMEDIATELY);
      changed_ = created && locked_at_once;
      ReleaseSRWLockShared(&writing_);
      if (!regular) {
        handle_ = runtime_handle(file, _O_WRONLY);
        if (handle_ == -1) {
          stop_guard();
          return false;
        }
        return true;
      }
      if (!locked_at_once && !said) {
        said = show(
            STD_ERROR_HANDLE, stderr,
            std::string("kobalux: waiting for ") + path + ", locked by another run or program\n");
      }
      // A lock that can't be had at all leaves no file that this run created.
      if (!locked_at_once && !lock_output(file, 0)) return fail_open(file, created);
      // A run that held the lock before may have removed the file meanwhile.
      if (!delete_pending(file)) {
        HANDLE kept = INVALID_HANDLE_VALUE;
        if (!DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &kept, 0, FALSE,
                             DUPLICATE_SAME_ACCESS)) {
          return fail_open(file, changed_);
        }
        AcquireSRWLockShared(&writing_);
        kept_file_ = kept;
        ReleaseSRWLockShared(&writing_);
        handle_ = runtime_handle(file, _O_WRONLY);
        if (handle_ == -1) {
          if (changed_) remove_incomplete(kept, path_.c_str());
          release();
          return false;
        }
        return true;
      }
      AcquireSRWLockShared(&writing_);
      run_file_ = INVALID_HANDLE_VALUE;
      changed_ = false;
      CloseHandle(file);
      ReleaseSRWLockShared(&writing_);
    }
  }

  // Gives up a file that was opened but can't be kept, removing it if this
  // run created it; an interrupt then finds nothing.
  bool fail_open(HANDLE file, bool created) {
    AcquireSRWLockShared(&writing_);
    if (created) remove_incomplete(file, path_.c_str());
    run_file_ = INVALID_HANDLE_VALUE;
    changed_ = false;
    ReleaseSRWLockShared(&writing_);
    CloseHandle(file);
    stop_guard();
    return false;
  }

  // Lifts the guard; once it has returned, no interrupt removes the output.
  // Where the handler took the output first, it is ending the process: the
  // run waits for that.
  void stop_guard() {
    if (!guarded_) return;
    guarded_ = false;
    Win32Output* expected = this;
    if (!guarded_output.compare_exchange_strong(expected, nullptr)) {
      for (;;) Sleep(INFINITE);
    }
  }

  // Lets go of the output: closing the kept handle, the file's last, ends the lock.
  void release() {
    stop_guard();
    if (kept_file_ != INVALID_HANDLE_VALUE) CloseHandle(kept_file_);
    kept_file_ = INVALID_HANDLE_VALUE;
    run_file_ = INVALID_HANDLE_VALUE;
    changed_ = false;
  }

  const std::wstring path_;
  int handle_ = -1;
  OutputKind kind_ = OutputKind::kUnknown;
  // What the handler needs, under writing_: the opening and every write hold
  // it shared and the handler takes it for good, so it sees a file either not
  // yet created or recorded, and no write follows the removal. changed_ says
  // whether this run has created or written to the file: an old output it
  // hasn't touched yet stays as it was.
  HANDLE run_file_ = INVALID_HANDLE_VALUE;
  HANDLE kept_file_ = INVALID_HANDLE_VALUE;
  bool changed_ = false;
  bool guarded_ = false;  // the run's own record: set from the open until stop_guard
  SRWLOCK writing_ = SRWLOCK_INIT;
};

// Ends the run at any point of it, as an interrupt: with the status Ctrl-C
// gives any console program, which wine's default handler does not (it ends
// with 0). A guarded output this run has created or written to is removed first.
BOOL WINAPI remove_and_end(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  // A second event, on a thread of its own, waits here for the first to end the process.
  static SRWLOCK ending = SRWLOCK_INIT;
  AcquireSRWLockExclusive(&ending);
  if (Win32Output* output = guarded_output.exchange(nullptr)) output->remove_on_interrupt();
  // ExitProcess could wait forever here for a run-time or heap lock that the
  // main thread holds.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  return TRUE;  // not reached
}

// Armed before main runs, so that an interrupt before the output is opened
// ends the run as one too. A process started with Ctrl-C ignored never gets
// the event, so it stays ignored.
[[maybe_unused]] const bool kHandlerArmed = SetConsoleCtrlHandler(remove_and_end, TRUE) != 0;

class Win32Platform final : public Platform {
 public:
  ~Win32Platform() override {
    for (void* block : blocks_) std::free(block);
  }

  // Shared for every use, so that the output's own open (write and delete)
  // succeeds when it names the input, and the same-file check can refuse it.
  // Without backup semantics a folder never opens.
  int open_input(const char* path) override {
    return runtime_handle(CreateFileW(widened(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                          _O_RDONLY);
  }

  // The control handler is armed from the start, so an interrupt at any point
  // ends the run and removes a file that this run created. A run that waits
  // for another's lock stays interruptible; the file is then that run's, and
  // an interrupt leaves it.
  std::unique_ptr<Output> open_output(const char* path) override { return Win32Output::open(path); }

  // Only a disk file is measured: the runtime's seek is undefined on a pipe
  // (it succeeds on some runtimes, with the bytes buffered so far) and on NUL
  // gives 0.
  int64_t length(int handle) override {
    if (!is_regular(os_handle(handle))) return -1;
    const int64_t position = _lseeki64(handle, 0, SEEK_CUR);
    if (position == -1) return -1;
    const int64_t end = _lseeki64(handle, 0, SEEK_END);
    if (_lseeki64(handle, position, SEEK_SET) == -1) return -1;
    return end;
  }

  int64_t read(int handle, void* buffer, size_t count) override {
    return _read(handle, buffer, capped(count, kMaxRead));
  }

  bool close(int handle) override { return _close(handle) == 0; }

  void* allocate(size_t size) override {
    void* block = std::malloc(size);
    if (block) blocks_.push_back(block);
    return block;
  }

  // Windows has no memory limit that a RAM disk's files count against.
  bool output_fits(const char*, uint64_t) override { return true; }

  size_t slice_size() override { return kSliceSize; }

  bool print(std::string_view text) override { return show(STD_OUTPUT_HANDLE, stdout, text); }

 private:
  std::vector<void*> blocks_;
};

}  // namespace

Platform& native_platform() {
  static Win32Platform platform;
  return platform;
}

// The runtime's argv is in the ANSI code page, which can't spell every name:
// the wide command line can, and WTF-8 holds it exactly, lone surrogates too.
std::vector<std::string> program_arguments(int, char**) {
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; words && i < count; ++i) arguments.push_back(narrowed(words[i]));
  LocalFree(words);
  return arguments;
}

}  // namespace kobalux
