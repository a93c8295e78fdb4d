#include "percent_coder.h"

#include "implementation.h"
#include "tables.h"

// The operations take the path chosen for this CPU (implementation.cpp):
// one load and one indirect call.

char PercentCoder::HexValue(char c) const noexcept {
  return percent::internal::kDigitValue[static_cast<unsigned char>(c)];
}

int PercentCoder::Encode(const char* input, int inputLength, char* output,
                         int outputSize) const noexcept {
  return percent::internal::active.load(std::memory_order_relaxed)
      ->encode(input, inputLength, output, outputSize);
}

int PercentCoder::Decode(const char* input, int inputLength, char* output,
                         int outputSize) const noexcept {
  return percent::internal::active.load(std::memory_order_relaxed)
      ->decode(input, inputLength, output, outputSize);
}
