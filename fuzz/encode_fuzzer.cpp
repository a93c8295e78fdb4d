// Encodes the fuzz input into an exact-size buffer and checks the result
// against the header's contract and against the plain reference coder.

#include <cstring>
#include <memory>

#include "fuzz_input.h"
#include "percent_coder.h"
#include "reference_coder.h"

namespace {

bool IsUpperHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

bool IsAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
         (c >= 'a' && c <= 'z');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in;
  if (!fuzz::Split(data, size, in)) return -1;
  const PercentCoder coder;

  int fit = 1;  // the units' lengths plus the terminator
  for (int p = 0; p < in.length; ++p) {
    fit += reference::PassesThrough(in.bytes[p]) ? 1 : 3;
  }
  const int outputSize = fuzz::OutputSize(in.sizeChoice, fit);
  const auto output = std::unique_ptr<char[]>(new char[outputSize]);
  const auto expected = std::unique_ptr<char[]>(new char[outputSize]);
  std::memset(output.get(), fuzz::kUnwritten, outputSize);

  const int result =
      coder.Encode(in.bytes, in.length, output.get(), outputSize);
  const int expectedResult =
      reference::Encode(in.bytes, in.length, expected.get(), outputSize);
  if (!fuzz::CheckFit(in, result, output.get(), outputSize, fit)) return 0;
  fuzz::Check(result == expectedResult, "the result is the reference's");
  fuzz::Check(std::memcmp(output.get(), expected.get(), result) == 0,
              "the text is the reference's");
  for (int n = 0; n < result; ++n) {
    const char c = output[n];
    if (c == '%') {
      fuzz::Check(n + 2 < result && IsUpperHex(output[n + 1]) &&
                      IsUpperHex(output[n + 2]),
                  "'%' is followed by two uppercase hexadecimal digits");
      n += 2;
    } else {
      fuzz::Check(IsAlnum(c) || c == '+',
                  "only letters, digits, '+' and escapes");
    }
  }

  const auto decoded = std::unique_ptr<char[]>(new char[in.length + 1]);
  fuzz::Check(coder.Decode(output.get(), result, decoded.get(),
                           in.length + 1) == in.length &&
                  std::memcmp(decoded.get(), in.bytes, in.length) == 0,
              "decoding gives back the input");
  return 0;
}
