// The 128-bit path for CPUs with SSSE3 and SSE4.1 but not AVX2: the block
// loops of ssse3_blocks.h, then the scalar path. Compiled with -mssse3
// -msse4.1, and only called once the CPU is known to have both.

#include "implementation.h"

#if PERCENT_PATH_SSSE3

#include "ssse3_blocks.h"

namespace percent::internal::ssse3 {

int Encode(const char* input, int inputLength, char* output, int outputSize,
           const Tables& rules) noexcept {
  if (Refused(input, inputLength, output, outputSize)) return 0;
  return EncodeFrom(input, inputLength, output, outputSize, rules,
                    blocks128::EncodeBlocks(input, inputLength, output,
                                            outputSize, rules, {0, 0}));
}

int Decode(const char* input, int inputLength, char* output, int outputSize,
           const Tables& rules) noexcept {
  if (Refused(input, inputLength, output, outputSize)) return 0;
  const blocks128::DecodeState blocks = blocks128::DecodeBlocks(
      input, inputLength, output, outputSize, rules, {0, 0, 0});
  return DecodeFrom(input, inputLength, output, outputSize, rules,
                    blocks128::DecodeTail(input, inputLength, output,
                                          outputSize, rules, blocks));
}

size_t EncodedLength(const char* input, size_t length,
                     const Tables& rules) noexcept {
  return blocks128::EncodedLength(input, length, rules);
}

size_t DecodedLength(const char* input, size_t length) noexcept {
  return blocks128::DecodedLength(input, length);
}

}  // namespace percent::internal::ssse3

#endif  // PERCENT_PATH_SSSE3

// Form data's pairs: the decode loop that also marks each '&' and '=', found
// in the same block as its '%' and '+', and the search for the next of them.
#if PERCENT_PATH_SSSE3

namespace percent::internal::ssse3 {

namespace {

using blocks128::kBlock;

// As the AVX2 path's, with the table's counts: SSE4.1 has no popcount.
inline size_t StoreMarks(uint32_t* marks, size_t k, unsigned bits,
                         unsigned kept, size_t n) {
  for (; bits != 0; bits &= bits - 1) {
    const unsigned before = kept & ((bits & (0 - bits)) - 1);
    marks[k++] = static_cast<uint32_t>(n + kBitCount[before & 0xFF] +
                                       kBitCount[before >> 8 & 0xFF]);
  }
  return k;
}

inline unsigned Separators(__m128i v) {
  return static_cast<unsigned>(_mm_movemask_epi8(
      _mm_or_si128(_mm_cmpeq_epi8(v, blocks128::Bytes('&')),
                   _mm_cmpeq_epi8(v, blocks128::Bytes('=')))));
}

}  // namespace

Marked MarkedDecode(const char* input, size_t length, char* output,
                    uint32_t* marks, const Tables& rules) noexcept {
  const blocks128::DecodeConstants k(rules);
  size_t p = 0;
  size_t n = 0;
  size_t count = 0;
  unsigned carry = 0;
  while (length - p >= static_cast<size_t>(blocks128::kDecodeReach)) {
    const __m128i v = blocks128::Load(input + p);
    const __m128i percent = _mm_cmpeq_epi8(v, k.percent);
    const unsigned separators = Separators(v);
    if ((static_cast<unsigned>(_mm_movemask_epi8(percent)) | carry) == 0) {
      blocks128::Store(output + n, blocks128::PlusToSpace(k, v));
      count = StoreMarks(marks, count, separators, 0xFFFF, n);
      n += kBlock;
    } else {
      const blocks128::Digit hi =
          blocks128::Digits(k, blocks128::Load(input + p + 1));
      const blocks128::Digit lo =
          blocks128::Digits(k, blocks128::Load(input + p + 2));
      const unsigned starts = ~static_cast<unsigned>(_mm_movemask_epi8(
                                  blocks128::Plain(percent, hi, lo))) &
                              0xFFFF & ~carry;
      const unsigned kept = ~(starts * 6 | carry) & 0xFFFF;
      char* out = output + n;
      blocks128::DecodeBlock(k, v, percent, hi, lo, carry, out);
      count = StoreMarks(marks, count, separators, kept, n);
      n = static_cast<size_t>(out - output);
    }
    p += kBlock;
  }
  return MarkedDecodeFrom(
      input, length, output, marks, rules,
      {p + static_cast<size_t>(CarriedDigits(carry)), n, count});
}

size_t FindMark(const char* text, size_t length) noexcept {
  size_t p = 0;
  for (; length - p >= kBlock; p += kBlock) {
    if (const unsigned found = Separators(blocks128::Load(text + p));
        found != 0) {
      return p + static_cast<size_t>(LowestBit(found));
    }
  }
  return FindMarkFrom(text, length, p);
}

}  // namespace percent::internal::ssse3

#endif  // PERCENT_PATH_SSSE3
