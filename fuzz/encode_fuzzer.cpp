// Encodes the fuzz input on every path into an exact-size buffer and into a
// buffer that overlaps it, and checks each result against the header's
// contract and against the plain reference coder.

#include <cstring>
#include <memory>

#include "fuzz_input.h"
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
  static const auto paths = fuzz::Paths();

  int fit = 1;  // the units' lengths plus the terminator
  for (int p = 0; p < in.length; ++p) {
    fit += reference::PassesThrough(in.bytes[p]) ? 1 : 3;
  }
  const int outputSize = fuzz::OutputSize(in.sizeChoice, fit);
  const auto output = std::make_unique<char[]>(outputSize);
  const auto expected = std::make_unique<char[]>(outputSize);
  const int expectedResult =
      reference::Encode(in.bytes, in.length, expected.get(), outputSize);
  const auto decoded = std::make_unique<char[]>(in.length + 1);

  for (const auto* path : paths) {
    const char* name = path->name;
    std::memset(output.get(), fuzz::kUnwritten, outputSize);
    const int result =
        path->encode(in.bytes, in.length, output.get(), outputSize);
    fuzz::CheckOverlapping(in, path->encode, outputSize, name);
    fuzz::Check(path->encodedLength(in.bytes, in.length) ==
                    static_cast<size_t>(fit - 1),
                "the exact size is the reference's", name);
    if (!fuzz::CheckFit(in, result, output.get(), outputSize, fit, name)) {
      continue;
    }
    fuzz::Check(result == expectedResult, "the result is the reference's",
                name);
    fuzz::Check(std::memcmp(output.get(), expected.get(), result) == 0,
                "the text is the reference's", name);
    for (int n = 0; n < result; ++n) {
      const char c = output[n];
      if (c == '%') {
        fuzz::Check(n + 2 < result && IsUpperHex(output[n + 1]) &&
                        IsUpperHex(output[n + 2]),
                    "'%' is followed by two uppercase hexadecimal digits",
                    name);
        n += 2;
      } else {
        fuzz::Check(IsAlnum(c) || c == '+',
                    "only letters, digits, '+' and escapes", name);
      }
    }
    fuzz::Check(path->decode(output.get(), result, decoded.get(),
                             in.length + 1) == in.length &&
                    std::memcmp(decoded.get(), in.bytes, in.length) == 0,
                "decoding gives back the input", name);
  }
  return 0;
}
