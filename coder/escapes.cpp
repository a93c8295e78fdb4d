// Coding that decides each '%' by the bytes after it: encoding under rules
// that write a stray '%' as "%25", normalising, and the scans for the first
// byte to code and the first invalid escape. The paths code the runs between
// those '%' as they code any text; only the '%' themselves are taken here,
// so that no block loop looks ahead across its block's end.

#include <cstdint>
#include <cstring>

#include "implementation.h"
#include "tables.h"

namespace percent::internal {

namespace {

constexpr uint32_t kOne = uint32_t{1} << 24;

constexpr unsigned char Byte(char c) { return static_cast<unsigned char>(c); }

bool IsDigit(char c) { return kDigitValue[Byte(c)] != kInvalidDigit; }

// Whether the '%' at text[p] of length bytes starts a valid escape.
bool ValidAt(const char* text, size_t length, size_t p) {
  return length - p > 2 && IsDigit(text[p + 1]) && IsDigit(text[p + 2]);
}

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

// The tables that normalising encodes its runs by: '%' passes, since every
// '%' is decided apart, and so does '+' where it decodes to a space, which
// is written '+' again.
Tables RunTables(const Tables& rules) {
  Tables runs = rules;
  const auto pass = [&](int c) {
    runs.units[c] = static_cast<uint32_t>(c) | kOne;
    runs.lowClasses[c & 15] |= static_cast<uint8_t>(1 << ((c >> 4) - 2));
  };
  pass('%');
  if (rules.plusDecoded == ' ') pass('+');
  runs.escapeStrayPercent = false;
  return runs;
}

// A valid escape of a byte that the rules pass, '%' apart, becomes that
// byte's unit; every other escape keeps its byte in the rules' digits.
Decided Normalized(const char* input, size_t length, size_t at,
                   const Tables& rules, char* unit) {
  if (!ValidAt(input, length, at)) return Stray(unit);
  const int byte =
      kDigitValue[Byte(input[at + 1])] * 16 + kDigitValue[Byte(input[at + 2])];
  const uint32_t own = rules.units[byte];
  if (own >> 24 == 1 && byte != '%') {
    unit[0] = static_cast<char>(own);
    return {1, 3};
  }
  unit[0] = '%';
  unit[1] = rules.hexDigits[byte >> 4];
  unit[2] = rules.hexDigits[byte & 15];
  return {3, 3};
}

size_t NextPercent(const char* input, size_t length, size_t from) {
  const void* found = std::memchr(input + from, '%', length - from);
  return found == nullptr
             ? length
             : static_cast<size_t>(static_cast<const char*>(found) - input);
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
  const auto length = static_cast<size_t>(inputLength);
  const Tables runs = RunTables(rules);
  return EncodeAround(
      input, inputLength, output, outputSize, runs,
      [&](size_t from) { return NextPercent(input, length, from); },
      [&](size_t at, char* unit) {
        return Normalized(input, length, at, rules, unit);
      });
}

size_t NormalizedLength(const char* input, size_t length,
                        const Tables& rules) noexcept {
  const Tables runs = RunTables(rules);
  return LengthAround(
      input, length, runs,
      [&](size_t from) { return NextPercent(input, length, from); },
      [&](size_t at, char* unit) {
        return Normalized(input, length, at, rules, unit);
      });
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
