// The in-memory platform of fake_platform.h: its files, its calls and their faults.
#include "fake_platform.h"

#include <cstring>

namespace kobalux {

std::shared_ptr<FakeFile> FakePlatform::add_file(const std::string& path, std::string contents) {
  auto file = std::make_shared<FakeFile>();
  file->contents = std::move(contents);
  files[path] = file;
  return file;
}

void FakePlatform::inject(size_t k, Fault fault) { faults_[k] = fault; }

const Fault* FakePlatform::begin(const char* name) {
  calls.emplace_back(name);
  if (on_call) on_call(calls.size(), calls.back());
  const auto found = faults_.find(calls.size());
  return found == faults_.end() ? nullptr : &found->second;
}

size_t FakePlatform::transfer_count(const Fault* fault, size_t count) {
  if (fault && *fault == Fault::kShort && count > 1) return count / 2;
  return count;
}

int FakePlatform::open_input(const char* path) {
  const Fault* fault = begin("open_input");
  const auto found = files.find(path);
  if (fault || found == files.end() || found->second->is_folder) return -1;
  handles_[next_handle_] = Handle{found->second};
  return next_handle_++;
}

int FakePlatform::open_output(const char* path) {
  const Fault* fault = begin("open_output");
  if (fault) return -1;
  auto found = files.find(path);
  if (found == files.end()) {
    found = files.emplace(path, std::make_shared<FakeFile>()).first;
  } else if (found->second->is_folder || found->second->read_only) {
    return -1;
  }
  output_ = found->second;
  handles_[next_handle_] = Handle{found->second};
  return next_handle_++;
}

bool FakePlatform::same_file(int a, int b) {
  if (begin("same_file")) return true;
  return handles_.at(a).file == handles_.at(b).file;
}

int64_t FakePlatform::length(int handle) {
  if (begin("length")) return -1;
  return static_cast<int64_t>(handles_.at(handle).file->contents.size());
}

int64_t FakePlatform::read(int handle, void* buffer, size_t count) {
  const Fault* fault = begin("read");
  if (fault && *fault == Fault::kFail) return -1;
  if (fault && *fault == Fault::kEnd) return 0;
  Handle& h = handles_.at(handle);
  const std::string& contents = h.file->contents;
  const size_t available = contents.size() - std::min(h.position, contents.size());
  const size_t moved = std::min(transfer_count(fault, count), available);
  std::memcpy(buffer, contents.data() + h.position, moved);
  h.position += moved;
  return static_cast<int64_t>(moved);
}

size_t FakePlatform::put(FakeFile& file, size_t offset, const void* buffer, size_t count,
                         const Fault* fault) {
  const size_t moved = transfer_count(fault, count);
  std::string& contents = file.contents;
  if (contents.size() < offset + moved) contents.resize(offset + moved);
  contents.replace(offset, moved, static_cast<const char*>(buffer), moved);
  return moved;
}

int64_t FakePlatform::write(int handle, const void* buffer, size_t count) {
  const Fault* fault = begin("write");
  if (fault && *fault == Fault::kFail) return -1;
  Handle& h = handles_.at(handle);
  const size_t moved = put(*h.file, h.position, buffer, count, fault);
  h.position += moved;
  return static_cast<int64_t>(moved);
}

bool FakePlatform::close(int handle) {
  const Fault* fault = begin("close");
  handles_.erase(handle);  // a failing close still releases the handle
  return !fault;
}

// Through the held file: whatever the path names now is removed only if it is that file.
void FakePlatform::remove_output(int, const char* path) {
  begin("remove_output");
  if (!output_ || output_->is_stream) return;
  output_->contents.clear();
  const auto found = files.find(path);
  if (found != files.end() && found->second == output_) files.erase(found);
}

void FakePlatform::guard_output(int, const char* path) {
  begin("guard_output");
  guarded = path;
}

void FakePlatform::unguard_output() {
  begin("unguard_output");
  guarded.clear();
}

void FakePlatform::release_output() {
  begin("release_output");
  output_.reset();
}

void* FakePlatform::allocate(size_t size) {
  if (begin("allocate")) return nullptr;
  blocks_.push_back(std::make_unique<char[]>(size));
  return blocks_.back().get();
}

bool FakePlatform::print(std::string_view text) {
  if (begin("print")) return false;
  console += text;
  return true;
}

OutputKind FakePlatform::output_kind(int handle) {
  if (begin("output_kind")) return OutputKind::kUnknown;
  return handles_.at(handle).file->is_stream ? OutputKind::kStream : OutputKind::kFile;
}

// A stream can't be written at an offset or cut, as lseek can't move a pipe.
int64_t FakePlatform::write_at(int handle, const void* buffer, size_t count, int64_t offset) {
  const Fault* fault = begin("write_at");
  FakeFile& file = *handles_.at(handle).file;
  if ((fault && *fault == Fault::kFail) || file.is_stream) return -1;
  return static_cast<int64_t>(put(file, static_cast<size_t>(offset), buffer, count, fault));
}

bool FakePlatform::cut_to_length(int handle, int64_t length) {
  FakeFile& file = *handles_.at(handle).file;
  if (begin("cut_to_length") || file.is_stream) return false;
  file.contents.resize(static_cast<size_t>(length));
  return true;
}

}  // namespace kobalux
