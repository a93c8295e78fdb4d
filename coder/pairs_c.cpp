// The C interface's form data: <percent/c.h>'s last section, over
// <percent/pairs.h>.

#include <percent/c.h>
#include <percent/pairs.h>

#include <climits>
#include <cstdint>
#include <new>

#include "implementation.h"

namespace {

const percent::Rules& RulesOf(const percent_rules* rules,
                              const percent::Rules& otherwise) {
  return rules == nullptr
             ? otherwise
             : *std::launder(reinterpret_cast<const percent::Rules*>(rules));
}

std::string_view Span(const char* at, size_t length) {
  return length == 0 ? std::string_view() : std::string_view(at, length);
}

percent::Pair PairOf(const percent_pair& pair) {
  return {Span(pair.name, pair.name_length),
          Span(pair.value, pair.value_length)};
}

// Decodes part into output, room bytes, in parts that fit an int, each
// over the last one's terminator, and terminates it. Returns its length,
// or SIZE_MAX if it and its terminator do not fit.
size_t DecodeSpan(std::string_view part, char* output, size_t room,
                  const percent::Rules& rules) {
  using percent::internal::DecodePart;
  using percent::internal::kDecodePart;
  if (room == 0) return SIZE_MAX;
  output[0] = '\0';
  size_t n = 0;
  while (!part.empty()) {
    const size_t take = DecodePart(part.data(), part.size(), kDecodePart);
    const size_t left = room - n < INT_MAX ? room - n : INT_MAX;
    const int got =
        percent::DecodeInto(part.data(), static_cast<int>(take), output + n,
                            static_cast<int>(left), rules);
    if (got == 0) return SIZE_MAX;
    n += static_cast<size_t>(got);
    part.remove_prefix(take);
  }
  return n;
}

// Serialises in groups of pairs, so that nothing is allocated: each group's
// views live on the stack.
constexpr size_t kGroup = 64;

}  // namespace

extern "C" {

void percent_pairs_start(percent_pair_cursor* cursor, const char* text,
                         size_t length) {
  if (cursor == nullptr) return;
  *cursor = {text, text == nullptr ? 0 : length, 0};
}

int percent_pairs_next(percent_pair_cursor* cursor, percent_pair* pair) {
  if (cursor == nullptr || pair == nullptr) return 0;
  const std::string_view text = Span(cursor->text_, cursor->length_);
  if (cursor->next_ >= text.size()) return 0;
  // The raw iteration from where the cursor is: its first pair.
  const std::string_view rest = text.substr(cursor->next_);
  const percent::RawPairs pairs(rest);
  const auto first = pairs.begin();
  if (first == pairs.end()) {
    cursor->next_ = text.size();
    return 0;
  }
  const percent::RawPair& raw = *first;
  *pair = {raw.name.data(), raw.name.size(), raw.value.data(),
           raw.value.size()};
  // The sequence ends where its value does, at the '&' after it or the end.
  const char* const end = raw.value.data() + raw.value.size();
  cursor->next_ = static_cast<size_t>(end - text.data()) + 1;
  return 1;
}

size_t percent_pair_decode(const percent_pair* pair, char* output,
                           size_t output_size, percent_pair* decoded,
                           const percent_rules* rules) {
  if (pair == nullptr || output == nullptr || decoded == nullptr ||
      output_size == 0) {
    return 0;
  }
  const percent::Rules& chosen = RulesOf(rules, percent::kForm);
  const percent::Pair spans = PairOf(*pair);
  const size_t name = DecodeSpan(spans.name, output, output_size, chosen);
  const size_t value = name == SIZE_MAX
                           ? SIZE_MAX
                           : DecodeSpan(spans.value, output + name + 1,
                                        output_size - name - 1, chosen);
  if (value == SIZE_MAX) {
    output[0] = '\0';
    return 0;
  }
  *decoded = {output, name, output + name + 1, value};
  return name + value + 2;
}

size_t percent_pairs_encoded_length(const percent_pair* pairs, size_t count,
                                    const percent_rules* rules) {
  if (pairs == nullptr || count == 0) return 0;
  const percent::Rules& chosen = RulesOf(rules, percent::kWhatwgForm);
  percent::Pair group[kGroup];
  size_t total = 0;
  for (size_t done = 0; done < count;) {
    const size_t take = count - done < kGroup ? count - done : kGroup;
    for (size_t i = 0; i < take; ++i) group[i] = PairOf(pairs[done + i]);
    total += percent::SerializedLength(group, take, chosen);
    done += take;
  }
  return total + (count - 1) / kGroup;  // the '&' between groups
}

size_t percent_pairs_encode(const percent_pair* pairs, size_t count,
                            char* output, size_t output_size,
                            const percent_rules* rules) {
  if (output == nullptr || output_size == 0 ||
      (pairs == nullptr && count != 0)) {
    return 0;
  }
  const percent::Rules& chosen = RulesOf(rules, percent::kWhatwgForm);
  percent::Pair group[kGroup];
  size_t n = 0;
  output[0] = '\0';
  for (size_t done = 0; done < count;) {
    const size_t take = count - done < kGroup ? count - done : kGroup;
    for (size_t i = 0; i < take; ++i) group[i] = PairOf(pairs[done + i]);
    if (done > 0) {
      // The '&' before this group, with room left for its first pair.
      if (output_size - n < 3) {
        output[0] = '\0';
        return 0;
      }
      output[n++] = '&';
    }
    const size_t got = percent::SerializeInto(group, take, output + n,
                                              output_size - n, chosen);
    if (got == 0) {
      output[0] = '\0';
      return 0;
    }
    n += got;
    done += take;
  }
  return n;
}

}  // extern "C"
