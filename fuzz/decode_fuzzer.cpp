// Decodes the fuzz input into an exact-size buffer and checks the result
// against the header's contract and against the plain reference coder.

#include <cstring>
#include <memory>

#include "fuzz_input.h"
#include "percent_coder.h"
#include "reference_coder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in;
  if (!fuzz::Split(data, size, in)) return -1;
  const PercentCoder coder;

  // The reference's result with room for any input tells the exact fit.
  const auto ample = std::unique_ptr<char[]>(new char[in.length + 1]);
  const int fit =
      reference::Decode(in.bytes, in.length, ample.get(), in.length + 1) + 1;
  const int outputSize = fuzz::OutputSize(in.sizeChoice, fit);
  const auto output = std::unique_ptr<char[]>(new char[outputSize]);
  std::memset(output.get(), fuzz::kUnwritten, outputSize);

  const int result =
      coder.Decode(in.bytes, in.length, output.get(), outputSize);
  fuzz::Check(result <= in.length, "the result is at most the input's length");
  if (!fuzz::CheckFit(in, result, output.get(), outputSize, fit)) return 0;
  fuzz::Check(std::memcmp(output.get(), ample.get(), result) == 0,
              "the bytes are the reference's");
  return 0;
}
