// What both fuzz targets share: how a fuzz input chooses the output size, and
// how a broken promise is reported.
#ifndef PERCENT_FUZZ_INPUT_H
#define PERCENT_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

// Aborts, which libFuzzer reports as a crash and keeps the input for.
inline void Check(bool holds, const char* promise) {
  if (!holds) {
    std::fprintf(stderr, "broken: %s\n", promise);
    std::abort();
  }
}

struct Input {
  const char* bytes;
  int length;
  uint16_t sizeChoice;
};

// The first two bytes choose the output size; the rest are the text to code.
inline bool Split(const uint8_t* data, size_t size, Input& input) {
  if (size < 2 || size - 2 > 1 << 20) return false;
  input.sizeChoice = static_cast<uint16_t>(data[0] << 8 | data[1]);
  input.bytes = reinterpret_cast<const char*>(data + 2);
  input.length = static_cast<int>(size - 2);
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

// Checks what the contract says of any call, given the size that the whole
// result and its terminator need: an empty input is refused with nothing
// written, a result that does not fit fails and leaves the empty text, and
// one that fits is that long and terminated. Returns whether it fitted, so
// that the caller can go on to check the bytes.
inline bool CheckFit(const Input& in, int result, const char* output,
                     int outputSize, int fit) {
  if (in.length == 0) {
    Check(result == 0 && output[0] == kUnwritten,
          "an empty input is refused untouched");
    return false;
  }
  if (fit > outputSize) {
    Check(result == 0, "a result that does not fit fails");
    Check(output[0] == '\0', "a failure leaves the empty text");
    return false;
  }
  Check(result == fit - 1, "a result that fits has the expected length");
  Check(output[result] == '\0', "the result is terminated");
  return true;
}

}  // namespace fuzz

#endif  // PERCENT_FUZZ_INPUT_H
