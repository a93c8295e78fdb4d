// A deliberately plain coder written straight from the rules, for checking
// PercentCoder against: one byte at a time, range tests on the signed char,
// sizes in 64 bits, and a formatted print for every escape. It follows the
// same contract as PercentCoder, failures included, under rules of its own
// that say the same as percent::Rules in a form written independently.
#ifndef PERCENT_REFERENCE_CODER_H
#define PERCENT_REFERENCE_CODER_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace reference {

// What encoding makes of '%': always an escape, always itself, or itself
// only where a valid escape follows it.
enum class Percent { kEscaped, kKept, kKeptInEscapes };

// Letters and digits pass, and the bytes of `keep` but for those of
// `escape`; a space is '+', "%20" or, with spaceUnchanged, itself; escapes
// are written in upper or lower case; '%' is as `percent` says.
struct Rules {
  std::string_view keep;
  bool spaceAsPlus = true;
  bool lowerHex = false;
  std::string_view escape = {};
  Percent percent = Percent::kEscaped;
  bool spaceUnchanged = false;
};

inline bool Has(std::string_view bytes, char c) {
  return bytes.find(c) != std::string_view::npos;
}

// Whether c is one character in the output, '%' aside.
inline bool PassesThrough(char c, const Rules& rules = {}) {
  if (c == ' ') return rules.spaceAsPlus || rules.spaceUnchanged;
  if (c == '%') return rules.percent != Percent::kEscaped;
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') ||
         (Has(rules.keep, c) && !Has(rules.escape, c));
}

inline int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline bool ValidEscapeAt(const char* input, int64_t length, int64_t p) {
  return input[p] == '%' && p + 2 < length && DigitValue(input[p + 1]) >= 0 &&
         DigitValue(input[p + 2]) >= 0;
}

// Whether the byte at p is written as itself (or '+' for a space).
inline bool OneCharacterAt(const char* input, int64_t length, int64_t p,
                           const Rules& rules) {
  if (input[p] == '%' && rules.percent == Percent::kKeptInEscapes) {
    return ValidEscapeAt(input, length, p);
  }
  return PassesThrough(input[p], rules);
}

// The exact length of Encode's result, terminator not counted.
inline int64_t EncodedLength(const char* input, int64_t length,
                             const Rules& rules = {}) {
  int64_t n = 0;
  for (int64_t p = 0; p < length; ++p) {
    n += OneCharacterAt(input, length, p, rules) ? 1 : 3;
  }
  return n;
}

inline int Encode(const char* input, int inputLength, char* output,
                  int outputSize, const Rules& rules = {}) {
  if (input == nullptr || output == nullptr || inputLength <= 0 ||
      outputSize <= 0) {
    return 0;
  }
  int64_t n = 0;
  for (int64_t p = 0; p < inputLength; ++p) {
    const char c = input[p];
    const int64_t unit = OneCharacterAt(input, inputLength, p, rules) ? 1 : 3;
    if (n + unit + 1 > outputSize) {
      output[0] = '\0';
      return 0;
    }
    if (unit == 1) {
      output[n] = c == ' ' && rules.spaceAsPlus ? '+' : c;
    } else {
      std::snprintf(output + n, 4, rules.lowerHex ? "%%%02x" : "%%%02X",
                    static_cast<unsigned char>(c));
    }
    n += unit;
  }
  output[n] = '\0';
  return static_cast<int>(n);
}

inline int Decode(const char* input, int inputLength, char* output,
                  int outputSize, const Rules& rules = {}) {
  if (input == nullptr || output == nullptr || inputLength <= 0 ||
      outputSize <= 0) {
    return 0;
  }
  int64_t n = 0;
  int64_t p = 0;
  while (p < inputLength) {
    if (n + 2 > outputSize) {
      output[0] = '\0';
      return 0;
    }
    const char c = input[p];
    if (c == '%' && p + 2 < inputLength && DigitValue(input[p + 1]) >= 0 &&
        DigitValue(input[p + 2]) >= 0) {
      output[n] = static_cast<char>(DigitValue(input[p + 1]) * 16 +
                                    DigitValue(input[p + 2]));
      p += 3;
    } else {
      output[n] = c == '+' && rules.spaceAsPlus ? ' ' : c;
      p += 1;
    }
    n += 1;
  }
  output[n] = '\0';
  return static_cast<int>(n);
}

// Normalises as RFC 3986 section 6.2.2 says, into a string: each valid
// escape or byte is taken as the byte that decoding gives, and written as
// encoding writes it where it passes, else as an escape; but '%' is always
// "%25", since a '%' that passes would start an escape.
inline std::string Normalize(std::string_view input, const Rules& rules = {}) {
  std::string out;
  const auto escape = [&](unsigned char byte) {
    char unit[4];
    std::snprintf(unit, sizeof unit, rules.lowerHex ? "%%%02x" : "%%%02X",
                  byte);
    out += unit;
  };
  // Indexed as the other functions here are, through a pointer and int64_t.
  const char* in = input.data();
  const auto length = static_cast<int64_t>(input.size());
  for (int64_t p = 0; p < length; ++p) {
    char byte = in[p];
    if (ValidEscapeAt(in, length, p)) {
      byte =
          static_cast<char>(DigitValue(in[p + 1]) * 16 + DigitValue(in[p + 2]));
      p += 2;
    } else if (byte == '+' && rules.spaceAsPlus) {
      byte = ' ';
    }
    if (byte != '%' && PassesThrough(byte, rules)) {
      out += byte == ' ' && rules.spaceAsPlus ? '+' : byte;
    } else {
      escape(static_cast<unsigned char>(byte));
    }
  }
  return out;
}

}  // namespace reference

#endif  // PERCENT_REFERENCE_CODER_H
