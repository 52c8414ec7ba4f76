// The operating-system services that a conversion uses, behind one small
// interface so that tests can replace any of them with a fake that fails.
// Handles are plain integers with -1 meaning "no handle"; every call reports
// failure only through its result. Files are binary: bytes pass unchanged.
// read and write move what one system call moves; callers loop for the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kobalux {

// What an output is, as output_kind tells it.
enum class OutputKind { kFile, kStream, kUnknown };

class Platform {
 public:
  virtual ~Platform() = default;

  // Opens an existing file for reading; -1 if it can't be opened or is a folder.
  virtual int open_input(const char* path) = 0;
  // Opens a file for writing only, creating it if missing but leaving its
  // contents alone, so that it can be compared with the input first. A
  // regular file is locked until release_output: a second run on the same
  // output waits here, and once the lock is held the path is sure to name the
  // locked file. A path that names one of the process's own open handles
  // (/dev/stdout, /dev/fd/N) gives that handle's stream as inherited: never
  // locked, cut or removed, since it is the caller's. An interrupt while it
  // opens the file ends the run, leaving the output as it was, or no file
  // where this run created it; one while it waits for another run's lock
  // leaves the file to that run. -1 on failure.
  virtual int open_output(const char* path) = 0;
  // True when both handles name one file, or when that can't be ruled out.
  virtual bool same_file(int a, int b) = 0;
  // Total length in bytes, leaving the position where it was; -1 if unknown.
  virtual int64_t length(int handle) = 0;
  // Bytes moved by one call, 0 at the end of the file, -1 on error.
  virtual int64_t read(int handle, void* buffer, size_t count) = 0;
  virtual int64_t write(int handle, const void* buffer, size_t count) = 0;
  virtual bool close(int handle) = 0;
  // Deletes the incomplete output that open_output opened, while the lock is
  // still held: empties it if it is a regular file, and unlinks its name if
  // that still is the file written (never a device, a link or a file put in
  // its place). handle is the output's handle, or -1 once it is closed (a
  // close that failed); the file is found through what open_output holds.
  virtual void remove_output(int handle, const char* path) = 0;
  // From guard_output until unguard_output, an interrupt (a signal that
  // would end the process; on Windows Ctrl-C, Ctrl-Break, a closed console)
  // removes the output as remove_output does, once the run has created it
  // or written to it, and then ends the process as that interrupt would have.
  // Interrupts that were ignored stay so.
  virtual void guard_output(int handle, const char* path) = 0;
  virtual void unguard_output() = 0;
  // Lets go of what open_output holds beyond its handle (the lock), once the
  // output is finished or removed and its handle closed.
  virtual void release_output() = 0;
  // A block of at least size bytes that lives as long as the platform, or null.
  virtual void* allocate(size_t size) = 0;
  // Text on standard output, in the console's own line-end convention;
  // false if not all of it could be written.
  virtual bool print(std::string_view text) = 0;
  // Whether an output is a regular file, written at offsets and cut to its
  // length, or a stream (a pipe, a device, a terminal) that takes its bytes
  // in order; kUnknown when that can't be told.
  virtual OutputKind output_kind(int handle) = 0;
  // Like write, at offset bytes from the start of a regular file, leaving
  // the position alone.
  virtual int64_t write_at(int handle, const void* buffer, size_t count, int64_t offset) = 0;
  // Sets a regular file's length, dropping whatever lies beyond it.
  virtual bool cut_to_length(int handle, int64_t length) = 0;
};

// The services of the system the tool was built for.
Platform& native_platform();

// main's arguments after the program's name, in UTF-8 where the system's own
// form is another (WTF-8 on Windows, so that a lone surrogate survives), so
// that a path spells the same bytes everywhere.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace kobalux
