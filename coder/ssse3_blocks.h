// The 16-byte block loops of the SSSE3 and SSE4.1 path. Included by
// ssse3.cpp, and by avx2.cpp for the ends of its inputs, so that each
// compiles them with its own target flags; every function here is local to
// the file that includes it.
//
// Bytes are classified by two byte shuffles, one on each nibble, whose
// results are ANDed. A block's units are computed in registers from loads
// taken before anything is stored, and every bound (where a block's escapes
// are, how far it reads and how much it stores) comes from masks of those
// loads. So decoding in place is exact, and input that changes during the
// call may change the text but cannot move an access out of the buffers.
#ifndef PERCENT_SSSE3_BLOCKS_H
#define PERCENT_SSSE3_BLOCKS_H

#include <emmintrin.h>
#include <smmintrin.h>
#include <tmmintrin.h>

#include <cstdint>
#include <cstring>

#include "bits.h"
#include "implementation.h"
#include "tables.h"

namespace percent::internal {
namespace {
namespace blocks128 {

constexpr int kBlock = 16;

inline __m128i Load(const char* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

inline __m128i Load(const uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

inline void Store(char* at, __m128i bytes) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), bytes);
}

inline void StoreLow(char* at, __m128i bytes) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(at), bytes);
}

inline void StoreHigh(char* at, __m128i bytes) {
  _mm_storeh_pd(reinterpret_cast<double*>(at), _mm_castsi128_pd(bytes));
}

inline __m128i Bytes(char c) { return _mm_set1_epi8(c); }

inline __m128i LowNibbles(__m128i v) { return _mm_and_si128(v, Bytes(0x0F)); }

inline __m128i HighNibbles(__m128i v) {
  return _mm_and_si128(_mm_srli_epi16(v, 4), Bytes(0x0F));
}

// Letters, digits and space, by nibble. Bit 1: a space (0x20); bit 2: a
// digit (0x30-0x39); bit 4: 0x41-0x4F or 0x61-0x6F; bit 8: 0x50-0x5A or
// 0x70-0x7A. High nibbles 8 to F have no bits, so 0x80-0xFF never pass.
// Lanes of 0xFF for the bytes that must be escaped.
inline __m128i NeedsEscape(__m128i v) {
  const __m128i low = _mm_setr_epi8(1 | 2 | 8, 2 | 4 | 8, 2 | 4 | 8, 2 | 4 | 8,
                                    2 | 4 | 8, 2 | 4 | 8, 2 | 4 | 8, 2 | 4 | 8,
                                    2 | 4 | 8, 2 | 4 | 8, 4 | 8, 4, 4, 4, 4, 4);
  const __m128i high =
      _mm_setr_epi8(0, 0, 1, 2, 4, 8, 4, 8, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i classes = _mm_and_si128(_mm_shuffle_epi8(low, LowNibbles(v)),
                                        _mm_shuffle_epi8(high, HighNibbles(v)));
  return _mm_cmpeq_epi8(classes, _mm_setzero_si128());
}

// Hexadecimal digits, by nibble. Bit 1: 0x30-0x39; bit 2: 0x41-0x46 or
// 0x61-0x66.
inline __m128i NotHexDigit(__m128i v) {
  const __m128i low = _mm_setr_epi8(1, 1 | 2, 1 | 2, 1 | 2, 1 | 2, 1 | 2, 1 | 2,
                                    1, 1, 1, 0, 0, 0, 0, 0, 0);
  const __m128i high =
      _mm_setr_epi8(0, 0, 0, 1, 2, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i classes = _mm_and_si128(_mm_shuffle_epi8(low, LowNibbles(v)),
                                        _mm_shuffle_epi8(high, HighNibbles(v)));
  return _mm_cmpeq_epi8(classes, _mm_setzero_si128());
}

// A digit's value is its low nibble, plus 9 for a letter. At most 24 for
// bytes that are not digits.
inline __m128i DigitValues(__m128i v) {
  const __m128i letters =
      _mm_setr_epi8(0, 0, 0, 0, 9, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  return _mm_add_epi8(LowNibbles(v), _mm_shuffle_epi8(letters, HighNibbles(v)));
}

inline __m128i HexDigits(__m128i nibbles) {
  return _mm_shuffle_epi8(Load(reinterpret_cast<const char*>(kHexDigit.data())),
                          nibbles);
}

// Spaces become '+' and back: the two differ by 11.
inline __m128i EncodeUnits(__m128i v) {
  return _mm_add_epi8(
      v, _mm_and_si128(_mm_cmpeq_epi8(v, Bytes(' ')), Bytes('+' - ' ')));
}

inline __m128i DecodeUnits(__m128i v) {
  return _mm_sub_epi8(
      v, _mm_and_si128(_mm_cmpeq_epi8(v, Bytes('+')), Bytes('+' - ' ')));
}

// The byte that the escape starting in each lane spells, from the loads one
// and two bytes on; garbage where there is no escape. The shift moves whole
// 16-bit lanes, so the mask keeps a garbage value's high bits out of the
// byte above it.
inline __m128i EscapedBytes(__m128i hi, __m128i lo) {
  return _mm_or_si128(
      _mm_and_si128(_mm_slli_epi16(DigitValues(hi), 4), Bytes('\xF0')),
      DigitValues(lo));
}

// Spreads the 8 units of one group, whose escapes are the bits of `escapes`,
// from `source` (see kSpreadUnits) to at most 24 bytes at `at`.
inline void SpreadGroup(char* at, __m128i source, unsigned escapes) {
  const uint8_t* spread = kSpreadUnits[escapes].data();
  Store(at, _mm_max_epu8(_mm_shuffle_epi8(source, Load(spread)), Bytes('%')));
  StoreLow(at + 16, _mm_max_epu8(_mm_shuffle_epi8(source, Load(spread + 16)),
                                 Bytes('%')));
}

// A block with escapes stores up to 48 bytes; the terminator needs one more.
constexpr int kEncodeRoom = 3 * kBlock + 1;

// Encodes 16 bytes at a time from `at` while there is room for any 16 units.
inline Position EncodeBlocks(const char* input, int inputLength, char* output,
                             int outputSize, Position at) {
  auto [p, n] = at;
  while (inputLength - p >= kBlock && outputSize - n > kBlock) {
    const __m128i v = Load(input + p);
    const __m128i escape = NeedsEscape(v);
    const auto escapes = static_cast<unsigned>(_mm_movemask_epi8(escape));
    if (escapes == 0) {
      Store(output + n, EncodeUnits(v));
      p += kBlock;
      n += kBlock;
      continue;
    }
    if (outputSize - n < kEncodeRoom) break;
    const __m128i first =
        _mm_blendv_epi8(EncodeUnits(v), HexDigits(HighNibbles(v)), escape);
    const __m128i low = HexDigits(LowNibbles(v));
    const unsigned e0 = escapes & 0xFF;
    const unsigned e1 = escapes >> 8;
    SpreadGroup(output + n, _mm_unpacklo_epi8(first, low), e0);
    n += 8 + 2 * kBitCount[e0];
    SpreadGroup(output + n, _mm_unpackhi_epi8(first, low), e1);
    n += 8 + 2 * kBitCount[e1];
    p += kBlock;
  }
  return {p, n};
}

// A block with '%' reads two bytes past itself, for the digits of an escape
// at its end.
constexpr int kDecodeReach = kBlock + 2;

// Decodes 16 bytes at a time from `at`. Blocks start 16 bytes apart, so that
// where the next one starts depends on no load; the digits of an escape at
// the end of one block that fall in the next are the 2-bit carry. The stores
// reach at most 16 bytes past n, and n never passes p, so in place they
// never reach input that is still to be read.
inline Position DecodeBlocks(const char* input, int inputLength, char* output,
                             int outputSize, Position at) {
  auto [p, n] = at;
  unsigned carry = 0;
  while (inputLength - p >= kDecodeReach && outputSize - n > kBlock) {
    const __m128i v = Load(input + p);
    const __m128i percent = _mm_cmpeq_epi8(v, Bytes('%'));
    if ((static_cast<unsigned>(_mm_movemask_epi8(percent)) | carry) == 0) {
      Store(output + n, DecodeUnits(v));
      p += kBlock;
      n += kBlock;
      continue;
    }
    const __m128i hi = Load(input + p + 1);
    const __m128i lo = Load(input + p + 2);
    const __m128i valid = _mm_andnot_si128(
        _mm_or_si128(NotHexDigit(hi), NotHexDigit(lo)), percent);
    const __m128i units =
        _mm_blendv_epi8(DecodeUnits(v), EscapedBytes(hi, lo), valid);
    const unsigned starts =
        static_cast<unsigned>(_mm_movemask_epi8(valid)) & ~carry;
    const unsigned dropped = starts << 1 | starts << 2 | carry;
    const unsigned k0 = ~dropped & 0xFF;
    const unsigned k1 = (~dropped >> 8) & 0xFF;
    const __m128i patterns = _mm_castpd_si128(_mm_loadh_pd(
        _mm_castsi128_pd(_mm_loadl_epi64(
            reinterpret_cast<const __m128i*>(kPackKept[k0].data()))),
        reinterpret_cast<const double*>(kPackKept[k1].data())));
    const __m128i packed = _mm_shuffle_epi8(
        units, _mm_add_epi8(patterns, _mm_set_epi64x(0x0808080808080808, 0)));
    StoreLow(output + n, packed);
    n += kBitCount[k0];
    StoreHigh(output + n, packed);
    n += kBitCount[k1];
    carry = dropped >> kBlock;
    p += kBlock;
  }
  return {p + CarriedDigits(carry), n};
}

}  // namespace blocks128
}  // namespace
}  // namespace percent::internal

#endif  // PERCENT_SSSE3_BLOCKS_H
