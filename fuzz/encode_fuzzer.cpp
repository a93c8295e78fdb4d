// Encodes the fuzz input on every path into an exact-size buffer and into a
// buffer that overlaps it, and checks each result against the header's
// contract and against the plain reference coder.

#include <cstring>
#include <memory>

#include "fuzz_input.h"
#include "reference_coder.h"

namespace {

// Each fuzz input is split into rules, an output size and a text, and the reference coder's answer
// is worked out once, before the loop. The loop then forces each supported path in turn and
// compares its encoding, exact size, first byte to encode and normalising with that answer.
// CheckFit decides whether the encoded bytes may be examined at all. Where it says so, they are
// compared, scanned for characters that the rules do not allow, and decoded or encoded again.
bool IsHexOfCase(char c, bool lower) {
  // Decimal digits count for both cases, so "%20" is accepted under lowercase and uppercase rules
  // alike.
  return (c >= '0' && c <= '9') ||
         (lower ? c >= 'a' && c <= 'f' : c >= 'A' && c <= 'F');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in;
  // Fewer than four bytes cannot hold the choices. Returning -1 tells libFuzzer not to keep the
  // input in its corpus.
  if (!fuzz::Split(data, size, in)) return -1;
  static const auto paths = fuzz::Paths();
  const percent::Rules& rules = in.rules;
  const auto& tables = rules.tables();

  // The units' lengths plus the terminator.
  const int fit = static_cast<int>(reference::EncodedLength(
                      in.bytes, in.length, in.referenceRules)) +
                  1;
  // The size is at least 1, so output[0] exists even where everything fails. With a fit of 4, the
  // choice 0x8002 gives exactly 4 and 0x8003 gives 3, one too few.
  const int outputSize = fuzz::OutputSize(in.sizeChoice, fit);
  const auto outputBytes = static_cast<size_t>(outputSize);
  const auto output = std::make_unique<char[]>(outputBytes);
  const auto expected = std::make_unique<char[]>(outputBytes);
  const int expectedResult = reference::Encode(
      in.bytes, in.length, expected.get(), outputSize, in.referenceRules);
  const auto length = static_cast<size_t>(in.length);
  const auto decoded = std::make_unique<char[]>(length + 1);

  // Rules that write a stray '%' as "%25" are coded where inputs are split
  // into parts, around the path that is forced.
  const bool strays = tables.escapeStrayPercent;
  const std::string normal = reference::Normalize(
      std::string_view(in.bytes, length), in.referenceRules);
  const auto normalized = std::make_unique<char[]>(3 * normal.size() + 1);

  for (const auto* path : paths) {
    const char* name = path->name;
    fuzz::Check(percent::internal::Force(name), "the path can be forced", name);
    const percent::internal::Coding encode =
        strays ? percent::internal::EncodeFixingStrays : path->encode;
    // Refilled for each path, because CheckFit recognises an untouched buffer by this byte and
    // would otherwise see the previous path's text.
    std::memset(output.get(), fuzz::kUnwritten, outputBytes);
    const int result =
        encode(in.bytes, in.length, output.get(), outputSize, tables);
    // This codes a copy of the input in a region of its own, so output and result stay as they are
    // for the checks below.
    fuzz::CheckOverlapping(in, encode, outputSize, name);
    fuzz::Check((strays ? percent::internal::EncodedLengthFixingStrays
                        : path->encodedLength)(in.bytes, length, tables) ==
                    static_cast<size_t>(fit - 1),
                "the exact size is the reference's", name);
    fuzz::Check(
        path->firstToEncode(in.bytes, length, tables) ==
            percent::internal::scalar::FirstToEncode(in.bytes, length, tables),
        "the first byte to encode is the scalar path's", name);
    // Normalising, into a buffer that fits exactly, and again.
    const int normalSize = static_cast<int>(normal.size()) + 1;
    const int normalResult = percent::internal::NormalizeInto(
        in.bytes, in.length, normalized.get(), normalSize, tables);
    if (in.length > 0) {
      fuzz::Check(
          normalResult == normalSize - 1 &&
              std::memcmp(normalized.get(), normal.data(), normal.size()) == 0,
          "normalising gives the reference's text", name);
      fuzz::Check(percent::internal::NormalizedLength(in.bytes, length,
                                                      tables) == normal.size(),
                  "normalising's exact size is the reference's", name);
      // The second pass reads the reference's text, which the check above showed to be equal, so
      // its input and output do not overlap.
      fuzz::Check(
          percent::internal::NormalizeInto(normal.data(), normalResult,
                                           normalized.get(), normalSize,
                                           tables) == normalResult &&
              std::memcmp(normalized.get(), normal.data(), normal.size()) == 0,
          "normalising again changes nothing", name);
    }
    if (!fuzz::CheckFit(in, result, output.get(), outputSize, fit, name)) {
      continue;
    }
    fuzz::Check(result == expectedResult, "the result is the reference's",
                name);
    const auto resultBytes = static_cast<size_t>(result);
    // Only the result's own bytes are compared, since a call may overwrite others within the
    // buffer.
    fuzz::Check(std::memcmp(output.get(), expected.get(), resultBytes) == 0,
                "the text is the reference's", name);
    // Where every '%' passes, one may stand without digits, so it is checked like any other passed
    // byte.
    const bool everyPercentPasses =
        rules.percent() == percent::Rules::Percent::kKept;
    const char* const text = output.get();
    for (int n = 0; n < result; ++n) {
      const char c = text[n];
      if (c == '%' && !everyPercentPasses) {
        // Escapes that passed keep the case that they came in.
        const bool anyCase = !rules.RoundTrips();
        const auto digit = [&](char d) {
          return IsHexOfCase(d, rules.lowerHex()) ||
                 (anyCase && IsHexOfCase(d, !rules.lowerHex()));
        };
        // The bound is tested first, so no digit is read beyond the result. In "%2F" the result is
        // 3 and 0 + 2 < 3 holds; a '%' at offset 1 would fail.
        fuzz::Check(n + 2 < result && digit(text[n + 1]) && digit(text[n + 2]),
                    "'%' is followed by two digits of the rules' case", name);
        // With the loop's own step this moves past both digits.
        n += 2;
      } else {
        fuzz::Check(c == '+' ? rules.spaceAsPlus() || rules.Passes('+')
                    : c == ' '
                        ? rules.space() == percent::Rules::Space::kUnchanged
                        : rules.Passes(c),
                    "only the bytes that the rules pass, and escapes", name);
      }
    }
    if (rules.RoundTrips()) {
      fuzz::Check(path->decode(output.get(), result, decoded.get(),
                               in.length + 1, tables) == in.length &&
                      std::memcmp(decoded.get(), in.bytes, length) == 0,
                  "decoding gives back the input", name);
    } else if (!rules.spaceAsPlus()) {
      const auto again = std::make_unique<char[]>(resultBytes + 1);
      fuzz::Check(encode(output.get(), result, again.get(), result + 1,
                         tables) == result &&
                      std::memcmp(again.get(), output.get(), resultBytes) == 0,
                  "encoding what rules that keep escapes wrote changes nothing",
                  name);
    }
  }
  return 0;
}
