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

std::string values(const std::vector<unsigned char>& bytes) {
  std::string text(value_text_length(bytes.size()) + 16, '\xEE');
  const size_t length = format_values(bytes.data(), bytes.size(), text.data());
  EXPECT_EQ(length, value_text_length(bytes.size()));
  for (size_t i = length; i < text.size(); ++i) EXPECT_EQ(text[i], '\xEE') << "wrote past the end";
  text.resize(length);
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
      {1, {1}},        {15, {15}},         {16, {15, 1}},          {17, {15, 2}},
      {31, {15, 16}},  {32, {15, 16, 1}},  {33, {15, 16, 2}},      {47, {15, 16, 16}},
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
    std::snprintf(expected, sizeof expected,
                  "/* %.*s -> %.*s created with KOBALUX - source filesize: %lld */%schar %.*s[] = {%s ",
                  static_cast<int>(f.input_path.size()), f.input_path.data(),
                  static_cast<int>(f.output_path.size()), f.output_path.data(),
                  static_cast<long long>(f.byte_count), "\r\n",
                  static_cast<int>(f.array_name.size()), f.array_name.data(), "\r\n");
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
      {"*\\\n/", "*\\\\n/"},        // backslash-newline splice
      {"*?\?/\n/", "*?\?/\\n/"},      // trigraph splice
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
  EXPECT_EQ(header({"in", "out", 1, "const */blob"}),
            "/* in -> out created with KOBALUX - source filesize: 1 */\r\nchar const */blob[] = {\r\n ");
}

TEST(ArraySource, TextBufferSizeFollowsTheFormulaAndFitsTheHeader) {
  EXPECT_EQ(text_buffer_size(1, 82), 108u);
  EXPECT_EQ(text_buffer_size(16, 82), 5 * 16 + 3 * 1 + 100u);
  EXPECT_EQ(text_buffer_size(17, 82), 5 * 17 + 3 * 2 + 100u);
  EXPECT_EQ(text_buffer_size(100000, 90), 5 * 100000 + 3 * 6250 + 100u);
  // A long header on a short input sizes the buffer for the header.
  EXPECT_EQ(text_buffer_size(1, 4000), 4001u);
  for (int64_t n = 1; n < 2000; ++n) {
    ASSERT_GE(*text_buffer_size(n, 0), value_text_length(static_cast<size_t>(n)));
  }
}

TEST(ArraySource, TextBufferSizeRefusesWhatSizeTCannotHold) {
  EXPECT_EQ(text_buffer_size(0, 82), std::nullopt);
  EXPECT_EQ(text_buffer_size(-1, 82), std::nullopt);
  EXPECT_EQ(text_buffer_size(INT64_MAX, 82), std::nullopt);
  if (sizeof(size_t) == 4) {
    EXPECT_EQ(text_buffer_size(int64_t{1} << 30, 82), std::nullopt);  // 5 GiB of text
  } else {
    EXPECT_EQ(text_buffer_size(int64_t{1} << 32, 82), (5ull << 32) + 3ull * (1 << 28) + 100);
  }
}

// Twice size_t's width, so that a buffer size worked out in it never wraps.
#ifdef __SIZEOF_INT128__
__extension__ typedef unsigned __int128 Wide;
#else
typedef uint64_t Wide;
#endif
static_assert(sizeof(Wide) >= 2 * sizeof(size_t));

Wide wide_text_buffer_size(Wide n, Wide header_length) {
  return std::max(5 * n + 3 * ((n + 15) / 16) + 100, header_length + 1);
}

// Near the largest size_t, every count either gets its exact size or is
// refused, never a size that wrapped around; a sixth of size_t's range is
// always accepted, so that 32-bit builds still take inputs of 700 MB.
TEST(ArraySource, TextBufferSizeIsExactOrRefusedAtTheLimitOfSizeT) {
  constexpr size_t kMax = std::numeric_limits<size_t>::max();
  const Wide always_accepted = (kMax - 200) / 6;
  Wide largest_that_fits = 1;  // found by bisection in the wide arithmetic
  for (Wide high = kMax; largest_that_fits < high;) {
    const Wide middle = largest_that_fits + (high - largest_that_fits + 1) / 2;
    if (wide_text_buffer_size(middle, 82) <= kMax) {
      largest_that_fits = middle;
    } else {
      high = middle - 1;
    }
  }
  struct Case {
    Wide n;
    size_t header_length;
  };
  const Case cases[] = {
      {always_accepted, 82},   {always_accepted + 1, 82}, {largest_that_fits, 82},
      {largest_that_fits + 1, 82}, {(kMax - 200) / 5, 82}, {kMax / 5, 82},
      {kMax / 5 + 1, 82},      {kMax, 82},                {Wide{kMax} + 1, 82},
      {1, kMax - 1},           {1, kMax},                 {always_accepted, kMax},
  };
  for (const Case& c : cases) {
    if (c.n > static_cast<Wide>(std::numeric_limits<int64_t>::max())) continue;
    SCOPED_TRACE(::testing::Message() << "n " << static_cast<uint64_t>(c.n) << ", header "
                                      << c.header_length);
    const std::optional<size_t> size =
        text_buffer_size(static_cast<int64_t>(c.n), c.header_length);
    const Wide want = wide_text_buffer_size(c.n, c.header_length);
    if (size) {
      EXPECT_EQ(static_cast<Wide>(*size), want);
    } else {
      EXPECT_TRUE(want > kMax || c.n > always_accepted) << "refused a size that fits";
    }
  }
}

}  // namespace
}  // namespace kobalux
