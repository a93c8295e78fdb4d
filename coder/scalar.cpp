// The scalar path: one byte at a time, with the room checked for every unit,
// or for four at once where they fit whatever they are.
// It is the plain statement of the rules, the path of every target without a
// block path, and the end of every block path.
//
// Decoding in place is exact here: each step reads the bytes at p, p + 1 and
// p + 2 before it stores at n, and n never passes p.

#include <percent/pairs.h>

#include <cstdint>
#include <cstring>

#include "bits.h"
#include "implementation.h"
#include "tables.h"

namespace percent::internal {

namespace {

constexpr unsigned char Byte(char c) { return static_cast<unsigned char>(c); }

// Inputs shorter than this are short enough to be taken apart.
constexpr int kFewBytes = 8;

// Below this, a unit of Tables::units is one character long.
constexpr uint32_t kTwoCharacters = uint32_t{2} << 24;

// A unit of Tables::units as the word whose bytes in memory are its
// characters in order, then its length.
inline uint32_t InMemoryOrder(uint32_t unit) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return __builtin_bswap32(unit);
#else
  return unit;
#endif
}

// A result that does not fit leaves the empty text, so that a caller that
// ignores the count still reads a terminated string and never a truncated one.
int Overflow(char* output) {
  output[0] = '\0';
  return 0;
}

// Decodes into room for every byte and the terminator, with no room check,
// and terminates the result. With kStopAtStray, stops at the first '%' that
// starts no valid escape, with p there: the loop that tests the '%' for an
// escape already has it at hand.
template <bool kStopAtStray>
Position DecodeRoomy(const char* input, int inputLength, char* output,
                     const Tables& rules) {
  const char plusDecoded = rules.plusDecoded;
  int p = 0;
  int n = 0;
  for (; p < inputLength; ++n) {
    const char c = input[p];
    if (c == '%' && inputLength - p > 2) {
      const char hi = kDigitValue[Byte(input[p + 1])];
      const char lo = kDigitValue[Byte(input[p + 2])];
      if ((hi | lo) < 16) {
        output[n] = static_cast<char>(hi * 16 + lo);
        p += 3;
        continue;
      }
    }
    if constexpr (kStopAtStray) {
      if (c == '%') break;
    }
    output[n] = c == '+' ? plusDecoded : c;
    p += 1;
  }
  output[n] = '\0';
  return {p, n};
}

}  // namespace

int EncodeFrom(const char* input, int inputLength, char* output, int outputSize,
               const Tables& rules, Position at) noexcept {
  int p = at.p;
  int n = at.n;
  // While the units of four bytes fit, each unit is stored as one word and
  // the position moves by its length, so that whether a byte passes costs
  // no branch: on text that is a coin toss. What a word stores past its
  // unit, the next unit or the terminator overwrites.
  const auto store = [&](int from) {
    const uint32_t unit = rules.units[Byte(input[from])];
    const uint32_t word = InMemoryOrder(unit);
    std::memcpy(output + n, &word, 4);
    n += static_cast<int>(unit >> 24);
  };
  for (; inputLength - p >= 4 && outputSize - n > 12; p += 4) {
    store(p);
    store(p + 1);
    store(p + 2);
    store(p + 3);
  }
  // The last few bytes so too, one at a time, while any unit's word fits.
  for (; p < inputLength && outputSize - n > 3; ++p) store(p);
  // Near the end of the buffer, each unit is stored only where it fits.
  for (; p < inputLength; ++p) {
    const uint32_t unit = rules.units[Byte(input[p])];
    if (unit < kTwoCharacters) {
      if (outputSize - n <= 1) return Overflow(output);
      output[n] = static_cast<char>(unit);
      n += 1;
    } else {
      if (outputSize - n <= 3) return Overflow(output);
      output[n] = static_cast<char>(unit);
      output[n + 1] = static_cast<char>(unit >> 8);
      output[n + 2] = static_cast<char>(unit >> 16);
      n += 3;
    }
  }
  if (outputSize - n <= 0) return Overflow(output);
  output[n] = '\0';
  return n;
}

int DecodeFrom(const char* input, int inputLength, char* output, int outputSize,
               const Tables& rules, Position at) noexcept {
  // A local, which the stores to output cannot be taken to change.
  const char plusDecoded = rules.plusDecoded;
  auto [p, n] = at;
  while (p < inputLength) {
    if (outputSize - n <= 1) return Overflow(output);
    const char c = input[p];
    // An escape needs two more bytes: inputLength - p > 2, which, unlike
    // p + 2 < inputLength, cannot overflow when '%' is the last of INT_MAX.
    if (c == '%' && inputLength - p > 2) {
      const char hi = kDigitValue[Byte(input[p + 1])];
      const char lo = kDigitValue[Byte(input[p + 2])];
      // Digits are 0 to 15 and kInvalidDigit is not: one test for both.
      static_assert(kInvalidDigit >= 16);
      if ((hi | lo) < 16) {
        output[n] = static_cast<char>(hi * 16 + lo);
        n += 1;
        p += 3;
        continue;
      }
    }
    output[n] = c == '+' ? plusDecoded : c;
    n += 1;
    p += 1;
  }
  if (outputSize - n <= 0) return Overflow(output);
  output[n] = '\0';
  return n;
}

namespace scalar {

int Encode(const char* input, int inputLength, char* output, int outputSize,
           const Tables& rules) noexcept {
  // A few bytes into room for any of their units, the size that a caller
  // gives who does not count them first, take no room check on the way;
  // inputLength - 1 is below kFewBytes - 1 just where it is 1 to 7.
  if (static_cast<unsigned>(inputLength) - 1 < kFewBytes - 1 &&
      outputSize > 3 * inputLength && input != nullptr && output != nullptr) {
    int n = 0;
    for (int p = 0; p < inputLength; ++p) {
      const uint32_t unit = rules.units[Byte(input[p])];
      const uint32_t word = InMemoryOrder(unit);
      std::memcpy(output + n, &word, 4);
      n += static_cast<int>(unit >> 24);
    }
    output[n] = '\0';
    return n;
  }
  if (Refused(input, inputLength, output, outputSize)) return 0;
  return EncodeFrom(input, inputLength, output, outputSize, rules, {0, 0});
}

int Decode(const char* input, int inputLength, char* output, int outputSize,
           const Tables& rules) noexcept {
  // Each byte gives at most one: with room for as many and the terminator,
  // the size that a caller gives who does not count them first, no byte
  // needs its room checked. Such a size is never one that Refused refuses,
  // which leaves four checks before the first byte, not five.
  if (outputSize > inputLength && inputLength > 0 && input != nullptr &&
      output != nullptr) {
    return DecodeRoomy<false>(input, inputLength, output, rules).n;
  }
  if (Refused(input, inputLength, output, outputSize)) return 0;
  return DecodeFrom(input, inputLength, output, outputSize, rules, {0, 0});
}

int DecodeChecked(const char* input, int inputLength, char* output,
                  int outputSize, const Tables& rules,
                  int& invalidAt) noexcept {
  if (Refused(input, inputLength, output, outputSize)) {
    invalidAt = 0;
    return 0;
  }
  if (outputSize > inputLength) {
    const Position at = DecodeRoomy<true>(input, inputLength, output, rules);
    invalidAt = at.p;
    return at.n;
  }
  invalidAt = static_cast<int>(
      FindInvalid(input, static_cast<size_t>(inputLength), false));
  return DecodeFrom(input, invalidAt, output, outputSize, rules, {0, 0});
}

size_t EncodedLength(const char* input, size_t length,
                     const Tables& rules) noexcept {
  size_t total = length;
  for (size_t p = 0; p < length; ++p) {
    total += (rules.units[Byte(input[p])] >> 24) - 1;
  }
  return total;
}

// Valid escapes never overlap, since their digits are never '%', so each
// takes three bytes to one wherever it starts.
size_t DecodedLength(const char* input, size_t length) noexcept {
  size_t total = length;
  for (size_t p = 0; p + 2 < length; ++p) {
    if (input[p] == '%' && kDigitValue[Byte(input[p + 1])] != kInvalidDigit &&
        kDigitValue[Byte(input[p + 2])] != kInvalidDigit) {
      total -= 2;
    }
  }
  return total;
}

// The scans of escapes.cpp, byte by byte: the plain statement that the
// block paths are held to.

// Eight bytes at a time, as one word whose '%' bytes are marked exactly
// (no borrow crosses from one byte into the next), and each '%' decided by
// the two bytes after it: text passes at a word a step, and encoded binary,
// where whether a byte starts an escape is near a coin toss, costs a branch
// a word more than a branch a byte.
size_t FindInvalid(const char* text, size_t length, bool nul) noexcept {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F;
  constexpr uint64_t kPercents = 0x2525252525252525;
  const auto invalid = [&](size_t at) {
    return length - at < 3 ||
           kDigitValue[Byte(text[at + 1])] == kInvalidDigit ||
           kDigitValue[Byte(text[at + 2])] == kInvalidDigit ||
           (nul && text[at + 1] == '0' && text[at + 2] == '0');
  };
  size_t p = 0;
  for (; length - p >= 8; p += 8) {
    uint64_t word = 0;
    std::memcpy(&word, text + p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    const uint64_t other = word ^ kPercents;  // 0 where a byte is '%'
    for (uint64_t marks = ~(((other & kLow7) + kLow7) | other | kLow7);
         marks != 0; marks &= marks - 1) {
      const size_t at = p + static_cast<size_t>(LowestBit64(marks) / 8);
      if (invalid(at)) return at;
    }
  }
  for (; p < length; ++p) {
    if (text[p] == '%' && invalid(p)) return p;
  }
  return length;
}

size_t FirstToEncode(const char* input, size_t length,
                     const Tables& rules) noexcept {
  size_t p = 0;
  while (p < length &&
         rules.units[Byte(input[p])] == (Byte(input[p]) | uint32_t{1} << 24)) {
    ++p;
  }
  return p;
}

size_t FirstToDecode(const char* input, size_t length,
                     const Tables& rules) noexcept {
  const char plus = rules.plusDecoded == ' ' ? '+' : '%';
  size_t p = 0;
  while (p < length && input[p] != '%' && input[p] != plus) ++p;
  return p;
}

}  // namespace scalar

}  // namespace percent::internal

// Form data's pairs: decoding that marks each '&' and '=', and the search
// for the next of them. Both are the ends of every block path.
namespace percent::internal {

Marked MarkedDecodeFrom(const char* input, size_t length, char* output,
                        uint32_t* marks, const Tables& rules,
                        Marked at) noexcept {
  const char plusDecoded = rules.plusDecoded;
  auto [p, n, k] = at;
  while (p < length) {
    const char c = input[p];
    if (c == '%' && length - p > 2) {
      const char hi = kDigitValue[Byte(input[p + 1])];
      const char lo = kDigitValue[Byte(input[p + 2])];
      if (hi != kInvalidDigit && lo != kInvalidDigit) {
        output[n] = static_cast<char>(hi * 16 + lo);
        n += 1;
        p += 3;
        continue;
      }
    }
    // Stored whatever the byte, and kept only for a separator: no branch.
    marks[k] = static_cast<uint32_t>(n);
    k += static_cast<size_t>((c == '&') | (c == '='));
    output[n] = c == '+' ? plusDecoded : c;
    n += 1;
    p += 1;
  }
  return {p, n, k};
}

size_t FindMarkFrom(const char* text, size_t length, size_t p) noexcept {
  while (p < length && text[p] != '&' && text[p] != '=') ++p;
  return p;
}

// Each unit stored as a word, as in EncodeFrom, which the next unit or
// separator overwrites: no room is checked.
char* WriteUnits(const char* input, size_t length, char* out,
                 const Tables& rules) noexcept {
  for (size_t p = 0; p < length; ++p) {
    const uint32_t unit = rules.units[Byte(input[p])];
    const uint32_t word = InMemoryOrder(unit);
    std::memcpy(out, &word, 4);
    out += unit >> 24;
  }
  return out;
}

namespace scalar {

Marked MarkedDecode(const char* input, size_t length, char* output,
                    uint32_t* marks, const Tables& rules) noexcept {
  return MarkedDecodeFrom(input, length, output, marks, rules, {0, 0, 0});
}

size_t FindMark(const char* text, size_t length) noexcept {
  return FindMarkFrom(text, length, 0);
}

size_t SerializePairs(const Pair* pairs, size_t count, char* output,
                      size_t outputSize, size_t& n,
                      const Tables& rules) noexcept {
  char* out = output + n;
  char* const end = output + outputSize;
  size_t i = 0;
  for (; i < count; ++i) {
    const Pair& pair = pairs[i];
    if (!PairFits(out, end, pair.name.size() + pair.value.size())) break;
    out = WriteUnits(pair.name.data(), pair.name.size(), out, rules);
    *out++ = '=';
    out = WriteUnits(pair.value.data(), pair.value.size(), out, rules);
    *out++ = '&';
  }
  n = static_cast<size_t>(out - output);
  return i;
}

}  // namespace scalar

}  // namespace percent::internal
