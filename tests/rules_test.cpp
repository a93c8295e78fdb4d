// Coding under every kind of rules, on the path that the suite runs on,
// against the reference coder's own statement of the same rules: the named
// sets, lowercase digits, and custom sets, whose class tables differ in
// every row. Refusals, strict decoding and the stream decoder's rules too.

#include <gtest/gtest.h>
#include <percent/percent.h>

#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "reference_coder.h"

namespace {

struct Case {
  const char* name;
  percent::Rules rules;
  reference::Rules reference;
};

// The printable bytes other than letters, digits and '%', all of which the
// URL Standard's sets pass but for those that each escapes.
constexpr std::string_view kPunctuation = "!\"#$&'()*+,-./:;<=>?@[\\]^_`{|}~";

using reference::Percent;
using Space = percent::Rules::Space;
constexpr auto kKeptInEscapes = percent::Rules::Percent::kKeptInEscapes;

// Every kind of rules: those that round-trip, and those that keep escapes,
// with '%' always passing or only in valid escapes, on every set.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"form", percent::kForm, {"", true, false}},
      {"whatwg-form", percent::kWhatwgForm, {"*-._", true, false}},
      {"rfc3986", percent::kRfc3986, {"-._~", false, false}},
      {"component", percent::kComponent, {"-_.!~*'()", false, false}},
      // PHP's urlencode, and Python's quote with its default safe '/'.
      {"form+-_.", percent::kForm.Keep("-_."), {"-_.", true, false}},
      {"rfc3986/lower",
       percent::kRfc3986.Keep("/").LowerHex(),
       {"-._~/", false, true}},
      // '+' passes where a space is "%20"; every punctuation row is used.
      {"sub-delims",
       percent::kRfc3986.Keep("!$&'()*+,;=:@/?[]{}|^`\"#<>\\"),
       {"-._~!$&'()*+,;=:@/?[]{}|^`\"#<>\\", false, false}},
      // Taken out again: rust-url's NON_ALPHANUMERIC, and a space as "%20".
      {"non-alphanumeric",
       percent::kRfc3986.Escape("-._~"),
       {"-._~", false, false, "-._~"}},
      {"form/space-escaped", percent::kForm.Escape(" "), {"", false, false}},
      {"url-c0-control",
       percent::kUrlC0Control,
       {kPunctuation, false, false, "", Percent::kKept, true}},
      {"url-fragment",
       percent::kUrlFragment,
       {kPunctuation, false, false, " \"<>`", Percent::kKept}},
      {"url-query",
       percent::kUrlQuery,
       {kPunctuation, false, false, " \"#<>", Percent::kKept}},
      {"url-special-query",
       percent::kUrlSpecialQuery,
       {kPunctuation, false, false, " \"#'<>", Percent::kKept}},
      {"url-path",
       percent::kUrlPath,
       {kPunctuation, false, false, " \"#<>?^`{}", Percent::kKept}},
      {"url-userinfo",
       percent::kUrlUserinfo,
       {kPunctuation, false, false, " \"#/:;<=>?@[\\]^`{|}", Percent::kKept}},
      // No double encoding: valid escapes pass, a stray '%' is "%25".
      {"component/kept-in-escapes",
       percent::kComponent.KeepEscapes(kKeptInEscapes),
       {"-_.!~*'()", false, false, "", Percent::kKeptInEscapes}},
      {"url-path/kept-in-escapes/lower",
       percent::kUrlPath.KeepEscapes(kKeptInEscapes).LowerHex(),
       {kPunctuation, false, true, " \"#<>?^`{}", Percent::kKeptInEscapes}},
      {"url-c0-control/kept-in-escapes",
       percent::kUrlC0Control.KeepEscapes(kKeptInEscapes),
       {kPunctuation, false, false, "", Percent::kKeptInEscapes, true}},
      {"url-query/escaped-&=+",
       percent::kUrlQuery.Escape("&=+"),
       {kPunctuation, false, false, " \"#<>&=+", Percent::kKept}},
      // A space that passes under rules that round-trip again.
      {"url-c0-control/escaped-%",
       percent::kUrlC0Control.Escape("%"),
       {kPunctuation, false, false, "", Percent::kEscaped, true}},
  };
  return cases;
}

enum class Op { kEncode, kDecode, kNormalize };

// Codes the input with the library and the reference at every output size
// from one under the fit to two past it, and checks that they agree, that
// nothing is written past the size, and that the library's exact size is the
// result's. Returns the result.
std::string CodeAndCompare(Op op, const Case& c, std::string_view input) {
  const int length = static_cast<int>(input.size());
  const int ample = 3 * length + 1;
  const auto expected = std::make_unique<char[]>(static_cast<size_t>(ample));
  std::string result;
  switch (op) {
    case Op::kEncode:
      result.assign(expected.get(), static_cast<size_t>(reference::Encode(
                                        input.data(), length, expected.get(),
                                        ample, c.reference)));
      EXPECT_EQ(reference::EncodedLength(input.data(), length, c.reference),
                static_cast<int64_t>(result.size()));
      EXPECT_EQ(percent::EncodedLength(input, c.rules), result.size());
      EXPECT_EQ(percent::Encode(input, c.rules), result);
      break;
    case Op::kDecode:
      result.assign(expected.get(), static_cast<size_t>(reference::Decode(
                                        input.data(), length, expected.get(),
                                        ample, c.reference)));
      EXPECT_EQ(percent::DecodedLength(input), result.size());
      EXPECT_EQ(percent::Decode(input, c.rules), result);
      break;
    case Op::kNormalize:
      result = reference::Normalize(input, c.reference);
      EXPECT_EQ(percent::NormalizedLength(input, c.rules), result.size());
      EXPECT_EQ(percent::Normalize(input, c.rules), result);
      break;
  }
  const int fit = static_cast<int>(result.size()) + 1;
  constexpr int kGuard = 64;
  const size_t room = static_cast<size_t>(ample) + 2 + kGuard;
  const auto out = std::make_unique<char[]>(room);
  for (int size = fit - 1 > 0 ? fit - 1 : 1; size <= fit + 2; ++size) {
    std::memset(out.get(), 'U', room);
    const auto into = op == Op::kEncode   ? percent::EncodeInto
                      : op == Op::kDecode ? percent::DecodeInto
                                          : percent::NormalizeInto;
    const int got = into(input.data(), length, out.get(), size, c.rules);
    if (length == 0) {
      EXPECT_EQ(got, 0);
      EXPECT_EQ(out[0], 'U');
    } else if (size >= fit) {
      const auto n = static_cast<size_t>(got);
      EXPECT_EQ(std::string_view(out.get(), n), result) << "size " << size;
      EXPECT_EQ(out[n], '\0');
    } else {
      EXPECT_EQ(got, 0);
      EXPECT_EQ(out[0], '\0');
    }
    EXPECT_EQ(std::string_view(out.get() + size, kGuard).find_first_not_of('U'),
              std::string_view::npos)
        << "written past size " << size;
  }
  return result;
}

// The reference's statement of the first byte to code: the first whose
// unit is not the byte itself, and the first '%' or '+' made a space.
size_t FirstToEncode(std::string_view input, const reference::Rules& rules) {
  const auto length = static_cast<int64_t>(input.size());
  for (size_t p = 0; p < input.size(); ++p) {
    if (!reference::OneCharacterAt(input.data(), length,
                                   static_cast<int64_t>(p), rules) ||
        (input[p] == ' ' && rules.spaceAsPlus)) {
      return p;
    }
  }
  return input.size();
}

size_t FirstToDecode(std::string_view input, const reference::Rules& rules) {
  for (size_t p = 0; p < input.size(); ++p) {
    if (input[p] == '%' || (input[p] == '+' && rules.spaceAsPlus)) return p;
  }
  return input.size();
}

// Every byte, alone and at every position of a text long enough to be taken
// in blocks, encoded, and the result decoded back.
TEST(RulesTest, EveryByteAtEveryPositionAsTheReferenceCodes) {
  const std::string plain(80, 'q');
  for (const Case& c : Cases()) {
    for (int byte = 0; byte < 256; ++byte) {
      const std::string unit(1, static_cast<char>(byte));
      for (size_t at = 0; at <= plain.size(); at += 7) {
        const std::string input =
            plain.substr(0, at) + unit + unit + plain.substr(at) + unit;
        const std::string encoded = CodeAndCompare(Op::kEncode, c, input);
        if (c.rules.RoundTrips()) {
          EXPECT_EQ(CodeAndCompare(Op::kDecode, c, encoded), input);
        } else {
          // What rules that keep escapes write, they write again as it is.
          EXPECT_EQ(percent::Encode(encoded, c.rules), encoded);
        }
      }
      ASSERT_FALSE(HasFailure()) << c.name << ", byte " << byte;
    }
  }
}

// Dense random text over the bytes that matter to each set, decoded apart,
// in place, and into buffers that start before their input.
TEST(RulesTest, DecodesDenseTextAlikeApartAndInPlace) {
  std::mt19937 random(15);
  const std::string alphabet = "%%%++ 4aFz-._~*!'()\x7F\xFF";
  for (const Case& c : Cases()) {
    for (int round = 0; round < 300; ++round) {
      std::string input(1 + random() % 150, '\0');
      for (char& ch : input) ch = alphabet[random() % alphabet.size()];
      const std::string decoded = CodeAndCompare(Op::kDecode, c, input);
      CodeAndCompare(Op::kEncode, c, input);
      for (const size_t shift : {0u, 1u, 3u, 17u}) {
        std::vector<char> buffer(input.size() + shift + 1, 'U');
        std::memcpy(buffer.data() + shift, input.data(), input.size());
        const int got = percent::DecodeInto(
            buffer.data() + shift, static_cast<int>(input.size()),
            buffer.data(), static_cast<int>(buffer.size()), c.rules);
        EXPECT_EQ(std::string_view(buffer.data(), static_cast<size_t>(got)),
                  decoded)
            << c.name << ", shift " << shift << ": " << input;
      }
    }
  }
}

// The table of passing characters, which one path reads in place of the
// units, says what Passes says of every ASCII byte under every kind of
// rules, however they were made, a space written each way and '%' passing
// or not: a rule that sets one table and not the other shows here.
TEST(RulesTest, PassingCharactersAreThoseThatEncodingWrites) {
  for (const Case& c : Cases()) {
    for (const percent::Rules& rules :
         {c.rules, c.rules.LowerHex(), c.rules.SpaceAs(Space::kEscaped),
          c.rules.SpaceAs(Space::kUnchanged),
          c.rules.KeepEscapes(percent::Rules::Percent::kKept),
          c.rules.Escape("%")}) {
      for (int byte = 0; byte < 128; ++byte) {
        const char b = static_cast<char>(byte);
        const char expected = !rules.Passes(b)                  ? '\0'
                              : b == ' ' && rules.spaceAsPlus() ? '+'
                                                                : b;
        EXPECT_EQ(rules.tables().passingCharacters[byte], expected)
            << c.name << ", byte " << byte;
      }
    }
  }
}

TEST(RulesTest, PlusIsASpaceOnlyWhereTheRulesWriteASpaceAsPlus) {
  EXPECT_EQ(percent::Decode("a+b%20c"), "a b c");
  EXPECT_EQ(percent::Decode("a+b%20c", percent::kWhatwgForm), "a b c");
  EXPECT_EQ(percent::Decode("a+b%20c", percent::kRfc3986), "a+b c");
  EXPECT_EQ(percent::Encode("a b+c", percent::kRfc3986), "a%20b%2Bc");
  EXPECT_EQ(percent::Encode("a b+c*", percent::kWhatwgForm), "a+b%2Bc*");
  EXPECT_EQ(percent::Encode("\xE9~", percent::kRfc3986.LowerHex()), "%e9~");
}

TEST(RulesTest, RefusesRulesThatCannotRoundTrip) {
  using percent::Rules;
  const struct {
    const char* why;
    Rules (*make)();
  } refused[] = {
      {"'%' passing", [] { return percent::kForm.Keep("%"); }},
      {"'+' passing while a space is '+'",
       [] { return percent::kForm.Keep("+"); }},
      {"a space as '+' while '+' passes",
       [] { return percent::kRfc3986.Keep("+").SpaceAsPlus(true); }},
      {"a space passing", [] { return percent::kRfc3986.Keep(" "); }},
      {"a control byte passing", [] { return percent::kForm.Keep("\t"); }},
      {"DEL passing", [] { return percent::kForm.Keep("\x7F"); }},
      {"a byte from 0x80 up passing",
       [] { return percent::kForm.Keep("\x80"); }},
      // Rules that keep escapes are made only with KeepEscapes.
      {"'%' kept where escapes are kept",
       [] { return percent::kUrlPath.Keep("%"); }},
      {"a space as '+' in a URL set, where '+' passes",
       [] { return percent::kUrlQuery.SpaceAs(Rules::Space::kPlus); }},
      {"a letter escaped", [] { return percent::kUrlPath.Escape("a"); }},
      {"a digit escaped", [] { return percent::kForm.Escape("7"); }},
      {"a control byte escaped", [] { return percent::kForm.Escape("\n"); }},
      {"a byte from 0x80 up escaped",
       [] { return percent::kForm.Escape("\xC3"); }},
  };
  for (const auto& r : refused) {
    EXPECT_THROW(r.make(), std::invalid_argument) << r.why;
  }
  // A refused Keep leaves nothing half made: the rules it started from stand.
  const Rules before = percent::kRfc3986;
  EXPECT_THROW(before.Keep("ab%"), std::invalid_argument);
  EXPECT_TRUE(before == percent::kRfc3986);
  EXPECT_TRUE(percent::kRfc3986.Keep("+").Passes('+'));
}

// Rules are equal where they code alike, and differ where they differ in
// any one thing: any one byte kept, the space, or the case of the digits.
TEST(RulesTest, EqualWhereTheyCodeAlike) {
  using percent::Rules;
  for (const Rules& named : {percent::kForm, percent::kRfc3986}) {
    for (int c = '!'; c <= '~'; ++c) {
      const char kept[] = {static_cast<char>(c), '\0'};
      if (!named.CanKeep(kept[0])) continue;
      const Rules more = named.Keep(kept);
      EXPECT_EQ(more == named, named.Passes(kept[0])) << kept;
      EXPECT_EQ(more != named, !named.Passes(kept[0])) << kept;
      EXPECT_TRUE(more == named.Keep(kept).Keep(kept)) << kept;
    }
  }
  const Rules base = percent::kRfc3986;
  const struct {
    const char* what;
    Rules one;
    Rules other;
    bool equal;
  } cases[] = {
      {"kept in either order", base.Keep("/?"), base.Keep("?/"), true},
      {"letters kept again", percent::kForm.Keep("az09"), percent::kForm, true},
      {"the space", base, base.SpaceAsPlus(true), false},
      {"the case of the digits", base, base.LowerHex(), false},
      {"the case, set back", base.LowerHex().LowerHex(false), base, true},
      {"the named sets", percent::kWhatwgForm, percent::kComponent, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.one == c.other, c.equal) << c.what;
    EXPECT_EQ(c.other == c.one, c.equal) << c.what;
    EXPECT_EQ(c.one != c.other, !c.equal) << c.what;
  }
}

TEST(RulesTest, NamedRulesByTheirNames) {
  EXPECT_EQ(percent::NamedRules("form"), &percent::kForm);
  EXPECT_EQ(percent::NamedRules("whatwg-form"), &percent::kWhatwgForm);
  EXPECT_EQ(percent::NamedRules("rfc3986"), &percent::kRfc3986);
  EXPECT_EQ(percent::NamedRules("component"), &percent::kComponent);
  EXPECT_EQ(percent::NamedRules("url-c0-control"), &percent::kUrlC0Control);
  EXPECT_EQ(percent::NamedRules("url-fragment"), &percent::kUrlFragment);
  EXPECT_EQ(percent::NamedRules("url-query"), &percent::kUrlQuery);
  EXPECT_EQ(percent::NamedRules("url-special-query"),
            &percent::kUrlSpecialQuery);
  EXPECT_EQ(percent::NamedRules("url-path"), &percent::kUrlPath);
  EXPECT_EQ(percent::NamedRules("url-userinfo"), &percent::kUrlUserinfo);
  EXPECT_EQ(percent::NamedRules("path"), nullptr);
  EXPECT_EQ(percent::NamedRules("Form"), nullptr);
  EXPECT_EQ(percent::NamedRules(""), nullptr);
}

TEST(RulesTest, DecodesStrictlyInOneCall) {
  const auto strict = percent::DecodeStrict("a+b%41", percent::kRfc3986);
  EXPECT_TRUE(strict);
  EXPECT_EQ(strict.text, "a+bA");
  // An invalid escape: its offset, and the text before it decoded.
  const auto bad = percent::DecodeStrict("%41+%4g%41");
  EXPECT_FALSE(bad);
  EXPECT_EQ(bad.invalidEscapeAt, 4u);
  EXPECT_EQ(bad.text, "A ");
  // The text is taken in pieces: escapes that a piece's end cuts, and an
  // invalid one far past the first piece, are found as in one piece.
  for (const size_t edge : {65534u, 65535u, 65536u}) {
    std::string text(edge, 'x');
    text += "%41%4";
    const auto far = percent::DecodeStrict(text);
    EXPECT_EQ(far.invalidEscapeAt, edge + 3);
    EXPECT_EQ(far.text, std::string(edge, 'x') + "A");
    text += "2";
    EXPECT_TRUE(percent::DecodeStrict(text));
    EXPECT_EQ(percent::DecodeStrict(text).text, std::string(edge, 'x') + "AB");
  }
}

TEST(RulesTest, StrictDecodingMayRefuseNul) {
  using percent::Nul;
  EXPECT_EQ(percent::FindInvalidEscape("a%00b"), std::string_view::npos);
  EXPECT_EQ(percent::FindInvalidEscape("a%00b", Nul::kRefused), 1u);
  EXPECT_EQ(percent::FindInvalidEscape("%000%4g", Nul::kRefused), 0u);
  EXPECT_EQ(percent::FindInvalidEscape("%0a%010", Nul::kRefused),
            std::string_view::npos);
  EXPECT_EQ(percent::FindInvalidEscape("%01%4g%00", Nul::kRefused), 3u);
  const auto strict =
      percent::DecodeStrict("a+%41%00", percent::kForm, Nul::kRefused);
  EXPECT_EQ(strict.invalidEscapeAt, 5u);
  EXPECT_EQ(strict.text, "a A");
  EXPECT_EQ(percent::DecodeStrict("a%00", percent::kForm).text,
            std::string("a\0", 2));
  // Past the first piece, and held back between a stream's chunks.
  std::string far(70000, 'x');
  far += "%00";
  EXPECT_EQ(
      percent::DecodeStrict(far, percent::kForm, Nul::kRefused).invalidEscapeAt,
      70000u);
  for (const size_t cut : {1u, 2u, 3u, 4u}) {
    percent::StreamDecoder decoder(
        percent::StreamDecoder::Checking::kStrictRefusingNul);
    const std::string_view text = "x%00y";
    std::string out;
    const bool first = decoder.Decode(text.substr(0, cut), out);
    EXPECT_FALSE(first && decoder.Decode(text.substr(cut), out)) << cut;
    EXPECT_EQ(decoder.invalidEscapeAt(), 1u) << cut;
    EXPECT_EQ(out, "x") << cut;
  }
}

// What a stray '%' becomes under each kind of rules, beside a valid escape
// and a space.
TEST(RulesTest, StrayPercentUnderEachKindOfRules) {
  const std::string_view input = "a%41 %zz%4";
  const struct {
    const percent::Rules& rules;
    const char* encoded;
  } cases[] = {
      {percent::kForm, "a%2541+%25zz%254"},
      {percent::kUrlQuery, "a%41%20%zz%4"},
      {percent::kUrlC0Control, "a%41 %zz%4"},
      {percent::kUrlPath.KeepEscapes(kKeptInEscapes), "a%41%20%25zz%254"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent::Encode(input, c.rules), c.encoded);
  }
}

// Texts long enough to be taken in several windows, each filled with no
// '%', with valid escapes alone, with stray '%' alone, or with both, and a
// '%', a '%' and a digit or a whole escape placed across each place where
// a window of 4 KiB could end: a window that cut an escape, or decided a
// '%' without the bytes after it, or took one kind of '%' for the other,
// shows here.
TEST(RulesTest, KeepsEscapesAndNormalizesAcrossLongTexts) {
  const std::string fills[] = {"ab c", "%41%7e", "%%zz", "%41%4q"};
  const std::string probes[] = {"%", "%4", "%4f", "%4q"};
  for (const Case& c : Cases()) {
    for (const std::string& fill : fills) {
      std::string base;
      while (base.size() < 9000) base += fill;
      for (const std::string& probe : probes) {
        for (const size_t end : {size_t{4096}, size_t{8192}}) {
          for (size_t at = end - 4; at <= end + 2; ++at) {
            std::string input = base;
            input.replace(at, probe.size(), probe);
            if (!c.rules.RoundTrips()) CodeAndCompare(Op::kEncode, c, input);
            CodeAndCompare(Op::kNormalize, c, input);
          }
        }
      }
      ASSERT_FALSE(HasFailure()) << c.name << ", fill " << fill;
    }
  }
}

// Normalising random texts dense in escapes, as the reference does, with
// its two properties: it changes nothing the second time, and, under rules
// that round-trip, decoding the result gives what decoding the input gives.
TEST(RulesTest, NormalizesAsTheReferenceWithItsProperties) {
  EXPECT_EQ(percent::Normalize("%7e%2f%2541%4%zz+ \xE9", percent::kRfc3986),
            "~%2F%2541%254%25zz%2B%20%E9");
  EXPECT_EQ(percent::Normalize("%7e%2f+%20%41", percent::kForm.LowerHex()),
            "%7e%2f++A");
  std::mt19937 random(21);
  const std::string alphabet = "%%%%2520aAfF4+ ~/?#\x00\x7F\xE9";
  for (const Case& c : Cases()) {
    for (int round = 0; round < 300; ++round) {
      std::string input(1 + random() % 100, '\0');
      for (char& ch : input) ch = alphabet[random() % alphabet.size()];
      const std::string normal = CodeAndCompare(Op::kNormalize, c, input);
      EXPECT_EQ(percent::Normalize(normal, c.rules), normal) << c.name;
      if (c.rules.RoundTrips()) {
        EXPECT_EQ(percent::Decode(normal, c.rules),
                  percent::Decode(input, c.rules))
            << c.name << ": " << input;
      }
      EXPECT_EQ(percent::FirstToEncode(input, c.rules),
                FirstToEncode(input, c.reference))
          << c.name << ": " << input;
      EXPECT_EQ(percent::FirstToDecode(input, c.rules),
                FirstToDecode(input, c.reference))
          << c.name << ": " << input;
    }
    ASSERT_FALSE(HasFailure()) << c.name;
  }
}

// The first byte to code, at every position of texts long enough to be
// taken in blocks, and none at all.
TEST(RulesTest, FindsTheFirstByteToCodeAtEveryPosition) {
  for (const Case& c : Cases()) {
    for (const char special : {' ', '%', '+', '/', '\x01', '\xFF'}) {
      for (size_t length : {0u, 15u, 16u, 33u, 100u}) {
        std::string text(length, 'q');
        EXPECT_EQ(percent::FirstToEncode(text, c.rules), length);
        EXPECT_EQ(percent::FirstToDecode(text, c.rules), length);
        for (size_t at = 0; at < length; ++at) {
          text[at] = special;
          EXPECT_EQ(percent::FirstToEncode(text, c.rules),
                    FirstToEncode(text, c.reference))
              << c.name << ", " << at;
          EXPECT_EQ(percent::FirstToDecode(text, c.rules),
                    FirstToDecode(text, c.reference))
              << c.name << ", " << at;
          text[at] = 'q';
        }
      }
    }
    ASSERT_FALSE(HasFailure()) << c.name;
  }
}

// The reference's statement of the first invalid escape.
size_t FirstInvalid(std::string_view text, bool nul) {
  const auto length = static_cast<int64_t>(text.size());
  for (size_t p = 0; p < text.size(); ++p) {
    if (text[p] != '%') continue;
    if (!reference::ValidEscapeAt(text.data(), length,
                                  static_cast<int64_t>(p)) ||
        (nul && text[p + 1] == '0' && text[p + 2] == '0')) {
      return p;
    }
  }
  return std::string_view::npos;
}

// Each unit that decides a scan, after valid escapes and at every position
// of texts long enough to be taken in block pairs, one digit short of the
// end too.
TEST(RulesTest, FindsTheFirstInvalidEscapeAtEveryPosition) {
  for (const char* unit :
       {"%", "%4", "%4g", "%g4", "%00", "%0", "%41%", "%%41", "%+1",
        "%\xFF"
        "0"}) {
    for (const size_t length : {3u, 17u, 40u, 70u, 140u}) {
      for (size_t at = 0; at + 3 <= length; ++at) {
        std::string text(length, 'q');
        for (size_t e = 0; e + 3 <= at; e += 7) text.replace(e, 3, "%2f");
        text.replace(at, std::strlen(unit), unit);
        text.resize(length);
        for (const bool nul : {false, true}) {
          EXPECT_EQ(
              percent::FindInvalidEscape(
                  text, nul ? percent::Nul::kRefused : percent::Nul::kDecoded),
              FirstInvalid(text, nul))
              << text << (nul ? ", refusing NUL" : "");
        }
      }
      ASSERT_FALSE(HasFailure()) << unit;
    }
  }
}

TEST(RulesTest, StreamDecoderTakesItsRules) {
  percent::StreamDecoder decoder(percent::StreamDecoder::Checking::kLenient,
                                 percent::kRfc3986);
  std::string out;
  decoder.Decode("a+%2", out);
  decoder.Decode("0+", out);
  decoder.Finish(out);
  EXPECT_EQ(out, "a+ +");
}

}  // namespace
