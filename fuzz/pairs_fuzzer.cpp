// Parses the fuzz input as form data on every path, and checks the pairs,
// decoded in one pass and from the raw iteration, against the plain
// reference splitter; the marked decoding of each path into buffers of
// exactly the size it may use; strict parsing's offset; and the input's
// pairs serialised again, into buffers of every kind of size, against the
// reference's.

#include <percent/pairs.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "reference_pairs.h"

namespace {

using Expected = reference::Pairs;

// The text is split by the reference once, and each path's parsing must then give the same list of
// pairs. The marked decoding and the separator search are called through the path's own table and
// compared with the scalar path. The parsing and serialising calls take no path, so the path is
// forced before them. The reference's pairs, not the library's, are what gets serialised, so a
// parsing error cannot hide a serialising one.
Expected Decoded(const percent::DecodedPairs& pairs) {
  Expected out;
  for (const percent::Pair pair : pairs) {
    out.emplace_back(std::string(pair.name), std::string(pair.value));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in;
  if (!fuzz::Split(data, size, in)) return -1;
  static const auto paths = fuzz::Paths();
  const std::string text(in.bytes, static_cast<size_t>(in.length));
  const Expected expected = reference::SplitPairs(text, in.referenceRules);
  // This is npos where every escape is valid, which the strict checks below rely on.
  const size_t invalid = percent::FindInvalidEscape(text);

  // A piece as the library decodes it, in buffers of exactly its size,
  // which the sanitizers watch the ends of.
  const size_t piece = text.size() < percent::internal::kPairsPiece
                           ? text.size()
                           : percent::internal::kPairsPiece;
  // There is one slot for each input byte and none for a terminator, so a write of even one byte
  // more passes the end.
  const auto output = std::make_unique<char[]>(piece);
  const auto marks = std::make_unique<uint32_t[]>(piece);
  const auto scalarOutput = std::make_unique<char[]>(piece);
  const auto scalarMarks = std::make_unique<uint32_t[]>(piece);
  const percent::internal::Marked plain =
      percent::internal::scalar::MarkedDecode(
          in.bytes, piece, scalarOutput.get(), scalarMarks.get(),
          in.rules.tables());
  // The other paths are only compared with this result, so it has to cover the whole piece itself.
  fuzz::Check(plain.p == piece, "the scalar marked decoding takes the piece",
              "scalar");

  for (const auto* path : paths) {
    const percent::internal::Marked marked = path->markedDecode(
        in.bytes, piece, output.get(), marks.get(), in.rules.tables());
    // The counts are checked first because the next check uses them as the lengths to compare.
    fuzz::Check(marked.p == plain.p && marked.n == plain.n &&
                    marked.marks == plain.marks,
                "the marked decoding's counts are the scalar path's",
                path->name);
    fuzz::Check(std::memcmp(output.get(), scalarOutput.get(), plain.n) == 0 &&
                    std::memcmp(marks.get(), scalarMarks.get(),
                                plain.marks * sizeof(uint32_t)) == 0,
                "the marked decoding's bytes and marks are the scalar path's",
                path->name);
    // The search runs over the whole text, not just the first piece.
    fuzz::Check(path->findMark(in.bytes, text.size()) ==
                    percent::internal::scalar::FindMark(in.bytes, text.size()),
                "the next separator is the scalar path's", path->name);

    // The calls from here on choose their path themselves, so it must be set before them.
    percent::internal::Force(path->name);
    fuzz::Check(Decoded(percent::DecodePairs(text, in.rules)) == expected,
                "the pairs are the reference splitter's", path->name);
    // Raw pairs are split while still encoded and decoded afterwards, so an escaped separator must
    // not split: "a%26b=c" is one pair, named "a&b".
    Expected raw;
    for (const percent::RawPair& pair : percent::RawPairs(text)) {
      raw.emplace_back(pair.decodedName(in.rules), pair.decodedValue(in.rules));
      fuzz::Check(pair.decodedNameLength() == raw.back().first.size() &&
                      pair.decodedValueLength() == raw.back().second.size(),
                  "a raw pair's decoded sizes are exact", path->name);
    }
    fuzz::Check(raw == expected, "the raw pairs are the reference splitter's",
                path->name);
    for (const auto zeros :
         {percent::ZeroEscapes::kAllow, percent::ZeroEscapes::kRefuse}) {
      const percent::StrictPairs strict =
          percent::DecodePairsStrict(text, zeros, in.rules);
      size_t refused = invalid;
      if (zeros == percent::ZeroEscapes::kRefuse) {
        // A zero escape counts only if it comes before the first invalid one. In "a%00%zz" invalid
        // is 4, the prefix "a%00" is searched and refused becomes 1. In "%zz%00" the prefix is
        // empty and refused stays 0. With npos the whole text is searched.
        const size_t zero = text.substr(0, invalid).find("%00");
        if (zero != std::string::npos) refused = zero;
      }
      fuzz::Check(strict.invalidEscapeAt == refused,
                  "strict parsing stops at the first refused escape",
                  path->name);
      // A refusal drops the pairs before it too, so "a=1&b=%zz" gives none.
      fuzz::Check(refused != std::string::npos
                      ? strict.pairs.empty()
                      : Decoded(strict.pairs) == expected,
                  "strict parsing gives the pairs, or none", path->name);
    }

    // The decoded pairs serialised under the rules, as the reference joins
    // them, into a buffer whose size the input chooses.
    std::vector<percent::Pair> views;
    // The loop binds by reference because the views point into the strings of expected; copies
    // would be gone after each step.
    for (const auto& [name, value] : expected) views.push_back({name, value});
    const std::string joined =
        reference::JoinPairs(expected, in.referenceRules);
    fuzz::Check(percent::Serialize(views, in.rules) == joined,
                "the serialised pairs are the reference's", path->name);
    fuzz::Check(percent::SerializedLength(views.data(), views.size(),
                                          in.rules) == joined.size(),
                "the serialised length is exact", path->name);
    // No pairs give an empty text and a fit of 1, the terminator alone.
    const int fit = static_cast<int>(joined.size()) + 1;
    const int room = fuzz::OutputSize(in.sizeChoice, fit);
    const auto buffer = std::make_unique<char[]>(static_cast<size_t>(room));
    const size_t got =
        percent::SerializeInto(views.data(), views.size(), buffer.get(),
                               static_cast<size_t>(room), in.rules);
    if (room >= fit) {
      // Comparing fit bytes takes in the terminator: for "a=1" four bytes are compared, the last
      // being c_str()'s zero.
      fuzz::Check(
          got == joined.size() && std::memcmp(buffer.get(), joined.c_str(),
                                              static_cast<size_t>(fit)) == 0,
          "serialising into room enough gives the text", path->name);
    } else {
      // room is at least 1, so an empty text always fits and a result of 0 here can only mean
      // failure.
      fuzz::Check(got == 0 && buffer[0] == '\0',
                  "serialising into too little room fails with the empty text",
                  path->name);
    }
  }
  return 0;
}
