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
  };
  return cases;
}

using Coding = int (*)(const char*, int, char*, int, const reference::Rules&);

// Codes the input with the library and the reference at every output size
// from one under the fit to two past it, and checks that they agree, that
// nothing is written past the size, and that the library's exact size is the
// result's. Returns the result.
std::string CodeAndCompare(bool encode, const Case& c, std::string_view input) {
  const int length = static_cast<int>(input.size());
  const int ample = 3 * length + 1;
  const auto expected = std::make_unique<char[]>(ample);
  const int fit =
      (encode ? reference::Encode : reference::Decode)(
          input.data(), length, expected.get(), ample, c.reference) +
      1;
  const std::string result(expected.get(), fit - 1);
  if (encode) {
    EXPECT_EQ(percent::EncodedLength(input, c.rules), result.size());
    EXPECT_EQ(percent::Encode(input, c.rules), result);
  } else {
    EXPECT_EQ(percent::DecodedLength(input), result.size());
    EXPECT_EQ(percent::Decode(input, c.rules), result);
  }
  constexpr int kGuard = 64;
  const int room = ample + 2 + kGuard;
  const auto out = std::make_unique<char[]>(room);
  for (int size = fit - 1 > 0 ? fit - 1 : 1; size <= fit + 2; ++size) {
    std::memset(out.get(), 'U', room);
    const int got = (encode ? percent::EncodeInto : percent::DecodeInto)(
        input.data(), length, out.get(), size, c.rules);
    if (size >= fit) {
      EXPECT_EQ(std::string_view(out.get(), got), result) << "size " << size;
      EXPECT_EQ(out[got], '\0');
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
        const std::string encoded = CodeAndCompare(true, c, input);
        EXPECT_EQ(CodeAndCompare(false, c, encoded), input);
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
      const std::string decoded = CodeAndCompare(false, c, input);
      CodeAndCompare(true, c, input);
      for (const int shift : {0, 1, 3, 17}) {
        std::vector<char> buffer(input.size() + shift + 1, 'U');
        std::memcpy(buffer.data() + shift, input.data(), input.size());
        const int got = percent::DecodeInto(
            buffer.data() + shift, static_cast<int>(input.size()),
            buffer.data(), static_cast<int>(buffer.size()), c.rules);
        EXPECT_EQ(std::string_view(buffer.data(), got), decoded)
            << c.name << ", shift " << shift << ": " << input;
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
