#include <percent/c.h>
#include <percent/percent.h>

#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>

#include "implementation.h"

// A percent_rules holds a percent::Rules, which is trivially copyable: a
// named one is the library's own constant, a custom one is made in place.
static_assert(sizeof(percent_rules) == sizeof(percent::Rules) &&
                  alignof(percent_rules) == alignof(percent::Rules),
              "percent_rules is the storage of a percent::Rules");

namespace {

const percent::Rules& RulesOf(const percent_rules* rules) {
  return rules == nullptr
             ? percent::kForm
             : *std::launder(reinterpret_cast<const percent::Rules*>(rules));
}

const percent_rules* Storage(const percent::Rules* rules) {
  return reinterpret_cast<const percent_rules*>(rules);
}

bool Refused(const char* input, size_t length, const char* output,
             size_t size) {
  return input == nullptr || output == nullptr || length == 0 || size == 0;
}

// Codes the input part by part into the output, each part's result over
// the last one's terminator. Every call keeps to the buffer's own bounds,
// so an overlap stays as safe as it is for one call.
template <typename Code>
size_t CodeInParts(const char* input, size_t length, char* output, size_t size,
                   size_t (*part)(const char*, size_t), Code code) {
  size_t p = 0;
  size_t n = 0;
  while (p < length) {
    const size_t take = part(input + p, length - p);
    const size_t room = size - n < INT_MAX ? size - n : INT_MAX;
    const int got = code(input + p, static_cast<int>(take), output + n,
                         static_cast<int>(room));
    if (got == 0) {
      output[0] = '\0';
      return 0;
    }
    p += take;
    n += static_cast<size_t>(got);
  }
  return n;
}

using percent::internal::DecodePart;
using percent::internal::kDecodePart;
using percent::internal::kEncodePart;
using percent::internal::kStrictPiece;

// A part never cuts an escape, which rules that keep escapes may decide by
// its digits.
size_t EncodePartOf(const char* input, size_t length) {
  return DecodePart(input, length, kEncodePart);
}

size_t DecodePartOf(const char* input, size_t length) {
  return DecodePart(input, length, kDecodePart);
}

size_t StrictPieceOf(const char* input, size_t length) {
  return DecodePart(input, length, kStrictPiece);
}

}  // namespace

extern "C" {

const percent_rules* percent_rules_named(const char* name) {
  if (name == nullptr) return nullptr;
  return Storage(percent::NamedRules(name));
}

int percent_rules_make(percent_rules* rules, const percent_rules* base,
                       const char* keep, size_t keep_length, int lower_hex) {
  if (rules == nullptr || (keep == nullptr && keep_length != 0)) return -1;
  const percent::Rules& from = RulesOf(base);
  for (size_t i = 0; i < keep_length; ++i) {
    if (!from.CanKeep(keep[i])) return -1;
  }
  const percent::Rules made =
      from.Keep(std::string_view(keep == nullptr ? "" : keep, keep_length))
          .LowerHex(lower_hex != 0);
  new (rules) percent::Rules(made);
  return 0;
}

size_t percent_encoded_length(const char* input, size_t length,
                              const percent_rules* rules) {
  if (input == nullptr) return 0;
  return percent::EncodedLength({input, length}, RulesOf(rules));
}

size_t percent_decoded_length(const char* input, size_t length) {
  if (input == nullptr) return 0;
  return percent::DecodedLength({input, length});
}

size_t percent_encode(const char* input, size_t input_length, char* output,
                      size_t output_size, const percent_rules* rules) {
  if (Refused(input, input_length, output, output_size)) return 0;
  const percent::Rules& r = RulesOf(rules);
  return CodeInParts(input, input_length, output, output_size, EncodePartOf,
                     [&](const char* in, int length, char* out, int size) {
                       return percent::EncodeInto(in, length, out, size, r);
                     });
}

size_t percent_decode(const char* input, size_t input_length, char* output,
                      size_t output_size, const percent_rules* rules) {
  if (Refused(input, input_length, output, output_size)) return 0;
  const percent::Rules& r = RulesOf(rules);
  return CodeInParts(input, input_length, output, output_size, DecodePartOf,
                     [&](const char* in, int length, char* out, int size) {
                       return percent::DecodeInto(in, length, out, size, r);
                     });
}

size_t percent_decode_strict(const char* input, size_t input_length,
                             char* output, size_t output_size,
                             const percent_rules* rules, size_t* invalid_at) {
  return percent_decode_checked(input, input_length, output, output_size, rules,
                                0, invalid_at);
}

size_t percent_decode_checked(const char* input, size_t input_length,
                              char* output, size_t output_size,
                              const percent_rules* rules, unsigned options,
                              size_t* invalid_at) {
  const percent::Nul nul = (options & PERCENT_REFUSE_NUL) != 0
                               ? percent::Nul::kRefused
                               : percent::Nul::kDecoded;
  size_t invalid = PERCENT_VALID;
  size_t result = 0;
  if (!Refused(input, input_length, output, output_size)) {
    const percent::Rules& r = RulesOf(rules);
    const char* const start = input;  // offsets count from here
    result =
        CodeInParts(input, input_length, output, output_size, StrictPieceOf,
                    [&](const char* in, int length, char* out, int size) {
                      const size_t bad = percent::FindInvalidEscape(
                          {in, static_cast<size_t>(length)}, nul);
                      if (bad != std::string_view::npos) {
                        invalid = static_cast<size_t>(in - start) + bad;
                        return 0;
                      }
                      return percent::DecodeInto(in, length, out, size, r);
                    });
  }
  if (invalid_at != nullptr) *invalid_at = invalid;
  return result;
}

int percent_rules_custom(percent_rules* rules, const percent_rules* base,
                         int space, int percent, const char* escape,
                         size_t escape_length, const char* keep,
                         size_t keep_length, int lower_hex) {
  using Space = percent::Rules::Space;
  using Percent = percent::Rules::Percent;
  constexpr Space kSpaces[] = {Space::kPlus, Space::kEscaped,
                               Space::kUnchanged};
  constexpr Percent kPercents[] = {Percent::kEscaped, Percent::kKept,
                                   Percent::kKeptInEscapes};
  if (rules == nullptr || (escape == nullptr && escape_length != 0) ||
      (keep == nullptr && keep_length != 0) || space < 0 || space > 3 ||
      percent < 0 || percent > 3) {
    return -1;
  }
  try {
    percent::Rules made = RulesOf(base);
    if (space != PERCENT_SPACE_AS_BASE) made = made.SpaceAs(kSpaces[space - 1]);
    if (percent != PERCENT_PERCENT_AS_BASE) {
      made = made.KeepEscapes(kPercents[percent - 1]);
    }
    made = made.Escape({escape == nullptr ? "" : escape, escape_length})
               .Keep({keep == nullptr ? "" : keep, keep_length})
               .LowerHex(lower_hex != 0);
    new (rules) percent::Rules(made);
  } catch (const std::invalid_argument&) {
    return -1;
  }
  return 0;
}

size_t percent_normalize(const char* input, size_t input_length, char* output,
                         size_t output_size, const percent_rules* rules) {
  if (Refused(input, input_length, output, output_size)) return 0;
  const percent::Rules& r = RulesOf(rules);
  return CodeInParts(input, input_length, output, output_size, EncodePartOf,
                     [&](const char* in, int length, char* out, int size) {
                       return percent::NormalizeInto(in, length, out, size, r);
                     });
}

size_t percent_normalized_length(const char* input, size_t length,
                                 const percent_rules* rules) {
  if (input == nullptr) return 0;
  return percent::NormalizedLength({input, length}, RulesOf(rules));
}

size_t percent_first_to_encode(const char* input, size_t length,
                               const percent_rules* rules) {
  if (input == nullptr) return length;
  return percent::FirstToEncode({input, length}, RulesOf(rules));
}

size_t percent_first_to_decode(const char* input, size_t length,
                               const percent_rules* rules) {
  if (input == nullptr) return length;
  return percent::FirstToDecode({input, length}, RulesOf(rules));
}

}  // extern "C"
