// Form data's pairs: parsing and serialising against the web-platform tests'
// cases and the plain reference splitter, strict parsing across pieces, and
// the buffer contract of serialising.

#include <gtest/gtest.h>
#include <percent/pairs.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reference_pairs.h"

namespace {

using namespace std::string_literals;
using Expected = std::vector<std::pair<std::string, std::string>>;

Expected Decoded(const percent::DecodedPairs& pairs) {
  Expected out;
  for (const percent::Pair pair : pairs) {
    out.emplace_back(std::string(pair.name), std::string(pair.value));
  }
  return out;
}

Expected DecodedRaw(std::string_view text) {
  Expected out;
  for (const percent::RawPair& pair : percent::RawPairs(text)) {
    EXPECT_EQ(pair.decodedNameLength(), pair.decodedName().size());
    EXPECT_EQ(pair.decodedValueLength(), pair.decodedValue().size());
    out.emplace_back(pair.decodedName(), pair.decodedValue());
  }
  return out;
}

struct ParseCase {
  const char* source;
  std::string input;
  Expected output;
};

// The web-platform tests' url/resources/urlencoded-parser-data.json, the
// data of url/urlencoded-parser.any.js, every case. Its expected strings are
// UTF-8 decoded with replacement; the pairs are bytes, so where a case
// expects U+FFFD this table holds the bytes that were replaced.
const char* const kParserData = "wpt url/resources/urlencoded-parser-data.json";

std::vector<ParseCase> ParserCases() {
  const char* s = kParserData;
  const std::string bom = "\xEF\xBB\xBF";
  return {
      {s, "test", {{"test", ""}}},
      {s, bom + "test=" + bom, {{bom + "test", bom}}},
      {s, "%EF%BB%BFtest=%EF%BB%BF", {{bom + "test", bom}}},
      {s, "%EF%BF%BF=%EF%BF%BF", {{"\xEF\xBF\xBF", "\xEF\xBF\xBF"}}},
      {s, "%FE%FF", {{"\xFE\xFF", ""}}},
      {s, "%FF%FE", {{"\xFF\xFE", ""}}},
      {s,
       "\xE2\x80\xA0&\xE2\x80\xA0=x",
       {{"\xE2\x80\xA0", ""}, {"\xE2\x80\xA0", "x"}}},
      {s, "%C2", {{"\xC2", ""}}},
      {s, "%C2x", {{"\xC2x", ""}}},
      {s,
       "_charset_=windows-1252&test=%C2x",
       {{"_charset_", "windows-1252"}, {"test", "\xC2x"}}},
      {s, "", {}},
      {s, "a", {{"a", ""}}},
      {s, "a=b", {{"a", "b"}}},
      {s, "a=", {{"a", ""}}},
      {s, "=b", {{"", "b"}}},
      {s, "&", {}},
      {s, "&a", {{"a", ""}}},
      {s, "a&", {{"a", ""}}},
      {s, "a&a", {{"a", ""}, {"a", ""}}},
      {s, "a&b&c", {{"a", ""}, {"b", ""}, {"c", ""}}},
      {s, "a=b&c=d", {{"a", "b"}, {"c", "d"}}},
      {s, "a=b&c=d&", {{"a", "b"}, {"c", "d"}}},
      {s, "&&&a=b&&&&c=d&", {{"a", "b"}, {"c", "d"}}},
      {s, "a=a&a=b&a=c", {{"a", "a"}, {"a", "b"}, {"a", "c"}}},
      {s, "a==a", {{"a", "=a"}}},
      {s, "a=a+b+c+d", {{"a", "a b c d"}}},
      {s, "%=a", {{"%", "a"}}},
      {s, "%a=a", {{"%a", "a"}}},
      {s, "%a_=a", {{"%a_", "a"}}},
      {s, "%61=a", {{"a", "a"}}},
      {s, "%61+%4d%4D=", {{"a MM", ""}}},
      {s, "id=0&value=%", {{"id", "0"}, {"value", "%"}}},
      {s, "b=%2sf%2a", {{"b", "%2sf*"}}},
      {s, "b=%2%2af%2a", {{"b", "%2*f*"}}},
      {s, "b=%%2a", {{"b", "%*"}}},
      // The mistakes of hand-written splitters: ';' is no separator, and
      // escaped separators and '+' are decoded only after the split.
      {"own", "a=1;b=2", {{"a", "1;b=2"}}},
      {"own", "a=%26b%3Dc&%3D=%2B+", {{"a", "&b=c"}, {"=", "+ "}}},
      {"own", "=", {{"", ""}}},
      {"own", "==&&=", {{"", "="}, {"", ""}}},
      {"own", "a\0=\0&"s, {{"a\0"s, "\0"s}}},
  };
}

// Parsing gives each case's pairs, decoded in one pass or from the raw
// iteration, and the reference splitter agrees.
TEST(PairsTest, ParseAsTheWebPlatformTests) {
  for (const ParseCase& c : ParserCases()) {
    SCOPED_TRACE(std::string(c.source) + ": " + c.input);
    EXPECT_EQ(Decoded(percent::DecodePairs(c.input)), c.output);
    EXPECT_EQ(DecodedRaw(c.input), c.output);
    EXPECT_EQ(reference::SplitPairs(c.input), c.output);
    const percent::StrictPairs strict = percent::DecodePairsStrict(c.input);
    if (percent::IsWellFormed(c.input)) {
      EXPECT_TRUE(strict);
      EXPECT_EQ(Decoded(strict.pairs), c.output);
    } else {
      EXPECT_EQ(strict.invalidEscapeAt, percent::FindInvalidEscape(c.input));
      EXPECT_TRUE(strict.pairs.empty());
    }
  }
}

// The raw views are the encoded bytes themselves, in the text.
TEST(PairsTest, RawPairsViewTheText) {
  const std::string text = "&a+b=%41=&&c&";
  std::vector<std::pair<std::string_view, std::string_view>> seen;
  for (auto it = percent::RawPairs(text).begin();
       it != percent::RawPairs(text).end(); ++it) {
    EXPECT_GE(it->name.data(), text.data());
    EXPECT_LE(it->value.data() + it->value.size(), text.data() + text.size());
    seen.emplace_back(it->name, it->value);
  }
  const decltype(seen) expected = {{"a+b", "%41="}, {"c", ""}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(percent::RawPairs("").begin(), percent::RawPairs("").end());
  EXPECT_EQ(percent::RawPairs("&&").begin(), percent::RawPairs("&&").end());
}

struct SerializeCase {
  const char* source;
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string output;
};

const char* const kStringifier = "wpt url/urlsearchparams-stringifier.any.js";

// Each state that url/urlsearchparams-stringifier.any.js appends its way to
// and checks, as the pairs at that point.
std::vector<SerializeCase> StringifierCases() {
  const char* s = kStringifier;
  return {
      {s, {{"a", "b c"}}, "a=b+c"},
      {s, {{"a b", "c"}}, "a+b=c"},
      {s, {{"a", ""}}, "a="},
      {s, {{"a", ""}, {"a", ""}}, "a=&a="},
      {s, {{"a", ""}, {"a", ""}, {"", "b"}}, "a=&a=&=b"},
      {s, {{"a", ""}, {"a", ""}, {"", "b"}, {"", ""}}, "a=&a=&=b&="},
      {s,
       {{"a", ""}, {"a", ""}, {"", "b"}, {"", ""}, {"", ""}},
       "a=&a=&=b&=&="},
      {s, {{"", "b"}}, "=b"},
      {s, {{"", "b"}, {"", "b"}}, "=b&=b"},
      {s, {{"", ""}}, "="},
      {s, {{"", ""}, {"", ""}}, "=&="},
      {s, {{"a", "b+c"}}, "a=b%2Bc"},
      {s, {{"a+b", "c"}}, "a%2Bb=c"},
      {s, {{"=", "a"}}, "%3D=a"},
      {s, {{"=", "a"}, {"b", "="}}, "%3D=a&b=%3D"},
      {s, {{"&", "a"}}, "%26=a"},
      {s, {{"&", "a"}, {"b", "&"}}, "%26=a&b=%26"},
      {s, {{"a", "*-._"}}, "a=*-._"},
      {s, {{"*-._", "c"}}, "*-._=c"},
      {s, {{"a", "b%c"}}, "a=b%25c"},
      {s, {{"a%b", "c"}}, "a%25b=c"},
      {s, {{"a", "b\0c"s}}, "a=b%00c"},
      {s, {{"a\0b"s, "c"}}, "a%00b=c"},
      {s,
       {{"a",
         "b\xF0\x9F\x92\xA9"
         "c"}},
       "a=b%F0%9F%92%A9c"},
      {s,
       {{"a\xF0\x9F\x92\xA9"
         "b",
         "c"}},
       "a%F0%9F%92%A9b=c"},
      {s, {{"a", "b,c"}}, "a=b%2Cc"},
      {s, {{"a", "b,c"}, {"x", "y"}}, "a=b%2Cc&x=y"},
      {s,
       {{"a\nb", "c\rd"}, {"e\n\rf", "g\r\nh"}},
       "a%0Ab=c%0Dd&e%0A%0Df=g%0D%0Ah"},
      {s, {}, ""},
  };
}

std::vector<percent::Pair> Views(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<percent::Pair> views;
  for (const auto& [name, value] : pairs) views.push_back({name, value});
  return views;
}

// Serialising gives URLSearchParams' text, its exact length, and fails
// cleanly into any buffer too short for it.
TEST(PairsTest, SerializeAsTheWebPlatformTests) {
  for (const SerializeCase& c : StringifierCases()) {
    SCOPED_TRACE(std::string(c.source) + ": " + c.output);
    const std::vector<percent::Pair> views = Views(c.pairs);
    EXPECT_EQ(percent::Serialize(views), c.output);
    EXPECT_EQ(percent::SerializedLength(views.data(), views.size()),
              c.output.size());
    EXPECT_EQ(reference::JoinPairs(c.pairs, {"*-._"}), c.output);
    // Every size up to one past the fit, with guard bytes past the buffer.
    for (size_t size = 1; size <= c.output.size() + 2; ++size) {
      std::string buffer(size + 8, 'U');
      const size_t got = percent::SerializeInto(views.data(), views.size(),
                                                buffer.data(), size);
      if (size > c.output.size()) {
        EXPECT_EQ(got, c.output.size());
        EXPECT_EQ(buffer.substr(0, got + 1), c.output + '\0');
      } else {
        EXPECT_EQ(got, 0u) << size;
        EXPECT_EQ(buffer[0], '\0') << size;
      }
      EXPECT_EQ(buffer.substr(size), std::string(8, 'U')) << size;
    }
  }
  std::string untouched = "U";
  const percent::Pair one = {"a", "b"};
  EXPECT_EQ(percent::SerializeInto(&one, 1, untouched.data(), 0), 0u);
  EXPECT_EQ(percent::SerializeInto(&one, 1, nullptr, 8), 0u);
  EXPECT_EQ(untouched, "U");
}

// Parsed and serialised again, as URLSearchParams' toString does.
TEST(PairsTest, RoundTripAsTheWebPlatformTests) {
  const std::pair<const char*, const char*> cases[] = {
      {"a=b&c=d&&e&&", "a=b&c=d&e="},
      {"a = b &a=b&c=d%20", "a+=+b+&a=b&c=d+"},
      {"a=&a=b", "a=&a=b"},
      {"b=%2sf%2a", "b=%252sf*"},
      {"b=%2%2af%2a", "b=%252*f*"},
      {"b=%%2a", "b=%25*"},
      {"id=0&value=%", "id=0&value=%25"},
      {"a=b,c", "a=b%2Cc"},
  };
  for (const auto& [input, output] : cases) {
    SCOPED_TRACE(std::string(kStringifier) + ": " + input);
    EXPECT_EQ(percent::Serialize(percent::DecodePairs(input).views()), output);
  }
}

// Serialising takes any rules, and the string form holds what SerializeInto
// writes for long names and values, past the short ones' own loop.
TEST(PairsTest, SerializeUnderOtherRules) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"a b~", "c d"}, {std::string(100, ' '), std::string(70, '~')}};
  const std::vector<percent::Pair> views = Views(pairs);
  for (const auto* rules : {&percent::kForm, &percent::kRfc3986,
                            &percent::kWhatwgForm, &percent::kComponent}) {
    reference::Rules mine{"", rules->spaceAsPlus(), rules->lowerHex()};
    std::string keep;
    for (int c = '!'; c <= '~'; ++c) {
      if (rules->Passes(static_cast<char>(c)) && !std::isalnum(c)) {
        keep += static_cast<char>(c);
      }
    }
    mine.keep = keep;
    const std::string expected = reference::JoinPairs(pairs, mine);
    EXPECT_EQ(percent::Serialize(views, *rules), expected);
    EXPECT_EQ(percent::SerializedLength(views.data(), views.size(), *rules),
              expected.size());
  }
}

// Rules that keep escapes decide a '%' by the bytes after it, in each name
// and value alone: a part that ends in '%' or "%4" holds a stray '%'.
TEST(PairsTest, SerializeUnderRulesThatKeepEscapes) {
  using Percent = percent::Rules::Percent;
  const percent::Rules valid =
      percent::kUrlQuery.KeepEscapes(Percent::kKeptInEscapes);
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"a%41%", "%4"}, {std::string(40, 'x') + "%zz%2f", "%"}};
  const std::vector<percent::Pair> views = Views(pairs);
  const std::string expected =
      "a%41%25=%254&" + std::string(40, 'x') + "%25zz%2f=%25";
  EXPECT_EQ(percent::Serialize(views, valid), expected);
  EXPECT_EQ(percent::SerializedLength(views.data(), views.size(), valid),
            expected.size());
  EXPECT_EQ(percent::Serialize(views, percent::kUrlQuery),
            "a%41%=%4&" + std::string(40, 'x') + "%zz%2f=%");
}

// Names and values of every length across the paths' blocks and their
// ends, of bytes that pass, that escape and that mix, serialised into a
// string and into buffers from the exact fit to past the room that the
// paths' loops ask, where the loop hands the pairs that are left to the
// checked ones.
TEST(PairsTest, SerializeEveryLengthAndRoom) {
  std::mt19937 random(24);
  const std::string kinds[] = {"abcXYZ019", " ", "\x01%&=+~*\xFF", "a b%*~"};
  Expected pairs;
  for (size_t length = 0; length <= 100; ++length) {
    for (const std::string& kind : kinds) {
      std::string part(length, '\0');
      for (char& c : part) c = kind[random() % kind.size()];
      pairs.emplace_back(part.substr(0, length % 13), part);
      pairs.emplace_back(part, "");
    }
  }
  const std::vector<percent::Pair> views = Views(pairs);
  for (const auto* rules : {&percent::kWhatwgForm, &percent::kRfc3986}) {
    const reference::Rules mine{
        rules == &percent::kWhatwgForm ? "*-._" : "-._~", rules->spaceAsPlus(),
        false};
    const std::string expected = reference::JoinPairs(pairs, mine);
    ASSERT_EQ(percent::Serialize(views, *rules), expected);
    ASSERT_EQ(percent::SerializedLength(views.data(), views.size(), *rules),
              expected.size());
    // The last pairs alone, into every room near theirs.
    for (const size_t first : {views.size() - 1, views.size() - 5}) {
      const Expected tail(pairs.begin() + static_cast<std::ptrdiff_t>(first),
                          pairs.end());
      const std::string text = reference::JoinPairs(tail, mine);
      for (size_t size = text.size(); size <= text.size() + 400; ++size) {
        std::string buffer(size + 8, 'U');
        const size_t got =
            percent::SerializeInto(views.data() + first, views.size() - first,
                                   buffer.data(), size, *rules);
        if (size > text.size()) {
          ASSERT_EQ(buffer.substr(0, got + 1), text + '\0') << size;
        } else {
          ASSERT_EQ(got, 0u) << size;
          ASSERT_EQ(buffer[0], '\0') << size;
        }
        ASSERT_EQ(buffer.substr(size), std::string(8, 'U')) << size;
      }
    }
  }
}

// Output that overlaps the pairs' bytes, which it changes as it goes, gives
// text that is unspecified, but nothing is stored outside the buffer, and
// the result is terminated inside it: blocks written again at a part's end
// are read twice and may hold escapes the second time that they did not
// the first.
TEST(PairsTest, SerializeOverTheirOwnBytes) {
  std::mt19937 random(25);
  const std::string bytes = "a%~ \xFF";
  for (const size_t shift : {0u, 1u, 17u, 40u}) {
    for (int round = 0; round < 20; ++round) {
      const size_t size = 2000;
      std::string buffer(size + 16, 'U');
      char* const output = buffer.data() + 8;
      for (size_t i = 0; i < size; ++i) {
        output[i] = bytes[random() % bytes.size()];
      }
      std::vector<percent::Pair> views;
      size_t at = shift;
      while (at + 80 < size / 2) {
        const size_t name = random() % 20;
        const size_t value = random() % 60;
        views.push_back({{output + at, name}, {output + at + name, value}});
        at += name + value;
      }
      const size_t got =
          percent::SerializeInto(views.data(), views.size(), output, size);
      ASSERT_LT(got, size);
      ASSERT_EQ(output[got], '\0');
      ASSERT_EQ(buffer.substr(0, 8), std::string(8, 'U'));
      ASSERT_EQ(buffer.substr(size + 8), std::string(8, 'U'));
    }
  }
}

// Texts drawn from the bytes that matter to a splitter, at every length
// across the blocks and past a piece, agree with the reference splitter.
TEST(PairsTest, AgreeWithTheReferenceSplitter) {
  std::mt19937 random(23);
  const std::string units[] = {"&",   "=",   "&&", "==",           "+",
                               "%26", "%3D", "%",  "%4",           "%41",
                               ";",   "a",   "bc", "\xE2\x80\xA0", "%e2%80%a0",
                               "%00", " "};
  std::vector<std::string> texts;
  for (int length = 0; length < 300; ++length) {
    std::string text;
    while (text.size() < static_cast<size_t>(length)) {
      text += units[random() % std::size(units)];
    }
    texts.push_back(text);
  }
  // Past a piece, with separators and escapes on its every edge.
  std::string long_text;
  while (long_text.size() < 3 * (size_t{1} << 16) + 100) {
    long_text += units[random() % std::size(units)];
  }
  texts.push_back(long_text);
  for (const reference::Rules& rules :
       {reference::Rules{}, reference::Rules{"", false, false}}) {
    const percent::Rules& ours =
        rules.spaceAsPlus ? percent::kForm : percent::kRfc3986;
    for (const std::string& text : texts) {
      SCOPED_TRACE(text.substr(0, 200));
      const Expected expected = reference::SplitPairs(text, rules);
      ASSERT_EQ(Decoded(percent::DecodePairs(text, ours)), expected);
      Expected raw;
      for (const percent::RawPair& pair : percent::RawPairs(text)) {
        raw.emplace_back(pair.decodedName(ours), pair.decodedValue(ours));
      }
      ASSERT_EQ(raw, expected);
    }
  }
}

// A long text of many pairs: every pair's bounds, wherever the pieces cut.
TEST(PairsTest, ManyPairsAcrossPieces) {
  std::string text;
  Expected expected;
  for (int i = 0; text.size() < 300000; ++i) {
    const std::string name = "n" + std::to_string(i);
    const std::string value(static_cast<size_t>(i % 7), 'v');
    text += name + "=" + value + (i % 5 == 0 ? "&&" : "&");
    expected.emplace_back(name, value);
  }
  EXPECT_EQ(Decoded(percent::DecodePairs(text)), expected);
  const percent::DecodedPairs copy = percent::DecodePairs(text);
  percent::DecodedPairs assigned;
  assigned = copy;
  EXPECT_EQ(Decoded(assigned), expected);
  // A moved-from set is empty, and copies as empty.
  percent::DecodedPairs moved = std::move(assigned);
  EXPECT_EQ(Decoded(moved), expected);
  EXPECT_TRUE(assigned.empty());
  const percent::DecodedPairs copied(assigned);
  EXPECT_TRUE(copied.empty());
  assigned = std::move(moved);
  EXPECT_EQ(assigned.size(), expected.size());
}

// The offset of the first refused escape in the whole text, wherever it
// falls against the 64 KiB pieces that the text is checked in.
TEST(PairsTest, StrictOffsetsAcrossPieces) {
  constexpr size_t kPiece = size_t{1} << 16;
  // "a=b&" repeated, with an escape on each piece's edge that is whole.
  std::string base;
  while (base.size() < 3 * kPiece) base += "a=%41&";
  for (const size_t at :
       {size_t{0}, kPiece - 3, kPiece - 2, kPiece - 1, kPiece, kPiece + 1,
        2 * kPiece - 1, 2 * kPiece + 5, base.size() - 2, base.size() - 1}) {
    for (const std::string& bad : {"%"s, "%g"s, "%4"s, "%00"s}) {
      std::string text = base;
      text.replace(at, bad.size(), bad);
      if (at + bad.size() > text.size()) text.resize(at + bad.size());
      SCOPED_TRACE(std::to_string(at) + " " + bad);
      const size_t invalid = percent::FindInvalidEscape(text);
      const percent::StrictPairs lenient_zeros =
          percent::DecodePairsStrict(text);
      EXPECT_EQ(lenient_zeros.invalidEscapeAt, invalid);
      EXPECT_EQ(lenient_zeros.pairs.empty(), invalid != std::string::npos);
      if (invalid == std::string::npos) {
        EXPECT_EQ(Decoded(lenient_zeros.pairs), reference::SplitPairs(text));
      }
      const size_t zero = text.find("%00");
      const percent::StrictPairs strict =
          percent::DecodePairsStrict(text, percent::ZeroEscapes::kRefuse);
      EXPECT_EQ(strict.invalidEscapeAt, std::min(invalid, zero));
    }
  }
}

}  // namespace
