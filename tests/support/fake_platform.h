// An in-memory Platform for tests. Files live in a map from path to contents;
// two paths may share one file (a link). Any call can be made to fail, or to
// move fewer bytes than asked, by its position in the run's sequence of calls.
// An action can run at any call, such as another program replacing a file.
// Interrupts are not modelled; the fake records which output they would remove.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform.h"

namespace kobalux {

struct FakeFile {
  std::string contents;
  bool is_folder = false;
  bool read_only = false;
  // A pipe or device: takes bytes in order only, and is never removed.
  bool is_stream = false;
};

enum class Fault {
  kFail,   // the call reports failure: -1, false or null
  kShort,  // a read or write moves at most half of what was asked (and at least 1)
  kEnd,    // a read finds the end of the file, as if it had shrunk
};

class FakePlatform final : public Platform {
 public:
  // Files by path; make two paths share one file to model a link.
  std::map<std::string, std::shared_ptr<FakeFile>> files;
  // Everything printed, in order.
  std::string console;
  // Names of the calls made, in order ("open_input", "read", ...).
  std::vector<std::string> calls;

  std::shared_ptr<FakeFile> add_file(const std::string& path, std::string contents);
  // Makes call number k (counting from 1) fail in the given way.
  void inject(size_t k, Fault fault);
  // Handles that were opened and not yet closed.
  size_t open_handles() const { return handles_.size(); }
  // The output path that an interrupt would remove now, empty when none.
  std::string guarded;
  // Whether the file that open_output opened is still held (and locked).
  bool holds_output() const { return output_ != nullptr; }
  // Called as each call begins, before it does its work, with its number
  // (counting from 1) and name: what it sees is what a run killed right then
  // would leave, and what it changes another program changed meanwhile.
  std::function<void(size_t k, const std::string& call)> on_call;

  int open_input(const char* path) override;
  int open_output(const char* path) override;
  bool same_file(int a, int b) override;
  int64_t length(int handle) override;
  int64_t read(int handle, void* buffer, size_t count) override;
  int64_t write(int handle, const void* buffer, size_t count) override;
  bool close(int handle) override;
  void remove_output(int handle, const char* path) override;
  void guard_output(int handle, const char* path) override;
  void unguard_output() override;
  void release_output() override;
  void* allocate(size_t size) override;
  bool print(std::string_view text) override;
  OutputKind output_kind(int handle) override;
  int64_t write_at(int handle, const void* buffer, size_t count, int64_t offset) override;
  bool cut_to_length(int handle, int64_t length) override;

 private:
  struct Handle {
    std::shared_ptr<FakeFile> file;
    size_t position = 0;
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
  std::map<size_t, Fault> faults_;
  std::shared_ptr<FakeFile> output_;  // held from open_output until release_output
  std::vector<std::unique_ptr<char[]>> blocks_;
};

}  // namespace kobalux
