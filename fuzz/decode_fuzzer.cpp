// Decodes the fuzz input on every path into an exact-size buffer, in place
// and into a buffer that overlaps it, and checks each result against the
// header's contract and against the plain reference coder; the same for
// the decode that stops at the first stray '%', against the reference's
// decode of the bytes before the scalar scan's stray. It also decodes the
// input as a stream cut in two, lenient and strict, apart and in place,
// each call with just the room it may need.

#include <percent/percent.h>

#include <cstring>
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "reference_coder.h"

namespace {

// Decodes text cut at `cut` with a ChunkDecoder, each call into a buffer of
// just the room that it may need, which in place holds the chunk first,
// and appends what the calls store to stored. Returns the decoder's offset
// of an invalid escape.
uint64_t DecodeInTwo(const fuzz::Input& in, size_t cut, bool strict,
                     bool inPlace, std::string& stored, const char* path) {
  using percent::ChunkDecoder;
  ChunkDecoder decoder(strict ? ChunkDecoder::Checking::kStrict
                              : ChunkDecoder::Checking::kLenient);
  const std::string_view text(in.bytes, static_cast<size_t>(in.length));
  for (const std::string_view chunk : {text.substr(0, cut), text.substr(cut)}) {
    const size_t room = chunk.size() + decoder.heldLength();
    std::string buffer(room, fuzz::kUnwritten);
    std::string_view input = chunk;
    if (inPlace) {
      buffer.replace(0, chunk.size(), chunk);
      input = std::string_view(buffer.data(), chunk.size());
    }
    const auto result =
        decoder.DecodeInto(input, buffer.data(), room, in.rules);
    fuzz::Check(result.status != ChunkDecoder::Status::kNoRoom,
                "a stream's chunk fits the room it may need", path);
    fuzz::Check(result.length <= room, "a chunk stores at most its room", path);
    stored.append(buffer.data(), result.length);
  }
  char last[2];
  const auto result = decoder.FinishInto(last, decoder.heldLength());
  stored.append(last, result.length);
  return decoder.invalidEscapeAt();
}

// The checked decode stops at the scalar scan's stray, with the result
// that the reference gives for the bytes before it (none: the empty text),
// into a separate buffer, in place and overlapping.
void CheckChecked(const fuzz::Input& in,
                  const percent::internal::Implementation& path, int outputSize,
                  char* place, size_t placeSize) {
  const auto& tables = in.rules.tables();
  const int stray =
      in.length == 0 ? 0
                     : static_cast<int>(percent::internal::scalar::FindInvalid(
                           in.bytes, static_cast<size_t>(in.length), false));
  const auto length = static_cast<size_t>(in.length);
  const auto ample = std::make_unique<char[]>(length + 1);
  const int fit = stray == 0
                      ? 1
                      : reference::Decode(in.bytes, stray, ample.get(),
                                          in.length + 1, in.referenceRules) +
                            1;
  ample[static_cast<size_t>(fit - 1)] = '\0';
  const auto output = std::make_unique<char[]>(static_cast<size_t>(outputSize));
  std::memset(output.get(), fuzz::kUnwritten, static_cast<size_t>(outputSize));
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
          result == fit - 1 && std::memcmp(output.get(), ample.get(),
                                           static_cast<size_t>(fit)) == 0,
          "the checked decode is the reference's up to the stray", path.name);
    }
  }

  std::memset(place, fuzz::kUnwritten, placeSize);
  std::memcpy(place, in.bytes, length);
  int placeAt = -1;
  const int inPlace =
      path.decodeChecked(place, in.length, place, outputSize, tables, placeAt);
  fuzz::Check(
      inPlace == result && placeAt == at &&
          std::memcmp(place, output.get(),
                      result > 0 ? static_cast<size_t>(result) + 1 : 1) == 0,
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

  const auto length = static_cast<size_t>(in.length);
  // The reference's result with room for any input tells the exact fit.
  const auto ample = std::make_unique<char[]>(length + 1);
  const int fit = reference::Decode(in.bytes, in.length, ample.get(),
                                    in.length + 1, in.referenceRules) +
                  1;
  const int outputSize = fuzz::OutputSize(in.sizeChoice, fit);
  const auto outputBytes = static_cast<size_t>(outputSize);
  const auto output = std::make_unique<char[]>(outputBytes);
  // In place, the buffer holds the input and is at least outputSize long.
  const size_t placeSize = length > outputBytes ? length : outputBytes;
  const auto place = std::make_unique<char[]>(placeSize);

  for (const auto* path : paths) {
    std::memset(output.get(), fuzz::kUnwritten, outputBytes);
    const int result =
        path->decode(in.bytes, in.length, output.get(), outputSize, tables);
    fuzz::Check(result <= in.length, "the result is at most the input's length",
                path->name);
    fuzz::Check(
        path->decodedLength(in.bytes, length) == static_cast<size_t>(fit - 1),
        "the exact size is the reference's", path->name);
    if (fuzz::CheckFit(in, result, output.get(), outputSize, fit, path->name)) {
      fuzz::Check(std::memcmp(output.get(), ample.get(),
                              static_cast<size_t>(result)) == 0,
                  "the bytes are the reference's", path->name);
    }

    std::memset(place.get(), fuzz::kUnwritten, placeSize);
    std::memcpy(place.get(), in.bytes, length);
    const int placedResult =
        path->decode(place.get(), in.length, place.get(), outputSize, tables);
    fuzz::Check(placedResult == result, "in place, the result is the same",
                path->name);
    fuzz::Check(
        std::memcmp(place.get(), output.get(),
                    result > 0 ? static_cast<size_t>(result) + 1 : 1) == 0,
        "in place, the bytes are the same", path->name);

    fuzz::CheckOverlapping(in, path->decode, outputSize, path->name);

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

    // The stream, on this path: cut anywhere, it decodes as the whole, and
    // strictly it stops where the whole text's first invalid escape is.
    percent::internal::Force(path->name);
    const std::string_view text(in.bytes, length);
    const size_t cut = in.sizeChoice % (text.size() + 1);
    const size_t bad = percent::FindInvalidEscape(text);
    for (const bool inPlace : {false, true}) {
      std::string lenient;
      DecodeInTwo(in, cut, false, inPlace, lenient, path->name);
      fuzz::Check(lenient == std::string_view(ample.get(),
                                              static_cast<size_t>(fit - 1)),
                  "a stream cut in two decodes as the reference", path->name);
      std::string strict;
      const uint64_t at =
          DecodeInTwo(in, cut, true, inPlace, strict, path->name);
      const std::string_view before =
          bad == std::string_view::npos
              ? std::string_view(lenient)
              : std::string_view(lenient).substr(
                    0, percent::DecodedLength(text.substr(0, bad)));
      fuzz::Check(at == (bad == std::string_view::npos
                             ? percent::ChunkDecoder::kNoInvalidEscape
                             : bad) &&
                      strict == before,
                  "a strict stream stops at the first invalid escape",
                  path->name);
    }
  }
  return 0;
}
