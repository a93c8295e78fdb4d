// A deliberately plain coder written straight from the rules, for checking
// PercentCoder against: one byte at a time, range tests on the signed char,
// sizes in 64 bits, and a formatted print for every escape. It follows the
// same contract as PercentCoder, failures included, under rules of its own
// that say the same as percent::Rules in a form written independently.
#ifndef PERCENT_REFERENCE_CODER_H
#define PERCENT_REFERENCE_CODER_H

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace reference {

// Letters and digits pass, and the bytes of `keep`; a space is '+' or
// "%20"; escapes are written in upper or lower case.
struct Rules {
  std::string_view keep;
  bool spaceAsPlus = true;
  bool lowerHex = false;
};

inline bool PassesThrough(char c, const Rules& rules = {}) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || (c == ' ' && rules.spaceAsPlus) ||
         (c != ' ' && rules.keep.find(c) != std::string_view::npos);
}

inline int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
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
    const int64_t unit = PassesThrough(c, rules) ? 1 : 3;
    if (n + unit + 1 > outputSize) {
      output[0] = '\0';
      return 0;
    }
    if (unit == 1) {
      output[n] = c == ' ' ? '+' : c;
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

}  // namespace reference

#endif  // PERCENT_REFERENCE_CODER_H
