// Serialising form data's pairs 16 bytes at a time, over the encode blocks
// of ssse3_blocks.h: included by ssse3.cpp, and by avx2.cpp for the ends of
// its names and values, so that each compiles it with its own target flags;
// every function here is local to the file that includes it.
//
// Names and values are short, a few bytes to a few hundred, so what counts
// is what each costs beyond its blocks, and above all the branches that
// their lengths decide, which follow no pattern a branch could learn. A
// part's blocks go in a loop; its end is its last 16 bytes, taken as a
// block whose first units, written already, are written again at the same
// places, so that no length decides how the end is written; a part shorter
// than a block is a unit a byte from the rules' table.
#ifndef PERCENT_PAIRS_BLOCKS_H
#define PERCENT_PAIRS_BLOCKS_H

#include <percent/pairs.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "implementation.h"
#include "ssse3_blocks.h"
#include "tables.h"

namespace percent::internal {
namespace {
namespace blocks128 {

inline unsigned CountBits16(unsigned bits) {
  return kBitCount[bits & 0xFF] + kBitCount[bits >> 8 & 0xFF];
}

inline unsigned LowBits(size_t count) { return (1u << count) - 1; }

// Stores reach at most this far past the room that a part of n bytes may
// need, 3n: see EncodePart.
constexpr size_t kPartReach = 48;
static_assert(kPairReach >= 2 * (kPartReach + 1));

// Encodes the part of `length` bytes at `at` from `from` on, whose units
// before it end at out, and returns where its units end; `count` counts
// the bits of a block's escapes. Reads only the part's bytes, and stores
// only from the part's start, `start`, to start + 3 * length + kPartReach,
// even where the bytes change under it: a block written again from further
// back than the part starts, as bytes read once as needing no escape could
// make it, starts at the part's start instead.
template <typename Count>
inline char* EncodePart(const EncodeConstants& k, const Tables& rules,
                        const char* at, size_t length, size_t from, char* start,
                        char* out, Count count) {
  if (length < kBlock) {
    // As WriteUnits writes them, here, where a call would cost the
    // constants that the blocks keep in registers; x86 is little-endian.
    for (size_t p = 0; p < length; ++p) {
      const uint32_t unit = rules.units[static_cast<unsigned char>(at[p])];
      std::memcpy(out, &unit, 4);
      out += unit >> 24;
    }
    return out;
  }
  size_t i = from;
  for (; length - i >= kBlock; i += kBlock) {
    const Classified a = Classify(k, at + i);
    const auto escapes = static_cast<unsigned>(_mm_movemask_epi8(a.escape));
    SpreadBlock(k, a, escapes, out, NextGroup(out, escapes & 0xFF));
    out += kBlock + 2 * count(escapes);
  }
  // The last 16 bytes, of which the first 16 - rest are written already:
  // all 16 when rest is 0, which writes the last block again.
  const size_t again = kBlock - (length - i);
  const Classified a = Classify(k, at + length - kBlock);
  const auto escapes = static_cast<unsigned>(_mm_movemask_epi8(a.escape));
  const size_t back = std::min(again + 2 * count(escapes & LowBits(again)),
                               static_cast<size_t>(out - start));
  char* const block = out - back;
  SpreadBlock(k, a, escapes, block, NextGroup(block, escapes & 0xFF));
  return block + kBlock + 2 * count(escapes);
}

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
