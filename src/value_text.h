// The value text made and written in slices through one buffer of bounded
// size, so that a run holds the input and that buffer, not the whole text.
// Slices are cut at row edges: the first holds the first row (15 values) and
// rows_per_slice - 1 more, each later one rows_per_slice rows of 16, the last
// what is left and the closing line. Each slice is at most slice_size bytes
// of text (one row at least, whatever slice_size says); the header, formatted
// in the same buffer before the values, may make the buffer larger.
#pragma once

#include <concepts>
#include <cstddef>
#include <span>
#include <type_traits>

namespace kobalux {

// A callable that takes each slice, borrowed for one call: no allocation and
// nothing thrown, so that it builds where there is no C++ run-time (DOS).
class SliceWriter {
 public:
  template <typename Write>
  requires(!std::same_as<std::remove_cvref_t<Write>, SliceWriter>)
      SliceWriter(Write&& write)  // implicit, so that a lambda can be passed as it is
      : write_(const_cast<void*>(static_cast<const void*>(&write))),
        call_([](void* object, const char* text, size_t size) -> bool {
          return (*static_cast<std::remove_reference_t<Write>*>(object))(text, size);
        }) {}
  bool operator()(const char* text, size_t size) const { return call_(write_, text, size); }

 private:
  void* write_;
  bool (*call_)(void* write, const char* text, size_t size);
};

// Bytes of the buffer that holds the header (header_length and its NUL) and
// then each slice of at most slice_size bytes of text.
size_t slice_buffer_size(size_t slice_size, size_t header_length);

// Formats the value text of input (at least 1 byte) slice by slice into
// buffer, which has slice_buffer_size(slice_size, ...) bytes, and hands each
// slice to write in order; stops at the first write that returns false and
// returns false then, true once the whole text is written.
bool write_value_text(std::span<const unsigned char> input, size_t slice_size,
                      std::span<char> buffer, SliceWriter write);

}  // namespace kobalux
