// Formats arbitrary bytes as value text with format_values and with every
// kernel this machine runs, and arbitrary header fields with format_header,
// each into a block of exactly the announced size, and compares the bytes
// with the plain formatter of expected_file.h, which shares no code with them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "array_source.h"
#include "expected_file.h"
#include "value_kernels.h"

namespace {

// Whether size bytes hold the value text of n bytes, 5n + 3*floor(n/16) + 5,
// worked out with overflow checks: a size that wrapped around can't pass.
bool holds_value_text(size_t size, int64_t n) {
  const auto count = static_cast<uint64_t>(n);
  size_t five_n = 0, three_q = 0, need = 0;
  return !__builtin_mul_overflow(count, 5, &five_n) &&
         !__builtin_mul_overflow(count / 16, 3, &three_q) &&
         !__builtin_add_overflow(five_n, three_q + 5, &need) && size >= need;
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "mismatch: %s\n", what);
    std::abort();
  }
}

void check_values(const uint8_t* data, size_t n) {
  const std::string want = kobalux::expected_values({reinterpret_cast<const char*>(data), n});
  check(kobalux::value_text_length(n) == want.size(), "value_text_length");
  const auto format_into_exact_block = [&](kobalux::ValueFormatter format, const char* what) {
    const auto out = std::make_unique<char[]>(want.size());
    check(format(data, n, out.get()) == want.size(), what);
    check(std::memcmp(out.get(), want.data(), want.size()) == 0, what);
  };
  format_into_exact_block(kobalux::format_values, "format_values");
  for (const kobalux::ValueKernel& kernel : kobalux::value_kernels()) {
    if (kernel.available()) format_into_exact_block(kernel.format, kernel.name.data());
  }
}

// The first 8 bytes give the byte count, the next two the lengths of the
// paths; the rest is split into input path, output path and array name.
void check_header(const uint8_t* data, size_t size) {
  if (size < 10) return;
  int64_t byte_count;
  std::memcpy(&byte_count, data, sizeof byte_count);
  const std::string_view rest(reinterpret_cast<const char*>(data + 10), size - 10);
  const size_t in_length = data[8] % (rest.size() + 1);
  const size_t out_length = data[9] % (rest.size() - in_length + 1);
  const kobalux::HeaderFields fields{rest.substr(0, in_length), rest.substr(in_length, out_length),
                                     byte_count, rest.substr(in_length + out_length)};
  const std::string want = kobalux::expected_header(fields.input_path, fields.output_path,
                                                    fields.byte_count, fields.array_name);
  check(kobalux::header_length(fields) == want.size(), "header_length");
  const auto out = std::make_unique<char[]>(want.size() + 1);
  check(kobalux::format_header(fields, out.get()) == want.size(), "format_header length");
  check(std::memcmp(out.get(), want.c_str(), want.size() + 1) == 0, "format_header");

  // The text buffer holds the header and, later, the value text.
  const auto buffer = kobalux::text_buffer_size(byte_count, want.size());
  if (byte_count < 1) check(!buffer, "text buffer for a count below 1");
  if (buffer) {
    check(*buffer > want.size(), "text buffer shorter than the header");
    check(holds_value_text(*buffer, byte_count), "text buffer shorter than the value text");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0) check_values(data, size);
  check_header(data, size);
  return 0;
}
