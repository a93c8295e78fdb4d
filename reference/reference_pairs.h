// A deliberately plain splitter of form data into decoded pairs, for checking
// the library's against: the text cut into sequences at every '&', one at a
// time, with the plain reference decoder on each name and value.
#ifndef PERCENT_REFERENCE_PAIRS_H
#define PERCENT_REFERENCE_PAIRS_H

#include <string>
#include <utility>
#include <vector>

#include "reference_coder.h"

namespace reference {

using Pairs = std::vector<std::pair<std::string, std::string>>;

inline std::string DecodeString(const std::string& text,
                                const Rules& rules = {}) {
  if (text.empty()) return text;
  std::string output(text.size() + 1, '\0');
  const int length =
      Decode(text.data(), static_cast<int>(text.size()), output.data(),
             static_cast<int>(output.size()), rules);
  output.resize(static_cast<size_t>(length));
  return output;
}

inline Pairs SplitPairs(const std::string& text, const Rules& rules = {}) {
  Pairs pairs;
  std::string sequence;
  // One byte past the end closes the last sequence as an '&' would.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '&') {
      sequence += text[i];
      continue;
    }
    if (sequence.empty()) continue;
    std::string name = sequence;
    std::string value;
    for (size_t j = 0; j < sequence.size(); ++j) {
      if (sequence[j] == '=') {
        name = sequence.substr(0, j);
        value = sequence.substr(j + 1);
        break;
      }
    }
    pairs.emplace_back(DecodeString(name, rules), DecodeString(value, rules));
    sequence.clear();
  }
  return pairs;
}

// The pairs serialised as URLSearchParams does, each name and value encoded
// under the rules.
inline std::string JoinPairs(const Pairs& pairs, const Rules& rules) {
  const auto encode = [&](const std::string& part) {
    if (part.empty()) return part;
    std::string output(3 * part.size() + 1, '\0');
    output.resize(static_cast<size_t>(
        Encode(part.data(), static_cast<int>(part.size()), output.data(),
               static_cast<int>(output.size()), rules)));
    return output;
  };
  std::string text;
  for (const auto& [name, value] : pairs) {
    if (!text.empty()) text += '&';
    text += encode(name) + "=" + encode(value);
  }
  return text;
}

}  // namespace reference

#endif  // PERCENT_REFERENCE_PAIRS_H
