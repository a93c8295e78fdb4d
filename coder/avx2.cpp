// The AVX2 path: 32 bytes a block and mostly two blocks a branch, then the
// 16-byte loops of ssse3_blocks.h, then the scalar path. Compiled with -mavx2
// -mpopcnt, and only called once the CPU is known to have both and the OS to
// save the AVX state.
//
// The rules are the 16-byte loops', twice as wide: a byte shuffle works
// within each 128-bit lane, so every table is the same in both lanes.

#include "implementation.h"

#if PERCENT_PATH_AVX2

#include <immintrin.h>
#include <nmmintrin.h>

#include "pairs_blocks.h"
#include "ssse3_blocks.h"

namespace percent::internal::avx2 {

namespace {

constexpr int kBlock = 32;

__m256i Load(const char* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

void Store(char* at, __m256i bytes) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), bytes);
}

__m256i Bytes(char c) { return _mm256_set1_epi8(c); }

__m256i Twice(__m128i lane) { return _mm256_broadcastsi128_si256(lane); }

// The constants of the encode loops, loaded once: gcc would otherwise build
// some of them again in every block. The class tables and the digits are
// the rules', in both lanes.
struct EncodeConstants {
  explicit EncodeConstants(const Tables& rules)
      : lowClasses(Twice(blocks128::Load(rules.lowClasses))),
        highClasses(Twice(blocks128::Load(rules.highClasses))),
        loweredDigits(_mm256_sub_epi8(Twice(blocks128::Load(rules.hexDigits)),
                                      Bytes('%'))) {}

  __m256i nibble = Bytes(0x0F);
  __m256i lowClasses;
  __m256i highClasses;
  // The digits less '%': see SpreadGroup.
  __m256i loweredDigits;
  __m256i plus = Bytes('+');
  __m256i percent = Bytes('%');
};

// One block's bytes, their high nibbles, their classes and which of them
// need an escape.
struct Classified {
  __m256i bytes;
  __m256i high;
  __m256i classes;
  __m256i escape;
};

// A byte shuffle makes 0 of a byte from 0x80 up, which is the class of a
// byte to escape: the low nibble's lookup can take the bytes as they are.
inline Classified Classify(const EncodeConstants& k, const char* at) {
  const __m256i v = Load(at);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), k.nibble);
  const __m256i classes =
      _mm256_and_si256(_mm256_shuffle_epi8(k.lowClasses, v),
                       _mm256_shuffle_epi8(k.highClasses, high));
  return {v, high, classes, _mm256_cmpeq_epi8(classes, _mm256_setzero_si256())};
}

// A byte that passes is its own unit, but for a space, which is '+': the
// one byte whose classes have the high bit, which the blend reads.
inline __m256i Units(const EncodeConstants& k, const Classified& block) {
  return _mm256_blendv_epi8(block.bytes, k.plus, block.classes);
}

// Spreads one group's units, from a source held in both lanes, to at most
// 24 bytes at `at`, storing 32. The source holds each character less '%',
// so that the zero bytes which the shuffle makes of its 0x80 slots become
// '%' when it is added back. The entry of kSpreadUnits is the group's 8
// escape bits, given here already shifted to bits 5 to 12: the entry's
// offset in bytes.
inline void SpreadGroup(const EncodeConstants& k, char* at, __m256i source,
                        uint32_t offset) {
  const char* patterns = reinterpret_cast<const char*>(kSpreadUnits.data());
  const __m256i pattern = Load(patterns + (offset & 0x1FE0));
  Store(at, _mm256_add_epi8(_mm256_shuffle_epi8(source, pattern), k.percent));
}

// Writes the units of a block with escapes, group k at `atk`.
inline void SpreadBlock(const EncodeConstants& k, const Classified& block,
                        uint32_t escapes, char* at0, char* at1, char* at2,
                        char* at3) {
  const __m256i lowered = _mm256_sub_epi8(Units(k, block), k.percent);
  const __m256i first = _mm256_blendv_epi8(
      lowered, _mm256_shuffle_epi8(k.loweredDigits, block.high), block.escape);
  const __m256i second = _mm256_shuffle_epi8(
      k.loweredDigits, _mm256_and_si256(block.bytes, k.nibble));
  // Groups 0 and 2 in the low halves of the lanes, 1 and 3 in the high.
  const __m256i even = _mm256_unpacklo_epi8(first, second);
  const __m256i odd = _mm256_unpackhi_epi8(first, second);
  SpreadGroup(k, at0, _mm256_permute4x64_epi64(even, 0x44), escapes << 5);
  SpreadGroup(k, at1, _mm256_permute4x64_epi64(odd, 0x44), escapes >> 3);
  SpreadGroup(k, at2, _mm256_permute4x64_epi64(even, 0xEE), escapes >> 11);
  SpreadGroup(k, at3, _mm256_permute4x64_epi64(odd, 0xEE), escapes >> 19);
}

// The set bits of a 64-bit mask: one instruction on x86-64, two 32-bit
// counts on 32-bit x86, which has no 64-bit popcount.
inline unsigned PopCount(uint64_t bits) {
#if defined(__x86_64__) || defined(_M_X64)
  return static_cast<unsigned>(_mm_popcnt_u64(bits));
#else
  return static_cast<unsigned>(
      _mm_popcnt_u32(static_cast<uint32_t>(bits)) +
      _mm_popcnt_u32(static_cast<uint32_t>(bits >> 32)));
#endif
}

// Where the group that starts `bits` bytes into a run begins in the output:
// 1 byte for each byte before it, and 2 more for each escape.
inline char* GroupStart(char* out, uint64_t escapes, unsigned bits) {
  return out + bits + 2 * PopCount(escapes & ((uint64_t{1} << bits) - 1));
}

// The last group of a 32-byte block starts at most 72 bytes in and stores
// 32; that of a 64-byte pair, 168.
constexpr int kEncodeReach = 72 + 32;
constexpr int kEncodePairReach = 168 + 32;

Position EncodeBlocks(const char* input, int inputLength, char* output,
                      int outputSize, const Tables& rules) {
  const EncodeConstants k(rules);
  const char* in = input;
  char* out = output;
  // Two blocks at a time: one branch for 64 bytes, which letters and digits
  // take almost always and form-like text almost never. The loop runs while
  // 64 bytes are left and the furthest store of a pair fits.
  if (inputLength >= 2 * kBlock && outputSize > kEncodePairReach) {
    const char* const lastPair = input + inputLength - 2 * kBlock;
    char* const pairRoom = output + outputSize - kEncodePairReach;
    while (in <= lastPair && out < pairRoom) {
      const Classified a = Classify(k, in);
      const Classified b = Classify(k, in + kBlock);
      const auto lowEscapes =
          static_cast<uint32_t>(_mm256_movemask_epi8(a.escape));
      const auto highEscapes =
          static_cast<uint32_t>(_mm256_movemask_epi8(b.escape));
      const uint64_t escapes = lowEscapes | uint64_t{highEscapes} << 32;
      in += 2 * kBlock;
      if (escapes == 0) {
        Store(out, Units(k, a));
        Store(out + kBlock, Units(k, b));
        out += 2 * kBlock;
        // Pairs without escapes come in runs: an inner loop of their own
        // keeps the few constants that they need in registers.
        while (in <= lastPair && out < pairRoom) {
          const Classified c = Classify(k, in);
          const Classified d = Classify(k, in + kBlock);
          // An escape in either block is a zero in their classes' minimum.
          const __m256i any = _mm256_cmpeq_epi8(
              _mm256_min_epu8(c.classes, d.classes), _mm256_setzero_si256());
          if (!_mm256_testz_si256(any, any)) break;
          Store(out, Units(k, c));
          Store(out + kBlock, Units(k, d));
          in += 2 * kBlock;
          out += 2 * kBlock;
        }
        continue;
      }
      SpreadBlock(k, a, lowEscapes, out, GroupStart(out, escapes, 8),
                  GroupStart(out, escapes, 16), GroupStart(out, escapes, 24));
      SpreadBlock(k, b, highEscapes, GroupStart(out, escapes, 32),
                  GroupStart(out, escapes, 40), GroupStart(out, escapes, 48),
                  GroupStart(out, escapes, 56));
      out += 2 * kBlock + 2 * PopCount(escapes);
    }
  }
  while (input + inputLength - in >= kBlock &&
         output + outputSize - out > kEncodeReach) {
    const Classified a = Classify(k, in);
    const auto escapes = static_cast<uint32_t>(_mm256_movemask_epi8(a.escape));
    SpreadBlock(k, a, escapes, out, GroupStart(out, escapes, 8),
                GroupStart(out, escapes, 16), GroupStart(out, escapes, 24));
    out += kBlock + 2 * _mm_popcnt_u32(escapes);
    in += kBlock;
  }
  return blocks128::EncodeTail(
      input, inputLength, output, outputSize, rules,
      blocks128::EncodeBlocks(
          input, inputLength, output, outputSize, rules,
          {static_cast<int>(in - input), static_cast<int>(out - output)}));
}

// Encodes an input of 16 to 32 bytes as its first 16 and its last 16, two
// blocks that may overlap, the second started where its first byte's unit
// is, with no loop: the units of the bytes that both hold are stored twice,
// the same. Every position comes from the masks of the two loads, and the
// stores reach no further than 3 bytes a byte. Where they and the
// terminator may not fit, it leaves the input to the scalar path.
Position EncodeWhole(const char* input, int inputLength, char* output,
                     int outputSize, const Tables& rules) {
  if (inputLength < blocks128::kBlock || inputLength > kBlock ||
      outputSize <= 3 * inputLength) {
    return {0, 0};
  }
  const blocks128::EncodeConstants k(rules);
  const blocks128::Classified first = blocks128::Classify(k, input);
  const blocks128::Classified last =
      blocks128::Classify(k, input + inputLength - blocks128::kBlock);
  const auto firstEscapes =
      static_cast<uint32_t>(_mm_movemask_epi8(first.escape));
  const auto lastEscapes =
      static_cast<uint32_t>(_mm_movemask_epi8(last.escape));
  const int again = kBlock - inputLength;  // bytes that both blocks hold
  const int lastAt =
      inputLength - blocks128::kBlock +
      2 * _mm_popcnt_u32(firstEscapes &
                         ((1u << (blocks128::kBlock - again)) - 1));
  char* const at = output + lastAt;
  blocks128::SpreadBlock(k, first, firstEscapes, output,
                         output + 8 + 2 * _mm_popcnt_u32(firstEscapes & 0xFF));
  blocks128::SpreadBlock(k, last, lastEscapes, at,
                         at + 8 + 2 * _mm_popcnt_u32(lastEscapes & 0xFF));
  return {inputLength,
          lastAt + blocks128::kBlock + 2 * _mm_popcnt_u32(lastEscapes)};
}

constexpr int kDecodeReach = kBlock + 2;

// The constants of the decode loop, loaded once, as those of the encode
// loops. The digit classes are those of ssse3_blocks.h, in both lanes.
struct DecodeConstants {
  explicit DecodeConstants(const Tables& rules)
      : plusDecoded(Bytes(rules.plusDecoded)) {}

  __m256i nibble = Bytes(0x0F);
  __m256i lowClasses =
      Twice(_mm_setr_epi8(0x10, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x10, 0x10,
                          0x10, 0, 0, 0, 0, 0, 0));
  __m256i highClasses = Twice(
      _mm_setr_epi8(0, 0, 0, 0x10, 0x29, 0, 0x29, 0, 0, 0, 0, 0, 0, 0, 0, 0));
  __m256i percent = Bytes('%');
  __m256i plus = Bytes('+');
  // What '+' decodes to under the rules: a space, or '+' itself.
  __m256i plusDecoded;
};

// For each byte, a class that is 0 unless it is a hexadecimal digit, and its
// value as one where it is.
struct Digit {
  __m256i classes;
  __m256i value;
};

// As blocks128::Digits, the low nibble's lookup and the value on the bytes
// as they are.
inline Digit Digits(const DecodeConstants& k, __m256i v) {
  const __m256i high = _mm256_shuffle_epi8(
      k.highClasses, _mm256_and_si256(_mm256_srli_epi16(v, 4), k.nibble));
  return {_mm256_and_si256(_mm256_shuffle_epi8(k.lowClasses, v), high),
          _mm256_and_si256(_mm256_add_epi8(v, high), k.nibble)};
}

// Lanes of 0xFF for the bytes, whose '%' are `percent`, that start no
// escape: unsigned minimums are not 0 where both digits are digits and the
// byte is '%', which a mask of 0xFF keeps.
inline __m256i Plain(__m256i percent, Digit hi, Digit lo) {
  return _mm256_cmpeq_epi8(
      _mm256_min_epu8(_mm256_min_epu8(hi.classes, lo.classes), percent),
      _mm256_setzero_si256());
}

__m256i PlusToSpace(const DecodeConstants& k, __m256i v) {
  return _mm256_blendv_epi8(v, k.plusDecoded, _mm256_cmpeq_epi8(v, k.plus));
}

// The pack patterns of four 8-byte groups, the second and fourth in the
// high halves of their lanes.
inline __m256i PackPatterns(uint32_t kept) {
  return _mm256_set_m128i(
      blocks128::PackPatterns(kept >> 16 & 0xFF, kept >> 24),
      blocks128::PackPatterns(kept & 0xFF, kept >> 8 & 0xFF));
}

// Decodes the block `v` read at `at`, whose '%' are `percent` and whose
// first bytes may be the digits of an escape in the block before, as
// `carry` says: stores its bytes at `out` and moves `out` and `carry` on.
// The loads come before the stores, which reach at most 32 bytes past
// `out`. With kStopAtStray, a block with a '%' that starts no escape is
// stored nowhere, and the result is false.
template <bool kStopAtStray = false>
inline bool DecodeBlock(const DecodeConstants& k, const char* at, __m256i v,
                        __m256i percent, uint32_t& carry, char*& out) {
  const Digit hi = Digits(k, Load(at + 1));
  const Digit lo = Digits(k, Load(at + 2));
  const __m256i plain = Plain(percent, hi, lo);
  const auto plains = static_cast<uint32_t>(_mm256_movemask_epi8(plain));
  if constexpr (kStopAtStray) {
    if ((static_cast<uint32_t>(_mm256_movemask_epi8(percent)) & plains) != 0) {
      return false;
    }
  }
  const __m256i escaped =
      _mm256_or_si256(_mm256_slli_epi16(hi.value, 4), lo.value);
  const __m256i units = _mm256_blendv_epi8(escaped, PlusToSpace(k, v), plain);
  // An escape's digits are not '%', so escapes start at least 3 bytes
  // apart and the digits to drop, 1 and 2 bytes past each start, are the
  // starts shifted by 1 and by 2, added without a carry between them.
  const uint64_t starts = ~plains & ~carry;
  const uint64_t dropped = ((starts << 1) + (starts << 2)) | carry;
  const auto kept = static_cast<uint32_t>(~dropped);
  carry = static_cast<uint32_t>(dropped >> kBlock);
  const __m256i packed = _mm256_shuffle_epi8(units, PackPatterns(kept));
  const __m128i front = _mm256_castsi256_si128(packed);
  const __m128i back = _mm256_extracti128_si256(packed, 1);
  // Group k's bytes follow the kept bytes of the groups before it: the
  // 8k bits that a left shift keeps.
  blocks128::StoreLow(out, front);
  blocks128::StoreHigh(out + _mm_popcnt_u32(kept << 24), front);
  blocks128::StoreLow(out + _mm_popcnt_u32(kept << 16), back);
  blocks128::StoreHigh(out + _mm_popcnt_u32(kept << 8), back);
  out += _mm_popcnt_u32(kept);
  return true;
}

// Decodes the last 16 to 32 bytes of an input, from `at`, as one block of
// 32, from two loads of 16 that may overlap, the second moved up to where
// its bytes stand: the lanes past the end are zero bytes, which are no
// digits and are dropped, as are those of the carry. The bytes one and two
// on come from the same register. The loads all come before the stores,
// which reach 32 bytes past `at`'s output: the caller checks that they fit.
Position DecodeWhole(const char* input, int inputLength, char* output,
                     const Tables& rules, blocks128::DecodeState at) {
  const DecodeConstants k(rules);
  const int left = inputLength - at.p;
  const __m256i v = _mm256_set_m128i(
      blocks128::ShiftDown(
          blocks128::Load(input + inputLength - blocks128::kBlock),
          kBlock - left),
      blocks128::Load(input + at.p));
  // The high lane moved down, for the bytes that cross from one lane into
  // the other.
  const __m256i next = _mm256_permute2x128_si256(v, v, 0x81);
  const Digit hi = Digits(k, _mm256_alignr_epi8(next, v, 1));
  const Digit lo = Digits(k, _mm256_alignr_epi8(next, v, 2));
  const __m256i plain = Plain(_mm256_cmpeq_epi8(v, k.percent), hi, lo);
  const __m256i escaped =
      _mm256_or_si256(_mm256_slli_epi16(hi.value, 4), lo.value);
  const __m256i units = _mm256_blendv_epi8(escaped, PlusToSpace(k, v), plain);
  const uint64_t inside = (uint64_t{1} << left) - 1;
  const uint64_t starts = ~static_cast<uint64_t>(
      static_cast<uint32_t>(_mm256_movemask_epi8(plain)) | at.carry);
  const auto kept = static_cast<uint32_t>(
      ~(((starts << 1) + (starts << 2)) | at.carry) & inside);
  const __m256i packed = _mm256_shuffle_epi8(units, PackPatterns(kept));
  const __m128i front = _mm256_castsi256_si128(packed);
  const __m128i back = _mm256_extracti128_si256(packed, 1);
  char* const out = output + at.n;
  blocks128::StoreLow(out, front);
  blocks128::StoreHigh(out + _mm_popcnt_u32(kept << 24), front);
  blocks128::StoreLow(out + _mm_popcnt_u32(kept << 16), back);
  blocks128::StoreHigh(out + _mm_popcnt_u32(kept << 8), back);
  return {inputLength, at.n + static_cast<int>(_mm_popcnt_u32(kept))};
}

// Whether DecodeWhole takes what is left from `at`.
inline bool TakesWhole(int inputLength, int outputSize,
                       blocks128::DecodeState at) {
  const int left = inputLength - at.p;
  return left >= blocks128::kBlock && left <= kBlock &&
         outputSize - at.n > kBlock;
}

// A pair of blocks reads 2 bytes past its 64.
constexpr int kDecodePairReach = 2 * kBlock + 2;

// As the 16-byte loop, 32 bytes a block and two blocks a branch. The
// digits of an escape at the end of one block that fall in the next are
// the 2-bit carry. A block's stores reach at most 32 bytes past `out`, and
// `out` never passes `in`, so in place they never reach input still to be
// read. Then the 16-byte loop, up to where DecodeTail takes the rest. With
// kStopAtStray, the blocks stop at the first that holds a '%' that starts
// no escape, and leave it unstored.
template <bool kStopAtStray>
blocks128::DecodeState DecodeBlocks(const char* input, int inputLength,
                                    char* output, int outputSize,
                                    const Tables& rules) {
  const DecodeConstants k(rules);
  const char* in = input;
  char* out = output;
  uint32_t carry = 0;
  const auto reached = [&] {
    return blocks128::DecodeState{static_cast<int>(in - input),
                                  static_cast<int>(out - output), carry};
  };
  // The pair loop runs while a pair's loads and stores fit.
  if (inputLength >= kDecodePairReach && outputSize > 2 * kBlock) {
    const char* const lastPair = input + inputLength - kDecodePairReach;
    char* const pairRoom = output + outputSize - 2 * kBlock;
    while (in <= lastPair && out < pairRoom) {
      const __m256i a = Load(in);
      const __m256i b = Load(in + kBlock);
      const __m256i percentA = _mm256_cmpeq_epi8(a, k.percent);
      const __m256i percentB = _mm256_cmpeq_epi8(b, k.percent);
      const __m256i either = _mm256_or_si256(percentA, percentB);
      if ((_mm256_testz_si256(either, either) & (carry == 0)) != 0) {
        Store(out, PlusToSpace(k, a));
        Store(out + kBlock, PlusToSpace(k, b));
        in += 2 * kBlock;
        out += 2 * kBlock;
        // Pairs without '%' come in runs: an inner loop of their own keeps
        // the few constants that they need in registers.
        while (in <= lastPair && out < pairRoom) {
          const __m256i c = Load(in);
          const __m256i d = Load(in + kBlock);
          const __m256i any = _mm256_or_si256(_mm256_cmpeq_epi8(c, k.percent),
                                              _mm256_cmpeq_epi8(d, k.percent));
          if (!_mm256_testz_si256(any, any)) break;
          Store(out, PlusToSpace(k, c));
          Store(out + kBlock, PlusToSpace(k, d));
          in += 2 * kBlock;
          out += 2 * kBlock;
        }
        continue;
      }
      if (!DecodeBlock<kStopAtStray>(k, in, a, percentA, carry, out)) {
        return reached();
      }
      if (!DecodeBlock<kStopAtStray>(k, in + kBlock, b, percentB, carry, out)) {
        in += kBlock;
        return reached();
      }
      in += 2 * kBlock;
    }
  }
  while (input + inputLength - in >= kDecodeReach &&
         output + outputSize - out > kBlock) {
    // '%' or not, with no branch on the bytes: on short text, whether a
    // block holds one is near a coin toss.
    const __m256i v = Load(in);
    if (!DecodeBlock<kStopAtStray>(k, in, v, _mm256_cmpeq_epi8(v, k.percent),
                                   carry, out)) {
      return reached();
    }
    in += kBlock;
  }
  return blocks128::DecodeBlocks<kStopAtStray>(input, inputLength, output,
                                               outputSize, rules, reached());
}

// As blocks128::CountLanes, 32 bytes at a time.
template <typename Mask>
size_t CountLanes(const char* input, size_t length, size_t reach, size_t& p,
                  Mask mask) {
  size_t count = 0;
  while (length - p >= reach) {
    __m256i lanes = _mm256_setzero_si256();
    for (int round = 0; round < 255 && length - p >= reach; ++round) {
      lanes = _mm256_sub_epi8(lanes, mask(input + p));
      p += kBlock;
    }
    const __m256i sums = _mm256_sad_epu8(lanes, _mm256_setzero_si256());
    const __m128i pairs = _mm_add_epi64(_mm256_castsi256_si128(sums),
                                        _mm256_extracti128_si256(sums, 1));
    count += static_cast<size_t>(_mm_cvtsi128_si32(pairs)) +
             static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(pairs, 8)));
  }
  return count;
}

}  // namespace

size_t EncodedLength(const char* input, size_t length,
                     const Tables& rules) noexcept {
  const EncodeConstants k(rules);
  size_t p = 0;
  const size_t escapes =
      CountLanes(input, length, kBlock, p,
                 [&](const char* at) { return Classify(k, at).escape; });
  return blocks128::EncodedLength(input, length, rules, p) + 2 * escapes;
}

size_t DecodedLength(const char* input, size_t length) noexcept {
  const DecodeConstants k(kFormTables);
  size_t p = 0;
  const size_t escapes =
      CountLanes(input, length, kDecodeReach, p, [&](const char* at) {
        return _mm256_andnot_si256(
            Plain(_mm256_cmpeq_epi8(Load(at), k.percent),
                  Digits(k, Load(at + 1)), Digits(k, Load(at + 2))),
            _mm256_set1_epi8(-1));
      });
  return blocks128::DecodedLength(input, length, p) - 2 * escapes;
}

int Encode(const char* input, int inputLength, char* output, int outputSize,
           const Tables& rules) noexcept {
  if (Refused(input, inputLength, output, outputSize)) return 0;
  // Up to 32 bytes are one or two blocks, with nothing set up for the
  // loops.
  if (inputLength <= kBlock) {
    return EncodeFrom(
        input, inputLength, output, outputSize, rules,
        EncodeWhole(input, inputLength, output, outputSize, rules));
  }
  return EncodeFrom(
      input, inputLength, output, outputSize, rules,
      EncodeBlocks(input, inputLength, output, outputSize, rules));
}

int Decode(const char* input, int inputLength, char* output, int outputSize,
           const Tables& rules) noexcept {
  if (Refused(input, inputLength, output, outputSize)) return 0;
  // 16 to 32 bytes are one block, with nothing set up for the loops.
  if (inputLength <= kBlock) {
    return DecodeFrom(
        input, inputLength, output, outputSize, rules,
        TakesWhole(inputLength, outputSize, {0, 0, 0})
            ? DecodeWhole(input, inputLength, output, rules, {0, 0, 0})
            : Position{0, 0});
  }
  return DecodeFrom(
      input, inputLength, output, outputSize, rules,
      blocks128::DecodeTail(
          input, inputLength, output, outputSize, rules,
          DecodeBlocks<false>(input, inputLength, output, outputSize, rules)));
}

// The blocks up to the first one with a stray '%', that block and the rest
// scanned for it, and the bytes before it decoded as Decode ends; 16 to 32
// bytes scanned first, as one block.
int DecodeChecked(const char* input, int inputLength, char* output,
                  int outputSize, const Tables& rules,
                  int& invalidAt) noexcept {
  invalidAt = 0;
  if (Refused(input, inputLength, output, outputSize)) return 0;
  const blocks128::DecodeState blocks =
      inputLength <= kBlock
          ? blocks128::DecodeState{0, 0, 0}
          : DecodeBlocks<true>(input, inputLength, output, outputSize, rules);
  const int from = blocks128::Resolved(blocks).p;
  invalidAt =
      from + static_cast<int>(FindInvalid(
                 input + from, static_cast<size_t>(inputLength - from), false));
  if (inputLength <= kBlock) {
    return DecodeFrom(input, invalidAt, output, outputSize, rules,
                      TakesWhole(invalidAt, outputSize, blocks)
                          ? DecodeWhole(input, invalidAt, output, rules, blocks)
                          : Position{0, 0});
  }
  return DecodeFrom(input, invalidAt, output, outputSize, rules,
                    blocks128::DecodeTail(input, invalidAt, output, outputSize,
                                          rules, blocks));
}

// The scans: two blocks a branch while they hold no byte to stop at, as
// the encode and decode loops run over their escape-free blocks. A '%' is
// classified by the decode loops' Digits and Plain; a byte to encode by the
// encode loops' classes, where a space written '+' has the high bit alone.

namespace {

uint32_t Mask(__m256i lanes) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(lanes));
}

// Finds the first block pair from p on, while `reach` bytes are left, in
// which `marks` marks a byte, and returns its offset with p left at the
// pair, or returns `length` with p at the first byte no pair took.
template <typename Marks>
size_t FirstMarked(const char* text, size_t length, size_t reach, size_t& p,
                   Marks marks) {
  for (; length - p >= kBlock + reach; p += 2 * kBlock) {
    const uint32_t a = Mask(marks(text + p));
    const uint32_t b = Mask(marks(text + p + kBlock));
    if ((a | b) == 0) continue;
    return p +
           static_cast<size_t>(a != 0 ? LowestBit(a) : kBlock + LowestBit(b));
  }
  return length;
}

// The bits of 64 bytes that `lanes` marks in their two blocks.
template <typename Lanes>
uint64_t Mask64(const char* at, Lanes lanes) {
  return Mask(lanes(at)) | uint64_t{Mask(lanes(at + kBlock))} << 32;
}

int Lowest64(uint64_t bits) {
  const auto low = static_cast<uint32_t>(bits);
  return low != 0 ? LowestBit(low)
                  : kBlock + LowestBit(static_cast<uint32_t>(bits >> 32));
}

}  // namespace

// The bits of each 64 bytes are taken as one word: a '%' is invalid where
// either of the two bytes after it is no digit (or both are '0' where nul
// is true), and those of a pair's last two '%' are in the next pair's
// word, so each pair is decided one pair late. A pair without '%' after
// one without '%' at its end needs no digits classified.
size_t FindInvalid(const char* text, size_t length, bool nul) noexcept {
  const DecodeConstants k(kFormTables);
  const auto percents = [&](const char* at) {
    return _mm256_cmpeq_epi8(Load(at), k.percent);
  };
  const auto others = [&](const char* at) {
    return _mm256_cmpeq_epi8(Digits(k, Load(at)).classes,
                             _mm256_setzero_si256());
  };
  const auto zeros = [](const char* at) {
    return _mm256_cmpeq_epi8(Load(at), Bytes('0'));
  };
  size_t last = 0;  // the pair still to decide
  uint64_t lastPercent = 0;
  uint64_t lastOther = 0;
  uint64_t lastZero = 0;
  for (size_t p = 0; length - p >= 2 * kBlock; p += 2 * kBlock) {
    const uint64_t percent = Mask64(text + p, percents);
    uint64_t other = 0;
    uint64_t zero = 0;
    if ((percent | lastPercent >> 62) != 0) {
      other = Mask64(text + p, others);
      if (nul) zero = Mask64(text + p, zeros);
    }
    if (lastPercent != 0) {
      const uint64_t bad =
          InvalidPercents(lastPercent, lastOther, other, lastZero, zero, nul);
      if (bad != 0) return last + static_cast<size_t>(Lowest64(bad));
    }
    last = p;
    lastPercent = percent;
    lastOther = other;
    lastZero = zero;
  }
  return last + scalar::FindInvalid(text + last, length - last, nul);
}

size_t FirstToEncode(const char* input, size_t length,
                     const Tables& rules) noexcept {
  const EncodeConstants k(rules);
  const __m256i unchanged = Bytes(0x7F);
  size_t p = 0;
  const size_t first =
      FirstMarked(input, length, kBlock, p, [&](const char* at) {
        return _mm256_cmpeq_epi8(
            _mm256_and_si256(Classify(k, at).classes, unchanged),
            _mm256_setzero_si256());
      });
  return first < length
             ? first
             : p + scalar::FirstToEncode(input + p, length - p, rules);
}

size_t FirstToDecode(const char* input, size_t length,
                     const Tables& rules) noexcept {
  const __m256i percent = Bytes('%');
  const __m256i plus = Bytes(rules.plusDecoded == ' ' ? '+' : '%');
  size_t p = 0;
  const size_t first =
      FirstMarked(input, length, kBlock, p, [&](const char* at) {
        const __m256i v = Load(at);
        return _mm256_or_si256(_mm256_cmpeq_epi8(v, percent),
                               _mm256_cmpeq_epi8(v, plus));
      });
  return first < length
             ? first
             : p + scalar::FirstToDecode(input + p, length - p, rules);
}

}  // namespace percent::internal::avx2

#endif  // PERCENT_PATH_AVX2

// Form data's pairs: the decode loop that also marks each '&' and '=', found
// in the same block as its '%' and '+', and the search for the next of them.
#if PERCENT_PATH_AVX2

namespace percent::internal::avx2 {

namespace {

// Stores at marks + k the output offset of each separator that `bits`
// marks in one block or a pair stored from n, whose bytes `kept` marks, and
// returns the count of marks so far: each lands after the kept bytes before
// it.
inline size_t StoreMarks(uint32_t* marks, size_t k, uint64_t bits,
                         uint64_t kept, size_t n) {
  for (; bits != 0; bits &= bits - 1) {
    const uint64_t below = (bits & (0 - bits)) - 1;
    marks[k++] = static_cast<uint32_t>(n + PopCount(kept & below));
  }
  return k;
}

// A byte shuffle by the low nibble gives '&' for 6, '=' for 13 and 0xFF
// for 0 (a zero byte from 0x80 up, which no byte that it is compared with
// makes): a byte is a separator where it equals its lookup.
inline uint32_t Separators(__m256i v) {
  const __m256i separators =
      Twice(_mm_setr_epi8(-1, 0, 0, 0, 0, 0, '&', 0, 0, 0, 0, 0, 0, '=', 0, 0));
  return static_cast<uint32_t>(_mm256_movemask_epi8(
      _mm256_cmpeq_epi8(_mm256_shuffle_epi8(separators, v), v)));
}

// The bytes that DecodeBlock keeps of the block at `at`, given the carry
// that it takes.
inline uint32_t KeptBytes(const DecodeConstants& k, const char* at,
                          __m256i percent, uint32_t carry) {
  const __m256i plain =
      Plain(percent, Digits(k, Load(at + 1)), Digits(k, Load(at + 2)));
  const uint64_t starts =
      ~static_cast<uint32_t>(_mm256_movemask_epi8(plain)) & ~carry;
  return static_cast<uint32_t>(~(starts * 6 | carry));
}

}  // namespace

// The output has room for the whole input, and n never passes p, so a
// block's 32 stores fit wherever its 34 bytes of loads do.
Marked MarkedDecode(const char* input, size_t length, char* output,
                    uint32_t* marks, const Tables& rules) noexcept {
  const DecodeConstants k(rules);
  const char* in = input;
  char* out = output;
  size_t count = 0;
  uint32_t carry = 0;
  // Two blocks a branch, as the plain loop: text with escapes has a '%' in
  // almost every 64 bytes, which one block at a time would guess wrong.
  while (static_cast<size_t>(input + length - in) >=
         static_cast<size_t>(kDecodePairReach)) {
    const __m256i a = Load(in);
    const __m256i b = Load(in + kBlock);
    const __m256i percentA = _mm256_cmpeq_epi8(a, k.percent);
    const __m256i percentB = _mm256_cmpeq_epi8(b, k.percent);
    const uint32_t separatorsA = Separators(a);
    const uint32_t separatorsB = Separators(b);
    const __m256i either = _mm256_or_si256(percentA, percentB);
    const auto n = static_cast<size_t>(out - output);
    const uint64_t separators = separatorsA | uint64_t{separatorsB} << 32;
    if ((_mm256_testz_si256(either, either) & (carry == 0)) != 0) {
      Store(out, PlusToSpace(k, a));
      Store(out + kBlock, PlusToSpace(k, b));
      count = StoreMarks(marks, count, separators, ~uint64_t{0}, n);
      out += 2 * kBlock;
    } else {
      const uint32_t keptA = KeptBytes(k, in, percentA, carry);
      DecodeBlock(k, in, a, percentA, carry, out);
      const uint32_t keptB = KeptBytes(k, in + kBlock, percentB, carry);
      DecodeBlock(k, in + kBlock, b, percentB, carry, out);
      count = StoreMarks(marks, count, separators,
                         keptA | uint64_t{keptB} << 32, n);
    }
    in += 2 * kBlock;
  }
  while (static_cast<size_t>(input + length - in) >=
         static_cast<size_t>(kDecodeReach)) {
    const __m256i v = Load(in);
    const __m256i percent = _mm256_cmpeq_epi8(v, k.percent);
    const uint32_t separators = Separators(v);
    const auto n = static_cast<size_t>(out - output);
    const uint32_t kept = KeptBytes(k, in, percent, carry);
    DecodeBlock(k, in, v, percent, carry, out);
    count = StoreMarks(marks, count, separators, kept, n);
    in += kBlock;
  }
  return MarkedDecodeFrom(input, length, output, marks, rules,
                          {static_cast<size_t>(in - input) +
                               static_cast<size_t>(CarriedDigits(carry)),
                           static_cast<size_t>(out - output), count});
}

size_t FindMark(const char* text, size_t length) noexcept {
  size_t p = 0;
  for (; length - p >= kBlock; p += kBlock) {
    if (const uint32_t found = Separators(Load(text + p)); found != 0) {
      return p + static_cast<size_t>(LowestBit(found));
    }
  }
  return FindMarkFrom(text, length, p);
}

// A name's or a value's 32-byte blocks, then the 16-byte end of
// pairs_blocks.h. A block's stores reach 104 bytes past its start, and at
// least 32 bytes of the part follow it, which may need 96.
size_t SerializePairs(const Pair* pairs, size_t count, char* output,
                      size_t outputSize, size_t& n,
                      const Tables& rules) noexcept {
  const EncodeConstants k(rules);
  const blocks128::EncodeConstants k128(rules);
  const auto count16 = [](unsigned bits) {
    return static_cast<unsigned>(_mm_popcnt_u32(bits));
  };
  return blocks128::SerializeWith(
      pairs, count, output, outputSize, n,
      [&](std::string_view part, char* out) {
        char* const start = out;
        const size_t length = part.size();
        size_t i = 0;
        for (; length - i >= kBlock; i += kBlock) {
          const Classified a = Classify(k, part.data() + i);
          const auto escapes =
              static_cast<uint32_t>(_mm256_movemask_epi8(a.escape));
          SpreadBlock(k, a, escapes, out, GroupStart(out, escapes, 8),
                      GroupStart(out, escapes, 16),
                      GroupStart(out, escapes, 24));
          out += kBlock + 2 * _mm_popcnt_u32(escapes);
        }
        return blocks128::EncodePart(k128, rules, part.data(), length, i, start,
                                     out, count16);
      });
}

}  // namespace percent::internal::avx2

#endif  // PERCENT_PATH_AVX2
