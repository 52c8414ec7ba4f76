// Platform on Windows: the C runtime's low-level binary handles and the C heap.
// Paths are the ANSI code page bytes that main received, used unchanged both to
// open the files and in the text, so the header holds what the command line held.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform.h"

namespace kobalux {
namespace {

// _read and _write take an unsigned count and return an int; this keeps both exact.
constexpr size_t kMaxTransfer = size_t{1} << 30;

unsigned capped(size_t count) {
  return static_cast<unsigned>(count < kMaxTransfer ? count : kMaxTransfer);
}

HANDLE os_handle(int handle) { return reinterpret_cast<HANDLE>(_get_osfhandle(handle)); }

// The runtime reports devices and pipes as such, so a regular file is on a disk.
bool is_regular(int handle) {
  struct _stati64 info;
  return _fstati64(handle, &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFREG;
}

class Win32Platform final : public Platform {
 public:
  ~Win32Platform() override {
    for (void* block : blocks_) std::free(block);
  }

  // The runtime opens files without backup semantics, and so never a folder.
  int open_input(const char* path) override {
    return _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  }

  int open_output(const char* path) override {
    return _open(path, _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  }

  bool same_file(int a, int b) override {
    // Only regular files can lose their contents; NUL, CON and pipes are never the input.
    if (!is_regular(a) || !is_regular(b)) return false;
    BY_HANDLE_FILE_INFORMATION first, second;
    if (!GetFileInformationByHandle(os_handle(a), &first) ||
        !GetFileInformationByHandle(os_handle(b), &second)) {
      return true;
    }
    return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
  }

  bool truncate(int handle) override {
    return !is_regular(handle) || _chsize_s(handle, 0) == 0;
  }

  int64_t length(int handle) override {
    const int64_t position = _lseeki64(handle, 0, SEEK_CUR);
    if (position == -1) return -1;
    const int64_t end = _lseeki64(handle, 0, SEEK_END);
    if (_lseeki64(handle, position, SEEK_SET) == -1) return -1;
    return end;
  }

  int64_t read(int handle, void* buffer, size_t count) override {
    return _read(handle, buffer, capped(count));
  }

  int64_t write(int handle, const void* buffer, size_t count) override {
    return _write(handle, buffer, capped(count));
  }

  bool close(int handle) override { return _close(handle) == 0; }

  // Empties the file the path leads to, then deletes the path unless it is a
  // symbolic link or junction, whose target is what was written.
  void remove_output(const char* path) override {
    const int handle = _open(path, _O_WRONLY | _O_BINARY | _O_NOINHERIT);
    if (handle == -1) return;
    const bool regular = is_regular(handle);
    if (regular) _chsize_s(handle, 0);
    _close(handle);
    const DWORD attributes = GetFileAttributesA(path);
    if (regular && attributes != INVALID_FILE_ATTRIBUTES &&
        !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      _unlink(path);
    }
  }

  void* allocate(size_t size) override {
    void* block = std::malloc(size);
    if (block) blocks_.push_back(block);
    return block;
  }

  // stdout is in text mode, so each "\n" reaches the console as CR LF.
  void print(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stdout);
  }

 private:
  std::vector<void*> blocks_;
};

}  // namespace

Platform& native_platform() {
  static Win32Platform platform;
  return platform;
}

}  // namespace kobalux
