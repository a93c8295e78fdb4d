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

#include <smmintrin.h>
#include <tmmintrin.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "bits.h"
#include "implementation.h"
#include "sse2_blocks.h"
#include "tables.h"

namespace percent::internal {
namespace {
namespace blocks128 {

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
      // Letters, digits and spaces come in runs: the rest of this one goes
      // two blocks at a time.
      while (inputLength - p >= 2 * kBlock && outputSize - n > 2 * kBlock) {
        const __m128i a = Load(input + p);
        const __m128i b = Load(input + p + kBlock);
        if (_mm_movemask_epi8(_mm_or_si128(NeedsEscape(a), NeedsEscape(b)))) {
          break;
        }
        Store(output + n, EncodeUnits(a));
        Store(output + n + kBlock, EncodeUnits(b));
        p += 2 * kBlock;
        n += 2 * kBlock;
      }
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

// Where a block decoder has got to: p bytes of input taken as blocks, n bytes
// of output stored, and the carry, the bits of the bytes at p and p + 1 that
// are the digits of an escape before p.
struct DecodeState {
  int p;
  int n;
  unsigned carry;
};

// The position from which the scalar path goes on.
inline Position Resolved(DecodeState at) {
  return {at.p + CarriedDigits(at.carry), at.n};
}

// A block with '%' reads two bytes past itself, for the digits of an escape
// at its end, where there are two.
constexpr int kDecodeReach = kBlock + 2;

// Decodes 16 bytes at a time from `at`. Blocks start 16 bytes apart, so that
// where the next one starts depends on no load; the digits of an escape at
// the end of one block that fall in the next are the 2-bit carry. The stores
// reach at most 16 bytes past n, and n never passes p, so in place they
// never reach input that is still to be read.
inline DecodeState DecodeBlocks(const char* input, int inputLength,
                                char* output, int outputSize, DecodeState at) {
  auto [p, n, carry] = at;
  while (inputLength - p > kBlock && outputSize - n > kBlock) {
    const __m128i v = Load(input + p);
    const __m128i percent = _mm_cmpeq_epi8(v, Bytes('%'));
    if ((static_cast<unsigned>(_mm_movemask_epi8(percent)) | carry) == 0) {
      Store(output + n, DecodeUnits(v));
      p += kBlock;
      n += kBlock;
      // Blocks without '%' come in runs: the rest of this one goes two
      // blocks at a time.
      while (inputLength - p >= 2 * kBlock && outputSize - n > 2 * kBlock) {
        const __m128i a = Load(input + p);
        const __m128i b = Load(input + p + kBlock);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(a, Bytes('%')),
                                           _mm_cmpeq_epi8(b, Bytes('%'))))) {
          break;
        }
        Store(output + n, DecodeUnits(a));
        Store(output + n + kBlock, DecodeUnits(b));
        p += 2 * kBlock;
        n += 2 * kBlock;
      }
      continue;
    }
    const __m128i hi = Load(input + p + 1);
    // With 17 bytes left, the last lane's second digit would be past the
    // end: a zero byte there, which is no digit, keeps it from an escape.
    const __m128i lo = inputLength - p >= kDecodeReach ? Load(input + p + 2)
                                                       : _mm_srli_si128(hi, 1);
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
  return {p, n, carry};
}

// Shuffle indexes that move a vector's bytes down by k: load 16 of them from
// kShiftDown + k. The 0x80 ones make zero bytes.
inline constexpr std::array<uint8_t, 32> kShiftDown = [] {
  std::array<uint8_t, 32> table{};
  for (int i = 0; i < 32; ++i) table[i] = i < 16 ? i : 0x80;
  return table;
}();

inline __m128i ShiftDown(__m128i v, int k) {
  return _mm_shuffle_epi8(v, Load(kShiftDown.data() + k));
}

// Stores exactly the first count bytes of v, 1 to 16, at `at`, with two
// stores that may overlap.
inline void StoreExactly(char* at, __m128i v, int count) {
  if (count >= 8) {
    StoreLow(at, v);
    StoreLow(at + count - 8, ShiftDown(v, count - 8));
  } else if (count >= 4) {
    const int low = _mm_cvtsi128_si32(v);
    const int high = _mm_cvtsi128_si32(ShiftDown(v, count - 4));
    std::memcpy(at, &low, 4);
    std::memcpy(at + count - 4, &high, 4);
  } else {
    const int bytes = _mm_cvtsi128_si32(v);
    for (int i = 0; i < count; ++i) at[i] = static_cast<char>(bytes >> 8 * i);
  }
}

// Decodes the last 1 to 16 bytes of an input of 16 bytes or more as one
// block, from the load of 16 bytes that ends at the input's end, moved down
// so that the byte at p comes first: the bytes before p are decoded already,
// and those of the carry are dropped,
// and the lanes past the end are zero bytes, which are no digits. With room
// for 16 bytes it stores the two halves as the block loop does; else exactly
// the bytes that it decodes, so that it suits a buffer of any size. It
// leaves the input to the scalar path when they and the terminator do not
// fit. In place, it reads the input bytes from p on before it stores,
// and the bytes before p that it may read back are shifted out.
inline Position DecodeTail(const char* input, int inputLength, char* output,
                           int outputSize, DecodeState at) {
  const auto [p, n, carry] = at;
  const int left = inputLength - p;
  if (left <= 0 || left > kBlock || inputLength < kBlock) return Resolved(at);
  const __m128i v =
      ShiftDown(Load(input + inputLength - kBlock), kBlock - left);
  const __m128i hi = _mm_srli_si128(v, 1);
  const __m128i lo = _mm_srli_si128(v, 2);
  const __m128i valid =
      _mm_andnot_si128(_mm_or_si128(NotHexDigit(hi), NotHexDigit(lo)),
                       _mm_cmpeq_epi8(v, Bytes('%')));
  const __m128i units =
      _mm_blendv_epi8(DecodeUnits(v), EscapedBytes(hi, lo), valid);
  const unsigned starts =
      static_cast<unsigned>(_mm_movemask_epi8(valid)) & ~carry;
  const unsigned past = ~((1u << left) - 1);
  const unsigned kept = ~(starts << 1 | starts << 2 | carry | past);
  const unsigned k0 = kept & 0xFF;
  const unsigned k1 = (kept >> 8) & 0xFF;
  const int count = kBitCount[k0] + kBitCount[k1];
  if (outputSize - n <= count) return Resolved(at);
  // Packs the kept bytes of both halves into one run: the first half's
  // c0 bytes, then the second half's from lane 8.
  const __m128i patterns = _mm_castpd_si128(
      _mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(
                       reinterpret_cast<const __m128i*>(kPackKept[k0].data()))),
                   reinterpret_cast<const double*>(kPackKept[k1].data())));
  const __m128i halves = _mm_shuffle_epi8(
      units, _mm_add_epi8(patterns, _mm_set_epi64x(0x0808080808080808, 0)));
  const int c0 = kBitCount[k0];
  if (outputSize - n > kBlock) {
    StoreLow(output + n, halves);
    StoreHigh(output + n + c0, halves);
    return {inputLength, n + count};
  }
  const __m128i lanes = Load(kShiftDown.data());
  const __m128i join = _mm_add_epi8(
      lanes, _mm_and_si128(_mm_cmpgt_epi8(
                               lanes, _mm_set1_epi8(static_cast<char>(c0 - 1))),
                           _mm_set1_epi8(static_cast<char>(8 - c0))));
  StoreExactly(output + n, _mm_shuffle_epi8(halves, join), count);
  return {inputLength, n + count};
}

inline __m128i NeedsEscapeAt(const char* at) { return NeedsEscape(Load(at)); }

inline __m128i StartsEscapeAt(const char* at) {
  return _mm_andnot_si128(
      _mm_or_si128(NotHexDigit(Load(at + 1)), NotHexDigit(Load(at + 2))),
      _mm_cmpeq_epi8(Load(at), Bytes('%')));
}

// The exact lengths, as the scalar path counts them, 16 bytes at a time.
// Valid escapes never overlap, so each one counted takes three bytes to one,
// and the scalar path goes on from p without counting one twice.
inline size_t EncodedLength(const char* input, size_t length, size_t p = 0) {
  const size_t escapes = CountLanes(input, length, kBlock, p, NeedsEscapeAt);
  return p + scalar::EncodedLength(input + p, length - p) + 2 * escapes;
}

inline size_t DecodedLength(const char* input, size_t length, size_t p = 0) {
  const size_t escapes =
      CountLanes(input, length, kDecodeReach, p, StartsEscapeAt);
  return p + scalar::DecodedLength(input + p, length - p) - 2 * escapes;
}

}  // namespace blocks128
}  // namespace
}  // namespace percent::internal

#endif  // PERCENT_SSSE3_BLOCKS_H
