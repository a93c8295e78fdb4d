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

#include "implementation.h"
#include "tables.h"

namespace percent::internal {

namespace {

constexpr unsigned char Byte(char c) { return static_cast<unsigned char>(c); }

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
      if (hi != kInvalidDigit && lo != kInvalidDigit) {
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
  if (Refused(input, inputLength, output, outputSize)) return 0;
  return EncodeFrom(input, inputLength, output, outputSize, rules, {0, 0});
}

int Decode(const char* input, int inputLength, char* output, int outputSize,
           const Tables& rules) noexcept {
  if (Refused(input, inputLength, output, outputSize)) return 0;
  return DecodeFrom(input, inputLength, output, outputSize, rules, {0, 0});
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
