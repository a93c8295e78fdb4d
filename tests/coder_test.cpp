/*
 * Checks PercentCoder's Encode, Decode and HexValue against written-out results, at tight buffer
 * sizes and with bad arguments. The tables of Case values feed two parameterized tests, and both
 * of these, like the round trip, go through Coded, which runs one operation on exact-size heap
 * memory and hands back an Outcome to compare. The argument test calls the coder directly instead,
 * because Coded expects a terminated result and those calls must write nothing at all.
 */
#include <gtest/gtest.h>
#include <percent/coder.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_literals;

// A coder holds nothing but its table of virtual operations.
static_assert(sizeof(PercentCoder) == sizeof(void*));

using Operation = int (PercentCoder::*)(const char*, int, char*, int) const;

// Fills output buffers before a call. It is not zero, so a terminator that was never written shows
// up, and so does a stray write where none is allowed.
constexpr char kUnwritten = '\x5A';

// A failure is {0, ""}. No success in these tables looks the same, since empty input is itself an
// argument error.
struct Outcome {
  int result;
  std::string text;  // the result's bytes on success, up to the terminator
  bool operator==(const Outcome& other) const {
    return result == other.result && text == other.text;
  }
};

// Bytes outside printable ASCII are shown as \xNN, in messages and test names.
std::string Printable(std::string_view bytes) {
  std::string shown;
  for (const char c : bytes) {
    if (c >= ' ' && c <= '~') {
      shown += c;
    } else {
      constexpr char kDigits[] = "0123456789ABCDEF";
      // Where char is signed, \xB1 is negative and would index before kDigits; as an unsigned byte
      // it splits into 11 and 1, shown as \xB1.
      const auto b = static_cast<unsigned char>(c);
      shown += {'\\', 'x', kDigits[b >> 4], kDigits[b & 15]};
    }
  }
  return shown;
}

std::ostream& operator<<(std::ostream& os, const Outcome& outcome) {
  return os << outcome.result << " \"" << Printable(outcome.text) << '"';
}

// Runs an operation on heap copies of exactly inputLength and outputSize
// bytes, so that the sanitizers see any access past either end, and checks
// the terminator: after the result on success, at position 0 on failure.
Outcome Coded(Operation op, std::string_view input, int outputSize) {
  // The copy has no terminator, unlike the string it comes from, so reading input[inputLength] is
  // already out of bounds here.
  const auto in = std::make_unique<char[]>(input.size());
  std::memcpy(in.get(), input.data(), input.size());
  const auto size = static_cast<size_t>(outputSize);
  const auto out = std::make_unique<char[]>(size);
  std::memset(out.get(), kUnwritten, size);

  const int result = (PercentCoder().*op)(
      in.get(), static_cast<int>(input.size()), out.get(), outputSize);
  EXPECT_GE(result, 0);
  EXPECT_LT(result, outputSize);
  // EXPECT only records a failure and carries on, so this return keeps out[n] from being read
  // outside the buffer.
  if (result < 0 || result >= outputSize) return {result, {}};
  const auto n = static_cast<size_t>(result);
  EXPECT_EQ(out[n], '\0') << "the result is not terminated";
  // The explicit length keeps zero bytes inside the result, as decoding "%00" needs.
  return {result, std::string(out.get(), n)};
}

// Larger than any result in the tables that use it, so that room never decides those cases.
constexpr int kAmple = 256;

struct Case {
  std::string input;
  int outputSize;
  Outcome expected;
};

std::ostream& operator<<(std::ostream& os, const Case& c) {
  return os << '"' << Printable(c.input) << "\" into " << c.outputSize;
}

class EncodeTest : public testing::TestWithParam<Case> {};

TEST_P(EncodeTest, GivesTheExpectedText) {
  const Case& c = GetParam();
  EXPECT_EQ(Coded(&PercentCoder::Encode, c.input, c.outputSize), c.expected);
}

// The first case has three letters kept and nine bytes escaped: 3 + 9 * 3 = 30. The s suffix on
// literals with \0 keeps the whole length, where a plain literal would end at the first zero byte.
INSTANTIATE_TEST_SUITE_P(
    Units, EncodeTest,
    testing::Values(
        Case{"URL\xB1\xE0\xC2\xEB\xB2\xE2\xCA\xD4!",
             kAmple,
             {30, "URL%B1%E0%C2%EB%B2%E2%CA%D4%21"}},
        Case{"a b", kAmple, {3, "a+b"}}, Case{"+", kAmple, {3, "%2B"}},
        Case{"-_.~*%", kAmple, {18, "%2D%5F%2E%7E%2A%25"}},
        // The neighbours of each range of letters and digits are escaped.
        Case{"/09:@AZ[`az{", kAmple, {24, "%2F09%3A%40AZ%5B%60az%7B"}},
        Case{"\0"s, kAmple, {3, "%00"}}, Case{"a\0b"s, kAmple, {5, "a%00b"}},
        Case{"\t\n\x7F\x80\xFF", kAmple, {15, "%09%0A%7F%80%FF"}}));

// A result that does not fit whole, terminator included, is a failure that
// leaves the empty text; one that fits exactly is a success.
INSTANTIATE_TEST_SUITE_P(
    BufferLimits, EncodeTest,
    testing::Values(Case{"!", 4, {3, "%21"}}, Case{"!", 3, {0, ""}},
                    Case{"a!", 5, {4, "a%21"}}, Case{"a!", 4, {0, ""}},
                    Case{"a!", 2, {0, ""}}, Case{"abcd", 5, {4, "abcd"}},
                    Case{"abcd", 4, {0, ""}}, Case{"abcd", 1, {0, ""}},
                    Case{"!a", 4, {0, ""}}, Case{"a b", 4, {3, "a+b"}},
                    Case{"a b", 3, {0, ""}}));

class DecodeTest : public testing::TestWithParam<Case> {};

TEST_P(DecodeTest, GivesTheExpectedBytes) {
  const Case& c = GetParam();
  EXPECT_EQ(Coded(&PercentCoder::Decode, c.input, c.outputSize), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Units, DecodeTest,
    testing::Values(
        Case{"%B1%E0%C2%EB%B2%E2%CA%D4%21",
             kAmple,
             {9, "\xB1\xE0\xC2\xEB\xB2\xE2\xCA\xD4!"}},
        Case{"+", kAmple, {1, " "}}, Case{"%20", kAmple, {1, " "}},
        Case{"%2B", kAmple, {1, "+"}}, Case{"%4a", kAmple, {1, "J"}},
        Case{"%4A", kAmple, {1, "J"}}, Case{"%fF", kAmple, {1, "\xFF"}},
        Case{"%00", kAmple, {1, "\0"s}}, Case{"a\0b"s, kAmple, {3, "a\0b"s}},
        Case{"\x80\xFF", kAmple, {2, "\x80\xFF"}},
        Case{"a+b%21", kAmple, {4, "a b!"}}));

// A '%' that does not start an escape is copied and uses up only itself.
INSTANTIATE_TEST_SUITE_P(
    Lenient, DecodeTest,
    testing::Values(
        Case{"%zz", kAmple, {3, "%zz"}}, Case{"%4", kAmple, {2, "%4"}},
        Case{"%", kAmple, {1, "%"}}, Case{"%0g", kAmple, {3, "%0g"}},
        Case{"%g0", kAmple, {3, "%g0"}}, Case{"%%41", kAmple, {2, "%A"}},
        Case{"%4%41", kAmple, {3, "%4A"}}, Case{"%+1", kAmple, {3, "% 1"}},
        Case{"%\xB1\xE0", kAmple, {3, "%\xB1\xE0"}},
        Case{"a%4", kAmple, {3, "a%4"}}));

// Room is measured by the decoded result, not by the input: the six characters of "%41%42" fit 3
// bytes as "AB" and its terminator, but not 2.
INSTANTIATE_TEST_SUITE_P(
    BufferLimits, DecodeTest,
    testing::Values(Case{"0123456789", 11, {10, "0123456789"}},
                    Case{"0123456789", 10, {0, ""}},
                    Case{"0123456789", 5, {0, ""}},
                    Case{"0123456789", 1, {0, ""}},
                    Case{"%41%42", 3, {2, "AB"}}, Case{"%41%42", 2, {0, ""}},
                    Case{"a%4", 4, {3, "a%4"}}, Case{"a%4", 3, {0, ""}}));

TEST(HexValueTest, GivesDigitValuesAndTheMarkForEverythingElse) {
  const std::string_view lower = "0123456789abcdef";
  const std::string_view upper = "0123456789ABCDEF";
  const PercentCoder coder;
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    // The position in the string is the digit's value: 'a' is found in lower at 10, while 'A' is
    // missing there and is found in upper at 10.
    const auto at =
        lower.find(c) != std::string_view::npos ? lower.find(c) : upper.find(c);
    const char expected = at != std::string_view::npos
                              ? static_cast<char>(at)
                              : PercentCoder::kInvalidDigit;
    EXPECT_EQ(coder.HexValue(c), expected) << "byte " << b;
  }
  // The mark must stay outside 0 to 15, or it would pass for a digit.
  EXPECT_EQ(PercentCoder::kInvalidDigit, 48);
  EXPECT_EQ(coder.HexValue('g'), 48);
  EXPECT_EQ(coder.HexValue('\xFF'), 48);
}

// Argument errors leave every byte of the buffer as it was.
TEST(ArgumentTest, ErrorsLeaveTheBufferUntouched) {
  const PercentCoder coder;
  for (Operation op : {&PercentCoder::Encode, &PercentCoder::Decode}) {
    struct Call {
      const char* input;
      int inputLength;
      bool nullOutput;
      int outputSize;
    };
    // Each call has one bad argument. The last size is the smallest int, written as a difference
    // because 2147483648 does not fit an int before the minus applies.
    for (const Call& call :
         {Call{nullptr, 3, false, 8}, Call{"abc", 3, true, 8},
          Call{"abc", 0, false, 8}, Call{"abc", -1, false, 8},
          Call{"abc", 3, false, 0}, Call{"abc", 3, false, -1},
          Call{"abc", 3, false, -2147483647 - 1}}) {
      char buffer[8];
      std::memset(buffer, kUnwritten, sizeof buffer);
      EXPECT_EQ(
          (coder.*op)(call.input, call.inputLength,
                      call.nullOutput ? nullptr : buffer, call.outputSize),
          0);
      EXPECT_EQ(std::string(buffer, sizeof buffer),
                std::string(sizeof buffer, kUnwritten));
    }
  }
}

TEST(RoundTripTest, DecodeGivesBackWhatEncodeWrote) {
  std::vector<std::string> inputs;
  std::string everyByte;
  for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
  inputs.push_back(everyByte);
  inputs.push_back(std::string(everyByte.rbegin(), everyByte.rend()));
  // The fixed seed gives the same inputs on every run, so a failure can be repeated.
  std::mt19937 random(2026);
  // Lengths run 1, 8, 15 up to 295. As 7 is odd, they reach every remainder modulo 8, 16 and 32,
  // which varies the tail left after any block of those sizes.
  for (size_t length = 1; length <= 300; length += 7) {
    std::string bytes(length, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    inputs.push_back(bytes);
  }
  for (const std::string& input : inputs) {
    // The worst case is three characters for each byte plus the terminator: 769 for the 256-byte
    // input. Decoding then gets exactly the original size plus one.
    const Outcome encoded = Coded(&PercentCoder::Encode, input,
                                  static_cast<int>(3 * input.size() + 1));
    // Stops here on failure, since Decode would only refuse the empty text too.
    ASSERT_GT(encoded.result, 0);
    const Outcome decoded = Coded(&PercentCoder::Decode, encoded.text,
                                  static_cast<int>(input.size() + 1));
    EXPECT_EQ(decoded, (Outcome{static_cast<int>(input.size()), input}));
  }
}

}  // namespace
