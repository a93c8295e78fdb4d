// The exact sizes on inputs long enough for a path's counters to fill: a
// block path counts in byte lanes and must add them up before 256 rounds,
// which at 16 or 32 bytes a round is 4 or 8 KiB of input.

#include <gtest/gtest.h>
#include <percent/percent.h>

#include <random>
#include <string>
#include <string_view>

namespace {

constexpr size_t kLong = 64 * 1024 + 37;  // the 37 reach each path's tail

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') ||
         (c >= 'a' && c <= 'f');
}

// The counts one byte at a time, as the rules state them.
size_t PlainEncodedLength(std::string_view input, const percent::Rules& rules) {
  size_t length = 0;
  for (const char c : input) length += rules.Passes(c) ? 1u : 3u;
  return length;
}

size_t PlainDecodedLength(std::string_view input) {
  size_t length = 0;
  for (size_t p = 0; p < input.size(); ++length) {
    const bool escape = input[p] == '%' && input.size() - p >= 3 &&
                        IsHexDigit(input[p + 1]) && IsHexDigit(input[p + 2]);
    p += escape ? 3 : 1;
  }
  return length;
}

// kLong bytes: `pattern` repeated, or with an empty pattern, random bytes
// drawn from `alphabet`.
std::string Long(std::string_view pattern, std::string_view alphabet = "") {
  std::string text;
  if (!pattern.empty()) {
    while (text.size() < kLong) text += pattern;
  } else {
    std::mt19937 random(7);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    while (text.size() < kLong) text += alphabet[pick(random)];
  }
  text.resize(kLong);
  return text;
}

std::string AllBytes() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes;
}

std::string EscapedBytes(const percent::Rules& rules) {
  std::string bytes;
  for (const char c : AllBytes()) {
    if (!rules.Passes(c)) bytes += c;
  }
  return bytes;
}

std::string PassingBytes(const percent::Rules& rules) {
  std::string bytes;
  for (const char c : AllBytes()) {
    if (rules.Passes(c)) bytes += c;
  }
  return bytes;
}

struct LengthCase {
  const char* name;
  std::string input;
};

TEST(LengthTest, EncodedLengthCountsLongInputsExactly) {
  const struct {
    const char* name;
    percent::Rules rules;
  } sets[] = {
      {"form", percent::kForm},
      {"whatwg-form", percent::kWhatwgForm},
      {"rfc3986", percent::kRfc3986},
      {"component", percent::kComponent},
      {"form and -_.", percent::kForm.Keep("-_.")},  // PHP's urlencode
  };
  for (const auto& set : sets) {
    const LengthCase cases[] = {
        {"every byte escaped", Long(EscapedBytes(set.rules))},
        {"every byte the same escape", Long("\"")},
        {"random bytes, most escaped", Long("", AllBytes())},
        {"some bytes escaped", Long("abc def\x80")},
        {"none escaped", Long(PassingBytes(set.rules))},
    };
    for (const LengthCase& c : cases) {
      EXPECT_EQ(percent::EncodedLength(c.input, set.rules),
                PlainEncodedLength(c.input, set.rules))
          << c.name << " under " << set.name;
    }
  }
}

TEST(LengthTest, DecodedLengthCountsLongInputsExactly) {
  const LengthCase cases[] = {
      {"every unit an escape", Long("%41%2b%fF%00%e9")},
      {"random units, most escapes", Long("", "%%%%4A1fG+ ")},
      {"an escape in the same lane of every block", Long("%41abcdefghijk+m")},
      {"one escape in eight units", Long("%41bc+def")},
      {"'%' everywhere, no escape", Long("%%4%G1")},
      {"no '%'", Long("aZ09 q+")},
  };
  for (const LengthCase& c : cases) {
    EXPECT_EQ(percent::DecodedLength(c.input), PlainDecodedLength(c.input))
        << c.name;
  }
}

}  // namespace
