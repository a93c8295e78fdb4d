// Decodes the fuzz input on every path into an exact-size buffer, in place
// and into a buffer that overlaps it, and checks each result against the
// header's contract and against the plain reference coder; and the same
// for the decode that stops at the first stray '%', against the reference's
// decode of the bytes before the scalar scan's stray.

#include <cstring>
#include <memory>

#include "fuzz_input.h"
#include "reference_coder.h"

namespace {

// The checked decode stops at the scalar scan's stray, with the result
// that the reference gives for the bytes before it (none: the empty text),
// into a separate buffer, in place and overlapping.
void CheckChecked(const fuzz::Input& in,
                  const percent::internal::Implementation& path, int outputSize,
                  char* place, int placeSize) {
  const auto& tables = in.rules.tables();
  const int stray =
      in.length == 0 ? 0
                     : static_cast<int>(percent::internal::scalar::FindInvalid(
                           in.bytes, static_cast<size_t>(in.length), false));
  const auto ample = std::make_unique<char[]>(in.length + 1);
  const int fit = stray == 0
                      ? 1
                      : reference::Decode(in.bytes, stray, ample.get(),
                                          in.length + 1, in.referenceRules) +
                            1;
  ample[fit - 1] = '\0';
  const auto output = std::make_unique<char[]>(outputSize);
  std::memset(output.get(), fuzz::kUnwritten, outputSize);
  int at = -1;
  const int result = path.decodeChecked(in.bytes, in.length, output.get(),
                                        outputSize, tables, at);
  fuzz::Check(at == stray, "the checked decode stops at the scalar stray",
              path.name);
  if (in.length > 0) {
    if (fit > outputSize) {
      fuzz::Check(result == 0 && output[0] == '\0',
                  "a checked decode that does not fit leaves the empty text",
                  path.name);
    } else {
      fuzz::Check(
          result == fit - 1 && std::memcmp(output.get(), ample.get(), fit) == 0,
          "the checked decode is the reference's up to the stray", path.name);
    }
  }

  std::memset(place, fuzz::kUnwritten, placeSize);
  std::memcpy(place, in.bytes, in.length);
  int placeAt = -1;
  const int inPlace =
      path.decodeChecked(place, in.length, place, outputSize, tables, placeAt);
  fuzz::Check(
      inPlace == result && placeAt == at &&
          std::memcmp(place, output.get(), result > 0 ? result + 1 : 1) == 0,
      "in place, the checked decode is the same", path.name);

  fuzz::CheckOverlapping(
      in,
      [&](const char* input, int inputLength, char* out, int size,
          const percent::internal::Tables& rules) {
        int overlapAt = -1;
        const int got =
            path.decodeChecked(input, inputLength, out, size, rules, overlapAt);
        // An output ahead of the input may overwrite bytes still to be
        // read, and so the stray too: the offset stays within the input.
        fuzz::Check(overlapAt >= 0 && overlapAt <= inputLength,
                    "overlapping, the checked decode's stray is in the input",
                    path.name);
        return got;
      },
      outputSize, path.name);
}

}  // namespace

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
    CheckChecked(in, *path, outputSize, place.get(), placeSize);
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
