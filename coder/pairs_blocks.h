// Serialising form data's pairs 16 bytes at a time, over the encode blocks
// of ssse3_blocks.h: included after it by ssse3.cpp, and by avx2.cpp for
// the ends of its names and values, so that each compiles it with its own
// target flags; every function here is local to the file that includes it.
//
// Names and values are short, a few bytes to a few hundred, so what counts
// is what each costs beyond its blocks. None goes through the scalar path:
// a part's last bytes are its last 16, whose first units, written already,
// are written again at the same places, and a part shorter than a block is
// loaded without reading past it, the bytes after it zero.
#ifndef PERCENT_PAIRS_BLOCKS_H
#define PERCENT_PAIRS_BLOCKS_H

#include <percent/pairs.h>

#include <cstdint>
#include <cstring>

#include "implementation.h"
#include "ssse3_blocks.h"
#include "tables.h"

namespace percent::internal {
namespace {
namespace blocks128 {

inline Classified ClassifyBytes(const EncodeConstants& k, __m128i v) {
  const __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), k.nibble);
  const __m128i classes = _mm_and_si128(_mm_shuffle_epi8(k.lowClasses, v),
                                        _mm_shuffle_epi8(k.highClasses, high));
  return {v, high, classes, _mm_cmpeq_epi8(classes, _mm_setzero_si128())};
}

inline unsigned CountBits16(unsigned bits) {
  return kBitCount[bits & 0xFF] + kBitCount[bits >> 8 & 0xFF];
}

// Writes the block's units at out: those of the bytes that `escapes`
// covers, and what the stores reach past them.
inline void WriteBlock(const EncodeConstants& k, const Classified& block,
                       unsigned escapes, char* out) {
  if (escapes == 0) {
    Store(out, Units(k, block));
  } else {
    SpreadBlock(k, block, escapes, out, NextGroup(out, escapes & 0xFF));
  }
}

// The length bytes at `at`, fewer than 16, in a block whose other bytes
// are zero, from loads that stay inside them: two that overlap, or three
// bytes for the shortest.
inline __m128i LoadShort(const char* at, size_t length) {
  if (length >= 8) {
    uint64_t low = 0;
    uint64_t high = 0;
    std::memcpy(&low, at, 8);
    std::memcpy(&high, at + length - 8, 8);
    // The high load moved up to its place by a shuffle from a sliding
    // window: 0x80 makes the zero bytes below it.
    static constexpr uint8_t kSlide[32] = {
        0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
        0x80, 0x80, 0x80, 0x80, 0x80, 0,    1,    2,    3,    4,    5,
        6,    7,    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
    const __m128i moved =
        _mm_shuffle_epi8(_mm_cvtsi64_si128(static_cast<long long>(high)),
                         Load(kSlide + 16 - (length - 8)));
    return _mm_or_si128(_mm_cvtsi64_si128(static_cast<long long>(low)), moved);
  }
  uint64_t bytes = 0;
  if (length >= 4) {
    uint32_t low = 0;
    uint32_t high = 0;
    std::memcpy(&low, at, 4);
    std::memcpy(&high, at + length - 4, 4);
    bytes = low | uint64_t{high} << (8 * (length - 4));
  } else if (length > 0) {
    const auto byte = [&](size_t i) {
      return uint64_t{static_cast<unsigned char>(at[i])} << (8 * i);
    };
    bytes = byte(0) | byte(length / 2) | byte(length - 1);
  }
  return _mm_cvtsi64_si128(static_cast<long long>(bytes));
}

// Stores reach at most this far past the room that a part of n bytes may
// need, 3n: see EncodeRest.
constexpr size_t kPartReach = 48;

// Encodes the length bytes at `at` from `from` on, whose units before it
// end at out, and returns where the part's units end. Reads only the
// part's bytes, and stores only from the part's start, `start`, to start +
// 3 * length + kPartReach, even where the bytes change under it: a block
// written again from further back than the part starts, as bytes that
// were read once as needing no escape could make it, starts at the part's
// start instead.
inline char* EncodeRest(const EncodeConstants& k, const char* at, size_t length,
                        size_t from, char* start, char* out) {
  size_t i = from;
  for (; length - i >= kBlock; i += kBlock) {
    const Classified a = Classify(k, at + i);
    const auto escapes = static_cast<unsigned>(_mm_movemask_epi8(a.escape));
    WriteBlock(k, a, escapes, out);
    out += kBlock + 2 * CountBits16(escapes);
  }
  const size_t rest = length - i;
  if (rest == 0) return out;
  if (length >= kBlock) {
    // The last 16 bytes, the first of them written already.
    const Classified a = Classify(k, at + length - kBlock);
    const auto escapes = static_cast<unsigned>(_mm_movemask_epi8(a.escape));
    const size_t done = kBlock - rest;
    const size_t back = done + 2 * CountBits16(escapes & ((1u << done) - 1));
    char* const again =
        static_cast<size_t>(out - start) >= back ? out - back : start;
    WriteBlock(k, a, escapes, again);
    return again + kBlock + 2 * CountBits16(escapes);
  }
  const Classified a = ClassifyBytes(k, LoadShort(at, length));
  const unsigned escapes =
      static_cast<unsigned>(_mm_movemask_epi8(a.escape)) & ((1u << length) - 1);
  WriteBlock(k, a, escapes, out);
  return out + length + 2 * CountBits16(escapes);
}

static_assert(kPairReach >= 2 * (kPartReach + 1));

// Serialises pairs as PairsSerializing states it, each name and value by
// `part`, which takes a part's bytes and where its units start and returns
// where they end.
template <typename Part>
size_t SerializeWith(const Pair* pairs, size_t count, char* output,
                     size_t outputSize, size_t& n, Part part) {
  char* out = output + n;
  char* const end = output + outputSize;
  size_t i = 0;
  for (; i < count; ++i) {
    const Pair& pair = pairs[i];
    if (!PairFits(out, end, pair.name.size() + pair.value.size())) break;
    out = part(pair.name, out);
    *out++ = '=';
    out = part(pair.value, out);
    *out++ = '&';
  }
  n = static_cast<size_t>(out - output);
  return i;
}

}  // namespace blocks128
}  // namespace
}  // namespace percent::internal

#endif  // PERCENT_PAIRS_BLOCKS_H
