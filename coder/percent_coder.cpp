#include "percent_coder.h"

#include <array>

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

// A result that does not fit leaves the empty text, so that a caller that
// ignores the count still reads a terminated string and never a truncated one.
int Overflow(char* output) {
  output[0] = '\0';
  return 0;
}

}  // namespace

char PercentCoder::HexValue(char c) const noexcept {
  return kDigitValue[Byte(c)];
}

// Room is always checked as what remains, outputSize - n, which cannot
// overflow, where n + k < outputSize would for n near INT_MAX.
int PercentCoder::Encode(const char* input, int inputLength, char* output,
                         int outputSize) const noexcept {
  if (input == nullptr || output == nullptr || inputLength <= 0 ||
      outputSize <= 0) {
    return 0;
  }
  int n = 0;
  for (int p = 0; p < inputLength; ++p) {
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

int PercentCoder::Decode(const char* input, int inputLength, char* output,
                         int outputSize) const noexcept {
  if (input == nullptr || output == nullptr || inputLength <= 0 ||
      outputSize <= 0) {
    return 0;
  }
  int n = 0;
  int p = 0;
  while (p < inputLength) {
    if (outputSize - n <= 1) return Overflow(output);
    const char c = input[p];
    // An escape needs two more bytes: inputLength - p > 2, which, unlike
    // p + 2 < inputLength, cannot overflow when '%' is the last of INT_MAX.
    if (c == '%' && inputLength - p > 2) {
      const char hi = PercentCoder::HexValue(input[p + 1]);
      const char lo = PercentCoder::HexValue(input[p + 2]);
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
