#include <percent/coder.h>
#include <percent/percent.h>

#include "implementation.h"
#include "tables.h"

namespace {

// Every path takes inputs shorter than one 16-byte block byte by byte, so
// they go straight to the scalar path, which costs them one direct call.
constexpr int kShortInput = 16;

}  // namespace

// Longer inputs take the path chosen for this CPU (implementation.cpp): one
// load and one indirect call. PercentCoder's operations are these under the
// form rules.

int percent::EncodeInto(const char* input, int inputLength, char* output,
                        int outputSize, const Rules& rules) noexcept {
  if (inputLength < kShortInput) {
    return internal::scalar::Encode(input, inputLength, output, outputSize,
                                    rules.tables());
  }
  return internal::active.load(std::memory_order_relaxed)
      ->encode(input, inputLength, output, outputSize, rules.tables());
}

int percent::DecodeInto(const char* input, int inputLength, char* output,
                        int outputSize, const Rules& rules) noexcept {
  if (inputLength < kShortInput) {
    return internal::scalar::Decode(input, inputLength, output, outputSize,
                                    rules.tables());
  }
  return internal::active.load(std::memory_order_relaxed)
      ->decode(input, inputLength, output, outputSize, rules.tables());
}

char PercentCoder::HexValue(char c) const noexcept {
  return percent::internal::kDigitValue[static_cast<unsigned char>(c)];
}

int PercentCoder::Encode(const char* input, int inputLength, char* output,
                         int outputSize) const noexcept {
  return percent::EncodeInto(input, inputLength, output, outputSize,
                             percent::kForm);
}

int PercentCoder::Decode(const char* input, int inputLength, char* output,
                         int outputSize) const noexcept {
  return percent::DecodeInto(input, inputLength, output, outputSize,
                             percent::kForm);
}
