#include <percent/c.h>
#include <percent/percent.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string_view>

#include "implementation.h"

namespace {

// What a percent_rules holds: the rules, and a word that only
// percent_rules_make and the named rules set, so that storage that the
// library did not fill is refused instead of coded by. The word holds the
// size of the rules, so that rules made by a version of another layout are
// refused too; change the constant where a layout changes at the same size.
struct Made {
  percent::Rules rules;
  uint32_t check;
};
constexpr uint32_t kMade =
    0x5052'0000u ^ static_cast<uint32_t>(sizeof(percent::Rules));

// The sets that percent::NamedRules names, as percent_rules_named gives
// them; a set named there and missing here is not found by that name.
constexpr Made kNamed[] = {
    {percent::kForm, kMade},         {percent::kWhatwgForm, kMade},
    {percent::kRfc3986, kMade},      {percent::kComponent, kMade},
    {percent::kUrlC0Control, kMade}, {percent::kUrlFragment, kMade},
    {percent::kUrlQuery, kMade},     {percent::kUrlSpecialQuery, kMade},
    {percent::kUrlPath, kMade},      {percent::kUrlUserinfo, kMade}};

}  // namespace

static_assert(sizeof(percent_rules) == sizeof(Made) &&
                  alignof(percent_rules) == alignof(Made),
              "percent_rules is the storage of the rules and their check");

namespace {

// The rules at `rules`, the form rules for null, or null where the check
// word is not the library's. The word is read as bytes, whatever the
// storage holds.
const percent::Rules* RulesOf(const percent_rules* rules) {
  if (rules == nullptr) return &percent::kForm;
  uint32_t check = 0;
  std::memcpy(
      &check,
      reinterpret_cast<const unsigned char*>(rules) + offsetof(Made, check),
      sizeof check);
  if (check != kMade) return nullptr;
  return &std::launder(reinterpret_cast<const Made*>(rules))->rules;
}

const percent_rules* Storage(const Made* made) {
  return reinterpret_cast<const percent_rules*>(made);
}

// An empty input may come as a null pointer; it gives the empty text.
bool Refused(const char* input, size_t length, const char* output,
             size_t size) {
  return output == nullptr || size == 0 || (input == nullptr && length != 0);
}

// Where coding in parts has got to: the result so far, or 0 on failure,
// and the input bytes read, the failed part's included.
struct Coded {
  size_t length;
  size_t read;
};

// Codes the input part by part into the output, each part's result over
// the last one's terminator. A part gets no more room than its result can
// need (`most`, which fits an int), so that it writes nothing past the byte
// after its own input: the next part's first where, in place, no escape has
// yet shortened the text. There the terminator overwrites that byte, which
// is put back before the next part reads it. Every call keeps to the
// buffer's own bounds, so an overlap stays as safe as it is for one call.
template <typename Code>
Coded CodeInParts(const char* input, size_t length, char* output, size_t size,
                  size_t (*part)(const char*, size_t), size_t (*most)(size_t),
                  Code code) {
  if (length == 0) output[0] = '\0';
  size_t p = 0;
  size_t n = 0;
  while (p < length) {
    const size_t take = part(input + p, length - p);
    const size_t room = size - n < most(take) ? size - n : most(take);
    const bool last = take == length - p;
    const char next = last ? '\0' : input[p + take];
    const int got = code(input + p, static_cast<int>(take), output + n,
                         static_cast<int>(room));
    if (got == 0) {
      output[0] = '\0';
      return {0, p + take};
    }
    if (!last && output + n == input + p && room > take &&
        static_cast<size_t>(got) <= take) {
      output[n + take] = next;
    }
    p += take;
    n += static_cast<size_t>(got);
  }
  return {n, p};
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

// Refusing "%00" checks a piece that stays in the CPU's cache for the
// decode that follows; otherwise the decode checks as it goes.
size_t StrictPieceOf(const char* input, size_t length) {
  return DecodePart(input, length, kStrictPiece);
}

size_t MostEncoded(size_t length) { return percent::MaxEncodedSize(length); }
size_t MostDecoded(size_t length) { return percent::MaxDecodedSize(length); }

// Codes the whole input through `code`, an int-sized call, part by part
// under the rules at `rules`: 0, with nothing written, where the rules or
// the arguments are refused.
size_t CodeWhole(const char* input, size_t length, char* output, size_t size,
                 const percent_rules* rules,
                 size_t (*part)(const char*, size_t), size_t (*most)(size_t),
                 int (*code)(const char*, int, char*, int,
                             const percent::Rules&) noexcept) {
  const percent::Rules* r = RulesOf(rules);
  if (r == nullptr || Refused(input, length, output, size)) return 0;
  return CodeInParts(input, length, output, size, part, most,
                     [&](const char* in, int n, char* out, int room) {
                       return code(in, n, out, room, *r);
                     })
      .length;
}

}  // namespace

extern "C" {

const percent_rules* percent_rules_named(const char* name) {
  if (name == nullptr) return nullptr;
  const percent::Rules* rules = percent::NamedRules(name);
  if (rules == nullptr) return nullptr;
  for (const Made& named : kNamed) {
    if (named.rules == *rules) return Storage(&named);
  }
  return nullptr;
}

int percent_rules_make(percent_rules* rules, const percent_rules* base,
                       const char* keep, size_t keep_length, int lower_hex) {
  const percent::Rules* from = RulesOf(base);
  if (rules == nullptr || from == nullptr ||
      (keep == nullptr && keep_length != 0)) {
    return -1;
  }
  for (size_t i = 0; i < keep_length; ++i) {
    if (!from->CanKeep(keep[i])) return -1;
  }
  const percent::Rules made =
      from->Keep(std::string_view(keep == nullptr ? "" : keep, keep_length))
          .LowerHex(lower_hex != 0);
  new (rules) Made{made, kMade};
  return 0;
}

size_t percent_encoded_length(const char* input, size_t length,
                              const percent_rules* rules) {
  const percent::Rules* r = RulesOf(rules);
  if (input == nullptr || r == nullptr) return 0;
  return percent::EncodedLength({input, length}, *r);
}

size_t percent_decoded_length(const char* input, size_t length) {
  if (input == nullptr) return 0;
  return percent::DecodedLength({input, length});
}

size_t percent_encode(const char* input, size_t input_length, char* output,
                      size_t output_size, const percent_rules* rules) {
  return CodeWhole(input, input_length, output, output_size, rules,
                   EncodePartOf, MostEncoded, percent::EncodeInto);
}

size_t percent_decode(const char* input, size_t input_length, char* output,
                      size_t output_size, const percent_rules* rules) {
  return CodeWhole(input, input_length, output, output_size, rules,
                   DecodePartOf, MostDecoded, percent::DecodeInto);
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
  const percent::Rules* r = RulesOf(rules);
  if (r != nullptr && !Refused(input, input_length, output, output_size)) {
    const char* const start = input;  // offsets count from here
    const Coded coded = CodeInParts(
        input, input_length, output, output_size,
        nul == percent::Nul::kRefused ? StrictPieceOf : DecodePartOf,
        MostDecoded, [&](const char* in, int length, char* out, int size) {
          if (nul == percent::Nul::kRefused) {
            const size_t bad = percent::FindInvalidEscape(
                {in, static_cast<size_t>(length)}, nul);
            if (bad != std::string_view::npos) {
              invalid = static_cast<size_t>(in - start) + bad;
              return 0;
            }
            return percent::DecodeInto(in, length, out, size, *r);
          }
          // One pass: the decode stops at the first stray '%' and says
          // where it is, whether the result fits or not.
          int bad = 0;
          const int got = percent::internal::DecodeChecked(
              in, length, out, size, r->tables(), bad);
          if (bad < length) {
            invalid = static_cast<size_t>(in - start + bad);
            return 0;
          }
          return got;
        });
    result = coded.length;
    // Where the room ran out, the rest is checked still, as DecodeStrict
    // would: the first invalid escape is reported whatever the room. The
    // parts failed so far wrote nothing past the input they read.
    if (result == 0 && invalid == PERCENT_VALID) {
      const size_t bad = percent::FindInvalidEscape(
          {input + coded.read, input_length - coded.read}, nul);
      if (bad != std::string_view::npos) invalid = coded.read + bad;
    }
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
  const percent::Rules* from = RulesOf(base);
  if (rules == nullptr || from == nullptr ||
      (escape == nullptr && escape_length != 0) ||
      (keep == nullptr && keep_length != 0) || space < 0 || space > 3 ||
      percent < 0 || percent > 3) {
    return -1;
  }
  try {
    percent::Rules made = *from;
    if (space != PERCENT_SPACE_AS_BASE) made = made.SpaceAs(kSpaces[space - 1]);
    if (percent != PERCENT_PERCENT_AS_BASE) {
      made = made.KeepEscapes(kPercents[percent - 1]);
    }
    made = made.Escape({escape == nullptr ? "" : escape, escape_length})
               .Keep({keep == nullptr ? "" : keep, keep_length})
               .LowerHex(lower_hex != 0);
    new (rules) Made{made, kMade};
  } catch (const std::invalid_argument&) {
    return -1;
  }
  return 0;
}

size_t percent_normalize(const char* input, size_t input_length, char* output,
                         size_t output_size, const percent_rules* rules) {
  return CodeWhole(input, input_length, output, output_size, rules,
                   EncodePartOf, MostEncoded, percent::NormalizeInto);
}

size_t percent_normalized_length(const char* input, size_t length,
                                 const percent_rules* rules) {
  const percent::Rules* r = RulesOf(rules);
  if (input == nullptr || r == nullptr) return 0;
  return percent::NormalizedLength({input, length}, *r);
}

size_t percent_first_to_encode(const char* input, size_t length,
                               const percent_rules* rules) {
  const percent::Rules* r = RulesOf(rules);
  if (r == nullptr) return 0;
  if (input == nullptr) return length;
  return percent::FirstToEncode({input, length}, *r);
}

size_t percent_first_to_decode(const char* input, size_t length,
                               const percent_rules* rules) {
  const percent::Rules* r = RulesOf(rules);
  if (r == nullptr) return 0;
  if (input == nullptr) return length;
  return percent::FirstToDecode({input, length}, *r);
}

}  // extern "C"
