// The NEON path for AArch64: 16 bytes a block and mostly two blocks a
// branch, the last bytes of an input as one block from a load that ends at
// its end, then the scalar path. Every AArch64 CPU has NEON, so it needs no
// check at run time. With PERCENT_NEON_EMULATED it is compiled for other
// targets against SIMDe's emulation of the same intrinsics, so that the
// fuzzers and the sanitizers run its logic on x86.
//
// Bytes are classified by two table lookups, one on each nibble, whose
// results are tested together. A block's units are computed in registers
// from loads taken before anything is stored, and every bound (where a
// block's escapes are, how far it reads and how much it stores) comes from
// masks of those loads. So decoding in place is exact, and input that
// changes during the call may change the text but cannot move an access out
// of the buffers. NEON has no movemask: a narrowing shift makes a mask 4
// bits a lane where a branch needs it, and pairwise adds of lane weights
// make it a bit a lane where a table needs it.

#include "implementation.h"

#if PERCENT_PATH_NEON

#if defined(__aarch64__) || defined(_M_ARM64)
#include <arm_neon.h>
#else
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/arm/neon.h>
#endif

#include <array>
#include <cstdint>
#include <cstring>

#include "bits.h"
#include "tables.h"

namespace percent::internal::neon {

namespace {

constexpr int kBlock = 16;

inline uint8x16_t Load(const char* at) {
  return vld1q_u8(reinterpret_cast<const uint8_t*>(at));
}

inline uint8x16_t Load(const uint8_t* at) { return vld1q_u8(at); }

inline void Store(char* at, uint8x16_t bytes) {
  vst1q_u8(reinterpret_cast<uint8_t*>(at), bytes);
}

inline void Store(char* at, uint8x8_t bytes) {
  vst1_u8(reinterpret_cast<uint8_t*>(at), bytes);
}

// A mask of 0xFF lanes as 4 bits a lane, lane i at bits 4i to 4i + 3.
inline uint64_t Nibbles(uint8x16_t mask) {
  return vget_lane_u64(
      vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(mask), 4)), 0);
}

inline bool AllSet(uint8x16_t mask) { return Nibbles(mask) == ~uint64_t{0}; }

// Each lane's bit within its group of 8.
constexpr uint8_t kWeights[kBlock] = {1, 2, 4, 8, 16, 32, 64, 128,
                                      1, 2, 4, 8, 16, 32, 64, 128};

// A bit a lane of two masks already ANDed with the weights: a's lanes in
// bits 0 to 15, b's in 16 to 31. Each pairwise add halves the lanes.
inline uint32_t LaneBits(uint8x16_t a, uint8x16_t b) {
  uint8x16_t sums = vpaddq_u8(a, b);
  sums = vpaddq_u8(sums, sums);
  sums = vpaddq_u8(sums, sums);
  return vgetq_lane_u32(vreinterpretq_u32_u8(sums), 0);
}

// Lane indexes that move a vector's bytes down by k: load 16 of them from
// kShiftDown + k. A lookup gives a zero byte for the indexes from 16 up.
constexpr std::array<uint8_t, 32> kShiftDown = [] {
  std::array<uint8_t, 32> table{};
  for (size_t i = 0; i < 32; ++i) table[i] = static_cast<uint8_t>(i);
  return table;
}();

inline uint8x16_t ShiftDown(uint8x16_t v, int k) {
  return vqtbl1q_u8(v, Load(kShiftDown.data() + k));
}

// The constants of the encode loops, loaded once. The class tables and the
// digits are the rules' (<percent/rules.h>).
struct EncodeConstants {
  explicit EncodeConstants(const Tables& rules)
      : lowClasses(Load(rules.lowClasses)),
        highClasses(Load(rules.highClasses)),
        hexDigits(Load(rules.hexDigits)),
        space(vdupq_n_u8(
            rules.units[int{' '}] == ('+' | uint32_t{1} << 24) ? ' ' : '+')) {}

  uint8x16_t lowClasses;
  uint8x16_t highClasses;
  uint8x16_t hexDigits;
  // The byte that Units makes '+': a space written so, else '+' itself.
  uint8x16_t space;
  uint8x16_t nibble = vdupq_n_u8(0x0F);
  uint8x16_t plus = vdupq_n_u8('+');
  uint8x16_t percent = vdupq_n_u8('%');
  uint8x16_t weights = Load(kWeights);
};

// One block's bytes and which of them pass.
struct Classified {
  uint8x16_t bytes;
  uint8x16_t pass;
};

// A lookup gives 0 for an index from 16 up, not the entry of its low
// nibble, so the low nibble is taken apart; the high nibble's rows from 8
// up have no bits, so bytes from 0x80 up never pass.
inline Classified Classify(const EncodeConstants& k, const char* at) {
  const uint8x16_t v = Load(at);
  return {v, vtstq_u8(vqtbl1q_u8(k.lowClasses, vandq_u8(v, k.nibble)),
                      vqtbl1q_u8(k.highClasses, vshrq_n_u8(v, 4)))};
}

// A byte that passes is its own unit, but for a space, which is '+'. Under
// rules that escape the space, its lane is an escape's, and this unit is
// never stored.
inline uint8x16_t Units(const EncodeConstants& k, uint8x16_t v) {
  return vbslq_u8(vceqq_u8(v, k.space), k.plus, v);
}

// The escapes of two blocks, a bit a lane: a's in bits 0 to 15.
inline uint32_t Escapes(const EncodeConstants& k, uint8x16_t passA,
                        uint8x16_t passB) {
  return LaneBits(vbicq_u8(k.weights, passA), vbicq_u8(k.weights, passB));
}

// Spreads the 8 units of one group, whose escapes are the bits of `escapes`,
// from `source` (see kSpreadUnits) to at most 24 bytes at `at`. A lookup
// that extends '%' keeps it where the index is 0x80: the '%' of each escape
// and the slots past the end.
inline void SpreadGroup(const EncodeConstants& k, char* at, uint8x16_t source,
                        unsigned escapes) {
  const uint8_t* spread = kSpreadUnits[escapes].data();
  Store(at, vqtbx1q_u8(k.percent, source, Load(spread)));
  Store(at + kBlock,
        vqtbx1_u8(vget_low_u8(k.percent), source, vld1_u8(spread + kBlock)));
}

// Writes the units of a block with escapes, its first group at `at0` and its
// second at `at1`.
inline void SpreadBlock(const EncodeConstants& k, const Classified& block,
                        unsigned escapes, char* at0, char* at1) {
  const uint8x16_t first =
      vbslq_u8(block.pass, Units(k, block.bytes),
               vqtbl1q_u8(k.hexDigits, vshrq_n_u8(block.bytes, 4)));
  const uint8x16_t second =
      vqtbl1q_u8(k.hexDigits, vandq_u8(block.bytes, k.nibble));
  SpreadGroup(k, at0, vzip1q_u8(first, second), escapes & 0xFF);
  SpreadGroup(k, at1, vzip2q_u8(first, second), escapes >> 8 & 0xFF);
}

// Where the group after one of escapes `e` that starts at `at` starts.
inline char* NextGroup(char* at, unsigned e) {
  return at + 8 + 2 * kBitCount[e];
}

// A group stores 24 bytes from its start, which is at most 24 bytes on from
// the last one's; the terminator needs one more.
constexpr int kEncodeRoom = 3 * kBlock + 1;
constexpr int kEncodePairRoom = 4 * 24 + 1;

// Encodes 16 bytes at a time while there is room for any 16 units, two
// blocks a branch while there is room for 32: one branch for 32 bytes,
// which letters and digits take almost always and form-like text almost
// never.
inline Position EncodeBlocks(const EncodeConstants& k, const char* input,
                             int inputLength, char* output, int outputSize) {
  const char* in = input;
  char* out = output;
  while (input + inputLength - in >= 2 * kBlock &&
         output + outputSize - out >= kEncodePairRoom) {
    const Classified a = Classify(k, in);
    const Classified b = Classify(k, in + kBlock);
    in += 2 * kBlock;
    if (AllSet(vandq_u8(a.pass, b.pass))) {
      Store(out, Units(k, a.bytes));
      Store(out + kBlock, Units(k, b.bytes));
      out += 2 * kBlock;
      // Pairs without escapes come in runs: an inner loop of their own
      // computes nothing that only the escapes need.
      while (input + inputLength - in >= 2 * kBlock &&
             output + outputSize - out >= kEncodePairRoom) {
        const Classified c = Classify(k, in);
        const Classified d = Classify(k, in + kBlock);
        if (!AllSet(vandq_u8(c.pass, d.pass))) break;
        Store(out, Units(k, c.bytes));
        Store(out + kBlock, Units(k, d.bytes));
        in += 2 * kBlock;
        out += 2 * kBlock;
      }
      continue;
    }
    const uint32_t escapes = Escapes(k, a.pass, b.pass);
    char* const at1 = NextGroup(out, escapes & 0xFF);
    char* const at2 = NextGroup(at1, escapes >> 8 & 0xFF);
    char* const at3 = NextGroup(at2, escapes >> 16 & 0xFF);
    SpreadBlock(k, a, escapes, out, at1);
    SpreadBlock(k, b, escapes >> 16, at2, at3);
    out = NextGroup(at3, escapes >> 24);
  }
  while (input + inputLength - in >= kBlock &&
         output + outputSize - out > kBlock) {
    const Classified a = Classify(k, in);
    if (AllSet(a.pass)) {
      Store(out, Units(k, a.bytes));
      in += kBlock;
      out += kBlock;
      continue;
    }
    if (output + outputSize - out < kEncodeRoom) break;
    in += kBlock;
    const uint32_t escapes = Escapes(k, a.pass, a.pass) & 0xFFFF;
    char* const at1 = NextGroup(out, escapes & 0xFF);
    SpreadBlock(k, a, escapes, out, at1);
    out = NextGroup(at1, escapes >> 8);
  }
  return {static_cast<int>(in - input), static_cast<int>(out - output)};
}

// Encodes the last 1 to 16 bytes of an input of 16 bytes or more as one
// block, from the load of 16 bytes that ends at the input's end, moved down
// so that the byte at p comes first. The zero bytes moved in past the end
// are escapes whose units land past the result, within the room for a
// block, which it needs; without it the scalar path goes on from p.
inline Position EncodeTail(const EncodeConstants& k, const char* input,
                           int inputLength, char* output, int outputSize,
                           Position at) {
  const int left = inputLength - at.p;
  if (left <= 0 || left > kBlock || inputLength < kBlock ||
      outputSize - at.n < kEncodeRoom) {
    return at;
  }
  const uint8x16_t v =
      ShiftDown(Load(input + inputLength - kBlock), kBlock - left);
  const Classified block = {
      v, vtstq_u8(vqtbl1q_u8(k.lowClasses, vandq_u8(v, k.nibble)),
                  vqtbl1q_u8(k.highClasses, vshrq_n_u8(v, 4)))};
  const uint32_t escapes = Escapes(k, block.pass, block.pass) & 0xFFFF;
  char* const out = output + at.n;
  SpreadBlock(k, block, escapes, out, NextGroup(out, escapes & 0xFF));
  const unsigned kept = escapes & ((1u << left) - 1);
  return {inputLength,
          at.n + left + 2 * (kBitCount[kept & 0xFF] + kBitCount[kept >> 8])};
}

// Hexadecimal digits by nibble, in bits that an AND of the two lookups
// keeps only for a digit: 0x10 for 0x30-0x39, 0x20 for 0x41-0x46 and
// 0x61-0x66. The high nibble's entry adds 9 to a letter's low nibble for
// its value; the bits above the low four drop out of that.
constexpr uint8_t kDigitLowClasses[kBlock] = {0x10, 0x30, 0x30, 0x30, 0x30,
                                              0x30, 0x30, 0x10, 0x10, 0x10};
constexpr uint8_t kDigitHighClasses[kBlock] = {0, 0, 0, 0x10, 0x29, 0, 0x29};

// The pack patterns of kPackKept for a group in lanes 8 to 15.
constexpr auto kPackKeptHigh = [] {
  auto table = kPackKept;
  for (auto& pattern : table) {
    for (uint8_t& index : pattern) index = index < 8 ? index + 8 : index;
  }
  return table;
}();

// The constants of the decode loops, loaded once, as those of the encode
// loops.
struct DecodeConstants {
  explicit DecodeConstants(char plusByte)
      : plusDecoded(vdupq_n_u8(static_cast<uint8_t>(plusByte))) {}

  uint8x16_t nibble = vdupq_n_u8(0x0F);
  uint8x16_t lowClasses = Load(kDigitLowClasses);
  uint8x16_t highClasses = Load(kDigitHighClasses);
  uint8x16_t percent = vdupq_n_u8('%');
  uint8x16_t plus = vdupq_n_u8('+');
  // What '+' decodes to under the rules: a space, or '+' itself.
  uint8x16_t plusDecoded;
  uint8x16_t weights = Load(kWeights);
};

// For each byte, a lane of 0xFF where it is a hexadecimal digit, and its
// value as one there.
struct Digit {
  uint8x16_t digit;
  uint8x16_t value;
};

inline Digit Digits(const DecodeConstants& k, uint8x16_t v) {
  const uint8x16_t low = vandq_u8(v, k.nibble);
  const uint8x16_t high = vqtbl1q_u8(k.highClasses, vshrq_n_u8(v, 4));
  return {vtstq_u8(vqtbl1q_u8(k.lowClasses, low), high),
          vandq_u8(vaddq_u8(low, high), k.nibble)};
}

// The digits of the 16 bytes one on from those of `digits`, the last from
// `next`.
inline Digit OneOn(Digit digits, Digit next) {
  return {vextq_u8(digits.digit, next.digit, 1),
          vextq_u8(digits.value, next.value, 1)};
}

inline uint8x16_t PlusDecoded(const DecodeConstants& k, uint8x16_t v) {
  return vbslq_u8(vceqq_u8(v, k.plus), k.plusDecoded, v);
}

// Lanes of 0xFF for the bytes, whose '%' are `percent`, that start an
// escape: both bytes after them are digits.
inline uint8x16_t Starts(uint8x16_t percent, Digit hi, Digit lo) {
  return vandq_u8(vandq_u8(hi.digit, lo.digit), percent);
}

// Each byte of `v` decoded where it stands: an escape's byte at its '%',
// the other bytes as units.
inline uint8x16_t DecodedUnits(const DecodeConstants& k, uint8x16_t v,
                               uint8x16_t starts, Digit hi, Digit lo) {
  return vbslq_u8(starts, vorrq_u8(vshlq_n_u8(hi.value, 4), lo.value),
                  PlusDecoded(k, v));
}

// The bytes of a block to keep, from its escapes' starts (bits 0 to 15)
// and the carry, the bits of its first two bytes that are the digits of an
// escape in the block before; moves the carry on. An escape's digits are
// not '%', so escapes start at least 3 bytes apart and the digits to drop,
// 1 and 2 bytes past each start, are 6 times the starts.
inline unsigned Kept(unsigned starts, unsigned& carry) {
  const unsigned dropped = (starts & 0xFFFF & ~carry) * 6 | carry;
  carry = dropped >> kBlock;
  return ~dropped & 0xFFFF;
}

// Stores the kept bytes of `units` at `out`, at most 16, and moves `out` on.
inline void Pack(uint8x16_t units, unsigned kept, char*& out) {
  const unsigned k0 = kept & 0xFF;
  const unsigned k1 = kept >> 8;
  Store(out, vqtbl1_u8(units, vld1_u8(kPackKept[k0].data())));
  out += kBitCount[k0];
  Store(out, vqtbl1_u8(units, vld1_u8(kPackKeptHigh[k1].data())));
  out += kBitCount[k1];
}

// Where a block decoder has got to: p bytes of input taken as blocks, n bytes
// of output stored, and the carry.
struct DecodeState {
  int p;
  int n;
  unsigned carry;
};

// The position from which the scalar path goes on.
inline Position Resolved(DecodeState at) {
  return {at.p + CarriedDigits(at.carry), at.n};
}

// A block with '%' reads two bytes past itself, for the digits of an escape
// at its end, where there are two.
constexpr int kDecodeReach = kBlock + 2;

// Decodes 16 bytes at a time, two blocks a branch while 34 bytes are left.
// Blocks start 16 bytes apart, so that where the next one starts depends on
// no load. A block's loads come before its stores, which reach at most 16
// bytes past `out`, and `out` never passes `in`, so in place they never
// reach input that is still to be read. With kStopAtStray, the blocks
// stop at the first pair or block that holds a '%' that starts no escape,
// and leave it unstored.
template <bool kStopAtStray>
inline DecodeState DecodeBlocks(const DecodeConstants& k, const char* input,
                                int inputLength, char* output, int outputSize) {
  const char* in = input;
  char* out = output;
  unsigned carry = 0;
  while (input + inputLength - in >= kBlock + kDecodeReach &&
         output + outputSize - out > 2 * kBlock) {
    const uint8x16_t a = Load(in);
    const uint8x16_t b = Load(in + kBlock);
    const uint8x16_t percentA = vceqq_u8(a, k.percent);
    const uint8x16_t percentB = vceqq_u8(b, k.percent);
    if ((Nibbles(vorrq_u8(percentA, percentB)) | carry) == 0) {
      Store(out, PlusDecoded(k, a));
      Store(out + kBlock, PlusDecoded(k, b));
      in += 2 * kBlock;
      out += 2 * kBlock;
      // Pairs without '%' come in runs: an inner loop of their own keeps
      // the few constants that they need in registers.
      while (input + inputLength - in >= 2 * kBlock &&
             output + outputSize - out > 2 * kBlock) {
        const uint8x16_t c = Load(in);
        const uint8x16_t d = Load(in + kBlock);
        if (Nibbles(vorrq_u8(vceqq_u8(c, k.percent), vceqq_u8(d, k.percent)))) {
          break;
        }
        Store(out, PlusDecoded(k, c));
        Store(out + kBlock, PlusDecoded(k, d));
        in += 2 * kBlock;
        out += 2 * kBlock;
      }
      continue;
    }
    // The digits of the bytes one on from each block; those two on are the
    // same moved down a byte.
    const Digit hiA = Digits(k, Load(in + 1));
    const Digit hiB = Digits(k, Load(in + kBlock + 1));
    const Digit loA = OneOn(hiA, hiB);
    const Digit loB = Digits(k, Load(in + kBlock + 2));
    const uint8x16_t startsA = Starts(percentA, hiA, loA);
    const uint8x16_t startsB = Starts(percentB, hiB, loB);
    if constexpr (kStopAtStray) {
      if (Nibbles(vorrq_u8(vbicq_u8(percentA, startsA),
                           vbicq_u8(percentB, startsB))) != 0) {
        break;
      }
    }
    const uint32_t starts =
        LaneBits(vandq_u8(startsA, k.weights), vandq_u8(startsB, k.weights));
    const unsigned keptA = Kept(starts, carry);
    const unsigned keptB = Kept(starts >> kBlock, carry);
    Pack(DecodedUnits(k, a, startsA, hiA, loA), keptA, out);
    Pack(DecodedUnits(k, b, startsB, hiB, loB), keptB, out);
    in += 2 * kBlock;
  }
  while (input + inputLength - in > kBlock &&
         output + outputSize - out > kBlock) {
    const uint8x16_t v = Load(in);
    const uint8x16_t percent = vceqq_u8(v, k.percent);
    if ((Nibbles(percent) | carry) == 0) {
      Store(out, PlusDecoded(k, v));
      in += kBlock;
      out += kBlock;
      continue;
    }
    const uint8x16_t next = Load(in + 1);
    // With 17 bytes left, the last lane's second digit would be past the
    // end: a zero byte there, which is no digit, keeps it from an escape.
    const uint8x16_t afterNext = input + inputLength - in >= kDecodeReach
                                     ? Load(in + 2)
                                     : vextq_u8(next, vdupq_n_u8(0), 1);
    const Digit hi = Digits(k, next);
    const Digit lo = Digits(k, afterNext);
    const uint8x16_t starts = Starts(percent, hi, lo);
    if constexpr (kStopAtStray) {
      if (Nibbles(vbicq_u8(percent, starts)) != 0) break;
    }
    const unsigned kept =
        Kept(LaneBits(vandq_u8(starts, k.weights), vdupq_n_u8(0)), carry);
    Pack(DecodedUnits(k, v, starts, hi, lo), kept, out);
    in += kBlock;
  }
  return {static_cast<int>(in - input), static_cast<int>(out - output), carry};
}

// Stores exactly the first count bytes of v, 1 to 16, at `at`, with two
// stores that may overlap.
inline void StoreExactly(char* at, uint8x16_t v, int count) {
  if (count >= 8) {
    Store(at, vget_low_u8(v));
    Store(at + count - 8, vget_low_u8(ShiftDown(v, count - 8)));
  } else if (count >= 4) {
    const uint32_t low = vgetq_lane_u32(vreinterpretq_u32_u8(v), 0);
    const uint32_t high =
        vgetq_lane_u32(vreinterpretq_u32_u8(ShiftDown(v, count - 4)), 0);
    std::memcpy(at, &low, 4);
    std::memcpy(at + count - 4, &high, 4);
  } else {
    const uint32_t bytes = vgetq_lane_u32(vreinterpretq_u32_u8(v), 0);
    for (int i = 0; i < count; ++i) at[i] = static_cast<char>(bytes >> 8 * i);
  }
}

// Decodes the last 1 to 16 bytes of an input of 16 bytes or more as one
// block, from the load of 16 bytes that ends at the input's end, moved down
// so that the byte at p comes first: the bytes before p are decoded
// already, those of the carry are dropped, and the lanes past the end are
// zero bytes, which are no digits. With room for 16 bytes it stores the two
// halves as the block loop does; else exactly the bytes that it decodes, so
// that it suits a buffer of any size. It leaves the input to the scalar
// path when they and the terminator do not fit. In place, it reads the
// input bytes from p on before it stores, and the bytes before p that it
// may read back are shifted out.
inline Position DecodeTail(const DecodeConstants& k, const char* input,
                           int inputLength, char* output, int outputSize,
                           DecodeState at) {
  const auto [p, n, carry] = at;
  const int left = inputLength - p;
  if (left <= 0 || left > kBlock || inputLength < kBlock) return Resolved(at);
  const uint8x16_t v =
      ShiftDown(Load(input + inputLength - kBlock), kBlock - left);
  const uint8x16_t zero = vdupq_n_u8(0);
  const Digit hi = Digits(k, vextq_u8(v, zero, 1));
  const Digit lo = OneOn(hi, {zero, zero});
  const uint8x16_t starts = Starts(vceqq_u8(v, k.percent), hi, lo);
  const unsigned startBits =
      LaneBits(vandq_u8(starts, k.weights), zero) & ~carry;
  const unsigned past = ~((1u << left) - 1);
  const unsigned kept =
      ~(startBits << 1 | startBits << 2 | carry | past) & 0xFFFF;
  const unsigned k0 = kept & 0xFF;
  const unsigned k1 = kept >> 8;
  const int c0 = kBitCount[k0];
  const int count = c0 + kBitCount[k1];
  if (outputSize - n <= count) return Resolved(at);
  const uint8x16_t units = DecodedUnits(k, v, starts, hi, lo);
  const uint8x8_t front = vqtbl1_u8(units, vld1_u8(kPackKept[k0].data()));
  const uint8x8_t back = vqtbl1_u8(units, vld1_u8(kPackKeptHigh[k1].data()));
  if (outputSize - n > kBlock) {
    Store(output + n, front);
    Store(output + n + c0, back);
    return {inputLength, n + count};
  }
  // The first half's c0 bytes, then the second half's from lane 8.
  const uint8x16_t lanes = Load(kShiftDown.data());
  const uint8x16_t join = vaddq_u8(
      lanes, vandq_u8(vcgeq_u8(lanes, vdupq_n_u8(static_cast<uint8_t>(c0))),
                      vdupq_n_u8(static_cast<uint8_t>(8 - c0))));
  StoreExactly(output + n, vqtbl1q_u8(vcombine_u8(front, back), join), count);
  return {inputLength, n + count};
}

// Counts the blocks' lanes that `mask` marks, from p on while `reach` bytes
// are left, and moves p past them. A byte lane counts up to 255 before the
// lanes are summed.
template <typename Mask>
size_t CountLanes(const char* input, size_t length, size_t reach, size_t& p,
                  Mask mask) {
  size_t count = 0;
  while (length - p >= reach) {
    uint8x16_t lanes = vdupq_n_u8(0);
    for (int round = 0; round < 255 && length - p >= reach; ++round) {
      lanes = vsubq_u8(lanes, mask(input + p));
      p += kBlock;
    }
    count += vaddlvq_u8(lanes);
  }
  return count;
}

}  // namespace

int Encode(const char* input, int inputLength, char* output, int outputSize,
           const Tables& rules) noexcept {
  if (Refused(input, inputLength, output, outputSize)) return 0;
  const EncodeConstants k(rules);
  return EncodeFrom(
      input, inputLength, output, outputSize, rules,
      EncodeTail(k, input, inputLength, output, outputSize,
                 EncodeBlocks(k, input, inputLength, output, outputSize)));
}

int Decode(const char* input, int inputLength, char* output, int outputSize,
           const Tables& rules) noexcept {
  if (Refused(input, inputLength, output, outputSize)) return 0;
  const DecodeConstants k(rules.plusDecoded);
  return DecodeFrom(input, inputLength, output, outputSize, rules,
                    DecodeTail(k, input, inputLength, output, outputSize,
                               DecodeBlocks<false>(k, input, inputLength,
                                                   output, outputSize)));
}

// The blocks up to the first one with a stray '%', that block and the rest
// scanned for it, and the bytes before it decoded as Decode ends.
int DecodeChecked(const char* input, int inputLength, char* output,
                  int outputSize, const Tables& rules,
                  int& invalidAt) noexcept {
  invalidAt = 0;
  if (Refused(input, inputLength, output, outputSize)) return 0;
  const DecodeConstants k(rules.plusDecoded);
  const DecodeState blocks =
      DecodeBlocks<true>(k, input, inputLength, output, outputSize);
  const int from = Resolved(blocks).p;
  invalidAt =
      from + static_cast<int>(FindInvalid(
                 input + from, static_cast<size_t>(inputLength - from), false));
  return DecodeFrom(
      input, invalidAt, output, outputSize, rules,
      DecodeTail(k, input, invalidAt, output, outputSize, blocks));
}

// The exact lengths, as the scalar path counts them, 16 bytes at a time.
// Valid escapes never overlap, so each one counted takes three bytes to one,
// and the scalar path goes on from p without counting one twice.
size_t EncodedLength(const char* input, size_t length,
                     const Tables& rules) noexcept {
  const EncodeConstants k(rules);
  size_t p = 0;
  const size_t escapes = CountLanes(
      input, length, kBlock, p,
      [&](const char* at) { return vmvnq_u8(Classify(k, at).pass); });
  return p + scalar::EncodedLength(input + p, length - p, rules) + 2 * escapes;
}

size_t DecodedLength(const char* input, size_t length) noexcept {
  const DecodeConstants k(' ');
  size_t p = 0;
  const size_t escapes =
      CountLanes(input, length, kDecodeReach, p, [&](const char* at) {
        return Starts(vceqq_u8(Load(at), k.percent), Digits(k, Load(at + 1)),
                      Digits(k, Load(at + 2)));
      });
  return p + scalar::DecodedLength(input + p, length - p) - 2 * escapes;
}

// The scans, a block at a time: a '%' classified by the decode loops'
// Digits and Starts, a byte to encode by the encode loops' classes, where a
// space written '+' has the high bit alone. NEON has no movemask: a block
// with a byte to stop at is found by its maximum, and the scalar scan finds
// the byte within it.

size_t FindInvalid(const char* text, size_t length, bool nul) noexcept {
  const DecodeConstants k(' ');
  const uint8x16_t zero = vdupq_n_u8('0');
  size_t p = 0;
  for (; length - p >= kDecodeReach; p += kBlock) {
    const uint8x16_t percent = vceqq_u8(Load(text + p), k.percent);
    if (vmaxvq_u8(percent) == 0) continue;
    const uint8x16_t hi = Load(text + p + 1);
    const uint8x16_t lo = Load(text + p + 2);
    uint8x16_t bad =
        vbicq_u8(percent, Starts(percent, Digits(k, hi), Digits(k, lo)));
    if (nul) {
      bad = vorrq_u8(bad, vandq_u8(percent, vandq_u8(vceqq_u8(hi, zero),
                                                     vceqq_u8(lo, zero))));
    }
    if (vmaxvq_u8(bad) != 0) break;
  }
  return p + scalar::FindInvalid(text + p, length - p, nul);
}

size_t FirstToEncode(const char* input, size_t length,
                     const Tables& rules) noexcept {
  const EncodeConstants k(rules);
  const uint8x16_t unchanged = vdupq_n_u8(0x7F);
  size_t p = 0;
  for (; length - p >= kBlock; p += kBlock) {
    const uint8x16_t v = Load(input + p);
    const uint8x16_t classes =
        vandq_u8(vqtbl1q_u8(k.lowClasses, vandq_u8(v, k.nibble)),
                 vqtbl1q_u8(k.highClasses, vshrq_n_u8(v, 4)));
    if (vminvq_u8(vandq_u8(classes, unchanged)) == 0) break;
  }
  return p + scalar::FirstToEncode(input + p, length - p, rules);
}

size_t FirstToDecode(const char* input, size_t length,
                     const Tables& rules) noexcept {
  const uint8x16_t percent = vdupq_n_u8('%');
  const uint8x16_t plus =
      vdupq_n_u8(static_cast<uint8_t>(rules.plusDecoded == ' ' ? '+' : '%'));
  size_t p = 0;
  for (; length - p >= kBlock; p += kBlock) {
    const uint8x16_t v = Load(input + p);
    if (vmaxvq_u8(vorrq_u8(vceqq_u8(v, percent), vceqq_u8(v, plus))) != 0) {
      break;
    }
  }
  return p + scalar::FirstToDecode(input + p, length - p, rules);
}

}  // namespace percent::internal::neon

#endif  // PERCENT_PATH_NEON

// Form data's pairs: the decode loop that also marks each '&' and '=', found
// in the same block as its '%' and '+', and the search for the next of them.
#if PERCENT_PATH_NEON

namespace percent::internal::neon {

namespace {

// Stores at marks + k the output offset of each separator that `bits`
// marks in a block stored from n, whose bytes `kept` marks, and returns the
// count of marks so far.
inline size_t StoreMarks(uint32_t* marks, size_t k, unsigned bits,
                         unsigned kept, size_t n) {
  for (; bits != 0; bits &= bits - 1) {
    const unsigned before = kept & ((bits & (0 - bits)) - 1);
    marks[k++] = static_cast<uint32_t>(n + kBitCount[before & 0xFF] +
                                       kBitCount[before >> 8 & 0xFF]);
  }
  return k;
}

inline uint8x16_t SeparatorLanes(uint8x16_t v) {
  return vorrq_u8(vceqq_u8(v, vdupq_n_u8('&')), vceqq_u8(v, vdupq_n_u8('=')));
}

}  // namespace

Marked MarkedDecode(const char* input, size_t length, char* output,
                    uint32_t* marks, const Tables& rules) noexcept {
  const DecodeConstants k(rules.plusDecoded);
  size_t p = 0;
  size_t n = 0;
  size_t count = 0;
  unsigned carry = 0;
  while (length - p >= static_cast<size_t>(kDecodeReach)) {
    const uint8x16_t v = Load(input + p);
    const uint8x16_t percent = vceqq_u8(v, k.percent);
    const uint8x16_t hiBytes = Load(input + p + 1);
    const Digit hi = Digits(k, hiBytes);
    const Digit lo = Digits(k, Load(input + p + 2));
    const uint8x16_t starts = Starts(percent, hi, lo);
    // The escapes' starts and the separators, as bits, in one reduction.
    const uint32_t bits = LaneBits(vandq_u8(starts, k.weights),
                                   vandq_u8(SeparatorLanes(v), k.weights));
    if (((bits & 0xFFFF) | carry) == 0) {
      Store(output + n, PlusDecoded(k, v));
      count = StoreMarks(marks, count, bits >> kBlock, 0xFFFF, n);
      n += kBlock;
    } else {
      const unsigned kept = Kept(bits, carry);
      char* out = output + n;
      Pack(DecodedUnits(k, v, starts, hi, lo), kept, out);
      count = StoreMarks(marks, count, bits >> kBlock, kept, n);
      n = static_cast<size_t>(out - output);
    }
    p += kBlock;
  }
  return MarkedDecodeFrom(
      input, length, output, marks, rules,
      {p + static_cast<size_t>(CarriedDigits(carry)), n, count});
}

size_t FindMark(const char* text, size_t length) noexcept {
  size_t p = 0;
  for (; length - p >= kBlock; p += kBlock) {
    // Four bits a lane: the first lane set is the lowest nibble set.
    if (const uint64_t found = Nibbles(SeparatorLanes(Load(text + p)));
        found != 0) {
      const auto low = static_cast<unsigned>(found);
      const int bit = low != 0
                          ? LowestBit(low)
                          : 32 + LowestBit(static_cast<unsigned>(found >> 32));
      return p + static_cast<size_t>(bit / 4);
    }
  }
  return FindMarkFrom(text, length, p);
}

}  // namespace percent::internal::neon

#endif  // PERCENT_PATH_NEON
