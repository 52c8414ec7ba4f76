// The operating-system services that a conversion uses, behind one small
// interface so that tests can replace any of them with a fake that fails.
// The input is a plain integer handle, -1 meaning "no handle"; the output is
// an Output object (its protocol below). Every call reports failure only
// through its result. Files are binary: bytes pass unchanged. read and write
// move what one system call moves; callers loop for the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kobalux {

class Output;

class Platform {
 public:
  virtual ~Platform() = default;

  // Opens an existing file for reading; -1 if it can't be opened or is a folder.
  virtual int open_input(const char* path) = 0;
  // Total length in bytes, leaving the position where it was; -1 if unknown.
  // A pipe, or on Windows anything but a disk file: unknown.
  virtual int64_t length(int handle) = 0;
  // A block of at least size bytes that lives as long as the platform, or null.
  virtual void* allocate(size_t size) = 0;
  // False when an output of length bytes at path would be held in memory (a
  // file system in RAM such as tmpfs) beyond what the process's memory limit
  // leaves once the blocks allocated so far are counted; an existing file
  // there counts only for what the output adds to it. True where no limit
  // applies or the output lives on a disk.
  virtual bool output_fits(const char* path, uint64_t length) = 0;
  // The most bytes of value text the run hands one write: the size of the
  // slices it formats the text in, chosen for this system's writes.
  virtual size_t slice_size() = 0;
  // Bytes moved by one call, 0 at the end of the file, -1 on error.
  virtual int64_t read(int handle, void* buffer, size_t count) = 0;
  virtual bool close(int handle) = 0;
  // Opens the output for writing, creating it if missing but leaving its
  // contents alone, so that it can be compared with the input first; null
  // on failure.
  // An existing regular file: locked until the output ends; a second run on
  //   it waits here, and a wait for another program's lock may be said on
  //   standard error. Once the lock is held: the path names the locked file.
  // A missing file: created and locked, or made without a name that commit
  //   gives it once it is whole, so that a run ended early leaves no file
  //   under the name.
  // A path the system can't name whole (PATH_MAX bytes or more): null.
  // A path naming one of the process's own handles (/dev/stdout, /dev/fd/N):
  //   that handle's stream, inherited, never locked, cut or removed.
  // An interrupt while it opens the file: ends the run, leaving the output as
  //   it was, or no file where this run created it.
  // An interrupt while it waits for another run's lock: leaves the file to that run.
  virtual std::unique_ptr<Output> open_output(const char* path) = 0;
  // Text on standard output, in the console's own line-end convention;
  // false if not all of it could be written.
  virtual bool print(std::string_view text) = 0;
};

// What a regular file's head holds while a run writes it, and all that is
// left of a file that can't be finished but keeps a name: an invalid
// preprocessing directive, so no compiler accepts the file.
inline constexpr char kUnfinishedHead[2] = {'#', 'e'};

// What an output is, as Output::kind tells it.
enum class OutputKind { kFile, kStream, kUnknown };

// The output protocol. An output that open_output opened is held (and an
// existing file locked) until it ends, in exactly one of three ways: close
// (nothing was written), commit (it is whole) or abandon (it is removed).
// From its open until it ends, an interrupt (a signal that would end the
// process; on Windows Ctrl-C, Ctrl-Break, a closed console; on DOS Ctrl-C,
// Ctrl-Break) removes it as abandon does, once this run has created it or
// written to it, and then ends the process as that interrupt would have.
// An old output not yet written to: an interrupt leaves it as it was.
// Interrupts that were ignored: stay ignored.
class Output {
 public:
  virtual ~Output() = default;

  // Whether the output is a regular file, written at offsets and cut to its
  // length, or a stream that takes its bytes in order.
  // A pipe, a device, a terminal, an inherited handle: kStream.
  // One that can't be told: kUnknown.
  virtual OutputKind kind() = 0;
  // True when the output and the input handle name one file, or when that
  // can't be ruled out.
  virtual bool same_file(int input) = 0;
  // Bytes moved by one call, next in order on a stream; -1 on error. A
  // stream that can't take bytes yet (a full non-blocking pipe) is waited for.
  virtual int64_t write(const void* buffer, size_t count) = 0;
  // Like write, at offset bytes from the start of a regular file, leaving
  // the position alone.
  // The first write: marks the output changed, so an interrupt before it
  // leaves an old output as it was.
  virtual int64_t write_at(const void* buffer, size_t count, int64_t offset) = 0;
  // Sets a regular file's length, dropping whatever lies beyond it.
  virtual bool cut_to_length(int64_t length) = 0;

  // Ends an output that nothing was written to: closes and releases it as it is.
  virtual void close() = 0;
  // Ends a whole output: closes it, names it if it has no name yet (replacing
  // whatever took the name meanwhile, whole) and releases it (the lock); no
  // interrupt removes it any more. True on success.
  // A close that fails (a network file system may report a failed write only
  //   there): the output is removed while it is still held, then released; false.
  // A file that can't be named: nothing is left under the name; false.
  virtual bool commit() = 0;
  // Ends an output that can't be finished: removes it while it is still held
  // (and locked), then closes and releases it.
  // A regular file: its name unlinked while it still names the file written;
  //   a file that keeps a name (the unlink is refused, another link, the name
  //   replaced meanwhile) is cut to kUnfinishedHead (left as it is where even
  //   that can't be written).
  // A device, a link or a file put in its place: never removed.
  // An inherited handle: only closed.
  virtual void abandon() = 0;
};

// The services of the system the tool was built for.
Platform& native_platform();

// main's arguments after the program's name, in UTF-8 where the system's own
// form is another (WTF-8 on Windows, so that a lone surrogate survives), so
// that a path spells the same bytes everywhere.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace kobalux
