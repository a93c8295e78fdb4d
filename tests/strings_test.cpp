// The functions for C++ callers: exact sizes, strings, strict checking and
// decoding a stream in chunks.

#include <gtest/gtest.h>
#include <percent/percent.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "guarded_buffer.h"

namespace {

using namespace std::string_literals;

static_assert(percent::MaxEncodedSize(0) == 1);
static_assert(percent::MaxEncodedSize(10) == 31);
static_assert(percent::MaxDecodedSize(10) == 11);

// Texts that reach every kind of unit and, at their lengths, the block paths.
std::vector<std::string> Samples() {
  std::vector<std::string> samples = {"",
                                      "a",
                                      "a b!",
                                      "%41",
                                      "100%",
                                      "%E4%B",
                                      "%%41",
                                      "%4%41",
                                      "+%2b%2B",
                                      "\0\xFF\x80"s,
                                      "URL\xB1\xE0\xC2\xEB\xB2\xE2\xCA\xD4!"};
  std::mt19937 random(5);
  constexpr std::string_view kAlphabet = "%%+4F2e0a9zZ !-";
  for (int length = 1; length <= 200; length += 13) {
    std::string text(length, '\0');
    for (char& c : text) c = kAlphabet[random() % kAlphabet.size()];
    samples.push_back(text);
    for (char& c : text) c = static_cast<char>(random());
    samples.push_back(text);
  }
  return samples;
}

// The string functions give what PercentCoder gives into a buffer, the
// sizes say how long that is, and decoding an encoding gives the input back.
TEST(StringsTest, AgreeWithTheCoderAndRoundTrip) {
  const PercentCoder coder;
  for (const std::string& input : Samples()) {
    const int length = static_cast<int>(input.size());
    std::vector<char> buffer(percent::MaxEncodedSize(input.size()));
    const int encoded = coder.Encode(input.data(), length, buffer.data(),
                                     static_cast<int>(buffer.size()));
    EXPECT_EQ(percent::Encode(input), std::string(buffer.data(), encoded));
    EXPECT_EQ(percent::EncodedLength(input), static_cast<size_t>(encoded));
    const int decoded = coder.Decode(input.data(), length, buffer.data(),
                                     static_cast<int>(buffer.size()));
    EXPECT_EQ(percent::Decode(input), std::string(buffer.data(), decoded));
    EXPECT_EQ(percent::DecodedLength(input), static_cast<size_t>(decoded));
    EXPECT_EQ(percent::Decode(percent::Encode(input)), input);
    ASSERT_FALSE(HasFailure()) << "input \"" << input << '"';
  }
}

TEST(StringsTest, AppendToWhatIsThere) {
  std::string output = "x=";
  percent::EncodeAppend("a b&c", output);
  EXPECT_EQ(output, "x=a+b%26c");
  percent::DecodeAppend("%26%41+", output);
  EXPECT_EQ(output, "x=a+b%26c&A ");
  percent::EncodeAppend("", output);
  percent::DecodeAppend("", output);
  EXPECT_EQ(output, "x=a+b%26c&A ");
  EXPECT_EQ(percent::Encode(""), "");
  EXPECT_EQ(percent::Decode(""), "");
}

TEST(StrictTest, FindsTheFirstInvalidEscape) {
  constexpr size_t kNone = std::string_view::npos;
  const struct {
    std::string_view text;
    size_t at;
  } cases[] = {
      {"", kNone},
      {"abc", kNone},
      {"%41%4a%fF", kNone},
      {"a+b-c.d~ \xFF", kNone},
      {"100%", 3},
      {"%", 0},
      {"%4", 0},
      {"%E4%B8", kNone},
      {"%E4%B", 3},
      {"%zz", 0},
      {"%4g", 0},
      {"%g4", 0},
      {"%%41", 0},
      {"%41%", 3},
      {"%41%4", 3},
      {"ab%41cd%2", 7},
      {"%41%+1", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent::FindInvalidEscape(c.text), c.at) << c.text;
    EXPECT_EQ(percent::IsWellFormed(c.text), c.at == kNone) << c.text;
    // A view that is not terminated, and ends where reading one byte too
    // far faults: a trailing '%' or '%X' is looked at no further than it is.
    const tests::Guarded guarded(c.text);
    ASSERT_NE(guarded.data(), nullptr) << "cannot map a guard page";
    EXPECT_EQ(percent::FindInvalidEscape(guarded.view()), c.at) << c.text;
  }
}

// Decodes the text cut at the given positions, in order.
std::string DecodedInChunks(std::string_view text,
                            const std::vector<size_t>& cuts) {
  percent::StreamDecoder decoder;
  std::string output;
  size_t from = 0;
  for (const size_t cut : cuts) {
    EXPECT_TRUE(decoder.Decode(text.substr(from, cut - from), output));
    from = cut;
  }
  EXPECT_TRUE(decoder.Decode(text.substr(from), output));
  EXPECT_TRUE(decoder.Finish(output));
  return output;
}

// However the stream is cut, the chunks decode to what the whole does: at
// every single cut, and at every pair of cuts for the short texts.
TEST(StreamTest, DecodesAsTheWholeAtEveryCut) {
  std::vector<std::string> texts = Samples();
  texts.push_back("%41%42%43");
  texts.push_back("a%4%%4%4a%");
  for (const std::string& text : texts) {
    const std::string whole = percent::Decode(text);
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      EXPECT_EQ(DecodedInChunks(text, {cut}), whole) << "cut at " << cut;
      if (text.size() > 40) continue;
      for (size_t second = cut; second <= text.size(); ++second) {
        EXPECT_EQ(DecodedInChunks(text, {cut, second}), whole)
            << "cut at " << cut << " and " << second;
      }
    }
    ASSERT_FALSE(HasFailure()) << "text \"" << text << '"';
  }
}

TEST(StreamTest, HoldsBackAnEscapeThatStraddlesChunks) {
  percent::StreamDecoder decoder;
  std::string output;
  EXPECT_TRUE(decoder.Decode("%41%", output));
  EXPECT_EQ(output, "A");
  EXPECT_TRUE(decoder.Decode("4", output));
  EXPECT_EQ(output, "A");
  EXPECT_TRUE(decoder.Decode("2%43%", output));
  EXPECT_EQ(output, "ABC");
  EXPECT_TRUE(decoder.Finish(output));
  EXPECT_EQ(output, "ABC%");
}

// A strict decoder stops at the first '%' that starts no valid escape,
// counted from the start of the stream, having appended what comes before.
TEST(StreamTest, StrictStopsAtTheFirstInvalidEscape) {
  const struct {
    std::vector<std::string_view> chunks;
    std::string_view decoded;
    size_t at;
  } cases[] = {
      {{"%41", "%42"}, "AB", std::string_view::npos},
      {{"ab%4", "1c%zz"}, "abAc", 6},
      {{"ab%", "4"}, "ab", 2},  // the end of the stream decides it
      {{"100", "%"}, "100", 3},
      {{"%4", "g"}, "", 0},
      {{"x%41%", "%41"}, "xA", 4},
  };
  for (const auto& c : cases) {
    percent::StreamDecoder decoder(percent::StreamDecoder::Checking::kStrict);
    std::string output;
    bool ok = true;
    for (const std::string_view chunk : c.chunks) {
      ok = decoder.Decode(chunk, output) && ok;
    }
    ok = decoder.Finish(output) && ok;
    EXPECT_EQ(ok, c.at == std::string_view::npos);
    EXPECT_EQ(output, c.decoded);
    EXPECT_EQ(decoder.invalidEscapeAt(), c.at);
  }
}

// Past INT_MAX bytes the string functions take the input in int-sized
// chunks; an escape that straddles the first chunk's end is decoded whole.
TEST(LargeStringsTest, RoundTripPastIntMax) {
  if (SIZE_MAX <= UINT32_MAX) GTEST_SKIP() << "needs a 64-bit size_t";
  try {
    const size_t length = size_t{INT_MAX} + 3;
    std::string input(length, 'a');
    input[INT_MAX - 2] = '!';  // the first decode chunk ends inside "%21"
    input[length - 1] = ' ';
    std::string encoded = percent::Encode(input);
    ASSERT_EQ(encoded.size(), length + 2);
    EXPECT_EQ(percent::EncodedLength(input), length + 2);
    EXPECT_EQ(encoded.substr(INT_MAX - 3, 5), "a%21a");
    EXPECT_EQ(encoded.back(), '+');
    EXPECT_EQ(percent::DecodedLength(encoded), length);
    input = std::string();  // what it held is checked below, by its parts
    const std::string decoded = percent::Decode(encoded);
    encoded = std::string();
    ASSERT_EQ(decoded.size(), length);
    EXPECT_EQ(decoded[INT_MAX - 2], '!');
    EXPECT_EQ(decoded.back(), ' ');
    EXPECT_EQ(std::count(decoded.begin(), decoded.end(), 'a'), length - 2);
  } catch (const std::bad_alloc&) {
    GTEST_SKIP() << "not enough memory";
  }
}

// An input of all escapes is encoded in parts whose every result, with its
// terminator, fits an int: (INT_MAX - 1) / 3 bytes, whose 3 * that + 1 is
// INT_MAX. One byte more is two parts.
TEST(LargeStringsTest, EncodesAllEscapesPastThePartThatFillsAnInt) {
  if (SIZE_MAX <= UINT32_MAX) GTEST_SKIP() << "needs a 64-bit size_t";
  try {
    const size_t length = (INT_MAX - 1) / 3 + 1;
    std::string input(length, '!');
    EXPECT_EQ(percent::EncodedLength(input), 3 * length);
    const std::string encoded = percent::Encode(input);
    input = std::string();
    ASSERT_EQ(encoded.size(), 3 * length);
    EXPECT_EQ(encoded.substr(encoded.size() - 6), "%21%21");
    EXPECT_EQ(
        static_cast<size_t>(std::count(encoded.begin(), encoded.end(), '%')),
        length);
  } catch (const std::bad_alloc&) {
    GTEST_SKIP() << "not enough memory";
  }
}

}  // namespace
