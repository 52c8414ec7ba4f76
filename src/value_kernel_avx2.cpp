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

// For 32 bytes of a row's text at offset: which input byte's high and low
// digit goes where (kNone elsewhere), and the fixed characters (0 elsewhere).
struct Chunk {
  alignas(32) uint8_t high[32];
  alignas(32) uint8_t low[32];
  alignas(32) uint8_t fixed[32];
};

constexpr Chunk chunk_at(size_t offset) {
  Chunk chunk{};
  for (size_t i = 0; i < 32; ++i) {
    const size_t k = offset + i;
    chunk.high[i] = chunk.low[i] = kNone;
    if (k < 3) {
      chunk.fixed[i] = "\r\n "[k];
      continue;
    }
    const uint8_t byte = static_cast<uint8_t>((k - 3) / 5);
    switch ((k - 3) % 5) {
      case 2: chunk.high[i] = byte; break;
      case 3: chunk.low[i] = byte; break;
      default: chunk.fixed[i] = "0x??,"[(k - 3) % 5];
    }
  }
  return chunk;
}

// The last store overlaps the second so that none reaches past the block.
constexpr size_t kOffsets[3] = {0, 32, kRowText - 32};
constexpr Chunk kChunks[3] = {chunk_at(kOffsets[0]), chunk_at(kOffsets[1]), chunk_at(kOffsets[2])};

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
    const __m256i high = _mm256_shuffle_epi8(digits, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble));
    const __m256i low = _mm256_shuffle_epi8(digits, _mm256_and_si256(bytes, nibble));
    for (size_t c = 0; c < 3; ++c) {
      const __m256i text = _mm256_or_si256(
          _mm256_or_si256(_mm256_shuffle_epi8(high, load(kChunks[c].high)),
                          _mm256_shuffle_epi8(low, load(kChunks[c].low))),
          load(kChunks[c].fixed));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + kOffsets[c]), text);
    }
  }
  return close_values(append_values(in, i, n, p)) - out;
}

}  // namespace kobalux

#endif
