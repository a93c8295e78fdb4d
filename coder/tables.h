// The tables that every path shares whatever the rules: those of the rules
// themselves are compiled into Rules::Tables. Only constexpr tables live
// here, never functions: a function defined in a header and
// compiled into a path built for AVX2 could be the copy that the linker keeps
// for callers on any CPU.
#ifndef PERCENT_TABLES_H
#define PERCENT_TABLES_H

#include <percent/coder.h>

#include <array>
#include <cstdint>

namespace percent::internal {

inline constexpr char kInvalidDigit = PercentCoder::kInvalidDigit;

// The value of each byte as a hexadecimal digit, or kInvalidDigit.
inline constexpr std::array<char, 256> kDigitValue = [] {
  std::array<char, 256> table{};
  for (char& value : table) value = kInvalidDigit;
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<char>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<char>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<char>(c - 'A' + 10);
  return table;
}();

// The number of set bits of each byte value, for paths that may not assume
// a popcount instruction.
inline constexpr std::array<uint8_t, 256> kBitCount = [] {
  std::array<uint8_t, 256> table{};
  for (int m = 0; m < 256; ++m) {
    for (int bit = 0; bit < 8; ++bit) table[m] += (m >> bit) & 1;
  }
  return table;
}();

// For each 8-bit mask of the bytes of a group to keep, the shuffle that packs
// them to the front: entry m lists the kept bytes' indexes in order, padded
// with 0x80, which a byte shuffle turns into a zero byte.
inline constexpr std::array<std::array<uint8_t, 8>, 256> kPackKept = [] {
  std::array<std::array<uint8_t, 8>, 256> table{};
  for (int m = 0; m < 256; ++m) {
    int out = 0;
    for (int bit = 0; bit < 8; ++bit) {
      if ((m >> bit) & 1) table[m][out++] = static_cast<uint8_t>(bit);
    }
    while (out < 8) table[m][out++] = 0x80;
  }
  return table;
}();

// kPackKept for the high half of a 16-byte lane: its indexes 8 more, so that
// no add after the lookup moves them there (0x88 is a zero byte too).
inline constexpr std::array<std::array<uint8_t, 8>, 256> kPackKeptHigh = [] {
  std::array<std::array<uint8_t, 8>, 256> table = kPackKept;
  for (auto& entry : table) {
    for (uint8_t& index : entry) index = static_cast<uint8_t>(index + 8);
  }
  return table;
}();

// For each 8-bit mask of the bytes of a group to escape, the shuffle that
// spreads the group's units out to their places in up to 24 output bytes.
// Its source holds, for each byte i of the group, the unit's first character
// at 2i (the byte itself, '+', or an escape's high digit) and the escape's
// low digit at 2i + 1. The '%' of each escape, and every slot past the end,
// is 0x80, a zero byte after the shuffle: the paths shuffle characters less
// '%' and add it back, which makes those zero bytes '%'.
inline constexpr std::array<std::array<uint8_t, 32>, 256> kSpreadUnits = [] {
  std::array<std::array<uint8_t, 32>, 256> table{};
  for (int m = 0; m < 256; ++m) {
    int out = 0;
    for (int bit = 0; bit < 8; ++bit) {
      if ((m >> bit) & 1) {
        table[m][out++] = 0x80;
        table[m][out++] = static_cast<uint8_t>(2 * bit);
        table[m][out++] = static_cast<uint8_t>(2 * bit + 1);
      } else {
        table[m][out++] = static_cast<uint8_t>(2 * bit);
      }
    }
    while (out < 32) table[m][out++] = 0x80;
  }
  return table;
}();

}  // namespace percent::internal

#endif  // PERCENT_TABLES_H
