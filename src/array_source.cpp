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
         comment_length(f.output_path) + kCreatedWith.size() +
         decimal(f.byte_count, scratch).size() + kCommentClose.size() + f.array_name.size() +
         kDeclarationClose.size();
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

uint64_t value_text_length(uint64_t n) { return 5 * n + 3 * (n / 16) + 5; }

std::optional<uint64_t> file_length(int64_t n, size_t header_length) {
  // The value text, 5n + 3*floor(n/16) + 5, is below 6n + 6: n up to
  // (room - 6) / 6 leaves the whole file within int64_t.
  constexpr uint64_t kMaxFile = std::numeric_limits<int64_t>::max();
  const uint64_t room = kMaxFile - std::min<uint64_t>(header_length, kMaxFile - 6);
  if (n < 1 || static_cast<uint64_t>(n) > std::numeric_limits<size_t>::max() ||
      static_cast<uint64_t>(n) > (room - 6) / 6) {
    return std::nullopt;
  }
  return header_length + value_text_length(static_cast<uint64_t>(n));
}

namespace {

// The kernel format_values uses: the fastest this machine runs, or the one a test chose.
ValueFormatter& chosen_kernel() {
  static ValueFormatter chosen = [] {
    ValueFormatter fastest = nullptr;
    for (const ValueKernel& kernel : value_kernels()) {
      if (kernel.available()) fastest = kernel.format;
    }
    return fastest;
  }();
  return chosen;
}

}  // namespace

char* format_values(const unsigned char* in, size_t from, size_t to, size_t n, char* out) {
  char* end = chosen_kernel()(in, from, to, out);
  return to == n ? close_values(end) : end;
}

void use_value_kernel(ValueFormatter kernel) { chosen_kernel() = kernel; }

}  // namespace kobalux
