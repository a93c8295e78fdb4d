#include "percent_coder.h"

#include "implementation.h"
#include "tables.h"

namespace {

// Every path takes inputs shorter than one 16-byte block byte by byte, so
// they go straight to the scalar path, which costs them one direct call.
constexpr int kShortInput = 16;

}  // namespace

// Longer inputs take the path chosen for this CPU (implementation.cpp): one
// load and one indirect call.

char PercentCoder::HexValue(char c) const noexcept {
  return percent::internal::kDigitValue[static_cast<unsigned char>(c)];
}

int PercentCoder::Encode(const char* input, int inputLength, char* output,
                         int outputSize) const noexcept {
  using namespace percent::internal;
  if (inputLength < kShortInput) {
    return scalar::Encode(input, inputLength, output, outputSize, kFormTables);
  }
  return active.load(std::memory_order_relaxed)
      ->encode(input, inputLength, output, outputSize, kFormTables);
}

int PercentCoder::Decode(const char* input, int inputLength, char* output,
                         int outputSize) const noexcept {
  using namespace percent::internal;
  if (inputLength < kShortInput) {
    return scalar::Decode(input, inputLength, output, outputSize, kFormTables);
  }
  return active.load(std::memory_order_relaxed)
      ->decode(input, inputLength, output, outputSize, kFormTables);
}
