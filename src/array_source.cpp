// The header and value text of array_source.h, and the text buffer's size.
#include "array_source.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "value_kernels.h"

namespace kobalux {
namespace {

constexpr std::string_view kCommentOpen = "/* ";
constexpr std::string_view kArrow = " -> ";
constexpr std::string_view kCreatedWith = " created with KOBALUX - source filesize: ";
constexpr std::string_view kCommentClose = " */\r\nchar ";
constexpr std::string_view kDeclarationClose = "[] = {\r\n ";

char* append(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// A path as the comment line holds it: "*/" written as "*\/", CR and LF as
// "\r" and "\n", so that no name can close the comment or start a new line
// (no line splice either); every other byte stays as it is.
template <typename Emit>
void for_each_comment_piece(std::string_view path, Emit emit) {
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '*' && i + 1 < path.size() && path[i + 1] == '/') {
      emit("*\\/");
      ++i;
    } else if (path[i] == '\r') {
      emit("\\r");
    } else if (path[i] == '\n') {
      emit("\\n");
    } else {
      emit(path.substr(i, 1));
    }
  }
}

size_t comment_length(std::string_view path) {
  size_t length = 0;
  for_each_comment_piece(path, [&](std::string_view piece) { length += piece.size(); });
  return length;
}

char* append_comment(char* out, std::string_view path) {
  for_each_comment_piece(path, [&](std::string_view piece) { out = append(out, piece); });
  return out;
}

// The decimal digits of value, written in scratch: the output block may end
// sooner than any fixed room for the longest number would.
std::string_view decimal(int64_t value, char (&scratch)[24]) {
  const char* end = std::to_chars(scratch, scratch + sizeof scratch, value).ptr;
  return {scratch, static_cast<size_t>(end - scratch)};
}

}  // namespace

size_t header_length(const HeaderFields& f) {
  char scratch[24];
  return kCommentOpen.size() + comment_length(f.input_path) + kArrow.size() +
         comment_length(f.output_path) +
         kCreatedWith.size() + decimal(f.byte_count, scratch).size() + kCommentClose.size() +
         f.array_name.size() + kDeclarationClose.size();
}

size_t format_header(const HeaderFields& f, char* out) {
  char* p = append(out, kCommentOpen);
  p = append_comment(p, f.input_path);
  p = append(p, kArrow);
  p = append_comment(p, f.output_path);
  p = append(p, kCreatedWith);
  char scratch[24];
  p = append(p, decimal(f.byte_count, scratch));
  p = append(p, kCommentClose);
  p = append(p, f.array_name);
  p = append(p, kDeclarationClose);
  *p = '\0';
  return static_cast<size_t>(p - out);
}

size_t value_text_length(size_t n) { return 5 * n + 3 * (n / 16) + 5; }

std::optional<size_t> text_buffer_size(int64_t n, size_t header_length) {
  // 5n + 3q + 100 < 6n + 200 for every n >= 1, so this bound rules out overflow.
  constexpr size_t kMax = std::numeric_limits<size_t>::max();
  if (n < 1 || static_cast<uint64_t>(n) > (kMax - 200) / 6 || header_length >= kMax) {
    return std::nullopt;
  }
  const size_t count = static_cast<size_t>(n);
  const size_t rows = (count + 15) / 16;
  return std::max(5 * count + 3 * rows + 100, header_length + 1);
}

size_t format_values(const unsigned char* in, size_t n, char* out) {
  static const ValueFormatter best = [] {
    ValueFormatter chosen = nullptr;
    for (const ValueKernel& kernel : value_kernels()) {
      if (kernel.available()) chosen = kernel.format;
    }
    return chosen;
  }();
  return best(in, n, out);
}

}  // namespace kobalux
