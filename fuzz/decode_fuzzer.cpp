// Decodes the fuzz input on every path into an exact-size buffer, in place
// and into a buffer that overlaps it, and checks each result against the
// header's contract and against the plain reference coder.

#include <cstring>
#include <memory>

#include "fuzz_input.h"
#include "reference_coder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in;
  if (!fuzz::Split(data, size, in)) return -1;
  static const auto paths = fuzz::Paths();
  const auto& tables = in.rules.tables();

  // The reference's result with room for any input tells the exact fit.
  const auto ample = std::make_unique<char[]>(in.length + 1);
  const int fit = reference::Decode(in.bytes, in.length, ample.get(),
                                    in.length + 1, in.referenceRules) +
                  1;
  const int outputSize = fuzz::OutputSize(in.sizeChoice, fit);
  const auto output = std::make_unique<char[]>(outputSize);
  // In place, the buffer holds the input and is at least outputSize long.
  const int placeSize = in.length > outputSize ? in.length : outputSize;
  const auto place = std::make_unique<char[]>(placeSize);

  for (const auto* path : paths) {
    std::memset(output.get(), fuzz::kUnwritten, outputSize);
    const int result =
        path->decode(in.bytes, in.length, output.get(), outputSize, tables);
    fuzz::Check(result <= in.length, "the result is at most the input's length",
                path->name);
    fuzz::Check(path->decodedLength(in.bytes, in.length) ==
                    static_cast<size_t>(fit - 1),
                "the exact size is the reference's", path->name);
    if (fuzz::CheckFit(in, result, output.get(), outputSize, fit, path->name)) {
      fuzz::Check(std::memcmp(output.get(), ample.get(), result) == 0,
                  "the bytes are the reference's", path->name);
    }

    std::memset(place.get(), fuzz::kUnwritten, placeSize);
    std::memcpy(place.get(), in.bytes, in.length);
    const int inPlace =
        path->decode(place.get(), in.length, place.get(), outputSize, tables);
    fuzz::Check(inPlace == result, "in place, the result is the same",
                path->name);
    fuzz::Check(std::memcmp(place.get(), output.get(),
                            result > 0 ? result + 1 : 1) == 0,
                "in place, the bytes are the same", path->name);

    fuzz::CheckOverlapping(in, path->decode, outputSize, path->name);

    const auto length = static_cast<size_t>(in.length);
    for (const bool nul : {false, true}) {
      fuzz::Check(
          path->findInvalid(in.bytes, length, nul) ==
              percent::internal::scalar::FindInvalid(in.bytes, length, nul),
          "the first invalid escape is the scalar path's", path->name);
    }
    fuzz::Check(
        path->firstToDecode(in.bytes, length, tables) ==
            percent::internal::scalar::FirstToDecode(in.bytes, length, tables),
        "the first byte to decode is the scalar path's", path->name);
  }
  return 0;
}
