// Formats arbitrary bytes as value text with format_values, with every
// kernel this machine runs and in slices through one buffer, and arbitrary
// header fields with format_header, each into a block of the announced size,
// and compares the bytes with the plain formatter of expected_file.h, which
// shares no code with them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "array_source.h"
#include "expected_file.h"
#include "value_kernels.h"
#include "value_text.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "mismatch: %s\n", what);
    std::abort();
  }
}

// The whole text from format_values and from each kernel, then the text in
// slices through one buffer of a size taken from the data's first bytes,
// each slice checked against the model's slice and kept in the buffer.
void check_values(const uint8_t* data, size_t n) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), n);
  const std::string want = kobalux::expected_values(bytes);
  check(kobalux::value_text_length(n) == want.size(), "value_text_length");
  const auto out = std::make_unique<char[]>(want.size() + kobalux::kValueOverrun);
  check(kobalux::format_values(data, 0, n, n, out.get()) == out.get() + want.size(),
        "format_values length");
  check(std::memcmp(out.get(), want.data(), want.size()) == 0, "format_values");
  for (const kobalux::ValueKernel& kernel : kobalux::value_kernels()) {
    if (!kernel.available()) continue;
    const char* end = kobalux::close_values(kernel.format(data, 0, n, out.get()));
    check(end == out.get() + want.size(), kernel.name.data());
    check(std::memcmp(out.get(), want.data(), want.size()) == 0, kernel.name.data());
  }

  const size_t slice_size = n >= 2 ? (size_t{data[0]} << 8 | data[1]) : 0;
  std::vector<char> buffer(kobalux::slice_buffer_size(slice_size, 0));
  size_t done = 0, at = 0, from = 0;
  const bool whole =
      kobalux::write_value_text({data, n}, slice_size, buffer, [&](const char* text, size_t size) {
        check(size <= std::max<size_t>(slice_size, 88) && size <= buffer.size(), "slice size");
        check(std::memcmp(text, want.data() + at, size) == 0, "slice text");
        // The slice's bytes: one comma a value, none in the closing line.
        const size_t to = from + static_cast<size_t>(std::count(text, text + size, ','));
        const size_t last = at + size == want.size() ? n : to;
        check(std::string_view(text, size) == kobalux::expected_value_slice(bytes, from, last),
              "slice against the model");
        ++done, at += size, from = last;
        return true;
      });
  check(whole && at == want.size() && done > 0, "slices");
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

  // The slice buffer holds the header, and the file's length is exact or refused.
  check(kobalux::slice_buffer_size(data[8], want.size()) > want.size(), "buffer below the header");
  const auto length = kobalux::file_length(byte_count, want.size());
  if (byte_count < 1) check(!length, "file length for a count below 1");
  if (length) {
    const auto count = static_cast<uint64_t>(byte_count);
    check(count <= SIZE_MAX && *length <= INT64_MAX, "file length past its type");
    check(*length - want.size() == 5 * count + 3 * (count / 16) + 5, "file length");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0) check_values(data, size);
  check_header(data, size);
  return 0;
}
