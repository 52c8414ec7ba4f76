// The in-memory platform of fake_platform.h and the output it opens: its
// files, its calls and their faults.
#include "fake_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace kobalux {
namespace {

// The bytes past each block's end and what they hold while untouched.
constexpr size_t kGuardBytes = 16;
constexpr char kGuard = '\x5A';

}  // namespace

// The output FakePlatform opens: a handle in the platform's table, held from
// its open until it ends, which it must do exactly once.
class FakeOutput final : public Output {
 public:
  // Takes a handle already in the table; from here until end() the platform reports an output as
  // held and its path as the one an interrupt would remove.
  FakeOutput(FakePlatform& platform, int handle, std::string path)
      : platform_(platform), handle_(handle), path_(std::move(path)) {
    platform_.holds_output_ = true;
    platform_.guarded = path_;
  }
  ~FakeOutput() override {
    // Only records the failure: the handle stays in the table, so open_handles() still counts it.
    if (!ended_) ADD_FAILURE() << "the output was never closed, committed or abandoned";
  }

  OutputKind kind() override {
    if (begin("kind")) return OutputKind::kUnknown;
    return file().is_stream ? OutputKind::kStream : OutputKind::kFile;
  }

  bool same_file(int input) override {
    // Under a fault of any kind the answer is that input and output are one file.
    if (begin("same_file")) return true;
    // Compares the shared file objects, not paths or contents: two linked paths match, two files
    // with equal bytes don't.
    return platform_.handles_.at(input).file == platform_.handles_.at(handle_).file;
  }

  int64_t write(const void* buffer, size_t count) override {
    const Fault* fault = begin("write");
    if (fault && *fault == Fault::kFail) return -1;
    FakePlatform::Handle& h = platform_.handles_.at(handle_);
    const size_t moved = FakePlatform::put(*h.file, h.position, buffer, count, fault);
    // Advances by what was moved, so after a short write the next one continues right behind it.
    h.position += moved;
    return static_cast<int64_t>(moved);
  }

  // A stream can't be written at an offset or cut, as lseek can't move a pipe.
  int64_t write_at(const void* buffer, size_t count, int64_t offset) override {
    const Fault* fault = begin("write_at");
    if ((fault && *fault == Fault::kFail) || file().is_stream) return -1;
    // Leaves the handle's position alone, so a later write() goes on from where the last write()
    // stopped.
    return static_cast<int64_t>(
        FakePlatform::put(file(), static_cast<size_t>(offset), buffer, count, fault));
  }

  bool cut_to_length(int64_t length) override {
    if (begin("cut_to_length") || file().is_stream) return false;
    file().contents.resize(static_cast<size_t>(length));
    return true;
  }

  void close() override {
    // A fault injected here counts as reached but changes nothing, since close() has no result to
    // report it.
    begin("close");
    end();
  }

  // A fault is a close that failed: the file is removed before it is let go.
  bool commit() override {
    const bool failed = begin("commit");
    // Must come before end(), which erases the handle that remove() finds the file through.
    if (failed) remove();
    end();
    return !failed;
  }

  void abandon() override {
    begin("abandon");
    remove();
    end();
  }

 private:
  const Fault* begin(const char* name) {
    if (ended_) ADD_FAILURE() << name << " after the output ended";
    return platform_.begin(name);
  }

  FakeFile& file() { return *platform_.handles_.at(handle_).file; }

  // Through the held file: whatever the path names now is removed only if it
  // is that file; a file that another path still names is cut to the head
  // no compiler accepts.
  void remove() {
    const std::shared_ptr<FakeFile> written = platform_.handles_.at(handle_).file;
    if (written->is_stream) return;
    const auto found = platform_.files.find(path_);
    if (found != platform_.files.end() && found->second == written && !written->fixed_name) {
      platform_.files.erase(found);
    }
    for (const auto& [path, file] : platform_.files) {
      if (file == written)
        file->contents.assign(std::begin(kUnfinishedHead), std::end(kUnfinishedHead));
    }
  }

  // Closes the handle (also after a failed close) and lets go of the output.
  void end() {
    platform_.handles_.erase(handle_);
    platform_.holds_output_ = false;
    platform_.guarded.clear();
    ended_ = true;
  }

  FakePlatform& platform_;
  const int handle_;
  const std::string path_;
  bool ended_ = false;
};

FakePlatform::~FakePlatform() {
  for (const Block& block : blocks_) {
    const char* guard = block.bytes.get() + block.size;
    if (std::any_of(guard, guard + kGuardBytes, [](char byte) { return byte != kGuard; })) {
      ADD_FAILURE() << "something was written past the end of a block of " << block.size
                    << " bytes";
    }
  }
  for (const auto& [call, injected] : faults_) {
    if (!injected.reached) {
      ADD_FAILURE() << "the fault for " << call.first << " #" << call.second
                    << " was never reached: the run's calls changed";
    }
  }
}

std::shared_ptr<FakeFile> FakePlatform::add_file(const std::string& path, std::string contents) {
  auto file = std::make_shared<FakeFile>();
  file->contents = std::move(contents);
  files[path] = file;
  return file;
}

void FakePlatform::inject(const std::string& call, size_t occurrence, Fault fault) {
  // A second fault for the same call and occurrence replaces the first. Occurrence 0 never
  // matches, as counting starts at 1.
  faults_[{call, occurrence}] = Injected{fault};
}

// Counts by name alone, so the platform's close and the output's close share one sequence: with a
// fault on "close" 2, the first close of either gets null and the next gets the fault. The pointer
// stays valid because map entries don't move.
const Fault* FakePlatform::begin(const char* name) {
  calls.emplace_back(name);
  const size_t occurrence = ++occurrences_[name];
  // Runs before the fault is looked up, so the action can still inject one for this very call.
  if (on_call) on_call(calls.back(), occurrence);
  const auto found = faults_.find({name, occurrence});
  if (found == faults_.end()) return nullptr;
  found->second.reached = true;
  return &found->second.fault;
}

size_t FakePlatform::transfer_count(const Fault* fault, size_t count) {
  // A count of 5 becomes 2, while 1 stays 1, so a short transfer never looks like the end of the
  // file.
  if (fault && *fault == Fault::kShort && count > 1) return count / 2;
  return count;
}

size_t FakePlatform::put(FakeFile& file, size_t offset, const void* buffer, size_t count,
                         const Fault* fault) {
  const size_t moved = transfer_count(fault, count);
  std::string& contents = file.contents;
  // A write past the end fills the gap with zero bytes: 3 bytes at offset 8 of a 4-byte file make
  // it 11 long, with 4 to 7 zero.
  if (contents.size() < offset + moved) contents.resize(offset + moved);
  contents.replace(offset, moved, static_cast<const char*>(buffer), moved);
  return moved;
}

int FakePlatform::open_input(const char* path) {
  const Fault* fault = begin("open_input");
  const auto found = files.find(path);
  if (fault || found == files.end() || found->second->is_folder) return -1;
  handles_[next_handle_] = Handle{found->second};
  // Numbers only go up, so a closed handle's number is never given to a later file.
  return next_handle_++;
}

int64_t FakePlatform::length(int handle) {
  if (begin("length")) return -1;
  return static_cast<int64_t>(handles_.at(handle).file->contents.size());
}

void* FakePlatform::allocate(size_t size) {
  if (begin("allocate")) return nullptr;
  blocks_.push_back({std::make_unique<char[]>(size + kGuardBytes), size});
  std::memset(blocks_.back().bytes.get() + size, kGuard, kGuardBytes);
  return blocks_.back().bytes.get();
}

int64_t FakePlatform::read(int handle, void* buffer, size_t count) {
  const Fault* fault = begin("read");
  if (fault && *fault == Fault::kFail) return -1;
  if (fault && *fault == Fault::kEnd) return 0;
  Handle& h = handles_.at(handle);
  const std::string& contents = h.file->contents;
  // The file may have shrunk below the position since the last read; the minimum gives 0 then,
  // instead of an unsigned wrap.
  const size_t available = contents.size() - std::min(h.position, contents.size());
  // The request is halved before the cap: asking for 8 with 3 bytes left still moves 3 under a
  // short fault.
  const size_t moved = std::min(transfer_count(fault, count), available);
  std::memcpy(buffer, contents.data() + h.position, moved);
  h.position += moved;
  return static_cast<int64_t>(moved);
}

bool FakePlatform::close(int handle) {
  const Fault* fault = begin("close");
  handles_.erase(handle);  // a failing close still releases the handle
  return !fault;
}

std::unique_ptr<Output> FakePlatform::open_output(const char* path) {
  if (begin("open_output")) return nullptr;
  auto found = files.find(path);
  if (found == files.end()) {
    // A new file appears in the map at once, empty; an existing one keeps its contents until they
    // are overwritten or cut.
    found = files.emplace(path, std::make_shared<FakeFile>()).first;
  } else if (found->second->is_folder || found->second->read_only) {
    return nullptr;
  }
  handles_[next_handle_] = Handle{found->second};
  return std::make_unique<FakeOutput>(*this, next_handle_++, path);
}

bool FakePlatform::print(std::string_view text) {
  if (begin("print")) return false;
  console += text;
  return true;
}

}  // namespace kobalux
