// The AVX2 value-text kernel. After the first row, every row of 16 input
// bytes is an 83-byte block, "\r\n " and 16 times "0xHH,", so each block is
// three 32-byte stores assembled by byte shuffles from fixed masks; the first
// row (15 values, no line break) is the same block without its first 3 bytes.
#include "value_kernels.h"

#ifdef KOBALUX_AVX2_KERNEL

#include <immintrin.h>

#include <cstdint>

namespace kobalux {
namespace {

constexpr size_t kFirstRow = 15;
constexpr size_t kRowBytes = 16;
constexpr size_t kRowText = 83;
constexpr uint8_t kNone = 0x80;  // a shuffle index that yields 0

// The 32 bytes from offset k of a row's text take their digits from one
// register that holds the digit pairs of row bytes first..first+7. A row is
// three such stores, from k = 0 (bytes 0..5), 27 (bytes 4..11) and 51 (bytes
// 9..15); they overlap so that none reaches past the row.
struct Chunk {
  size_t offset;                  // where the store goes, from the row's start in the buffer
  alignas(32) uint8_t pick[32];   // which digit of the register goes where, or kNone
  alignas(32) uint8_t fixed[32];  // the fixed characters, 0 where a digit goes
};

// The chunk from offset of a row's text whose first skip bytes are left out.
constexpr Chunk chunk_at(size_t offset, size_t first, size_t skip) {
  Chunk chunk{offset - skip, {}, {}};
  for (size_t i = 0; i < 32; ++i) {
    const size_t k = offset + i;  // "\r\n " then "0xHH," for byte (k - 3) / 5
    chunk.pick[i] = kNone;
    if (k < 3) {
      chunk.fixed[i] = static_cast<uint8_t>("\r\n "[k]);
    } else if ((k - 3) % 5 == 2 || (k - 3) % 5 == 3) {
      chunk.pick[i] = static_cast<uint8_t>(2 * ((k - 3) / 5 - first) + (k - 3) % 5 - 2);
    } else {
      chunk.fixed[i] = static_cast<uint8_t>("0x??,"[(k - 3) % 5]);
    }
  }
  return chunk;
}

using Row = Chunk[3];
constexpr Row kRow = {chunk_at(0, 0, 0), chunk_at(27, 4, 0), chunk_at(kRowText - 32, 8, 0)};
// The first row: a row's text from k = 3 to the end of its 15th value.
constexpr size_t kFirstEnd = 3 + 5 * kFirstRow;
constexpr Row kFirst = {chunk_at(3, 0, 3), chunk_at(23, 4, 3), chunk_at(kFirstEnd - 32, 8, 3)};

__attribute__((target("avx2"))) __m256i load(const uint8_t* bytes) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes));
}

// Writes the text of a row of 16 bytes, as the chunks lay it out.
__attribute__((target("avx2"))) inline void put_row(const unsigned char* in, const Row& row,
                                                    char* out) {
  const __m256i digits = _mm256_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A',
                                          'B', 'C', 'D', 'E', 'F', '0', '1', '2', '3', '4', '5',
                                          '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F');
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  // The row's 16 bytes in both lanes, since a shuffle picks only within a lane.
  const __m256i bytes =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
  const __m256i high_nibbles = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble);
  const __m256i high = _mm256_shuffle_epi8(digits, high_nibbles);
  const __m256i low = _mm256_shuffle_epi8(digits, _mm256_and_si256(bytes, nibble));
  const __m256i pairs_0 = _mm256_unpacklo_epi8(high, low);
  const __m256i pairs_8 = _mm256_unpackhi_epi8(high, low);
  const __m256i pairs[3] = {pairs_0, _mm256_alignr_epi8(pairs_8, pairs_0, 8), pairs_8};
  for (size_t c = 0; c < 3; ++c) {
    const __m256i picked = _mm256_shuffle_epi8(pairs[c], load(row[c].pick));
    const __m256i text = _mm256_or_si256(picked, load(row[c].fixed));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + row[c].offset), text);
  }
}

}  // namespace

bool avx2_available() { return __builtin_cpu_supports("avx2"); }

// A slice: the first row whole or scalar values up to the next row's start,
// then whole rows, then scalar values after the last of them.
__attribute__((target("avx2"))) char* format_values_avx2(const unsigned char* in, size_t from,
                                                         size_t to, char* out) {
  char* p = out;
  size_t i = from;
  if (i == 0 && to > kFirstRow) {
    put_row(in, kFirst, p);  // reads a 16th byte whose digits it does not store
    p += 5 * kFirstRow;
    i = kFirstRow;
  }
  const size_t next_row = i + (kRowBytes - 1 - i % kRowBytes);  // the next index 15 mod 16
  const size_t head_end = next_row < to ? next_row : to;
  p = format_values_scalar(in, i, head_end, p);
  i = head_end;
  for (; i + kRowBytes <= to; i += kRowBytes, p += kRowText) put_row(in + i, kRow, p);
  return format_values_scalar(in, i, to, p);
}

}  // namespace kobalux

#endif
