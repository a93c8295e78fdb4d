// The AVX-512 path: 64 bytes a block, with byte permutes across the whole
// register, compression into a register, and masked loads and stores for
// the ends of inputs and of the output, so that an input of any length is
// coded in blocks with no byte-by-byte tail. Compiled with the flags of
// AVX-512 F, BW, VL, VBMI and VBMI2 and POPCNT, and only called once the CPU
// is known to have them all and the OS to save the opmask and ZMM state.
//
// Every bound (how far a block reads, how much it stores, where the output
// goes on) comes from masks of loads taken before anything is stored, and
// `out` never passes `in` while decoding, so decoding in place is exact and
// input that changes during the call cannot move an access out of the
// buffers. A masked load or store never touches, nor faults on, a byte
// outside its mask.
//
// The output is compressed in a register and stored whole, each store
// overwriting the unused end of the one before: vpcompressb straight to
// memory is several times slower on some CPUs that have it.

#include "implementation.h"

#if PERCENT_PATH_AVX512

#include <immintrin.h>
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

#include <array>
#include <cstdint>

#include "bits.h"

namespace percent::internal::avx512 {

namespace {

constexpr int kBlock = 64;

__m512i Load(const char* at) { return _mm512_loadu_si512(at); }

void Store(char* at, __m512i bytes) { _mm512_storeu_si512(at, bytes); }

__m512i Bytes(char c) { return _mm512_set1_epi8(c); }

// The mask of the first n bytes of a block, n from 0 up; 64 or more is all.
inline __mmask64 FirstBytes(size_t n) {
  return n >= kBlock ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
}

// The bytes from `skip` on of a block at `at` that has `length` bytes
// left, zeros past them: no address past the end is formed, and no byte
// outside the mask is read.
inline __m512i LoadRest(const char* at, size_t length, size_t skip = 0) {
  const size_t from = length < skip ? length : skip;
  return _mm512_maskz_loadu_epi8(FirstBytes(length - from), at + from);
}

inline int Count(__mmask64 bits) {
  return static_cast<int>(_mm_popcnt_u64(bits));
}

// The stream of a block's units is its 64 triples (first character, high
// digit, low digit), 192 bytes, with the digits of bytes that pass made 0
// and then dropped. Byte j of its register r is byte s = 64r + j of the
// stream, the character s % 3 of input byte s / 3: a vpermt2b picks the
// first characters (indexes 0 to 63) and high digits (64 to 127), and a
// vpermb of the low digits, masked to the low-digit slots, reads the same
// index's low six bits.
struct StreamSlots {
  alignas(64) std::array<std::array<uint8_t, kBlock>, 3> index{};
  std::array<uint64_t, 3> lowDigits{};
};

constexpr StreamSlots kStream = [] {
  StreamSlots slots{};
  for (size_t s = 0; s < 3 * kBlock; ++s) {
    const size_t byte = s / 3;
    const size_t character = s % 3;
    slots.index[s / kBlock][s % kBlock] =
        static_cast<uint8_t>(byte + (character == 1 ? kBlock : 0));
    if (character == 2)
      slots.lowDigits[s / kBlock] |= uint64_t{1} << s % kBlock;
  }
  return slots;
}();

// The constants of the encode loops, loaded once. The passing characters and
// the digits are the rules' (<percent/rules.h>); the digits repeat in each
// 16-byte lane, so that a vpermb on a nibble in the low four bits of the
// index, whatever its bits 4 and 5, finds its digit. (The broadcast is the
// masked one, all lanes set: g++ 12 warns of the unmasked one's undefined
// source.)
struct EncodeConstants {
  explicit EncodeConstants(const Tables& rules)
      : passingLow(Load(rules.passingCharacters)),
        passingHigh(Load(rules.passingCharacters + kBlock)),
        digits(_mm512_maskz_broadcast_i32x4(
            0xFFFF, _mm_loadu_si128(
                        reinterpret_cast<const __m128i*>(rules.hexDigits)))) {}

  __m512i passingLow;
  __m512i passingHigh;
  __m512i digits;
  __m512i percent = Bytes('%');
  __m512i signBits = Bytes(static_cast<char>(0x80));
  __m512i slots[3] = {
      Load(reinterpret_cast<const char*>(kStream.index[0].data())),
      Load(reinterpret_cast<const char*>(kStream.index[1].data())),
      Load(reinterpret_cast<const char*>(kStream.index[2].data()))};
};

// A block's first characters and which of its bytes need an escape: those
// that the 128-entry table of passing characters has as 0, which a '%'
// that passes is not. The table reads an index's low seven bits, so the
// lookup is zeroed for bytes from 0x80 up; an escape's first character is
// its '%'.
struct Classified {
  __m512i first;
  __mmask64 escapes;
};

inline Classified Classify(const EncodeConstants& k, __m512i v) {
  const __m512i passing = _mm512_maskz_permutex2var_epi8(
      _mm512_testn_epi8_mask(v, k.signBits), k.passingLow, v, k.passingHigh);
  const __mmask64 escapes = _mm512_testn_epi8_mask(passing, passing);
  return {_mm512_mask_mov_epi8(passing, escapes, k.percent), escapes};
}

// A block's digits: zero where its bytes pass, so that they drop out of
// the stream.
struct Digits {
  __m512i high;
  __m512i low;
};

inline Digits DigitsOf(const EncodeConstants& k, __m512i v, __mmask64 escapes) {
  return {
      _mm512_maskz_permutexvar_epi8(escapes, _mm512_srli_epi16(v, 4), k.digits),
      _mm512_maskz_permutexvar_epi8(escapes, v, k.digits)};
}

// Register r of a block's stream, as StreamSlots says, from the block's
// first characters, which must be nonzero on every byte to code and zero
// past them, and its digits.
inline __m512i StreamPart(const EncodeConstants& k, __m512i first,
                          const Digits& digits, size_t r) {
  return _mm512_mask_permutexvar_epi8(
      _mm512_permutex2var_epi8(first, k.slots[r], digits.high),
      kStream.lowDigits[r], k.slots[r], digits.low);
}

// Stores a register of the stream at `out`, its nonzero bytes packed and
// stored whole, and returns the end of them: at most 64 bytes on, where the
// store ends. With `exactly`, it stores only those bytes, which must fit.
template <bool kExactly>
inline char* StorePart(__m512i part, char* out) {
  const __mmask64 kept = _mm512_test_epi8_mask(part, part);
  const int count = Count(kept);
  const __m512i packed = _mm512_maskz_compress_epi8(kept, part);
  if (kExactly) {
    _mm512_mask_storeu_epi8(out, FirstBytes(static_cast<size_t>(count)),
                            packed);
  } else {
    Store(out, packed);
  }
  return out + count;
}

// Stores the units of a block at `out` and returns their end; whole stores
// reach at most 192 bytes on.
inline char* StoreUnits(const EncodeConstants& k, __m512i v, __m512i first,
                        __mmask64 escapes, char* out) {
  const Digits digits = DigitsOf(k, v, escapes);
  out = StorePart<false>(StreamPart(k, first, digits, 0), out);
  out = StorePart<false>(StreamPart(k, first, digits, 1), out);
  return StorePart<false>(StreamPart(k, first, digits, 2), out);
}

// As StoreUnits, for the first `length` bytes of a block alone; with
// `exactly`, storing only their units, which must fit. Registers 1 and 2 of
// the stream start with the digits of bytes 21 and 42, and are left out
// where those bytes are not there.
template <bool kExactly>
inline char* StoreFirstUnits(const EncodeConstants& k, __m512i v, __m512i first,
                             __mmask64 escapes, char* out, size_t length) {
  const Digits digits = DigitsOf(k, v, escapes);
  out = StorePart<kExactly>(StreamPart(k, first, digits, 0), out);
  if (length <= 21) return out;
  out = StorePart<kExactly>(StreamPart(k, first, digits, 1), out);
  if (length <= 42) return out;
  return StorePart<kExactly>(StreamPart(k, first, digits, 2), out);
}

// What a whole store of a block's stream reaches past `out`.
constexpr int kEncodeReach = 3 * kBlock;

Position EncodeBlocks(const char* input, int inputLength, char* output,
                      int outputSize, const Tables& rules) {
  const EncodeConstants k(rules);
  const char* in = input;
  const char* const end = input + inputLength;
  char* out = output;
  char* const outEnd = output + outputSize;
  // Whole blocks, and whole stores, while they fit, each block loaded two
  // blocks ahead of its stores. A load waits on an earlier store to an
  // address with the same low 12 bits; as the output runs ahead of the
  // input that comes in runs, and past the caches the stores are slow to
  // leave.
  if (end - in >= 3 * kBlock && outEnd - out >= kEncodeReach) {
    __m512i v = Load(in);
    __m512i next = Load(in + kBlock);
    while (end - in >= 3 * kBlock && outEnd - out >= kEncodeReach) {
      const __m512i after = Load(in + 2 * kBlock);
      const Classified block = Classify(k, v);
      in += kBlock;
      if (block.escapes != 0) {
        out = StoreUnits(k, v, block.first, block.escapes, out);
        v = next;
        next = after;
        continue;
      }
      Store(out, block.first);
      out += kBlock;
      // Blocks without escapes come in runs, in which the output keeps its
      // distance from the input: a loop of their own, loading as it goes.
      while (end - in >= 3 * kBlock && outEnd - out >= kEncodeReach) {
        const Classified run = Classify(k, Load(in));
        if (run.escapes != 0) break;
        Store(out, run.first);
        in += kBlock;
        out += kBlock;
      }
      if (end - in < 3 * kBlock) break;
      v = Load(in);
      next = Load(in + kBlock);
    }
  }
  while (end - in >= kBlock && outEnd - out >= kEncodeReach) {
    const __m512i v = Load(in);
    const Classified block = Classify(k, v);
    in += kBlock;
    out = StoreUnits(k, v, block.first, block.escapes, out);
  }
  // The bytes left, fewer than a block, make one block whose loads are
  // masked to them, where its whole stores fit. Bytes that pass are not
  // branched on: short inputs would mispredict it.
  if (in != end && outEnd - out >= kEncodeReach) {
    const size_t length = static_cast<size_t>(end - in);
    const __mmask64 valid = FirstBytes(length);
    const __m512i v = LoadRest(in, length);
    const Classified block = Classify(k, v);
    in = end;
    out =
        StoreFirstUnits<false>(k, v, _mm512_maskz_mov_epi8(valid, block.first),
                               block.escapes & valid, out, length);
  }
  // Near the end of the output, up to 64 bytes at a time, stored exactly,
  // while the units fit with room for the terminator after them; where they
  // do not, the scalar path takes over at the block, to fail.
  while (in != end) {
    const size_t length = static_cast<size_t>(end - in);
    const __mmask64 valid = FirstBytes(length);
    const __m512i v = LoadRest(in, length);
    const Classified block = Classify(k, v);
    const __mmask64 escapes = block.escapes & valid;
    const int units = Count(valid) + 2 * Count(escapes);
    if (outEnd - out <= units) break;
    in += Count(valid);
    out = StoreFirstUnits<true>(k, v, _mm512_maskz_mov_epi8(valid, block.first),
                                escapes, out, length);
  }
  return {static_cast<int>(in - input), static_cast<int>(out - output)};
}

// Each byte's value as a hexadecimal digit, indexed by its low seven bits,
// and 0x80 where it is none. A byte from 0x80 up has bit 7 set itself.
alignas(64) constexpr std::array<uint8_t, 2 * kBlock> kDigitValues = [] {
  std::array<uint8_t, 2 * kBlock> table{};
  for (uint8_t& value : table) value = 0x80;
  for (uint8_t d = 0; d < 16; ++d) {
    const char digit = "0123456789abcdef"[d];
    table[static_cast<unsigned char>(digit)] = d;
    if (d >= 10) table[static_cast<unsigned char>(digit - 'a' + 'A')] = d;
  }
  return table;
}();

struct DecodeConstants {
  explicit DecodeConstants(const Tables& rules)
      : plusDecoded(Bytes(rules.plusDecoded)) {}

  __m512i valuesLow = Load(reinterpret_cast<const char*>(kDigitValues.data()));
  __m512i valuesHigh =
      Load(reinterpret_cast<const char*>(kDigitValues.data()) + kBlock);
  __m512i percent = Bytes('%');
  __m512i plus = Bytes('+');
  // What '+' decodes to under the rules: a space, or '+' itself.
  __m512i plusDecoded;
  __m512i highNibbles = Bytes(static_cast<char>(0xF0));
  __m512i notDigit = Bytes(static_cast<char>(0x80));
};

// The escapes that start in a block, `v`, whose bytes one and two further
// on are `next` and `after`, the bytes that they decode to, and the '%'
// that start none.
struct Escapes {
  __mmask64 starts;
  __m512i values;
  __mmask64 strays;
};

// A '%' starts an escape where the two bytes after it are digits: where
// neither their values nor the bytes themselves have bit 7.
inline Escapes FindEscapes(const DecodeConstants& k, __m512i v, __m512i next,
                           __m512i after) {
  const __m512i high =
      _mm512_permutex2var_epi8(k.valuesLow, next, k.valuesHigh);
  const __m512i low =
      _mm512_permutex2var_epi8(k.valuesLow, after, k.valuesHigh);
  // a | b | c, and c ? a : b, as ternary logic tables.
  constexpr int kOr = 0xFE;
  constexpr int kSelect = 0xE4;
  const __m512i anyHigh =
      _mm512_ternarylogic_epi32(high, low, _mm512_or_si512(next, after), kOr);
  const __mmask64 percents = _mm512_cmpeq_epi8_mask(v, k.percent);
  const __mmask64 starts =
      _mm512_mask_testn_epi8_mask(percents, anyHigh, k.notDigit);
  // Taken as a test of its own, not as percents & ~starts, which would
  // queue behind the mask operations that the loops have enough of.
  const __mmask64 strays =
      _mm512_mask_test_epi8_mask(percents, anyHigh, k.notDigit);
  // A 16-bit shift moves each high digit to its byte's high nibble, and
  // bits of the byte below into its low one, which the low digit replaces.
  const __m512i values = _mm512_ternarylogic_epi32(_mm512_slli_epi16(high, 4),
                                                   low, k.highNibbles, kSelect);
  return {starts, values, strays};
}

inline __m512i PlusDecoded(const DecodeConstants& k, __m512i v) {
  return _mm512_mask_mov_epi8(v, _mm512_cmpeq_epi8_mask(v, k.plus),
                              k.plusDecoded);
}

// The 128-bit product of x and 6, in two halves. Of the starts of a block,
// it is the digits to drop, bytes 1 and 2 past each start, since starts are
// at least 3 bytes apart; its high half is the digits in the next block:
// byte 0 for a start at byte 62, bytes 0 and 1 for one at 63.
struct Product {
  uint64_t low;
  uint64_t high;
};

inline Product TimesSix(uint64_t x) {
#if defined(_MSC_VER) && !defined(__clang__)
  uint64_t high = 0;
  const uint64_t low = _umul128(x, 6, &high);
  return {low, high};
#else
  __extension__ typedef unsigned __int128 Wide;
  const Wide product = static_cast<Wide>(x) * 6;
  return {static_cast<uint64_t>(product), static_cast<uint64_t>(product >> 64)};
#endif
}

// A block's bytes, decoded where an escape starts, and which to keep: all
// but the two digits after each start, and the `carry` of digits that an
// escape in the block before took from the start of this one; and the
// carry into the next block; and its stray '%', those that start no
// escape. Digits are never '%', so escapes start at least three bytes apart
// and never on a carried digit.
struct Decoded {
  __m512i units;
  __mmask64 kept;
  uint64_t carry;
  __mmask64 strays;
};

inline Decoded DecodeBlock(const DecodeConstants& k, __m512i v, __m512i next,
                           __m512i after, uint64_t carry) {
  const Escapes escapes = FindEscapes(k, v, next, after);
  const uint64_t starts = escapes.starts;
  const __m512i units =
      _mm512_mask_mov_epi8(PlusDecoded(k, v), escapes.starts, escapes.values);
  const Product dropped = TimesSix(starts);
  return {units, ~(dropped.low | carry), dropped.high, escapes.strays};
}

// A whole block reads two bytes past its 64.
constexpr int kDecodeReach = kBlock + 2;

// Decodes from the start of the input in blocks, and returns where they
// end, the digits carried into the block after them included. With
// kStopAtStray, the blocks stop at the first that holds a '%' that starts
// no escape, and leave it unstored; a block without '%' and without carried
// digits holds none.
template <bool kStopAtStray>
Position DecodeBlocks(const char* input, int inputLength, char* output,
                      int outputSize, const Tables& rules) {
  const DecodeConstants k(rules);
  const char* in = input;
  const char* const end = input + inputLength;
  char* out = output;
  char* const outEnd = output + outputSize;
  uint64_t carry = 0;
  const auto reached = [&] {
    return Position{static_cast<int>(in - input) +
                        CarriedDigits(static_cast<unsigned>(carry)),
                    static_cast<int>(out - output)};
  };
  // Two blocks a branch while a pair's loads and whole stores fit. Pairs
  // without '%', which plain text brings in runs, have an inner loop of
  // their own.
  const auto decodeWhole = [&](const char* at, __m512i v) {
    const Decoded block = DecodeBlock(k, v, Load(at + 1), Load(at + 2), carry);
    if constexpr (kStopAtStray) {
      if (block.strays != 0) return false;
    }
    Store(out, _mm512_maskz_compress_epi8(block.kept, block.units));
    carry = block.carry;
    out += Count(block.kept);
    return true;
  };
  // The next pair is loaded, where it is there, before the stores of this
  // one, for the reason given in EncodeBlocks.
  constexpr int kPairReach = kBlock + kDecodeReach;
  if (end - in >= kPairReach && outEnd - out >= 2 * kBlock) {
    __m512i a = Load(in);
    __m512i b = Load(in + kBlock);
    for (;;) {
      if ((_mm512_cmpeq_epi8_mask(a, k.percent) |
           _mm512_cmpeq_epi8_mask(b, k.percent) | carry) == 0) {
        Store(out, PlusDecoded(k, a));
        Store(out + kBlock, PlusDecoded(k, b));
        in += 2 * kBlock;
        out += 2 * kBlock;
        // In this loop `in` and `out` move alike, so one bound serves.
        const ptrdiff_t inputLeft = end - in;
        const ptrdiff_t roomLeft = outEnd - out;
        const char* const runEnd =
            in + (inputLeft < roomLeft ? inputLeft : roomLeft) - 4 * kBlock;
        while (in <= runEnd) {
          const __m512i c = Load(in);
          const __m512i d = Load(in + kBlock);
          const __m512i e = Load(in + 2 * kBlock);
          const __m512i f = Load(in + 3 * kBlock);
          if ((_mm512_cmpeq_epi8_mask(c, k.percent) |
               _mm512_cmpeq_epi8_mask(d, k.percent) |
               _mm512_cmpeq_epi8_mask(e, k.percent) |
               _mm512_cmpeq_epi8_mask(f, k.percent)) != 0) {
            break;
          }
          Store(out, PlusDecoded(k, c));
          Store(out + kBlock, PlusDecoded(k, d));
          Store(out + 2 * kBlock, PlusDecoded(k, e));
          Store(out + 3 * kBlock, PlusDecoded(k, f));
          in += 4 * kBlock;
          out += 4 * kBlock;
        }
        if (end - in < kPairReach || outEnd - out < 2 * kBlock) break;
        a = Load(in);
        b = Load(in + kBlock);
        continue;
      }
      const __m512i a1 = Load(in + 1);
      const __m512i a2 = Load(in + 2);
      const __m512i b1 = Load(in + kBlock + 1);
      const __m512i b2 = Load(in + kBlock + 2);
      const bool more = end - in >= 2 * kBlock + kPairReach;
      const char* const nextPair = more ? in + 2 * kBlock : in;
      const __m512i nextA = Load(nextPair);
      const __m512i nextB = Load(nextPair + kBlock);
      const Decoded first = DecodeBlock(k, a, a1, a2, carry);
      const Decoded second = DecodeBlock(k, b, b1, b2, first.carry);
      if constexpr (kStopAtStray) {
        // The first block is stored where the stray is in the second.
        if (_kortestz_mask64_u8(first.strays, second.strays) == 0) {
          if (_kortestz_mask64_u8(first.strays, first.strays) != 0) {
            Store(out, _mm512_maskz_compress_epi8(first.kept, first.units));
            out += Count(first.kept);
            carry = first.carry;
            in += kBlock;
          }
          return reached();
        }
      }
      Store(out, _mm512_maskz_compress_epi8(first.kept, first.units));
      out += Count(first.kept);
      Store(out, _mm512_maskz_compress_epi8(second.kept, second.units));
      out += Count(second.kept);
      carry = second.carry;
      in += 2 * kBlock;
      if (!more || outEnd - out < 2 * kBlock) break;
      a = nextA;
      b = nextB;
    }
  }
  // Then one block at a time while its loads and its whole store fit.
  while (end - in >= kDecodeReach && outEnd - out >= kBlock) {
    const __m512i v = Load(in);
    if ((_mm512_cmpeq_epi8_mask(v, k.percent) | carry) == 0) {
      Store(out, PlusDecoded(k, v));
      in += kBlock;
      out += kBlock;
      continue;
    }
    if (!decodeWhole(in, v)) return reached();
    in += kBlock;
  }
  // The bytes left, as blocks whose loads are masked to them, while a whole
  // store fits. In place, the loads of the last blocks come before their
  // stores, and a store reaches no further than the block that it decodes.
  while (in < end && outEnd - out >= kBlock) {
    const size_t length = static_cast<size_t>(end - in);
    const Decoded block =
        DecodeBlock(k, LoadRest(in, length), LoadRest(in, length, 1),
                    LoadRest(in, length, 2), carry);
    if constexpr (kStopAtStray) {
      if (block.strays != 0) return reached();
    }
    const __mmask64 kept = block.kept & FirstBytes(length);
    Store(out, _mm512_maskz_compress_epi8(kept, block.units));
    carry = block.carry;
    in += length < kBlock ? length : kBlock;
    out += Count(kept);
  }
  // Near the end of the output, up to 64 bytes at a time, stored exactly,
  // while they fit with room for the terminator after them; where they do
  // not, the scalar path takes over after the carried digits, to fail.
  while (in < end) {
    const size_t length = static_cast<size_t>(end - in);
    const __m512i v = LoadRest(in, length);
    const Decoded block = DecodeBlock(k, v, LoadRest(in, length, 1),
                                      LoadRest(in, length, 2), carry);
    if constexpr (kStopAtStray) {
      if (block.strays != 0) return reached();
    }
    const __mmask64 kept = block.kept & FirstBytes(length);
    const int units = Count(kept);
    if (outEnd - out <= units) {
      break;
    }
    _mm512_mask_storeu_epi8(out, FirstBytes(static_cast<size_t>(units)),
                            _mm512_maskz_compress_epi8(kept, block.units));
    carry = block.carry;
    in += length < kBlock ? length : kBlock;
    out += units;
  }
  return reached();
}

}  // namespace

size_t EncodedLength(const char* input, size_t length,
                     const Tables& rules) noexcept {
  const EncodeConstants k(rules);
  size_t escapes = 0;
  for (size_t p = 0; p < length; p += kBlock) {
    const size_t rest = length - p;
    escapes += static_cast<size_t>(Count(
        Classify(k, LoadRest(input + p, rest)).escapes & FirstBytes(rest)));
  }
  return length + 2 * escapes;
}

size_t DecodedLength(const char* input, size_t length) noexcept {
  const DecodeConstants k(kFormTables);
  size_t escapes = 0;
  for (size_t p = 0; p < length; p += kBlock) {
    const size_t rest = length - p;
    escapes += static_cast<size_t>(Count(
        FindEscapes(k, LoadRest(input + p, rest), LoadRest(input + p, rest, 1),
                    LoadRest(input + p, rest, 2))
            .starts));
  }
  return length - 2 * escapes;
}

// Inputs of up to 32 bytes take the AVX2 path, which every CPU that runs
// this one has: it codes them as one or two overlapping blocks of 16, in
// less time than a block of 64 with masks takes.
constexpr int kAvx2Most = 32;

// Where the blocks have coded the whole input and left room, the terminator
// is all that is left, and each operation stores it itself: a short input
// is then one step and no call. Otherwise the scalar path takes the rest,
// and decides.
int Encode(const char* input, int inputLength, char* output, int outputSize,
           const Tables& rules) noexcept {
  if (inputLength <= kAvx2Most) {
    return avx2::Encode(input, inputLength, output, outputSize, rules);
  }
  if (Refused(input, inputLength, output, outputSize)) return 0;
  const Position at =
      EncodeBlocks(input, inputLength, output, outputSize, rules);
  if (at.p == inputLength && outputSize - at.n > 0) {
    output[at.n] = '\0';
    return at.n;
  }
  return EncodeFrom(input, inputLength, output, outputSize, rules, at);
}

int Decode(const char* input, int inputLength, char* output, int outputSize,
           const Tables& rules) noexcept {
  if (inputLength <= kAvx2Most) {
    return avx2::Decode(input, inputLength, output, outputSize, rules);
  }
  if (Refused(input, inputLength, output, outputSize)) return 0;
  const Position at =
      DecodeBlocks<false>(input, inputLength, output, outputSize, rules);
  if (at.p == inputLength && outputSize - at.n > 0) {
    output[at.n] = '\0';
    return at.n;
  }
  return DecodeFrom(input, inputLength, output, outputSize, rules, at);
}

// The blocks up to the first one with a stray '%', that block and the rest
// scanned for it, and the bytes between decoded as Decode decodes them,
// from where the blocks stopped: a '%' is no digit, so no escape before
// the stray reaches past it.
int DecodeChecked(const char* input, int inputLength, char* output,
                  int outputSize, const Tables& rules,
                  int& invalidAt) noexcept {
  if (inputLength <= kAvx2Most) {
    return avx2::DecodeChecked(input, inputLength, output, outputSize, rules,
                               invalidAt);
  }
  invalidAt = 0;
  if (Refused(input, inputLength, output, outputSize)) return 0;
  Position at =
      DecodeBlocks<true>(input, inputLength, output, outputSize, rules);
  invalidAt =
      at.p + static_cast<int>(avx2::FindInvalid(
                 input + at.p, static_cast<size_t>(inputLength - at.p), false));
  if (invalidAt > at.p) {
    const Position rest =
        DecodeBlocks<false>(input + at.p, invalidAt - at.p, output + at.n,
                            outputSize - at.n, rules);
    at = {at.p + rest.p, at.n + rest.n};
  }
  if (at.p == invalidAt && outputSize - at.n > 0) {
    output[at.n] = '\0';
    return at.n;
  }
  return DecodeFrom(input, invalidAt, output, outputSize, rules, at);
}

}  // namespace percent::internal::avx512

#endif  // PERCENT_PATH_AVX512
