// Coding that decides each '%' by the bytes after it, on top of the paths:
// encoding under rules that write a stray '%' as "%25", where the paths code
// the runs between the stray '%' as they code any text and only the '%'
// themselves are taken here, so that no block loop looks ahead across its
// block's end; normalising, as decoding and encoding; and the choice of
// each path's scans.

#include <cstdint>
#include <cstring>

#include "implementation.h"
#include "tables.h"

namespace percent::internal {

namespace {

int Overflow(char* output) {
  output[0] = '\0';
  return 0;
}

// Stores the count characters at `at` and a terminator where they fit in
// the room left, and says whether they did.
bool Put(char* output, int outputSize, int& n, const char* at, int count) {
  if (outputSize - n <= count) return false;
  std::memcpy(output + n, at, static_cast<size_t>(count));
  n += count;
  output[n] = '\0';
  return true;
}

// Codes the input as runs, each encoded under `runs` through the chosen
// path, between the '%' that next(from) finds; decide(at, unit) writes the
// characters of the '%' at `at` into unit, and returns how many and the
// input bytes it takes.
struct Decided {
  int characters;
  int taken;
};

template <typename Next, typename Decide>
int EncodeAround(const char* input, int inputLength, char* output,
                 int outputSize, const Tables& runs, Next next, Decide decide) {
  if (Refused(input, inputLength, output, outputSize)) return 0;
  int p = 0;
  int n = 0;
  output[0] = '\0';
  while (p < inputLength) {
    const auto at = static_cast<int>(next(static_cast<size_t>(p)));
    if (at > p) {
      const int got =
          EncodeWith(input + p, at - p, output + n, outputSize - n, runs);
      if (got == 0) return Overflow(output);
      n += got;
      p = at;
    }
    if (p == inputLength) break;
    char unit[3];
    const Decided d = decide(static_cast<size_t>(p), unit);
    if (!Put(output, outputSize, n, unit, d.characters)) {
      return Overflow(output);
    }
    p += d.taken;
  }
  return n;
}

// The same, counting.
template <typename Next, typename Decide>
size_t LengthAround(const char* input, size_t length, const Tables& runs,
                    Next next, Decide decide) {
  size_t total = 0;
  size_t p = 0;
  while (p < length) {
    const size_t at = next(p);
    total += Active().encodedLength(input + p, at - p, runs);
    p = at;
    if (p == length) break;
    char unit[3];
    const Decided d = decide(p, unit);
    total += static_cast<size_t>(d.characters);
    p += static_cast<size_t>(d.taken);
  }
  return total;
}

constexpr char kStray[3] = {'%', '2', '5'};

Decided Stray(char* unit) {
  std::memcpy(unit, kStray, 3);
  return {3, 1};
}

// Normalising is decoding and then encoding under the rules with every '%'
// escaped: what decodes to a byte that the rules pass is written as that
// byte's unit, and everything else, '%' included, as its escape. Each piece
// of the input is decoded into a buffer of its own, in the CPU's first
// cache, and encoded from there, both through the chosen path.
constexpr size_t kNormalPiece = 4096;

Tables EscapingPercent(const Tables& rules) {
  Tables escaping = rules;
  escaping.units[int{'%'}] =
      '%' | uint32_t{'2'} << 8 | uint32_t{'5'} << 16 | uint32_t{3} << 24;
  escaping.lowClasses['%' & 15] &=
      static_cast<uint8_t>(~(1 << (('%' >> 4) - 2)));
  escaping.passingCharacters[int{'%'}] = '\0';
  escaping.escapeStrayPercent = false;
  return escaping;
}

int DecodeWith(const char* input, int inputLength, char* output, int outputSize,
               const Tables& rules) {
  return inputLength < 16
             ? scalar::Decode(input, inputLength, output, outputSize, rules)
             : Active().decode(input, inputLength, output, outputSize, rules);
}

// Calls each(decoded, its length, the tables to encode by) for each piece
// of the input in turn while it returns true, and says whether it did for
// all. A piece never cuts an escape.
template <typename Each>
bool EachDecodedPiece(const char* input, size_t length, const Tables& rules,
                      Each each) {
  Tables escaping;
  const Tables* encoding = &rules;
  if (rules.units[int{'%'}] >> 24 == 1) {
    escaping = EscapingPercent(rules);
    encoding = &escaping;
  }
  char piece[kNormalPiece + 1];
  for (size_t p = 0; p < length;) {
    const size_t take = DecodePart(input + p, length - p, kNormalPiece);
    const int got = DecodeWith(input + p, static_cast<int>(take), piece,
                               static_cast<int>(sizeof piece), rules);
    if (!each(piece, got, *encoding)) return false;
    p += take;
  }
  return true;
}

}  // namespace

// Short texts, and paths that leave a scan out, take the scalar one.
constexpr size_t kShortScan = 16;

size_t FindInvalid(const char* text, size_t length, bool nul) noexcept {
  const InvalidScan scan = Active().findInvalid;
  return length < kShortScan || scan == nullptr
             ? scalar::FindInvalid(text, length, nul)
             : scan(text, length, nul);
}

int DecodeChecked(const char* input, int inputLength, char* output,
                  int outputSize, const Tables& rules,
                  int& invalidAt) noexcept {
  return inputLength < static_cast<int>(kShortScan)
             ? scalar::DecodeChecked(input, inputLength, output, outputSize,
                                     rules, invalidAt)
             : Active().decodeChecked(input, inputLength, output, outputSize,
                                      rules, invalidAt);
}

int EncodeFixingStrays(const char* input, int inputLength, char* output,
                       int outputSize, const Tables& rules) noexcept {
  const auto length = static_cast<size_t>(inputLength);
  return EncodeAround(
      input, inputLength, output, outputSize, rules,
      [&](size_t from) {
        return from + FindInvalid(input + from, length - from, false);
      },
      [](size_t, char* unit) { return Stray(unit); });
}

size_t EncodedLengthFixingStrays(const char* input, size_t length,
                                 const Tables& rules) noexcept {
  return LengthAround(
      input, length, rules,
      [&](size_t from) {
        return from + FindInvalid(input + from, length - from, false);
      },
      [](size_t, char* unit) { return Stray(unit); });
}

int NormalizeInto(const char* input, int inputLength, char* output,
                  int outputSize, const Tables& rules) noexcept {
  if (Refused(input, inputLength, output, outputSize)) return 0;
  int n = 0;
  const bool fits = EachDecodedPiece(
      input, static_cast<size_t>(inputLength), rules,
      [&](const char* piece, int length, const Tables& encoding) {
        const int got =
            EncodeWith(piece, length, output + n, outputSize - n, encoding);
        n += got;
        return got != 0;
      });
  return fits ? n : Overflow(output);
}

size_t NormalizedLength(const char* input, size_t length,
                        const Tables& rules) noexcept {
  size_t total = 0;
  EachDecodedPiece(input, length, rules,
                   [&](const char* piece, int got, const Tables& encoding) {
                     total += Active().encodedLength(
                         piece, static_cast<size_t>(got), encoding);
                     return true;
                   });
  return total;
}

size_t FirstToEncode(const char* input, size_t length,
                     const Tables& rules) noexcept {
  const FirstScan scan = Active().firstToEncode;
  const size_t first = length < kShortScan || scan == nullptr
                           ? scalar::FirstToEncode(input, length, rules)
                           : scan(input, length, rules);
  // The byte at `first`, if any, is no digit, so a '%' before it is decided
  // by the bytes before it.
  return rules.escapeStrayPercent ? FindInvalid(input, first, false) : first;
}

size_t FirstToDecode(const char* input, size_t length,
                     const Tables& rules) noexcept {
  const FirstScan scan = Active().firstToDecode;
  return length < kShortScan || scan == nullptr
             ? scalar::FirstToDecode(input, length, rules)
             : scan(input, length, rules);
}

}  // namespace percent::internal
