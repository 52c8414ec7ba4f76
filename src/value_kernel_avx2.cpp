// The AVX2 value-text kernel. After the first row, every row of 16 input
// bytes is an 83-byte block, "\r\n " and 16 times "0xHH,", so each block is
// three 32-byte stores assembled by byte shuffles from fixed masks.
#include "value_kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

namespace kobalux {
namespace {

constexpr size_t kFirstRow = 15;
constexpr size_t kRowBytes = 16;
constexpr size_t kRowText = 83;
constexpr uint8_t kNone = 0x80;  // a shuffle index that yields 0

// Each 32-byte store at offset in the row takes its digits from one register
// that holds the digit pairs of row bytes first..first+7: the store at 0
// shows bytes 0..5, the one at 27 bytes 4..11 and the one at 51 bytes 9..15.
// The three overlap so that none reaches past the row.
struct Chunk {
  size_t offset;
  alignas(32) uint8_t pick[32];   // which digit of the register goes where, or kNone
  alignas(32) uint8_t fixed[32];  // the fixed characters, 0 where a digit goes
};

constexpr Chunk chunk_at(size_t offset, size_t first) {
  Chunk chunk{offset, {}, {}};
  for (size_t i = 0; i < 32; ++i) {
    const size_t k = offset + i;  // "\r\n " then "0xHH," for byte (k - 3) / 5
    chunk.pick[i] = kNone;
    if (k < 3) {
      chunk.fixed[i] = "\r\n "[k];
    } else if ((k - 3) % 5 == 2 || (k - 3) % 5 == 3) {
      chunk.pick[i] = static_cast<uint8_t>(2 * ((k - 3) / 5 - first) + (k - 3) % 5 - 2);
    } else {
      chunk.fixed[i] = "0x??,"[(k - 3) % 5];
    }
  }
  return chunk;
}

constexpr Chunk kChunks[3] = {chunk_at(0, 0), chunk_at(27, 4), chunk_at(kRowText - 32, 8)};

__attribute__((target("avx2"))) __m256i load(const uint8_t* bytes) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes));
}

}  // namespace

bool avx2_available() { return __builtin_cpu_supports("avx2"); }

__attribute__((target("avx2"))) size_t format_values_avx2(const unsigned char* in, size_t n,
                                                          char* out) {
  const __m256i digits = _mm256_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A',
                                          'B', 'C', 'D', 'E', 'F', '0', '1', '2', '3', '4', '5',
                                          '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F');
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  char* p = append_values(in, 0, std::min(n, kFirstRow), out);
  size_t i = std::min(n, kFirstRow);
  for (; i + kRowBytes <= n; i += kRowBytes, p += kRowText) {
    // The row's 16 bytes in both lanes, since a shuffle picks only within a lane.
    const __m256i bytes =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
    const __m256i high_nibbles = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble);
    const __m256i high = _mm256_shuffle_epi8(digits, high_nibbles);
    const __m256i low = _mm256_shuffle_epi8(digits, _mm256_and_si256(bytes, nibble));
    const __m256i pairs_0 = _mm256_unpacklo_epi8(high, low);
    const __m256i pairs_8 = _mm256_unpackhi_epi8(high, low);
    const __m256i pairs[3] = {pairs_0, _mm256_alignr_epi8(pairs_8, pairs_0, 8), pairs_8};
    for (size_t c = 0; c < 3; ++c) {
      const __m256i picked = _mm256_shuffle_epi8(pairs[c], load(kChunks[c].pick));
      const __m256i text = _mm256_or_si256(picked, load(kChunks[c].fixed));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + kChunks[c].offset), text);
    }
  }
  return close_values(append_values(in, i, n, p)) - out;
}

}  // namespace kobalux

#endif
