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

// The scans, a block at a time: a '%' classified by the decode loops'
// Digits and Plain, a byte to encode by the encode loops' classes, where a
// space written '+' has the high bit alone.

size_t FindInvalid(const char* text, size_t length, bool nul) noexcept {
  using namespace blocks128;
  const DecodeConstants k(kFormTables);
  const __m128i zero = Bytes('0');
  size_t p = 0;
  for (; length - p >= kDecodeReach; p += kBlock) {
    const __m128i percent = _mm_cmpeq_epi8(Load(text + p), k.percent);
    if (_mm_movemask_epi8(percent) == 0) continue;
    const __m128i hi = Load(text + p + 1);
    const __m128i lo = Load(text + p + 2);
    __m128i bad =
        _mm_and_si128(percent, Plain(percent, Digits(k, hi), Digits(k, lo)));
    if (nul) {
      bad = _mm_or_si128(
          bad, _mm_and_si128(percent, _mm_and_si128(_mm_cmpeq_epi8(hi, zero),
                                                    _mm_cmpeq_epi8(lo, zero))));
    }
    if (const auto marks = static_cast<unsigned>(_mm_movemask_epi8(bad))) {
      return p + static_cast<size_t>(LowestBit(marks));
    }
  }
  return p + scalar::FindInvalid(text + p, length - p, nul);
}

size_t FirstToEncode(const char* input, size_t length,
                     const Tables& rules) noexcept {
  using namespace blocks128;
  const EncodeConstants k(rules);
  const __m128i unchanged = Bytes(0x7F);
  size_t p = 0;
  for (; length - p >= kBlock; p += kBlock) {
    const __m128i needs =
        _mm_cmpeq_epi8(_mm_and_si128(Classify(k, input + p).classes, unchanged),
                       _mm_setzero_si128());
    if (const auto marks = static_cast<unsigned>(_mm_movemask_epi8(needs))) {
      return p + static_cast<size_t>(LowestBit(marks));
    }
  }
  return p + scalar::FirstToEncode(input + p, length - p, rules);
}

size_t FirstToDecode(const char* input, size_t length,
                     const Tables& rules) noexcept {
  using namespace blocks128;
  const __m128i percent = Bytes('%');
  const __m128i plus = Bytes(rules.plusDecoded == ' ' ? '+' : '%');
  size_t p = 0;
  for (; length - p >= kBlock; p += kBlock) {
    const __m128i v = Load(input + p);
    const auto marks = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(v, percent), _mm_cmpeq_epi8(v, plus))));
    if (marks != 0) return p + static_cast<size_t>(LowestBit(marks));
  }
  return p + scalar::FirstToDecode(input + p, length - p, rules);
}

}  // namespace percent::internal::ssse3

#endif  // PERCENT_PATH_SSSE3
