// Bit scans in a form that gcc, clang and MSVC all take. Each file that
// includes this gets its own copy, compiled with that file's target flags.
#ifndef PERCENT_BITS_H
#define PERCENT_BITS_H

#include <cstdint>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

namespace percent::internal {
namespace {

// The index of the lowest set bit; bits must not be 0.
inline int LowestBit(unsigned bits) {
#if defined(_MSC_VER) && !defined(__clang__)
  unsigned long index = 0;
  _BitScanForward(&index, bits);
  return static_cast<int>(index);
#else
  return __builtin_ctz(bits);
#endif
}

inline int LowestBit64(unsigned long long bits) {
#if defined(_MSC_VER) && !defined(__clang__)
  const auto low = static_cast<unsigned>(bits);
  return low != 0 ? LowestBit(low)
                  : 32 + LowestBit(static_cast<unsigned>(bits >> 32));
#else
  return __builtin_ctzll(bits);
#endif
}

// How many bytes of the next block an escape at the end of this one takes
// as its digits, from the two bits of the dropped-byte mask past the block:
// 1 for an escape at the block's second last byte, 2 for one at its last.
inline int CarriedDigits(unsigned pastBlock) {
  return static_cast<int>((pastBlock & 1) + ((pastBlock >> 1) & 1));
}

// The '%' of a 64-byte word, at the bits of `percent`, that start no valid
// escape: where either of the two bytes after it is no digit (a bit of
// `other`, or of `nextOther` for the next word's first bytes), or, where
// nul is true, both are '0' (`zero`, `nextZero`).
inline uint64_t InvalidPercents(uint64_t percent, uint64_t other,
                                uint64_t nextOther, uint64_t zero,
                                uint64_t nextZero, bool nul) {
  uint64_t bad =
      percent & (other >> 1 | nextOther << 63 | other >> 2 | nextOther << 62);
  if (nul) {
    bad |=
        percent & (zero >> 1 | nextZero << 63) & (zero >> 2 | nextZero << 62);
  }
  return bad;
}

}  // namespace
}  // namespace percent::internal

#endif  // PERCENT_BITS_H
