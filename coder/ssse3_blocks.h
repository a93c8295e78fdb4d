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

// The constants of the encode loop, loaded once: gcc would otherwise build
// some of them again in every block. The class tables and the digits are
// the rules' (<percent/rules.h>).
struct EncodeConstants {
  explicit EncodeConstants(const Tables& rules)
      : lowClasses(Load(rules.lowClasses)),
        highClasses(Load(rules.highClasses)),
        loweredDigits(_mm_sub_epi8(Load(rules.hexDigits), Bytes('%'))) {}

  __m128i nibble = Bytes(0x0F);
  __m128i lowClasses;
  __m128i highClasses;
  // The digits, and '+', less '%': see SpreadGroup.
  __m128i loweredDigits;
  __m128i plus = Bytes('+');
  __m128i loweredPlus = Bytes('+' - '%');
  __m128i percent = Bytes('%');
};

// One block's bytes, their high nibbles, their classes and which of them
// need an escape.
struct Classified {
  __m128i bytes;
  __m128i high;
  __m128i classes;
  __m128i escape;
};

// A byte shuffle makes 0 of a byte from 0x80 up, which is the class of a
// byte to escape: the low nibble's lookup can take the bytes as they are.
inline Classified Classify(const EncodeConstants& k, const char* at) {
  const __m128i v = Load(at);
  const __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), k.nibble);
  const __m128i classes = _mm_and_si128(_mm_shuffle_epi8(k.lowClasses, v),
                                        _mm_shuffle_epi8(k.highClasses, high));
  return {v, high, classes, _mm_cmpeq_epi8(classes, _mm_setzero_si128())};
}

// A byte that passes is its own unit, but for a space, which is '+': the
// one byte whose classes have the high bit, which the blend reads.
inline __m128i Units(const EncodeConstants& k, const Classified& block) {
  return _mm_blendv_epi8(block.bytes, k.plus, block.classes);
}

// Spreads the 8 units of one group, whose escapes are the bits of `escapes`,
// from `source` (see kSpreadUnits) to at most 24 bytes at `at`. The source
// holds each character less '%', so that the zero bytes which the shuffle
// makes of its 0x80 slots become '%' when it is added back.
inline void SpreadGroup(const EncodeConstants& k, char* at, __m128i source,
                        unsigned escapes) {
  const uint8_t* spread = kSpreadUnits[escapes].data();
  Store(at, _mm_add_epi8(_mm_shuffle_epi8(source, Load(spread)), k.percent));
  StoreLow(at + 16, _mm_add_epi8(_mm_shuffle_epi8(source, Load(spread + 16)),
                                 k.percent));
}

// Writes the units of a block with escapes, its first group at `at0` and its
// second at `at1`.
inline void SpreadBlock(const EncodeConstants& k, const Classified& block,
                        unsigned escapes, char* at0, char* at1) {
  const __m128i lowered = _mm_blendv_epi8(_mm_sub_epi8(block.bytes, k.percent),
                                          k.loweredPlus, block.classes);
  const __m128i first = _mm_blendv_epi8(
      lowered, _mm_shuffle_epi8(k.loweredDigits, block.high), block.escape);
  const __m128i second =
      _mm_shuffle_epi8(k.loweredDigits, _mm_and_si128(block.bytes, k.nibble));
  SpreadGroup(k, at0, _mm_unpacklo_epi8(first, second), escapes & 0xFF);
  SpreadGroup(k, at1, _mm_unpackhi_epi8(first, second), escapes >> 8 & 0xFF);
}

// Where the group after one of escapes `e` that starts at `at` starts.
inline char* NextGroup(char* at, unsigned e) {
  return at + 8 + 2 * kBitCount[e];
}

// A group stores 24 bytes from its start, which is at most 24 bytes on from
// the last one's; the terminator needs one more.
constexpr int kEncodeRoom = 3 * kBlock + 1;
constexpr int kEncodePairRoom = 4 * 24 + 1;

// Encodes 16 bytes at a time from `at` while there is room for any 16
// units, two blocks a branch while there is room for 32: one branch for 32
// bytes, which letters and digits take almost always and form-like text
// almost never. A branch on each 16 would be a coin toss on text.
inline Position EncodeBlocks(const char* input, int inputLength, char* output,
                             int outputSize, const Tables& rules, Position at) {
  const EncodeConstants k(rules);
  const char* in = input + at.p;
  char* out = output + at.n;
  while (input + inputLength - in >= 2 * kBlock &&
         output + outputSize - out >= kEncodePairRoom) {
    const Classified a = Classify(k, in);
    const Classified b = Classify(k, in + kBlock);
    in += 2 * kBlock;
    const unsigned escapes =
        static_cast<unsigned>(_mm_movemask_epi8(a.escape)) |
        static_cast<unsigned>(_mm_movemask_epi8(b.escape)) << 16;
    if (escapes == 0) {
      Store(out, Units(k, a));
      Store(out + kBlock, Units(k, b));
      out += 2 * kBlock;
      // Pairs without escapes come in runs: an inner loop of their own
      // keeps the few constants that they need in registers.
      while (input + inputLength - in >= 2 * kBlock &&
             output + outputSize - out >= kEncodePairRoom) {
        const Classified c = Classify(k, in);
        const Classified d = Classify(k, in + kBlock);
        // An escape in either block is a zero in their classes' minimum.
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(c.classes, d.classes),
                                             _mm_setzero_si128())) != 0) {
          break;
        }
        Store(out, Units(k, c));
        Store(out + kBlock, Units(k, d));
        in += 2 * kBlock;
        out += 2 * kBlock;
      }
      continue;
    }
    char* const at1 = NextGroup(out, escapes & 0xFF);
    char* const at2 = NextGroup(at1, escapes >> 8 & 0xFF);
    char* const at3 = NextGroup(at2, escapes >> 16 & 0xFF);
    SpreadBlock(k, a, escapes, out, at1);
    SpreadBlock(k, b, escapes >> 16, at2, at3);
    out = NextGroup(at3, escapes >> 24);
  }
  // Then one block at a time while more than one is left: the last 1 to 16
  // bytes are EncodeTail's. With room for any 16 units a block is spread,
  // escapes or not, which costs no branch on its bytes: whether 16 bytes of
  // short text hold an escape is a coin toss. Near the end of the buffer,
  // only a block without escapes is stored.
  while (input + inputLength - in > kBlock &&
         output + outputSize - out > kBlock) {
    const Classified a = Classify(k, in);
    const auto escapes = static_cast<unsigned>(_mm_movemask_epi8(a.escape));
    if (output + outputSize - out >= kEncodeRoom) {
      in += kBlock;
      char* const at1 = NextGroup(out, escapes & 0xFF);
      SpreadBlock(k, a, escapes, out, at1);
      out = NextGroup(at1, escapes >> 8);
      continue;
    }
    if (escapes != 0) break;
    Store(out, Units(k, a));
    in += kBlock;
    out += kBlock;
  }
  return {static_cast<int>(in - input), static_cast<int>(out - output)};
}

// Encodes the last 1 to 16 bytes of an input of 16 bytes or more, from
// `at`, as the block of 16 that ends at its end, started where its first
// byte's unit is: the bytes before `at` in it are coded again, the same.
// Its loads come before its stores, and every position comes from their
// mask. Where there is not room for any 16 units, or the input is shorter,
// it leaves the bytes to the scalar path, which decides the failure.
inline Position EncodeTail(const char* input, int inputLength, char* output,
                           int outputSize, const Tables& rules, Position at) {
  const int left = inputLength - at.p;
  if (left <= 0 || left > kBlock || inputLength < kBlock) return at;
  const EncodeConstants k(rules);
  const auto bits = [](unsigned mask) {
    return kBitCount[mask & 0xFF] + kBitCount[mask >> 8 & 0xFF];
  };
  const Classified block = Classify(k, input + inputLength - kBlock);
  const auto escapes = static_cast<unsigned>(_mm_movemask_epi8(block.escape));
  const int n = at.n - (kBlock - left +
                        2 * bits(escapes & ((1u << (kBlock - left)) - 1)));
  // Only input that changes during the call can take n below 0.
  if (n < 0 || outputSize - n < kEncodeRoom) return at;
  SpreadBlock(k, block, escapes, output + n,
              NextGroup(output + n, escapes & 0xFF));
  return {inputLength, n + kBlock + 2 * bits(escapes)};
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

// The constants of the decode loop, loaded once, as those of the encode
// loop.
struct DecodeConstants {
  explicit DecodeConstants(const Tables& rules)
      : plusDecoded(Bytes(rules.plusDecoded)) {}

  __m128i nibble = Bytes(0x0F);
  // Hexadecimal digits by nibble, in bits that an AND of the two lookups
  // keeps only for a digit: 0x10 for 0x30-0x39, 0x20 for 0x41-0x46 and
  // 0x61-0x66. The high nibble's entry adds 9 to a letter's low nibble for
  // its value; the bits above the low four drop out of that.
  __m128i lowClasses = _mm_setr_epi8(0x10, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30,
                                     0x10, 0x10, 0x10, 0, 0, 0, 0, 0, 0);
  __m128i highClasses =
      _mm_setr_epi8(0, 0, 0, 0x10, 0x29, 0, 0x29, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  __m128i percent = Bytes('%');
  __m128i plus = Bytes('+');
  // What '+' decodes to under the rules: a space, or '+' itself.
  __m128i plusDecoded;
};

// The pack patterns of two 8-byte groups, whose kept bytes are k0 and k1:
// the first group's in the low half, the second's in the high.
inline __m128i PackPatterns(unsigned k0, unsigned k1) {
  return _mm_castpd_si128(
      _mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(
                       reinterpret_cast<const __m128i*>(kPackKept[k0].data()))),
                   reinterpret_cast<const double*>(kPackKeptHigh[k1].data())));
}

// For each byte, a class that is 0 unless it is a hexadecimal digit, and its
// value as one where it is.
struct Digit {
  __m128i classes;
  __m128i value;
};

// The low nibble's lookup takes the bytes as they are: the shuffle reads
// bits 0 to 3, and makes 0 of a byte from 0x80 up, whose high nibble's class
// is 0 anyway. The value needs no mask first either: the bits above the low
// four drop out of the sum.
inline Digit Digits(const DecodeConstants& k, __m128i v) {
  const __m128i high = _mm_shuffle_epi8(
      k.highClasses, _mm_and_si128(_mm_srli_epi16(v, 4), k.nibble));
  return {_mm_and_si128(_mm_shuffle_epi8(k.lowClasses, v), high),
          _mm_and_si128(_mm_add_epi8(v, high), k.nibble)};
}

// The digits of the 16 bytes one on from those of `digits`, the last from
// `next`.
inline Digit OneOn(Digit digits, Digit next) {
  return {_mm_alignr_epi8(next.classes, digits.classes, 1),
          _mm_alignr_epi8(next.value, digits.value, 1)};
}

inline __m128i PlusToSpace(const DecodeConstants& k, __m128i v) {
  return _mm_blendv_epi8(v, k.plusDecoded, _mm_cmpeq_epi8(v, k.plus));
}

// Lanes of 0xFF for the bytes, whose '%' are `percent`, that start no
// escape: unsigned minimums are not 0 where both digits are digits and the
// byte is '%', which a mask of 0xFF keeps.
inline __m128i Plain(__m128i percent, Digit hi, Digit lo) {
  return _mm_cmpeq_epi8(
      _mm_min_epu8(_mm_min_epu8(hi.classes, lo.classes), percent),
      _mm_setzero_si128());
}

// Each byte of `v` decoded where it stands: an escape's byte at its '%',
// the other bytes as units.
inline __m128i DecodedUnits(const DecodeConstants& k, __m128i v, __m128i plain,
                            Digit hi, Digit lo) {
  const __m128i escaped = _mm_or_si128(_mm_slli_epi16(hi.value, 4), lo.value);
  return _mm_blendv_epi8(escaped, PlusToSpace(k, v), plain);
}

// Decodes the block `v`, whose '%' are `percent`, whose digits are `hi` and
// `lo`, those of the bytes one and two on, and whose first bytes may be the
// digits of an escape in the block before, as `carry` says: stores its bytes
// at `out`, at most 16, and moves `out` and `carry` on. With kStopAtStray,
// a block with a '%' that starts no escape (a '%' among the plain bytes) is
// left as it is, stored nowhere, and the result is false.
template <bool kStopAtStray = false>
inline bool DecodeBlock(const DecodeConstants& k, __m128i v, __m128i percent,
                        Digit hi, Digit lo, unsigned& carry, char*& out) {
  const __m128i plain = Plain(percent, hi, lo);
  const auto plains = static_cast<unsigned>(_mm_movemask_epi8(plain));
  if constexpr (kStopAtStray) {
    if ((static_cast<unsigned>(_mm_movemask_epi8(percent)) & plains) != 0) {
      return false;
    }
  }
  const __m128i units = DecodedUnits(k, v, plain, hi, lo);
  // An escape's digits are not '%', so escapes start at least 3 bytes
  // apart and the digits to drop, 1 and 2 bytes past each start, are the
  // starts shifted by 1 and by 2, added without a carry between them.
  const unsigned starts = ~plains & 0xFFFF & ~carry;
  const unsigned dropped = ((starts << 1) + (starts << 2)) | carry;
  const unsigned k0 = ~dropped & 0xFF;
  const unsigned k1 = (~dropped >> 8) & 0xFF;
  carry = dropped >> kBlock;
  const __m128i packed = _mm_shuffle_epi8(units, PackPatterns(k0, k1));
  StoreLow(out, packed);
  out += kBitCount[k0];
  StoreHigh(out, packed);
  out += kBitCount[k1];
  return true;
}

// Decodes 16 bytes at a time from `at`, two blocks a branch while 34 bytes
// are left. Blocks start 16 bytes apart, so that where the next one starts
// depends on no load; the digits of an escape at the end of one block that
// fall in the next are the 2-bit carry. A block's loads come before its
// stores, which reach at most 16 bytes past `out`, and `out` never passes
// `in`, so in place they never reach input that is still to be read. With
// kStopAtStray, the blocks stop at the first that holds a '%' that starts
// no escape, and leave it unstored.
template <bool kStopAtStray = false>
inline DecodeState DecodeBlocks(const char* input, int inputLength,
                                char* output, int outputSize,
                                const Tables& rules, DecodeState at) {
  const DecodeConstants k(rules);
  const char* in = input + at.p;
  char* out = output + at.n;
  unsigned carry = at.carry;
  const auto reached = [&] {
    return DecodeState{static_cast<int>(in - input),
                       static_cast<int>(out - output), carry};
  };
  while (input + inputLength - in >= kBlock + kDecodeReach &&
         output + outputSize - out > 2 * kBlock) {
    const __m128i a = Load(in);
    const __m128i b = Load(in + kBlock);
    const __m128i percentA = _mm_cmpeq_epi8(a, k.percent);
    const __m128i percentB = _mm_cmpeq_epi8(b, k.percent);
    if ((static_cast<unsigned>(
             _mm_movemask_epi8(_mm_or_si128(percentA, percentB))) |
         carry) == 0) {
      Store(out, PlusToSpace(k, a));
      Store(out + kBlock, PlusToSpace(k, b));
      in += 2 * kBlock;
      out += 2 * kBlock;
      // Pairs without '%' come in runs: an inner loop of their own keeps
      // the few constants that they need in registers.
      while (input + inputLength - in >= 2 * kBlock &&
             output + outputSize - out > 2 * kBlock) {
        const __m128i c = Load(in);
        const __m128i d = Load(in + kBlock);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(c, k.percent),
                                           _mm_cmpeq_epi8(d, k.percent)))) {
          break;
        }
        Store(out, PlusToSpace(k, c));
        Store(out + kBlock, PlusToSpace(k, d));
        in += 2 * kBlock;
        out += 2 * kBlock;
      }
      continue;
    }
    // The digits of the bytes one on from each block; those two on are the
    // same moved down a byte.
    const Digit hiA = Digits(k, Load(in + 1));
    const Digit hiB = Digits(k, Load(in + kBlock + 1));
    if (!DecodeBlock<kStopAtStray>(k, a, percentA, hiA, OneOn(hiA, hiB), carry,
                                   out)) {
      return reached();
    }
    if (!DecodeBlock<kStopAtStray>(k, b, percentB, hiB,
                                   Digits(k, Load(in + kBlock + 2)), carry,
                                   out)) {
      in += kBlock;
      return reached();
    }
    in += 2 * kBlock;
  }
  // Then one block at a time, '%' or not, which costs no branch on its
  // bytes: whether 16 bytes of short text hold an escape is a coin toss.
  while (input + inputLength - in > kBlock &&
         output + outputSize - out > kBlock) {
    const __m128i v = Load(in);
    const __m128i hi = Load(in + 1);
    // With 17 bytes left, the last lane's second digit would be past the
    // end: a zero byte there, which is no digit, keeps it from an escape.
    const __m128i lo = input + inputLength - in >= kDecodeReach
                           ? Load(in + 2)
                           : _mm_srli_si128(hi, 1);
    if (!DecodeBlock<kStopAtStray>(k, v, _mm_cmpeq_epi8(v, k.percent),
                                   Digits(k, hi), Digits(k, lo), carry, out)) {
      break;
    }
    in += kBlock;
  }
  return reached();
}

// Shuffle indexes that move a vector's bytes down by k: load 16 of them from
// kShiftDown + k. The 0x80 ones make zero bytes.
inline constexpr std::array<uint8_t, 32> kShiftDown = [] {
  std::array<uint8_t, 32> table{};
  for (size_t i = 0; i < 32; ++i)
    table[i] = static_cast<uint8_t>(i < 16 ? i : 0x80);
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
                           int outputSize, const Tables& rules,
                           DecodeState at) {
  const auto [p, n, carry] = at;
  const int left = inputLength - p;
  if (left <= 0 || left > kBlock || inputLength < kBlock) return Resolved(at);
  const __m128i v =
      ShiftDown(Load(input + inputLength - kBlock), kBlock - left);
  const DecodeConstants k(rules);
  const Digit hi = Digits(k, _mm_srli_si128(v, 1));
  const Digit lo = OneOn(hi, {_mm_setzero_si128(), _mm_setzero_si128()});
  const __m128i plain = Plain(_mm_cmpeq_epi8(v, k.percent), hi, lo);
  const __m128i units = DecodedUnits(k, v, plain, hi, lo);
  const unsigned starts =
      ~static_cast<unsigned>(_mm_movemask_epi8(plain)) & 0xFFFF & ~carry;
  const unsigned past = ~((1u << left) - 1);
  const unsigned kept = ~(starts << 1 | starts << 2 | carry | past);
  const unsigned k0 = kept & 0xFF;
  const unsigned k1 = (kept >> 8) & 0xFF;
  const int count = kBitCount[k0] + kBitCount[k1];
  if (outputSize - n <= count) return Resolved(at);
  // Packs the kept bytes of both halves into one run: the first half's
  // c0 bytes, then the second half's from lane 8.
  const __m128i halves = _mm_shuffle_epi8(units, PackPatterns(k0, k1));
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

// The exact lengths, as the scalar path counts them, 16 bytes at a time.
// Valid escapes never overlap, so each one counted takes three bytes to one,
// and the scalar path goes on from p without counting one twice.
inline size_t EncodedLength(const char* input, size_t length,
                            const Tables& rules, size_t p = 0) {
  const EncodeConstants k(rules);
  const size_t escapes =
      CountLanes(input, length, kBlock, p,
                 [&](const char* at) { return Classify(k, at).escape; });
  return p + scalar::EncodedLength(input + p, length - p, rules) + 2 * escapes;
}

inline size_t DecodedLength(const char* input, size_t length, size_t p = 0) {
  const DecodeConstants k(kFormTables);
  const size_t escapes =
      CountLanes(input, length, kDecodeReach, p, [&](const char* at) {
        return _mm_andnot_si128(
            Plain(_mm_cmpeq_epi8(Load(at), k.percent), Digits(k, Load(at + 1)),
                  Digits(k, Load(at + 2))),
            _mm_set1_epi8(-1));
      });
  return p + scalar::DecodedLength(input + p, length - p) - 2 * escapes;
}

}  // namespace blocks128
}  // namespace
}  // namespace percent::internal

#endif  // PERCENT_SSSE3_BLOCKS_H
