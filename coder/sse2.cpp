// The SSE2 path, the baseline of every x86-64: 16 bytes at a time while
// there is room for any 16 units, then the scalar path.

#include "implementation.h"

#if PERCENT_PATH_SSE2

#include <emmintrin.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "bits.h"
#include "sse2_blocks.h"
#include "tables.h"

namespace percent::internal::sse2 {

namespace {

using blocks128::Bytes;
using blocks128::CountLanes;
using blocks128::DecodeUnits;
using blocks128::EncodeUnits;
using blocks128::kBlock;
using blocks128::Load;
using blocks128::Store;

// Signed 8-bit lanes that lie in [low, low + count), tested with one add and
// one compare: the add moves the range to the bottom of the signed range,
// where everything outside it lands above. Bytes 0x80-0xFF are never in a
// range of ASCII characters, as the rules require.
__m128i InRange(__m128i v, char low, int count) {
  const __m128i moved = _mm_add_epi8(v, Bytes(static_cast<char>(-128 - low)));
  return _mm_cmplt_epi8(moved, Bytes(static_cast<char>(-128 + count)));
}

// A vector of the byte that a block takes as a space that passes: the space
// where the rules write it as '+', else a letter, which passes anyway. A
// space that passes unchanged is left to StoreUnit.
__m128i SpaceThatPasses(const Tables& rules) {
  return Bytes(rules.units[int{' '}] == ('+' | uint32_t{1} << 24) ? ' ' : 'a');
}

// The mask of the bytes of a block that are not letters, digits or a space
// that passes: the ones that StoreUnit takes one by one.
unsigned Candidates(__m128i v, __m128i space) {
  const __m128i letter = InRange(_mm_or_si128(v, Bytes(0x20)), 'a', 26);
  const __m128i digit = InRange(v, '0', 10);
  return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
             _mm_or_si128(_mm_cmpeq_epi8(v, space), letter), digit))) &
         0xFFFFu;
}

// The bytes after a special one in a block are stored 16 at a time from an
// unaligned load just after it, which reaches up to 33 bytes past the block's
// start (after an escape at its end). Such a block is only taken with more
// than that much input left.
constexpr int kBlockReach = 2 * kBlock + 2;

// Stores the unit of c at `at` under the rules, four bytes whatever its
// length (x86 is little-endian, as the table's words are laid out), and
// returns its length. SSE2 has no byte shuffle to classify by, so a block
// finds letters and digits (and a space that passes) by range, and every
// other byte comes here, where the rules' unit says whether it passes.
int StoreUnit(char* at, char c, const Tables& rules) {
  const uint32_t unit = rules.units[static_cast<unsigned char>(c)];
  std::memcpy(at, &unit, 4);
  return static_cast<int>(unit >> 24);
}

// Room for 16 escapes and the terminator, whose byte takes the fourth byte
// that the last unit stores through StoreUnit. The runs stored between escapes
// reach no further.
constexpr int kEncodeBlockRoom = 3 * kBlock + 1;

// When a block holds more escapes than this, its bytes are taken one by one
// through StoreUnit, which costs no branch per byte; with fewer, the letters,
// digits and spaces between them are stored a whole vector at a time.
constexpr int kManyEscapes = 4;

// Counting by clearing the lowest set bits: x86-64 has no popcount
// instruction before its later levels.
constexpr bool HasMoreBitsThan(unsigned bits, int count) {
  for (int i = 0; i < count; ++i) bits &= bits - 1;
  return bits != 0;
}

// A block's escapes, and the bytes outside letters and digits that the rules
// may pass, are found from one mask, so that where the next block starts
// depends on no load, and each run of other units between them is one
// vector store. Near the end of the input or the buffer, where a block's
// loads or stores could reach past it, the run before the first escape is
// stored and the scalar path takes the rest. Every bound comes from the
// mask and the positions, never from a second read of an input byte, so
// input that changes during the call cannot move a store out of the buffer.
Position EncodeBlocks(const char* input, int inputLength, char* output,
                      int outputSize, const Tables& rules) {
  const __m128i space = SpaceThatPasses(rules);
  int p = 0;
  int n = 0;
  while (inputLength - p >= kBlock && outputSize - n > kBlock) {
    const __m128i v = Load(input + p);
    unsigned escapes = Candidates(v, space);
    Store(output + n, EncodeUnits(v));
    if (escapes == 0) {
      p += kBlock;
      n += kBlock;
      continue;
    }
    const bool roomy = outputSize - n >= kEncodeBlockRoom;
    if (roomy && HasMoreBitsThan(escapes, kManyEscapes)) {
      for (int i = 0; i < kBlock; ++i) {
        n += StoreUnit(output + n, input[p + i], rules);
      }
      p += kBlock;
      continue;
    }
    if (!roomy || inputLength - p < kBlockReach) {
      const int run = LowestBit(escapes);
      p += run;
      n += run;
      break;
    }
    int from = 0;  // the block's first byte not yet stored
    for (;;) {
      const int at = LowestBit(escapes);
      n += at - from;
      n += StoreUnit(output + n, input[p + at], rules);
      from = at + 1;
      Store(output + n, EncodeUnits(Load(input + p + from)));
      escapes &= escapes - 1;
      if (escapes == 0) break;
    }
    n += kBlock - from;
    p += kBlock;
  }
  return {p, n};
}

// A block with '%' in it is decoded from three loads, at p, p + 1 and
// p + 2, taken before anything is stored, so that decoding in place, where
// a store may cover input bytes that a later load would read, is exact.
constexpr int kDecodeReach = kBlock + 2;

// Bytes 0-9, A-F and a-f as 0xFF lanes, and their values (garbage elsewhere).
__m128i IsHexDigit(__m128i v) {
  return _mm_or_si128(InRange(v, '0', 10),
                      InRange(_mm_or_si128(v, Bytes(0x20)), 'a', 6));
}

__m128i DigitValues(__m128i v) {
  // '0'-'9' less '0'; letters, with bit 0x40, less 'A' - 10 after folding.
  const __m128i letter = _mm_cmpgt_epi8(v, Bytes('9'));
  const __m128i folded = _mm_and_si128(v, Bytes(0x0F));
  return _mm_add_epi8(folded, _mm_and_si128(letter, Bytes(9)));
}

// Stores the 16 units less the bytes marked in `dropped`, packed, at `at`,
// and returns how many there are. Each byte is stored and the position moves
// on only for those kept, which costs no branch per byte; the stores reach
// 16 bytes past `at`.
int DropBytes(char* at, const char* units, unsigned dropped) {
  int n = 0;
  for (int i = 0; i < kBlock; ++i) {
    at[n] = units[i];
    n += static_cast<int>(((dropped >> i) & 1) ^ 1);
  }
  return n;
}

// Every bound of a block (where its escapes are, how far it reads and how
// much it stores) comes from masks of the loads, so input that changes
// during the call may change the text but cannot move an access out of the
// buffers. Blocks start 16 bytes apart, so that where the next one starts
// depends on no load; the digits of an escape at the end of one block that
// fall in the next are the 2-bit carry. The stores reach at most 16 bytes
// past n, and n never passes p, so in place they never reach input that is
// still to be read. With kStopAtStray, a block with a '%' that starts no
// escape is left unstored, and the blocks stop there.
template <bool kStopAtStray>
Position DecodeBlocks(const char* input, int inputLength, char* output,
                      int outputSize, const Tables& rules) {
  const __m128i lowered = Bytes(static_cast<char>('+' - rules.plusDecoded));
  int p = 0;
  int n = 0;
  unsigned carry = 0;
  while (inputLength - p >= kDecodeReach && outputSize - n > kBlock) {
    const __m128i v = Load(input + p);
    const __m128i percent = _mm_cmpeq_epi8(v, Bytes('%'));
    const auto percents = static_cast<unsigned>(_mm_movemask_epi8(percent));
    if ((percents | carry) == 0) {
      Store(output + n, DecodeUnits(v, lowered));
      p += kBlock;
      n += kBlock;
      // Blocks without '%' come in runs: a loop of their own takes two a
      // branch, with no carry to test.
      while (inputLength - p >= 2 * kBlock && outputSize - n > 2 * kBlock) {
        const __m128i a = Load(input + p);
        const __m128i b = Load(input + p + kBlock);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(a, Bytes('%')),
                                           _mm_cmpeq_epi8(b, Bytes('%')))) !=
            0) {
          break;
        }
        Store(output + n, DecodeUnits(a, lowered));
        Store(output + n + kBlock, DecodeUnits(b, lowered));
        p += 2 * kBlock;
        n += 2 * kBlock;
      }
      continue;
    }
    const __m128i hi = Load(input + p + 1);
    const __m128i lo = Load(input + p + 2);
    const __m128i valid =
        _mm_and_si128(percent, _mm_and_si128(IsHexDigit(hi), IsHexDigit(lo)));
    // The shift moves whole 16-bit lanes, so the mask keeps a garbage value's
    // high bits out of the byte above it.
    const __m128i escaped = _mm_or_si128(
        _mm_and_si128(_mm_slli_epi16(DigitValues(hi), 4), Bytes('\xF0')),
        DigitValues(lo));
    alignas(16) char units[kBlock];
    _mm_store_si128(
        reinterpret_cast<__m128i*>(units),
        _mm_or_si128(_mm_and_si128(valid, escaped),
                     _mm_andnot_si128(valid, DecodeUnits(v, lowered))));
    const auto valids = static_cast<unsigned>(_mm_movemask_epi8(valid));
    if constexpr (kStopAtStray) {
      if ((percents & ~valids) != 0) break;
    }
    const unsigned starts = valids & ~carry;
    const unsigned dropped = starts << 1 | starts << 2 | carry;
    n += DropBytes(output + n, units, dropped & 0xFFFFu);
    carry = dropped >> kBlock;
    p += kBlock;
  }
  return {p + CarriedDigits(carry), n};
}

__m128i StartsEscape(const char* at) {
  return _mm_and_si128(
      _mm_cmpeq_epi8(Load(at), Bytes('%')),
      _mm_and_si128(IsHexDigit(Load(at + 1)), IsHexDigit(Load(at + 2))));
}

}  // namespace

// The candidates of a block are counted as escapes unless the rules' unit
// table says that they pass.
size_t EncodedLength(const char* input, size_t length,
                     const Tables& rules) noexcept {
  const __m128i space = SpaceThatPasses(rules);
  size_t escapes = 0;
  size_t p = 0;
  for (; length - p >= kBlock; p += kBlock) {
    for (unsigned candidates = Candidates(Load(input + p), space);
         candidates != 0; candidates &= candidates - 1) {
      const auto c = static_cast<unsigned char>(
          input[p + static_cast<size_t>(LowestBit(candidates))]);
      escapes += rules.units[c] >> 24 == 3;
    }
  }
  return p + scalar::EncodedLength(input + p, length - p, rules) + 2 * escapes;
}

// Valid escapes never overlap, so each one counted takes three bytes to one,
// and the scalar path goes on from p without counting one twice.
size_t DecodedLength(const char* input, size_t length) noexcept {
  size_t p = 0;
  const size_t escapes =
      CountLanes(input, length, kDecodeReach, p, StartsEscape);
  return p + scalar::DecodedLength(input + p, length - p) - 2 * escapes;
}

int Encode(const char* input, int inputLength, char* output, int outputSize,
           const Tables& rules) noexcept {
  if (Refused(input, inputLength, output, outputSize)) return 0;
  return EncodeFrom(
      input, inputLength, output, outputSize, rules,
      EncodeBlocks(input, inputLength, output, outputSize, rules));
}

int Decode(const char* input, int inputLength, char* output, int outputSize,
           const Tables& rules) noexcept {
  if (Refused(input, inputLength, output, outputSize)) return 0;
  return DecodeFrom(
      input, inputLength, output, outputSize, rules,
      DecodeBlocks<false>(input, inputLength, output, outputSize, rules));
}

// The blocks up to the first one with a stray '%', that block and the rest
// scanned for it, and the bytes before it decoded as Decode ends.
int DecodeChecked(const char* input, int inputLength, char* output,
                  int outputSize, const Tables& rules,
                  int& invalidAt) noexcept {
  invalidAt = 0;
  if (Refused(input, inputLength, output, outputSize)) return 0;
  const Position at =
      DecodeBlocks<true>(input, inputLength, output, outputSize, rules);
  invalidAt =
      at.p + static_cast<int>(FindInvalid(
                 input + at.p, static_cast<size_t>(inputLength - at.p), false));
  return DecodeFrom(input, invalidAt, output, outputSize, rules, at);
}

// The scans, a block at a time: a '%' classified by the decode loop's
// StartsEscape; a byte to encode found as a candidate of the encode loop
// (any byte but a letter or a digit) whose unit is not itself.

size_t FindInvalid(const char* text, size_t length, bool nul) noexcept {
  const __m128i zero = Bytes('0');
  size_t p = 0;
  for (; length - p >= kDecodeReach; p += kBlock) {
    const __m128i percent = _mm_cmpeq_epi8(Load(text + p), Bytes('%'));
    if (_mm_movemask_epi8(percent) == 0) continue;
    __m128i bad = _mm_andnot_si128(StartsEscape(text + p), percent);
    if (nul) {
      bad = _mm_or_si128(
          bad, _mm_and_si128(
                   percent,
                   _mm_and_si128(_mm_cmpeq_epi8(Load(text + p + 1), zero),
                                 _mm_cmpeq_epi8(Load(text + p + 2), zero))));
    }
    if (const auto marks = static_cast<unsigned>(_mm_movemask_epi8(bad))) {
      return p + static_cast<size_t>(LowestBit(marks));
    }
  }
  return p + scalar::FindInvalid(text + p, length - p, nul);
}

size_t FirstToEncode(const char* input, size_t length,
                     const Tables& rules) noexcept {
  const __m128i letter = Bytes('a');  // so that a space is a candidate
  size_t p = 0;
  for (; length - p >= kBlock; p += kBlock) {
    for (unsigned candidates = Candidates(Load(input + p), letter);
         candidates != 0; candidates &= candidates - 1) {
      const size_t at = p + static_cast<size_t>(LowestBit(candidates));
      const auto c = static_cast<unsigned char>(input[at]);
      if (rules.units[c] != (c | uint32_t{1} << 24)) return at;
    }
  }
  return p + scalar::FirstToEncode(input + p, length - p, rules);
}

size_t FirstToDecode(const char* input, size_t length,
                     const Tables& rules) noexcept {
  const __m128i plus = Bytes(rules.plusDecoded == ' ' ? '+' : '%');
  size_t p = 0;
  for (; length - p >= kBlock; p += kBlock) {
    const __m128i v = Load(input + p);
    const auto marks = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(v, Bytes('%')), _mm_cmpeq_epi8(v, plus))));
    if (marks != 0) return p + static_cast<size_t>(LowestBit(marks));
  }
  return p + scalar::FirstToDecode(input + p, length - p, rules);
}

}  // namespace percent::internal::sse2

#endif  // PERCENT_PATH_SSE2

// Form data's pairs: the decode loop that also marks each '&' and '=', found
// in the same block as its '%' and '+', and the search for the next of them.
#if PERCENT_PATH_SSE2

namespace percent::internal::sse2 {

namespace {

// Stores at marks + k the output offset of each separator that `bits`
// marks in a block stored from n, less the bytes before it that `dropped`
// marks, and returns the count of marks so far.
inline size_t StoreMarks(uint32_t* marks, size_t k, unsigned bits,
                         unsigned dropped, size_t n) {
  for (; bits != 0; bits &= bits - 1) {
    const int at = LowestBit(bits);
    const unsigned before = dropped & ((1u << at) - 1);
    marks[k++] = static_cast<uint32_t>(n + static_cast<size_t>(at) -
                                       kBitCount[before & 0xFF] -
                                       kBitCount[before >> 8]);
  }
  return k;
}

inline unsigned Separators(__m128i v) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
      _mm_cmpeq_epi8(v, Bytes('&')), _mm_cmpeq_epi8(v, Bytes('=')))));
}

}  // namespace

// As DecodeBlocks, with the marks; the output has room for the whole input
// and n never passes p, so a block's stores fit wherever its loads do.
Marked MarkedDecode(const char* input, size_t length, char* output,
                    uint32_t* marks, const Tables& rules) noexcept {
  const __m128i lowered = Bytes(static_cast<char>('+' - rules.plusDecoded));
  size_t p = 0;
  size_t n = 0;
  size_t count = 0;
  unsigned carry = 0;
  while (length - p >= static_cast<size_t>(kDecodeReach)) {
    const __m128i v = Load(input + p);
    const __m128i percent = _mm_cmpeq_epi8(v, Bytes('%'));
    const unsigned separators = Separators(v);
    if ((static_cast<unsigned>(_mm_movemask_epi8(percent)) | carry) == 0) {
      Store(output + n, DecodeUnits(v, lowered));
      count = StoreMarks(marks, count, separators, 0, n);
      p += kBlock;
      n += kBlock;
      continue;
    }
    const __m128i hi = Load(input + p + 1);
    const __m128i lo = Load(input + p + 2);
    const __m128i valid =
        _mm_and_si128(percent, _mm_and_si128(IsHexDigit(hi), IsHexDigit(lo)));
    const __m128i escaped = _mm_or_si128(
        _mm_and_si128(_mm_slli_epi16(DigitValues(hi), 4), Bytes('\xF0')),
        DigitValues(lo));
    alignas(16) char units[kBlock];
    _mm_store_si128(
        reinterpret_cast<__m128i*>(units),
        _mm_or_si128(_mm_and_si128(valid, escaped),
                     _mm_andnot_si128(valid, DecodeUnits(v, lowered))));
    const unsigned starts =
        static_cast<unsigned>(_mm_movemask_epi8(valid)) & ~carry;
    const unsigned dropped = starts << 1 | starts << 2 | carry;
    count = StoreMarks(marks, count, separators, dropped & 0xFFFFu, n);
    n += static_cast<size_t>(DropBytes(output + n, units, dropped & 0xFFFFu));
    carry = dropped >> kBlock;
    p += kBlock;
  }
  return MarkedDecodeFrom(
      input, length, output, marks, rules,
      {p + static_cast<size_t>(CarriedDigits(carry)), n, count});
}

size_t FindMark(const char* text, size_t length) noexcept {
  size_t p = 0;
  for (; length - p >= kBlock; p += kBlock) {
    if (const unsigned found = Separators(Load(text + p)); found != 0) {
      return p + static_cast<size_t>(LowestBit(found));
    }
  }
  return FindMarkFrom(text, length, p);
}

}  // namespace percent::internal::sse2

#endif  // PERCENT_PATH_SSE2
