// The 128-bit path for CPUs with SSSE3 and SSE4.1 but not AVX2: the block
// loops of ssse3_blocks.h, then the scalar path. Compiled with -mssse3
// -msse4.1, and only called once the CPU is known to have both.

#include "implementation.h"

#if PERCENT_PATH_SSSE3

#include "pairs_blocks.h"
#include "ssse3_blocks.h"

namespace percent::internal::ssse3 {

int Encode(const char* input, int inputLength, char* output, int outputSize,
           const Tables& rules) noexcept {
  if (Refused(input, inputLength, output, outputSize)) return 0;
  // One block's worth or less is one partial block, with nothing set up
  // for the loops.
  if (inputLength <= blocks128::kBlock) {
    return EncodeFrom(input, inputLength, output, outputSize, rules,
                      blocks128::EncodeTail(input, inputLength, output,
                                            outputSize, rules, {0, 0}));
  }
  return EncodeFrom(input, inputLength, output, outputSize, rules,
                    blocks128::EncodeTail(
                        input, inputLength, output, outputSize, rules,
                        blocks128::EncodeBlocks(input, inputLength, output,
                                                outputSize, rules, {0, 0})));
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

// The blocks up to the first one with a stray '%', that block and the rest
// scanned for it, and the bytes before it decoded as Decode ends.
int DecodeChecked(const char* input, int inputLength, char* output,
                  int outputSize, const Tables& rules,
                  int& invalidAt) noexcept {
  invalidAt = 0;
  if (Refused(input, inputLength, output, outputSize)) return 0;
  const blocks128::DecodeState blocks = blocks128::DecodeBlocks<true>(
      input, inputLength, output, outputSize, rules, {0, 0, 0});
  const int from = blocks128::Resolved(blocks).p;
  invalidAt =
      from + static_cast<int>(FindInvalid(
                 input + from, static_cast<size_t>(inputLength - from), false));
  return DecodeFrom(input, invalidAt, output, outputSize, rules,
                    blocks128::DecodeTail(input, invalidAt, output, outputSize,
                                          rules, blocks));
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

namespace {

// The bits of the 64 bytes at `at` that `lanes` marks, four blocks.
template <typename Lanes>
uint64_t Mask64(const char* at, Lanes lanes) {
  uint64_t bits = 0;
  for (int i = 0; i < 4; ++i) {
    bits |= uint64_t{static_cast<uint32_t>(
                _mm_movemask_epi8(lanes(at + i * blocks128::kBlock)))}
            << (i * blocks128::kBlock);
  }
  return bits;
}

int Lowest64(uint64_t bits) {
  const auto low = static_cast<uint32_t>(bits);
  return low != 0 ? LowestBit(low)
                  : 32 + LowestBit(static_cast<uint32_t>(bits >> 32));
}

}  // namespace

// As the AVX2 path's scan: 64 bytes a word of '%' and of bytes that are no
// digit, each word decided one word late, when the bits of the two bytes
// after its last '%' are known.
size_t FindInvalid(const char* text, size_t length, bool nul) noexcept {
  using namespace blocks128;
  const DecodeConstants k(kFormTables);
  const auto percents = [&](const char* at) {
    return _mm_cmpeq_epi8(Load(at), k.percent);
  };
  const auto others = [&](const char* at) {
    return _mm_cmpeq_epi8(Digits(k, Load(at)).classes, _mm_setzero_si128());
  };
  const auto zeros = [](const char* at) {
    return _mm_cmpeq_epi8(Load(at), Bytes('0'));
  };
  size_t last = 0;  // the word still to decide
  uint64_t lastPercent = 0;
  uint64_t lastOther = 0;
  uint64_t lastZero = 0;
  for (size_t p = 0; length - p >= 64; p += 64) {
    // Words without '%' come in runs: one mask tells them.
    const __m128i any = _mm_or_si128(
        _mm_or_si128(percents(text + p), percents(text + p + kBlock)),
        _mm_or_si128(percents(text + p + 2 * kBlock),
                     percents(text + p + 3 * kBlock)));
    const uint64_t percent =
        _mm_movemask_epi8(any) == 0 ? 0 : Mask64(text + p, percents);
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
    marks[k++] = static_cast<uint32_t>(
        n + kBitCount[before & 0xFF] + kBitCount[before >> 8 & 0xFF] +
        kBitCount[before >> 16 & 0xFF] + kBitCount[before >> 24]);
  }
  return k;
}

// As the AVX2 path's: a byte is a separator where it equals its lookup by
// its low nibble, '&' for 6, '=' for 13 and 0xFF for 0.
inline unsigned Separators(__m128i v) {
  const __m128i separators =
      _mm_setr_epi8(-1, 0, 0, 0, 0, 0, '&', 0, 0, 0, 0, 0, 0, '=', 0, 0);
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_shuffle_epi8(separators, v), v)));
}

// Decodes one block as DecodeBlock does, with its marks.
inline void MarkedBlock(const blocks128::DecodeConstants& k, __m128i v,
                        __m128i percent, blocks128::Digit hi,
                        blocks128::Digit lo, unsigned& carry, char* output,
                        size_t& n, uint32_t* marks, size_t& count) {
  const unsigned starts = ~static_cast<unsigned>(_mm_movemask_epi8(
                              blocks128::Plain(percent, hi, lo))) &
                          0xFFFF & ~carry;
  const unsigned kept = ~(starts * 6 | carry) & 0xFFFF;
  char* out = output + n;
  blocks128::DecodeBlock(k, v, percent, hi, lo, carry, out);
  count = StoreMarks(marks, count, Separators(v), kept, n);
  n = static_cast<size_t>(out - output);
}

}  // namespace

// Two blocks a branch, as the plain loop, then one at a time.
Marked MarkedDecode(const char* input, size_t length, char* output,
                    uint32_t* marks, const Tables& rules) noexcept {
  const blocks128::DecodeConstants k(rules);
  size_t p = 0;
  size_t n = 0;
  size_t count = 0;
  unsigned carry = 0;
  using blocks128::Load;
  while (length - p >= static_cast<size_t>(kBlock + blocks128::kDecodeReach)) {
    const __m128i a = Load(input + p);
    const __m128i b = Load(input + p + kBlock);
    const __m128i percentA = _mm_cmpeq_epi8(a, k.percent);
    const __m128i percentB = _mm_cmpeq_epi8(b, k.percent);
    if ((static_cast<unsigned>(
             _mm_movemask_epi8(_mm_or_si128(percentA, percentB))) |
         carry) == 0) {
      blocks128::Store(output + n, blocks128::PlusToSpace(k, a));
      blocks128::Store(output + n + kBlock, blocks128::PlusToSpace(k, b));
      count = StoreMarks(marks, count, Separators(a) | Separators(b) << kBlock,
                         0xFFFFFFFF, n);
      n += 2 * kBlock;
    } else {
      const blocks128::Digit hiA = blocks128::Digits(k, Load(input + p + 1));
      const blocks128::Digit hiB =
          blocks128::Digits(k, Load(input + p + kBlock + 1));
      MarkedBlock(k, a, percentA, hiA, blocks128::OneOn(hiA, hiB), carry,
                  output, n, marks, count);
      MarkedBlock(k, b, percentB, hiB,
                  blocks128::Digits(k, Load(input + p + kBlock + 2)), carry,
                  output, n, marks, count);
    }
    p += 2 * kBlock;
  }
  while (length - p >= static_cast<size_t>(blocks128::kDecodeReach)) {
    const __m128i v = Load(input + p);
    MarkedBlock(k, v, _mm_cmpeq_epi8(v, k.percent),
                blocks128::Digits(k, Load(input + p + 1)),
                blocks128::Digits(k, Load(input + p + 2)), carry, output, n,
                marks, count);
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

size_t SerializePairs(const Pair* pairs, size_t count, char* output,
                      size_t outputSize, size_t& n,
                      const Tables& rules) noexcept {
  const blocks128::EncodeConstants k(rules);
  return blocks128::SerializeWith(pairs, count, output, outputSize, n,
                                  [&](std::string_view part, char* out) {
                                    return blocks128::EncodePart(
                                        k, rules, part.data(), part.size(), 0,
                                        out, out, blocks128::CountBits16);
                                  });
}

}  // namespace percent::internal::ssse3

#endif  // PERCENT_PATH_SSSE3
