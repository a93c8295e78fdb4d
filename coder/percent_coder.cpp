#include "percent_coder.h"

#include <array>
#include <cstring>

#include "percent_coder_scalar.h"

#if defined(__SSE2__) && !defined(PERCENT_SCALAR_ONLY)
#define PERCENT_BLOCKS_SSE2 1
#include <emmintrin.h>
#endif

// Both operations have two paths. The scalar path takes one byte at a time,
// checks the room for every unit, and is the plain statement of the rules.
// On SSE2 (every x86-64) a block path takes 16 bytes at a time while there is
// room for any 16 units, which makes per-unit room checks unnecessary, and
// hands the rest to the scalar path, which alone decides success or failure.
// Elsewhere, or with PERCENT_SCALAR_ONLY defined, the scalar path does it all.
//
// Room is always checked as what remains, outputSize - n, which cannot
// overflow, where n + k < outputSize would for n near INT_MAX.

namespace {

constexpr char kInvalidDigit = PercentCoder::kInvalidDigit;

// What each byte encodes to when it is not escaped: the byte itself for an
// ASCII letter or digit, '+' for a space, and 0 for every byte that needs an
// escape.
constexpr std::array<char, 256> kPassThrough = [] {
  std::array<char, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<char>(c);
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = static_cast<char>(c);
  for (int c = 'a'; c <= 'z'; ++c) table[c] = static_cast<char>(c);
  table[' '] = '+';
  return table;
}();

// The value of each byte as a hexadecimal digit, or kInvalidDigit.
constexpr std::array<char, 256> kDigitValue = [] {
  std::array<char, 256> table{};
  for (char& value : table) value = kInvalidDigit;
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<char>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<char>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<char>(c - 'A' + 10);
  return table;
}();

// Escapes are written in uppercase only.
constexpr std::array<char, 16> kHexDigit = {'0', '1', '2', '3', '4', '5',
                                            '6', '7', '8', '9', 'A', 'B',
                                            'C', 'D', 'E', 'F'};

constexpr unsigned char Byte(char c) { return static_cast<unsigned char>(c); }

constexpr char DigitValue(char c) { return kDigitValue[Byte(c)]; }

bool Refused(const char* input, int inputLength, const char* output,
             int outputSize) {
  return input == nullptr || output == nullptr || inputLength <= 0 ||
         outputSize <= 0;
}

// A result that does not fit leaves the empty text, so that a caller that
// ignores the count still reads a terminated string and never a truncated one.
int Overflow(char* output) {
  output[0] = '\0';
  return 0;
}

// Where a path has got to: p bytes of input read, n bytes of output stored.
struct Position {
  int p;
  int n;
};

int EncodeFrom(const char* input, int inputLength, char* output, int outputSize,
               Position at) {
  auto [p, n] = at;
  for (; p < inputLength; ++p) {
    const unsigned char c = Byte(input[p]);
    if (const char unit = kPassThrough[c]; unit != 0) {
      if (outputSize - n <= 1) return Overflow(output);
      output[n] = unit;
      n += 1;
    } else {
      if (outputSize - n <= 3) return Overflow(output);
      output[n] = '%';
      output[n + 1] = kHexDigit[c >> 4];
      output[n + 2] = kHexDigit[c & 15];
      n += 3;
    }
  }
  output[n] = '\0';
  return n;
}

int DecodeFrom(const char* input, int inputLength, char* output, int outputSize,
               Position at) {
  auto [p, n] = at;
  while (p < inputLength) {
    if (outputSize - n <= 1) return Overflow(output);
    const char c = input[p];
    // An escape needs two more bytes: inputLength - p > 2, which, unlike
    // p + 2 < inputLength, cannot overflow when '%' is the last of INT_MAX.
    if (c == '%' && inputLength - p > 2) {
      const char hi = DigitValue(input[p + 1]);
      const char lo = DigitValue(input[p + 2]);
      if (hi != kInvalidDigit && lo != kInvalidDigit) {
        output[n] = static_cast<char>(hi * 16 + lo);
        n += 1;
        p += 3;
        continue;
      }
    }
    output[n] = c == '+' ? ' ' : c;
    n += 1;
    p += 1;
  }
  output[n] = '\0';
  return n;
}

constexpr int kBlock = 16;

#if PERCENT_BLOCKS_SSE2

// The bytes after a special one in a block are stored 16 at a time from an
// unaligned load just after it, which reaches up to 33 bytes past the block's
// start (after an escape at its end). Such a block is only taken with more
// than that much input left.
constexpr int kBlockReach = 2 * kBlock + 2;

// Each byte's whole output unit, padded to four bytes so that it can be
// stored without a branch, with the unit's length in the last byte. Storing
// four bytes for a unit of one or three is harmless where the next unit or
// the terminator will overwrite the rest.
constexpr std::array<std::array<char, 4>, 256> kUnit = [] {
  std::array<std::array<char, 4>, 256> table{};
  for (int c = 0; c < 256; ++c) {
    if (kPassThrough[c] != 0) {
      table[c] = {kPassThrough[c], 0, 0, 1};
    } else {
      table[c] = {'%', kHexDigit[c >> 4], kHexDigit[c & 15], 3};
    }
  }
  return table;
}();

// Stores the unit of c at `at` and returns its length.
int StoreUnit(char* at, char c) {
  const std::array<char, 4>& unit = kUnit[Byte(c)];
  std::memcpy(at, unit.data(), 4);
  return unit[3];
}

__m128i Load(const char* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

void Store(char* at, __m128i bytes) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), bytes);
}

__m128i Bytes(char c) { return _mm_set1_epi8(c); }

// Signed 8-bit lanes that lie in [low, low + count), tested with one add and
// one compare: the add moves the range to the bottom of the signed range,
// where everything outside it lands above. Bytes 0x80-0xFF are never in a
// range of ASCII characters, as the rules require.
__m128i InRange(__m128i v, char low, int count) {
  const __m128i moved = _mm_add_epi8(v, Bytes(static_cast<char>(-128 - low)));
  return _mm_cmplt_epi8(moved, Bytes(static_cast<char>(-128 + count)));
}

// Spaces become '+': the two differ by 11.
__m128i EncodeUnits(__m128i v) {
  return _mm_add_epi8(
      v, _mm_and_si128(_mm_cmpeq_epi8(v, Bytes(' ')), Bytes('+' - ' ')));
}

__m128i DecodeUnits(__m128i v) {
  return _mm_sub_epi8(
      v, _mm_and_si128(_mm_cmpeq_epi8(v, Bytes('+')), Bytes('+' - ' ')));
}

// Room for 16 escapes and the terminator, whose byte takes the fourth byte
// that the last unit stores through kUnit. The runs stored between escapes
// reach no further.
constexpr int kEncodeBlockRoom = 3 * kBlock + 1;

// When a block holds more escapes than this, its bytes are taken one by one
// through kUnit, which costs no branch per byte; with fewer, the letters,
// digits and spaces between them are stored a whole vector at a time.
constexpr int kManyEscapes = 4;

// Counting by clearing the lowest set bits: x86-64 has no popcount
// instruction before its later levels.
constexpr bool HasMoreBitsThan(unsigned bits, int count) {
  for (int i = 0; i < count; ++i) bits &= bits - 1;
  return bits != 0;
}

// A block's escapes are found from one mask, so that where the next block
// starts depends on no load, and each run of other units between them is one
// vector store. Near the end of the input or the buffer, where a block's
// loads or stores could reach past it, the run before the first escape is
// stored and the scalar path takes the rest.
Position EncodeBlocks(const char* input, int inputLength, char* output,
                      int outputSize) {
  int p = 0;
  int n = 0;
  while (inputLength - p >= kBlock && outputSize - n > kBlock) {
    const __m128i v = Load(input + p);
    const __m128i space = _mm_cmpeq_epi8(v, Bytes(' '));
    const __m128i letter = InRange(_mm_or_si128(v, Bytes(0x20)), 'a', 26);
    const __m128i digit = InRange(v, '0', 10);
    unsigned escapes =
        ~_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(space, letter), digit)) &
        0xFFFFu;
    Store(output + n, EncodeUnits(v));
    if (escapes == 0) {
      p += kBlock;
      n += kBlock;
      continue;
    }
    const bool roomy = outputSize - n >= kEncodeBlockRoom;
    if (roomy && HasMoreBitsThan(escapes, kManyEscapes)) {
      for (int i = 0; i < kBlock; ++i) n += StoreUnit(output + n, input[p + i]);
      p += kBlock;
      continue;
    }
    if (!roomy || inputLength - p < kBlockReach) {
      const int run = __builtin_ctz(escapes);
      p += run;
      n += run;
      break;
    }
    int from = 0;  // the block's first byte not yet stored
    for (;;) {
      const int at = __builtin_ctz(escapes);
      n += at - from;
      n += StoreUnit(output + n, input[p + at]);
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

Position DecodeBlocks(const char* input, int inputLength, char* output,
                      int outputSize) {
  int p = 0;
  int n = 0;
  // Every input byte gives at most one output byte, and a store reaches 16
  // bytes past the last byte it keeps.
  while (inputLength - p >= kBlock && outputSize - n > kBlock) {
    const __m128i v = Load(input + p);
    unsigned percent = _mm_movemask_epi8(_mm_cmpeq_epi8(v, Bytes('%')));
    Store(output + n, DecodeUnits(v));
    if (percent == 0) {
      p += kBlock;
      n += kBlock;
      continue;
    }
    if (inputLength - p < kBlockReach || outputSize - n <= kBlockReach) {
      const int run = __builtin_ctz(percent);
      p += run;
      n += run;
      break;
    }
    // Each '%' is followed by at least 16 bytes of input, so both digits are
    // there to test. A valid escape's digits are never '%', so every bit of
    // the mask starts an escape, valid or not.
    int from = 0;  // the block's first byte not yet decoded
    for (;;) {
      const int at = __builtin_ctz(percent);
      n += at - from;
      const char hi = DigitValue(input[p + at + 1]);
      const char lo = DigitValue(input[p + at + 2]);
      // The invalid-digit mark has bits above the lowest four.
      if (((hi | lo) & ~15) == 0) {
        output[n] = static_cast<char>(hi * 16 + lo);
        from = at + 3;
      } else {
        output[n] = '%';
        from = at + 1;
      }
      n += 1;
      Store(output + n, DecodeUnits(Load(input + p + from)));
      percent &= percent - 1;
      if (percent == 0) break;
    }
    // The last escape may end past the block; else the rest of the block.
    if (from < kBlock) {
      n += kBlock - from;
      from = kBlock;
    }
    p += from;
  }
  return {p, n};
}

#else

Position EncodeBlocks(const char*, int, char*, int) { return {0, 0}; }
Position DecodeBlocks(const char*, int, char*, int) { return {0, 0}; }

#endif

}  // namespace

// Kept out of line, so that short inputs to PercentCoder run this very code.
namespace percent_scalar {

[[gnu::noinline]] int Encode(const char* input, int inputLength, char* output,
                             int outputSize) {
  if (Refused(input, inputLength, output, outputSize)) return 0;
  return EncodeFrom(input, inputLength, output, outputSize, {0, 0});
}

[[gnu::noinline]] int Decode(const char* input, int inputLength, char* output,
                             int outputSize) {
  if (Refused(input, inputLength, output, outputSize)) return 0;
  return DecodeFrom(input, inputLength, output, outputSize, {0, 0});
}

}  // namespace percent_scalar

char PercentCoder::HexValue(char c) const noexcept { return DigitValue(c); }

namespace {

// Out of line like percent_scalar's functions, so that the short inputs that
// skip them pay for no more than a compare and a jump.
[[gnu::noinline]] int EncodeInBlocks(const char* input, int inputLength,
                                     char* output, int outputSize) {
  if (Refused(input, inputLength, output, outputSize)) return 0;
  return EncodeFrom(input, inputLength, output, outputSize,
                    EncodeBlocks(input, inputLength, output, outputSize));
}

[[gnu::noinline]] int DecodeInBlocks(const char* input, int inputLength,
                                     char* output, int outputSize) {
  if (Refused(input, inputLength, output, outputSize)) return 0;
  return DecodeFrom(input, inputLength, output, outputSize,
                    DecodeBlocks(input, inputLength, output, outputSize));
}

}  // namespace

int PercentCoder::Encode(const char* input, int inputLength, char* output,
                         int outputSize) const noexcept {
  return inputLength < kBlock
             ? percent_scalar::Encode(input, inputLength, output, outputSize)
             : EncodeInBlocks(input, inputLength, output, outputSize);
}

int PercentCoder::Decode(const char* input, int inputLength, char* output,
                         int outputSize) const noexcept {
  return inputLength < kBlock
             ? percent_scalar::Decode(input, inputLength, output, outputSize)
             : DecodeInBlocks(input, inputLength, output, outputSize);
}
