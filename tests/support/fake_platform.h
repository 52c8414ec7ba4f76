// An in-memory Platform for tests. Files live in a map from path to contents;
// two paths may share one file (a link). Every call, of the platform and of
// the output it opens, passes through one place where a fault can be
// injected: by the call's name and its occurrence in the run ("close", 2nd),
// so that a new call elsewhere moves no target. A fault that no call reached
// fails the test. An action can run at any call, such as another program
// replacing a file. Interrupts are not modelled; the fake records which
// output they would remove.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform.h"

namespace kobalux {

struct FakeFile {
  std::string contents;
  bool is_folder = false;
  bool read_only = false;
  // A pipe or device: takes bytes in order only, and is never removed.
  bool is_stream = false;
  // Its name can't be removed (a folder the run may not write).
  bool fixed_name = false;
};

enum class Fault {
  kFail,   // the call reports failure: -1, false or null
  kShort,  // a read or write moves at most half of what was asked (and at least 1)
  kEnd,    // a read finds the end of the file, as if it had shrunk
};

class FakePlatform final : public Platform {
 public:
  // Fails the test if a fault injected was never reached, or if anything was
  // written past the end of a block it allocated.
  ~FakePlatform() override;

  // Files by path; make two paths share one file to model a link.
  std::map<std::string, std::shared_ptr<FakeFile>> files;
  // Everything printed, in order.
  std::string console;
  // Names of the calls made, in order ("open_input", "read", "write_at", "commit", ...);
  // the output's calls are named after its methods.
  std::vector<std::string> calls;

  std::shared_ptr<FakeFile> add_file(const std::string& path, std::string contents);
  // Makes the occurrence-th call named call (counting from 1) fail in the given way.
  void inject(const std::string& call, size_t occurrence, Fault fault);
  // Handles that were opened and not yet closed, the output's included.
  size_t open_handles() const { return handles_.size(); }
  // The output path that an interrupt would remove now, empty when none.
  std::string guarded;
  // Whether an output is open and not yet ended (so still held, and locked).
  bool holds_output() const { return holds_output_; }
  // Called as each call begins, before it does its work, with its name and
  // occurrence: what it sees is what a run killed right then would leave,
  // and what it changes another program changed meanwhile.
  std::function<void(const std::string& call, size_t occurrence)> on_call;
  // What slice_size answers: by default one slice holds every small input.
  size_t slice_bytes = size_t{64} << 10;
  // What output_fits answers; it is not counted among the calls.
  bool output_fits_memory = true;

  int open_input(const char* path) override;
  int64_t length(int handle) override;
  void* allocate(size_t size) override;
  bool output_fits(const char*, uint64_t) override { return output_fits_memory; }
  size_t slice_size() override { return slice_bytes; }
  int64_t read(int handle, void* buffer, size_t count) override;
  bool close(int handle) override;
  std::unique_ptr<Output> open_output(const char* path) override;
  bool print(std::string_view text) override;

 private:
  friend class FakeOutput;
  struct Handle {
    std::shared_ptr<FakeFile> file;
    size_t position = 0;
  };
  struct Injected {
    Fault fault;
    bool reached = false;
  };
  // Records a call and returns the fault injected for it, if any.
  const Fault* begin(const char* name);
  // The count a read or write moves under the given fault.
  static size_t transfer_count(const Fault* fault, size_t count);
  // Writes count bytes at offset, as a write under the given fault moves them.
  static size_t put(FakeFile& file, size_t offset, const void* buffer, size_t count,
                    const Fault* fault);

  std::map<int, Handle> handles_;
  int next_handle_ = 3;
  std::map<std::string, size_t> occurrences_;
  std::map<std::pair<std::string, size_t>, Injected> faults_;
  bool holds_output_ = false;
  // Each block with guard bytes past its end, which the destructor checks:
  // a write past a block fails the test in any build.
  struct Block {
    std::unique_ptr<char[]> bytes;
    size_t size;
  };
  std::vector<Block> blocks_;
};

}  // namespace kobalux
