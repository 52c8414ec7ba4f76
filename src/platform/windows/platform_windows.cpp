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

#include "file_identity.h"
#include "platform.h"
#include "wtf8.h"

namespace kobalux {
namespace {

// _read and _write take an unsigned count and return an int; capped counts
// keep both exact.
constexpr size_t kMaxCount = size_t{1} << 30;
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

// Files are shared with every other program, as the C runtime shares them.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE create_file(const std::wstring& path, DWORD access, DWORD disposition) {
  return CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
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

// Locks the output's byte: NO_ERROR once held, ERROR_LOCK_VIOLATION while
// another run or program holds it (with LOCKFILE_FAIL_IMMEDIATELY), another
// error where the lock can't be had.
DWORD lock_output(HANDLE file, DWORD flags) {
  OVERLAPPED at = {};
  at.Offset = kLockOffset;
  at.OffsetHigh = kLockOffset;
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | flags, 0, 1, 0, &at) ? NO_ERROR
                                                                         : GetLastError();
}

// A file system without byte-range locks (a redirector that has none): its
// outputs are written unlocked, as cp would write them; two runs at once can mix there.
bool takes_no_locks(DWORD error) {
  return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION;
}

bool delete_pending(HANDLE file) {
  FILE_STANDARD_INFO info;
  return GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info) &&
         info.DeletePending;
}

// What the system says of an open file's identity (see file_identity.h).
FileIdentity identity_of(HANDLE file) {
  FileIdentity identity;
  FILE_ID_INFO id;
  if (GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id)) {
    identity.has_id = true;
    identity.id_volume = id.VolumeSerialNumber;
    std::memcpy(identity.id.data(), &id.FileId, identity.id.size());
  }
  BY_HANDLE_FILE_INFORMATION index;
  if (GetFileInformationByHandle(file, &index)) {
    identity.has_index = true;
    identity.index_volume = index.dwVolumeSerialNumber;
    identity.index = uint64_t{index.nFileIndexHigh} << 32 | index.nFileIndexLow;
  }
  return identity;
}

Sameness sameness(HANDLE a, HANDLE b) { return sameness(identity_of(a), identity_of(b)); }

// Text that a call writes into the buffer it is given (as GetFullPathNameW
// does), which returns the text's length, or the length it needs when the
// buffer is too short, or 0 on failure; "" then.
template <typename Call>
std::wstring asked(Call call) {
  std::wstring text(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = call(text.data(), static_cast<DWORD>(text.size()));
    if (length == 0) return {};
    const bool fitted = length < text.size();
    text.resize(length);
    if (fitted) return text;
  }
}

// The final path of an open file, or "" where the system can't give it.
std::wstring final_path(HANDLE file) {
  return asked(
      [&](wchar_t* text, DWORD size) { return GetFinalPathNameByHandleW(file, text, size, 0); });
}

// Where a path's last name begins: after its last separator.
size_t last_name(const std::wstring& path) {
  const size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? 0 : separator + 1;
}

// Whether two folders, given as paths, are one; false where either can't be opened.
bool same_folder(const std::wstring& a, const std::wstring& b) {
  const auto open_folder = [](const std::wstring& path) {
    return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  };
  const HANDLE first = open_folder(a), second = open_folder(b);
  const bool same = first != INVALID_HANDLE_VALUE && second != INVALID_HANDLE_VALUE &&
                    sameness(first, second) == Sameness::kSame;
  if (first != INVALID_HANDLE_VALUE) CloseHandle(first);
  if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
  return same;
}

// Whether the name at path is the file's own entry in its folder, not a link
// that leads to it: wine shows a POSIX symbolic link as the file it leads to
// (no reparse point) and deletes that file through the link. The file's final
// path must end in the same name in the same folder, told by identity so
// that links above the folder don't count. Where the system gives no final
// path, a link shows as a reparse point, and the name is taken as the file's.
bool is_own_entry(HANDLE named, const wchar_t* path) {
  const std::wstring final = final_path(named);
  if (final.empty()) return true;
  const std::wstring full =
      asked([&](wchar_t* text, DWORD size) { return GetFullPathNameW(path, size, text, nullptr); });
  const std::wstring long_form =
      asked([&](wchar_t* text, DWORD size) { return GetLongPathNameW(full.c_str(), text, size); });
  const std::wstring& spelled = long_form.empty() ? full : long_form;
  const size_t name = last_name(spelled), final_name = last_name(final);
  return !spelled.empty() &&
         CompareStringOrdinal(spelled.c_str() + name, -1, final.c_str() + final_name, -1, TRUE) ==
             CSTR_EQUAL &&
         same_folder(spelled.substr(0, name), final.substr(0, final_name));
}

// MinGW declares FileDispositionInfoEx only for Windows 10 1607 and later builds.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// Deletes the file through its handle: where the system has POSIX semantics
// (Windows 10 1607 and later, on NTFS), its name goes at once, even while
// another program (an indexer, an antivirus) holds it open, so the next run
// finds no file on its way out; elsewhere the name goes with the last handle.
void mark_for_deletion(HANDLE file) {
  FILE_DISPOSITION_INFO_EX at_once = {FILE_DISPOSITION_FLAG_DELETE |
                                      FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
  if (SetFileInformationByHandle(file, kFileDispositionInfoEx, &at_once, sizeof at_once)) return;
  FILE_DISPOSITION_INFO disposition = {TRUE};
  SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

// Empties the output through the handle given, then deletes the file that
// the path names only while that is the file written and the name is its own
// (never a link, nor a file put in its place): the deletion goes through a
// handle of the name whose file ID matched. Runs on the console's control
// thread too: it opens handles of its own and uses no handle of the run's
// but the one given.
void remove_incomplete(HANDLE file, const wchar_t* path) {
  if (file == INVALID_HANDLE_VALUE || !is_regular(file)) return;
  FILE_END_OF_FILE_INFO empty = {};
  SetFileInformationByHandle(file, FileEndOfFileInfo, &empty, sizeof empty);
  const HANDLE named = CreateFileW(path, DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (named == INVALID_HANDLE_VALUE) return;
  FILE_BASIC_INFO entry;
  if (GetFileInformationByHandleEx(named, FileBasicInfo, &entry, sizeof entry) &&
      !(entry.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      sameness(file, named) == Sameness::kSame && is_own_entry(named, path)) {
    mark_for_deletion(named);
  }
  CloseHandle(named);
}

// Whether two runtime handles name one file; true where that can't be ruled
// out. Where neither file identity tells, the final paths do (there a file's
// second name, a hard link, passes for another file).
bool same_file(int a, int b) {
  const HANDLE first = os_handle(a), second = os_handle(b);
  if (!is_regular(first) || !is_regular(second)) return false;
  const Sameness same = sameness(first, second);
  if (same != Sameness::kUnknown) return same == Sameness::kSame;
  const std::wstring first_path = final_path(first), second_path = final_path(second);
  return first_path.empty() || second_path.empty() ||
         CompareStringOrdinal(first_path.c_str(), -1, second_path.c_str(), -1, TRUE) == CSTR_EQUAL;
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

// Whether a file lives on a network file system (SMB, WebDAV, NFS through
// the redirector): only there does the system give its remote protocol.
bool is_remote(HANDLE file) {
  FILE_REMOTE_PROTOCOL_INFO protocol;
  return GetFileInformationByHandleEx(file, FileRemoteProtocolInfo, &protocol, sizeof protocol);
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
// object with the console control handler armed, and guarded by it until it
// ends. The handler runs on a thread of its own and never waits long for the
// run: it stops the run's next step through a flag rather than a lock, empties
// the file through a handle of its own (ReOpenFile's: a write blocked on the
// run's handle, whose calls the system runs one at a time, does not hold it
// up) and deletes it through a handle of the name.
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

  // A stream has nothing to remove, so its writes need no step.
  int64_t write(const void* buffer, size_t count) override {
    return _write(handle_, buffer, capped(count, kMaxCount));
  }

  int64_t write_at(const void* buffer, size_t count, int64_t offset) override {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD moved = 0;
    begin(Step::kWriting);
    // Marked before the write, which may change the file before it returns (or never return).
    changed_ = true;
    const BOOL written =
        WriteFile(os_handle(handle_), buffer, capped(count, kMaxCount), &moved, &at);
    end();
    return written ? int64_t{moved} : -1;
  }

  bool cut_to_length(int64_t length) override {
    begin(Step::kWriting);
    changed_ = true;
    const bool cut = _chsize_s(handle_, length) == 0;
    end();
    return cut;
  }

  void close() override {
    stop_guard();
    _close(handle_);
    release();
  }

  // A file on a network file system is flushed first: its client may hold
  // writes back (write-behind) and report their failure only then or at the
  // close, and either failure removes the output as abandon does. A local
  // file is not: that would make every run wait for the disk, as POSIX's
  // fsync would. The guard is lifted before the close, so that no interrupt
  // removes a whole output; a close that fails is cleaned up through the kept
  // handles.
  bool commit() override {
    if (kind_ == OutputKind::kFile && is_remote(os_handle(handle_))) {
      begin(Step::kWriting);
      const bool flushed = FlushFileBuffers(os_handle(handle_));
      end();
      if (!flushed) {
        abandon();
        return false;
      }
    }
    stop_guard();
    const bool closed = _close(handle_) == 0;
    if (!closed) remove();
    release();
    return closed;
  }

  void abandon() override {
    begin(Step::kWriting);
    remove();
    end();
    stop_guard();
    _close(handle_);
    release();
  }

  // On the console's control thread, which has taken the guard: removes the
  // output if this run has created or written to it. The run starts no step
  // after this one has begun; a step in progress is cancelled where the
  // system can and waited for only so long. An open that hasn't ended by
  // then leaves what it made (it can't be known); a write, the file removed.
  void remove_on_interrupt() {
    stopping_ = true;
    const ULONGLONG deadline = GetTickCount64() + kLongestStepWait;
    Step step;
    while ((step = step_) != Step::kNone && GetTickCount64() < deadline) {
      CancelSynchronousIo(thread_);
      Sleep(1);
    }
    if (step == Step::kOpening || !changed_) return;
    remove();
    // Closing the handles completes the deletion before the process ends, not
    // whenever the system gets round to closing the ended process's handles;
    // not under a write still in progress, whose handle's close would wait for it.
    if (step == Step::kNone) {
      for (const HANDLE held : {eraser_, kept_file_, run_file_}) {
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
      }
    }
  }

 private:
  explicit Win32Output(const char* path) : path_(widened(path)) {}

  // What the run is doing with the handles that an interrupt uses.
  enum class Step { kNone, kOpening, kWriting };

  // How long an interrupt waits for a step in progress, in milliseconds: far
  // longer than a create or a write of one slice takes, well within the 5 s
  // that a closed console leaves.
  static constexpr ULONGLONG kLongestStepWait = 2000;

  // Opens and locks the output with the guard armed (run_file_ is the file's
  // handle from its create, kept_file_ a duplicate that keeps the file and
  // its lock past the run's own close, eraser_ one of its own); false on failure.
  // A lock held by another program (or run) is waited for as long as it is
  // held, as runs wait for each other, and said once on standard error, so
  // that a build that seems stuck names the file it waits for. No time
  // bound: a run converting a large file on a slow disk holds it as long.
  bool open_guarded(const char* path) {
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread_, 0,
                         FALSE, DUPLICATE_SAME_ACCESS)) {
      return false;
    }
    guarded_ = true;
    guarded_output = this;
    bool said = false;
    for (;;) {
      begin(Step::kOpening);
      const HANDLE file = open_for_writing(path_);
      const bool created = GetLastError() != ERROR_ALREADY_EXISTS;
      run_file_ = file;
      kind_ = kind_of(file);
      const bool regular = kind_ == OutputKind::kFile;
      const DWORD lock = regular ? lock_output(file, LOCKFILE_FAIL_IMMEDIATELY) : NO_ERROR;
      const bool held_elsewhere = lock == ERROR_LOCK_VIOLATION;
      changed_ = created && !held_elsewhere;
      end();
      if (!regular) {
        handle_ = runtime_handle(file, _O_WRONLY);
        if (handle_ == -1) release();
        return handle_ != -1;
      }
      // A lock that can't be had at all leaves no file that this run created.
      if (lock != NO_ERROR && !held_elsewhere && !takes_no_locks(lock)) {
        return fail_open(file, created);
      }
      if (held_elsewhere && !said) {
        said = show(
            STD_ERROR_HANDLE, stderr,
            std::string("kobalux: waiting for ") + path + ", locked by another run or program\n");
      }
      if (held_elsewhere && lock_output(file, 0) != NO_ERROR) return fail_open(file, created);
      // A run that held the lock before may have removed the file meanwhile.
      if (!delete_pending(file)) {
        HANDLE kept = INVALID_HANDLE_VALUE;
        if (!DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &kept, 0, FALSE,
                             DUPLICATE_SAME_ACCESS)) {
          return fail_open(file, changed_);
        }
        const HANDLE eraser = ReOpenFile(file, GENERIC_WRITE, kShareAll, 0);
        begin(Step::kOpening);
        kept_file_ = kept;
        eraser_ = eraser;
        end();
        handle_ = runtime_handle(file, _O_WRONLY);
        if (handle_ == -1) {
          if (changed_) remove();
          release();
          return false;
        }
        return true;
      }
      begin(Step::kOpening);
      run_file_ = INVALID_HANDLE_VALUE;
      changed_ = false;
      CloseHandle(file);
      end();
    }
  }

  // Gives up a file that was opened but can't be kept, removing it if this
  // run created it; an interrupt then finds nothing.
  bool fail_open(HANDLE file, bool created) {
    begin(Step::kOpening);
    if (created) remove_incomplete(file, path_.c_str());
    run_file_ = INVALID_HANDLE_VALUE;
    changed_ = false;
    CloseHandle(file);
    end();
    release();
    return false;
  }

  // Begins a step on the handles an interrupt uses, unless an interrupt has
  // begun removing the output: then the run waits to be ended. step_ is set
  // before stopping_ is read and the handler sets stopping_ before it reads
  // step_, so at least one of them sees the other.
  void begin(Step step) {
    step_ = step;
    if (stopping_) {
      step_ = Step::kNone;
      for (;;) Sleep(INFINITE);
    }
  }

  void end() { step_ = Step::kNone; }

  // Empties and deletes the output (see remove_incomplete) through the
  // handle of its own where there is one, else through the kept handle, or
  // before that is made, the run's own.
  void remove() {
    const HANDLE kept = kept_file_ != INVALID_HANDLE_VALUE ? kept_file_ : run_file_;
    remove_incomplete(eraser_ != INVALID_HANDLE_VALUE ? eraser_ : kept, path_.c_str());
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

  // Lifts the guard and lets go of the output: closing the kept handle and
  // the eraser, the file's last, ends the lock.
  void release() {
    stop_guard();
    for (HANDLE* held : {&eraser_, &kept_file_, &thread_}) {
      if (*held != INVALID_HANDLE_VALUE) CloseHandle(*held);
      *held = INVALID_HANDLE_VALUE;
    }
    run_file_ = INVALID_HANDLE_VALUE;
    changed_ = false;
  }

  const std::wstring path_;
  int handle_ = -1;
  OutputKind kind_ = OutputKind::kUnknown;
  bool guarded_ = false;  // the run's own record: from the open until stop_guard
  // The thread that opens and writes the output, whose I/O an interrupt cancels.
  HANDLE thread_ = INVALID_HANDLE_VALUE;
  // What the handler uses, set by the run only inside a step: the file's
  // handles, and whether this run has created or written to the file (an old
  // output it hasn't touched yet stays as it was).
  HANDLE run_file_ = INVALID_HANDLE_VALUE;
  HANDLE kept_file_ = INVALID_HANDLE_VALUE;
  HANDLE eraser_ = INVALID_HANDLE_VALUE;
  std::atomic<bool> changed_ = false;
  std::atomic<Step> step_ = Step::kNone;
  std::atomic<bool> stopping_ = false;  // set by the handler once it has taken the output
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
    return runtime_handle(CreateFileW(widened(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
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
    return _read(handle, buffer, capped(count, kMaxCount));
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
