// The array source text, byte for byte. The header is the comment line naming
// both files and the input's size, the declaration line, and the space that
// opens the first row; the value text is every input byte as "0xHH," in rows
// (15 values in the first row, 16 in each later one, rows joined by CR LF and
// one space), the last comma replaced by the closing CR LF "};" CR LF.
// In the comment line a path's "*/" is written "*\/" and its CR and LF bytes
// "\r" and "\n", so no name can end the comment; the array name is the
// caller's own code and is written unchanged.
// Everything here is a pure function over caller-owned buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kobalux {

struct HeaderFields {
  std::string_view input_path;
  std::string_view output_path;
  int64_t byte_count;
  std::string_view array_name;
};

// Length of the header text, without its terminating NUL.
size_t header_length(const HeaderFields& fields);

// Writes the header text and a NUL to out (header_length + 1 bytes) and
// returns the header's length.
size_t format_header(const HeaderFields& fields, char* out);

// Length of the value text for n >= 1 input bytes: 5n + 3*floor(n/16) + 5.
uint64_t value_text_length(uint64_t n);

// Length of the whole file, header and value text, for an input of n bytes.
// Empty when n < 1, when the input can't be held in memory (n > SIZE_MAX)
// or when the file's length can't be represented as an int64_t.
std::optional<uint64_t> file_length(int64_t n, size_t header_length);

// Writes the value text of bytes from..to-1 of the n-byte input in to out
// and returns its end, using the fastest kernel of value_kernels.h that this
// machine runs. The slice that ends at n ends with the closing line. The text
// matches the whole value text at its place, so slices written one after the
// other give the whole text. Up to kValueOverrun bytes past the end may be
// overwritten.
char* format_values(const unsigned char* in, size_t from, size_t to, size_t n, char* out);

// Makes format_values use kernel from now on instead of the fastest one, so
// that tests can run every kernel through a whole run.
void use_value_kernel(char* (*kernel)(const unsigned char* in, size_t from, size_t to, char* out));

}  // namespace kobalux
