// Encodes the fuzz input on every path into an exact-size buffer and into a
// buffer that overlaps it, and checks each result against the header's
// contract and against the plain reference coder.

#include <cstring>
#include <memory>

#include "fuzz_input.h"
#include "reference_coder.h"

namespace {

bool IsHexOfCase(char c, bool lower) {
  return (c >= '0' && c <= '9') ||
         (lower ? c >= 'a' && c <= 'f' : c >= 'A' && c <= 'F');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in;
  if (!fuzz::Split(data, size, in)) return -1;
  static const auto paths = fuzz::Paths();
  const percent::Rules& rules = in.rules;
  const auto& tables = rules.tables();

  int fit = 1;  // the units' lengths plus the terminator
  for (int p = 0; p < in.length; ++p) {
    fit += reference::PassesThrough(in.bytes[p], in.referenceRules) ? 1 : 3;
  }
  const int outputSize = fuzz::OutputSize(in.sizeChoice, fit);
  const auto output = std::make_unique<char[]>(outputSize);
  const auto expected = std::make_unique<char[]>(outputSize);
  const int expectedResult = reference::Encode(
      in.bytes, in.length, expected.get(), outputSize, in.referenceRules);
  const auto decoded = std::make_unique<char[]>(in.length + 1);

  for (const auto* path : paths) {
    const char* name = path->name;
    std::memset(output.get(), fuzz::kUnwritten, outputSize);
    const int result =
        path->encode(in.bytes, in.length, output.get(), outputSize, tables);
    fuzz::CheckOverlapping(in, path->encode, outputSize, name);
    fuzz::Check(path->encodedLength(in.bytes, in.length, tables) ==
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
        fuzz::Check(n + 2 < result &&
                        IsHexOfCase(output[n + 1], rules.lowerHex()) &&
                        IsHexOfCase(output[n + 2], rules.lowerHex()),
                    "'%' is followed by two digits of the rules' case", name);
        n += 2;
      } else {
        fuzz::Check(c == '+' ? rules.spaceAsPlus() || rules.Passes('+')
                             : c != ' ' && rules.Passes(c),
                    "only the bytes that the rules pass, and escapes", name);
      }
    }
    fuzz::Check(path->decode(output.get(), result, decoded.get(), in.length + 1,
                             tables) == in.length &&
                    std::memcmp(decoded.get(), in.bytes, in.length) == 0,
                "decoding gives back the input", name);
  }
  return 0;
}
