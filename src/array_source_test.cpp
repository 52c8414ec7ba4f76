// The array source text against references written here: whole small files,
// rows, every byte value, the header's printf format, paths that would end the
// comment, and the text buffer's size up to the limit of size_t.
#include "array_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kobalux {
namespace {

// The value text built row by row, independently of the formatter: a first
// row of up to 15 values, then rows of up to 16, each row opened by a space.
std::string reference_values(const std::vector<unsigned char>& bytes) {
  std::vector<std::string> rows(1);
  size_t in_row = 0, row_size = 15;
  for (unsigned char byte : bytes) {
    if (in_row == row_size) {
      rows.emplace_back();
      in_row = 0;
      row_size = 16;
    }
    char value[8];
    std::snprintf(value, sizeof value, "0x%02X", byte);
    if (in_row) rows.back() += ',';
    rows.back() += value;
    ++in_row;
  }
  std::string text;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) text += " ";  // the header supplies the first row's space
    text += rows[i];
    text += i + 1 < rows.size() ? ",\r\n" : "\r\n};\r\n";
  }
  return text;
}

// The value text made in slices of slice_bytes (one slice by default) and
// put together; the closing line must come with the last slice alone.
std::string values(const std::vector<unsigned char>& bytes, size_t slice_bytes = SIZE_MAX) {
  std::string text;
  for (size_t from = 0; from < bytes.size();) {
    const size_t to = bytes.size() - from > slice_bytes ? from + slice_bytes : bytes.size();
    std::string slice(5 * (to - from) + 3 * ((to - from) / 16 + 1) + 16, '\xEE');
    const auto length = static_cast<size_t>(
        format_values(bytes.data(), from, to, bytes.size(), slice.data()) - slice.data());
    for (size_t i = length + 3; i < slice.size(); ++i) {
      EXPECT_EQ(slice[i], '\xEE') << "wrote past the end";
    }
    EXPECT_EQ(slice.substr(0, length).find("};"),
              to == bytes.size() ? length - 4 : std::string::npos);
    text += slice.substr(0, length);
    from = to;
  }
  EXPECT_EQ(text.size(), value_text_length(bytes.size()));
  return text;
}

std::string header(const HeaderFields& fields) {
  std::string text(header_length(fields) + 1, '\xEE');
  EXPECT_EQ(format_header(fields, text.data()), header_length(fields));
  EXPECT_EQ(text.back(), '\0');
  text.pop_back();
  return text;
}

std::vector<unsigned char> random_bytes(size_t n, unsigned seed) {
  std::mt19937 generator(seed);
  std::vector<unsigned char> bytes(n);
  for (auto& byte : bytes) byte = static_cast<unsigned char>(generator());
  return bytes;
}

TEST(ArraySource, OneZeroByteGivesTheWhole92ByteFile) {
  const std::string file = header({"IN.RAW", "OUT.C", 1, "arr"}) + values({0});
  EXPECT_EQ(file,
            "/* IN.RAW -> OUT.C created with KOBALUX - source filesize: 1 */\r\n"
            "char arr[] = {\r\n"
            " 0x00\r\n"
            "};\r\n");
  EXPECT_EQ(file.size(), 92u);
}

TEST(ArraySource, RowsHold15ValuesThen16) {
  struct Case {
    size_t n;
    std::vector<size_t> row_sizes;
  };
  const Case cases[] = {
      {1, {1}},       {15, {15}},        {16, {15, 1}},     {17, {15, 2}},
      {31, {15, 16}}, {32, {15, 16, 1}}, {33, {15, 16, 2}}, {47, {15, 16, 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    const std::vector<unsigned char> bytes = random_bytes(c.n, static_cast<unsigned>(c.n));
    const std::string text = values(bytes);
    EXPECT_EQ(text, reference_values(bytes));
    // Split into lines and count the values on each row.
    std::vector<size_t> row_sizes;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
      const std::string line = text.substr(start, end - start);
      if (line == "};") break;
      EXPECT_EQ(line[0] == ' ', !row_sizes.empty()) << line;
      row_sizes.push_back((line.size() + 1) / 5);
    }
    EXPECT_EQ(row_sizes, c.row_sizes);
    EXPECT_EQ(text.substr(text.size() - 6), "\r\n};\r\n");
  }
}

TEST(ArraySource, EveryByteValueIsTwoUpperCaseDigits) {
  std::vector<unsigned char> bytes(256);
  for (size_t i = 0; i < 256; ++i) bytes[i] = static_cast<unsigned char>(i);
  const std::string text = values(bytes);
  EXPECT_EQ(text, reference_values(bytes));
  EXPECT_NE(text.find("0x0A,"), std::string::npos);
  EXPECT_NE(text.find("0xFF\r\n};"), std::string::npos);
  EXPECT_EQ(text.find_first_of("abcdef-"), std::string::npos);
}

TEST(ArraySource, LargeInputMatchesReferenceAndHasNoLoneLineFeed) {
  const std::vector<unsigned char> bytes = random_bytes(100000, 7);
  const std::string file = header({"in", "out", 100000, "big"}) + values(bytes);
  EXPECT_EQ(file.substr(0, 59), "/* in -> out created with KOBALUX - source filesize: 100000");
  EXPECT_EQ(values(bytes), reference_values(bytes));
  for (size_t i = 0; i < file.size(); ++i) {
    if (file[i] == '\n') {
      ASSERT_EQ(file[i - 1], '\r') << "lone LF at " << i;
    }
  }
}

TEST(ArraySource, HeaderMatchesItsPrintfFormatWithFieldsUnchanged) {
  const HeaderFields cases[] = {
      {"IN.RAW", "OUT.C", 1, "arr"},
      {"dir with space/in.bin", "C:\\out\\x.c", 4294967296, "9not-an identifier"},
      {"", "", 9223372036854775807, ""},
  };
  for (const HeaderFields& f : cases) {
    char expected[512];
    std::snprintf(
        expected, sizeof expected,
        "/* %.*s -> %.*s created with KOBALUX - source filesize: %lld */%schar %.*s[] = {%s ",
        static_cast<int>(f.input_path.size()), f.input_path.data(),
        static_cast<int>(f.output_path.size()), f.output_path.data(),
        static_cast<long long>(f.byte_count), "\r\n", static_cast<int>(f.array_name.size()),
        f.array_name.data(), "\r\n");
    EXPECT_EQ(header(f), expected);
    const size_t digits = std::to_string(f.byte_count).size();
    EXPECT_EQ(header_length(f),
              67 + f.input_path.size() + f.output_path.size() + f.array_name.size() + digits);
  }
}

// Names that would otherwise end the comment and put code into the source.
TEST(ArraySource, PathsCannotEndTheCommentLine) {
  const struct {
    std::string_view path;
    std::string_view written;
  } cases[] = {
      {"x*/int evil;/*", "x*\\/int evil;/*"},
      {"x*/\n#define char int\n/*", "x*\\/\\n#define char int\\n/*"},
      {"*\\\n/", "*\\\\n/"},      // backslash-newline splice
      {"*?\?/\n/", "*?\?/\\n/"},  // trigraph splice
      {"a\r\nb", "a\\r\\nb"},
      {"**/*/", "**\\/*\\/"},
      {"*", "*"},
      {"/", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    const std::string line = "/* " + std::string(c.written) + " -> o" + std::string(c.written) +
                             " created with KOBALUX - source filesize: 7 */\r\nchar a[] = {\r\n ";
    const std::string output = std::string("o").append(c.path);
    const HeaderFields fields{c.path, output, 7, "a"};
    EXPECT_EQ(header(fields), line);
    EXPECT_EQ(header_length(fields), line.size());
  }
  // The array name is code the caller chose: `const blob` makes a read-only array.
  EXPECT_EQ(
      header({"in", "out", 1, "const */blob"}),
      "/* in -> out created with KOBALUX - source filesize: 1 */\r\nchar const */blob[] = {\r\n ");
}

// In slices of any size, the text is the whole text, the closing line last.
TEST(ArraySource, ValuesInSlicesMakeTheWholeText) {
  const std::vector<unsigned char> bytes = random_bytes(1000, 7);
  const std::string whole = reference_values(bytes);
  for (size_t slice_bytes : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 999u, 1000u}) {
    EXPECT_EQ(values(bytes, slice_bytes), whole) << slice_bytes;
  }
}

TEST(ArraySource, FileLengthIsTheHeaderAndTheValueText) {
  EXPECT_EQ(file_length(1, 82), 82u + 10);
  EXPECT_EQ(file_length(15, 82), 82u + 5 * 15 + 5);
  EXPECT_EQ(file_length(16, 82), 82u + 5 * 16 + 3 + 5);
  EXPECT_EQ(file_length(100000, 90), 90u + 5 * 100000 + 3 * 6250 + 5);
  // The value text alone outgrows a 32-bit size_t: it is never held whole.
  EXPECT_EQ(file_length(int64_t{1} << 30, 82), 82 + (5ull << 30) + 3ull * (1 << 26) + 5);
}

// The file's length worked out with overflow checks; empty where it wraps.
std::optional<uint64_t> checked_file_length(uint64_t n, uint64_t header_length) {
  uint64_t five_n = 0, length = 0;
  if (__builtin_mul_overflow(n, 5, &five_n) ||
      __builtin_add_overflow(five_n, 3 * (n / 16) + 5, &length) ||
      __builtin_add_overflow(length, header_length, &length)) {
    return std::nullopt;
  }
  return length;
}

// Every count that the input buffer can hold, up to 2^59, gets its exact
// length; beyond that a count gets it or is refused, never a length that
// wrapped around or passes int64_t; counts below 1 and inputs that size_t
// can't hold are refused.
TEST(ArraySource, FileLengthIsExactOrRefusedAtTheLimits) {
  constexpr uint64_t kMaxFile = std::numeric_limits<int64_t>::max();
  constexpr uint64_t kMaxInput = std::numeric_limits<size_t>::max();
  const uint64_t always_accepted = std::min<uint64_t>(kMaxInput, uint64_t{1} << 59);
  EXPECT_EQ(file_length(0, 82), std::nullopt);
  EXPECT_EQ(file_length(-1, 82), std::nullopt);
  struct Case {
    uint64_t n;
    size_t header_length;
  };
  const Case cases[] = {
      {always_accepted, 82}, {always_accepted + 1, 82}, {kMaxInput, 82},
      {kMaxFile / 5, 82},    {kMaxFile / 5 + 1, 82},    {kMaxFile, 82},
      {1, SIZE_MAX},         {1, SIZE_MAX / 2},         {always_accepted, SIZE_MAX / 2},
  };
  for (const Case& c : cases) {
    if (c.n > kMaxFile) continue;
    SCOPED_TRACE(::testing::Message() << "n " << c.n << ", header " << c.header_length);
    const std::optional<uint64_t> length = file_length(static_cast<int64_t>(c.n), c.header_length);
    const std::optional<uint64_t> want = checked_file_length(c.n, c.header_length);
    if (length) {
      EXPECT_EQ(length, want);
      EXPECT_LE(*length, kMaxFile);
      EXPECT_LE(c.n, kMaxInput);
    } else {
      EXPECT_TRUE(!want || *want > kMaxFile || c.n > always_accepted)
          << "refused a length that fits";
    }
  }
}

}  // namespace
}  // namespace kobalux
