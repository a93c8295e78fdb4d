// What both fuzz targets share: how a fuzz input chooses the output size, an
// overlap and the rules, the checks that the contract makes of any call, and
// how a broken promise is reported. Every input runs on every path that this
// CPU supports.
#ifndef PERCENT_FUZZ_INPUT_H
#define PERCENT_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "implementation.h"
#include "reference_coder.h"

namespace fuzz {

// Aborts, which libFuzzer reports as a crash and keeps the input for.
inline void Check(bool holds, const char* promise, const char* path) {
  if (!holds) {
    std::fprintf(stderr, "broken on the %s path: %s\n", path, promise);
    std::abort();
  }
}

struct Input {
  const char* bytes;
  int length;
  uint16_t sizeChoice;
  int8_t shift;  // where an overlapping output starts, from the input
  // The same rules twice: the library's, and the reference coder's.
  percent::Rules rules;
  std::string keep;    // the bytes that the reference's rules keep
  std::string escape;  // and those that they take out
  reference::Rules referenceRules;
};

// The rules of a choice byte: its low two bits name a set, the next asks for
// lowercase digits, and the five above, if any is set, seed a random choice
// of further bytes to keep and of bytes to take out, which gives every kind
// of class table. The seed's low two bits also choose the kind of rules:
// round-trip, or keeping escapes with every '%' passing, with '%' passing
// in valid escapes alone, or with every '%' and a space passing.
inline void ChooseRules(uint8_t choice, Input& input) {
  using percent::Rules;
  struct Named {
    const percent::Rules* rules;
    const char* keep;
    bool spaceAsPlus;
  };
  static const Named kNamed[] = {{&percent::kForm, "", true},
                                 {&percent::kWhatwgForm, "*-._", true},
                                 {&percent::kRfc3986, "-._~", false},
                                 {&percent::kComponent, "-_.!~*'()", false}};
  const Named& named = kNamed[choice & 3];
  input.keep = named.keep;
  input.escape.clear();
  std::string more;
  const unsigned seed = choice >> 3;
  if (seed != 0) {
    uint32_t state = seed * 2654435761u;
    for (int c = '!'; c <= '~'; ++c) {
      state = state * 1103515245u + 12345u;
      const char byte = static_cast<char>(c);
      if ((state >> 16 & 3) == 0 && named.rules->CanKeep(byte)) {
        more += byte;
      } else if ((state >> 18 & 7) == 0 && named.rules->Passes(byte) &&
                 byte != ' ' && !(c >= '0' && c <= '9') &&
                 !(c >= 'A' && c <= 'Z') && !(c >= 'a' && c <= 'z')) {
        input.escape += byte;
      }
    }
  }
  input.keep += more;
  const bool lower = (choice & 4) != 0;
  Rules rules = named.rules->Escape(input.escape).Keep(more).LowerHex(lower);
  input.referenceRules = {input.keep, named.spaceAsPlus, lower, input.escape};
  switch (seed == 0 ? 0 : seed & 3) {
    case 1:
      rules = rules.KeepEscapes(Rules::Percent::kKept);
      input.referenceRules.percent = reference::Percent::kKept;
      break;
    case 2:
      rules = rules.KeepEscapes(Rules::Percent::kKeptInEscapes);
      input.referenceRules.percent = reference::Percent::kKeptInEscapes;
      break;
    case 3:
      rules = rules.KeepEscapes(Rules::Percent::kKept)
                  .SpaceAs(Rules::Space::kUnchanged);
      input.referenceRules.percent = reference::Percent::kKept;
      input.referenceRules.spaceAsPlus = false;
      input.referenceRules.spaceUnchanged = true;
      break;
    default:
      break;
  }
  input.rules = rules;
}

// The first four bytes choose the output size, the overlap and the rules;
// the rest are the text to code.
inline bool Split(const uint8_t* data, size_t size, Input& input) {
  if (size < 4 || size - 4 > 1 << 20) return false;
  input.sizeChoice = static_cast<uint16_t>(data[0] << 8 | data[1]);
  input.shift = static_cast<int8_t>(data[2]);
  ChooseRules(data[3], input);
  input.bytes = reinterpret_cast<const char*>(data + 4);
  input.length = static_cast<int>(size - 4);
  return true;
}

// Half the choices land within a few bytes of the exact fit, where the
// failures begin; the rest spread over every size up to twice the fit.
inline int OutputSize(uint16_t choice, int exactFit) {
  const int size = choice & 0x8000 ? exactFit + 2 - (choice & 7)
                                   : 1 + (choice & 0x7FFF) % (2 * exactFit);
  return size < 1 ? 1 : size;
}

// What an output buffer is filled with before the call.
constexpr char kUnwritten = 'U';

// The paths to run every input on.
inline std::vector<const percent::internal::Implementation*> Paths() {
  std::vector<const percent::internal::Implementation*> paths;
  std::fprintf(stderr, "paths:");
  for (const auto& path : percent::internal::Available()) {
    if (!path.supported()) continue;
    paths.push_back(&path);
    std::fprintf(stderr, " %s", path.name);
  }
  std::fprintf(stderr, "\n");
  return paths;
}

// Checks what the contract says of any call, given the size that the whole
// result and its terminator need: an empty input is refused with nothing
// written, a result that does not fit fails and leaves the empty text, and
// one that fits is that long and terminated. Returns whether it fitted, so
// that the caller can go on to check the bytes.
inline bool CheckFit(const Input& in, int result, const char* output,
                     int outputSize, int fit, const char* path) {
  if (in.length == 0) {
    Check(result == 0 && output[0] == kUnwritten,
          "an empty input is refused untouched", path);
    return false;
  }
  if (fit > outputSize) {
    Check(result == 0, "a result that does not fit fails", path);
    Check(output[0] == '\0', "a failure leaves the empty text", path);
    return false;
  }
  Check(result == fit - 1, "a result that fits has the expected length", path);
  Check(output[result] == '\0', "the result is terminated", path);
  return true;
}

// Codes the input from a region in which the output starts in.shift bytes
// from it, and checks that nothing outside the output buffer is written,
// that the result lies in [0, outputSize) and that a success is terminated.
// The region ends with the input or the output, whichever ends later, so
// that the sanitizers see a read or write past that end.
template <typename Code>
void CheckOverlapping(const Input& in, Code code, int outputSize,
                      const char* path) {
  const auto length = static_cast<size_t>(in.length);
  const size_t inputAt = in.shift < 0 ? static_cast<size_t>(-in.shift) : 0;
  const size_t outputAt = in.shift < 0 ? 0 : static_cast<size_t>(in.shift);
  const size_t inputEnd = inputAt + length;
  const size_t outputEnd = outputAt + static_cast<size_t>(outputSize);
  const size_t size = inputEnd > outputEnd ? inputEnd : outputEnd;
  const auto region = std::make_unique<char[]>(size);
  std::memset(region.get(), kUnwritten, size);
  std::memcpy(region.get() + inputAt, in.bytes, length);
  const auto before = std::make_unique<char[]>(size);
  std::memcpy(before.get(), region.get(), size);

  const int result =
      code(region.get() + inputAt, in.length, region.get() + outputAt,
           outputSize, in.rules.tables());
  Check(result >= 0 && result < outputSize,
        "an overlapping call's result is in [0, outputSize)", path);
  Check(std::memcmp(region.get(), before.get(), outputAt) == 0 &&
            std::memcmp(region.get() + outputEnd, before.get() + outputEnd,
                        size - outputEnd) == 0,
        "an overlapping call writes only inside its output", path);
  if (result > 0) {
    Check(region[outputAt + static_cast<size_t>(result)] == '\0',
          "an overlapping call's success is terminated", path);
  }
}

}  // namespace fuzz

#endif  // PERCENT_FUZZ_INPUT_H
