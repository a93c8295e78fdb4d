// Buffers that overlap: decoding in place, or into a buffer that starts
// before its input, is exact; every other overlap, in either direction,
// stays inside the output buffer. Also the edges where a block path hands
// over to the scalar path: exact fits at block multiples, and input bytes
// just past the counted length.

#include <gtest/gtest.h>
#include <percent/coder.h>
#include <percent/percent.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

// percent::EncodeInto or percent::DecodeInto, which PercentCoder's
// operations are under the form rules.
using Operation = int (*)(const char*, int, char*, int,
                          const percent::Rules&) noexcept;
constexpr Operation kEncode = percent::EncodeInto;
constexpr Operation kDecode = percent::DecodeInto;

// Rules whose class tables differ in every way that matters here: the form
// rules, passing punctuation with a space as '+', and passing '+' and '/'
// with a space as "%20" and lowercase digits; and rules that keep escapes,
// with every '%' and a space passing, and with stray '%' escaped apart.
const percent::Rules kSets[] = {
    percent::kForm, percent::kWhatwgForm,
    percent::kRfc3986.Keep("+/").LowerHex(), percent::kUrlC0Control,
    percent::kUrlPath.KeepEscapes(percent::Rules::Percent::kKeptInEscapes)};

constexpr char kUnwritten = '\x5A';
constexpr int kGuard = 80;

struct Outcome {
  int result;
  std::string text;
  bool operator==(const Outcome& other) const {
    return result == other.result && text == other.text;
  }
};

std::ostream& operator<<(std::ostream& os, const Outcome& outcome) {
  return os << outcome.result << " \"" << outcome.text << '"';
}

// A region of memory with the input at `inputAt`, guard bytes everywhere
// else, and the output at inputAt + shift. Checks that nothing outside the
// output buffer changed, that the result is in [0, outputSize), and that a
// success is terminated.
Outcome CodeOverlapping(Operation op, std::string_view input, int shift,
                        int outputSize,
                        const percent::Rules& rules = percent::kForm) {
  const int length = static_cast<int>(input.size());
  const int inputAt = kGuard + (shift < 0 ? -shift : 0);
  const int outputAt = inputAt + shift;
  const int size = std::max(inputAt + length, outputAt + outputSize) + kGuard;
  std::vector<char> region(static_cast<size_t>(size), kUnwritten);
  char* const in = region.data() + inputAt;
  char* const out = region.data() + outputAt;
  std::memcpy(in, input.data(), input.size());
  std::vector<char> before = region;

  const int result = op(in, length, out, outputSize, rules);
  std::copy(out, out + outputSize, before.begin() + outputAt);
  EXPECT_TRUE(before == region) << "written outside the output buffer";
  EXPECT_GE(result, 0);
  EXPECT_LT(result, outputSize);
  if (result <= 0 || result >= outputSize) return {result, {}};
  EXPECT_EQ(out[result], '\0') << "a success is not terminated";
  return {result, std::string(out, static_cast<size_t>(result))};
}

// The operation into a separate buffer of exactly outputSize bytes, which
// ends kGuard bytes before the input.
Outcome CodeApart(Operation op, std::string_view input, int outputSize,
                  const percent::Rules& rules = percent::kForm) {
  return CodeOverlapping(op, input, -outputSize - kGuard, outputSize, rules);
}

// Decodes in place and before the input, at every size from 1 to one past
// the exact fit and at the size of the whole input, and expects what a
// separate buffer gets, under each set of rules.
void ExpectExactWhenOutputLeads(std::string_view input) {
  const int length = static_cast<int>(input.size());
  for (const percent::Rules& rules : kSets) {
    const int fit = CodeApart(kDecode, input, length + 1, rules).result + 1;
    for (const int shift : {0, -1, -2, -3, -17, -33}) {
      for (int outputSize = 1; outputSize <= length + 1; ++outputSize) {
        if (outputSize > fit + 1 && outputSize != length + 1) continue;
        EXPECT_EQ(CodeOverlapping(kDecode, input, shift, outputSize, rules),
                  CodeApart(kDecode, input, outputSize, rules))
            << "shift " << shift << ", size " << outputSize;
      }
    }
  }
}

// The decode cases of the rules, escapes that start in one block and end in
// the next (16 and 32 bytes), and runs of escapes long enough for the block
// paths.
TEST(InPlaceTest, DecodesAsIntoASeparateBuffer) {
  std::vector<std::string> inputs = {"%B1%E0%C2%EB%B2%E2%CA%D4%21",
                                     "+",
                                     "%20",
                                     "%2B",
                                     "%4a",
                                     "%4A",
                                     "%zz",
                                     "%4",
                                     "%",
                                     "%0g",
                                     "%g0",
                                     "%%41",
                                     "%4%41",
                                     "%00",
                                     "%+1",
                                     "a+b%21"};
  const std::string plain = "ghijklmnopqrstuvwxyzGHIJKLMNOPQRSTUVWXYZghijklmn";
  for (const size_t edge : {16u, 32u, 48u}) {
    for (size_t before = 1; before <= 3; ++before) {
      inputs.push_back(plain.substr(0, edge - before) + "%41" + plain);
      inputs.push_back(plain.substr(0, edge - before) + "%4g" + plain);
      inputs.push_back(plain.substr(0, edge - before) + "%%41" + plain);
    }
  }
  std::string escapes;
  std::string mixed;
  for (int i = 0; i < 40; ++i) {
    escapes += "%41";
    mixed += i % 3 == 0 ? "%4" : i % 3 == 1 ? "%e9+" : "%%";
  }
  inputs.push_back(escapes);
  inputs.push_back(mixed);
  for (const std::string& input : inputs) {
    ExpectExactWhenOutputLeads(input);
    ASSERT_FALSE(HasFailure()) << "input \"" << input << '"';
  }
}

// Texts drawn from the bytes that decoding turns on, dense in '%', '+' and
// hexadecimal digits, where a path that reads back what it stored goes wrong.
std::string DenseText(std::mt19937& random, size_t length) {
  constexpr std::string_view kAlphabet = "%%%+4F2e0a9zZ";
  std::string text(length, '\0');
  for (char& c : text) c = kAlphabet[random() % kAlphabet.size()];
  return text;
}

TEST(InPlaceTest, DecodesRandomDenseTextsAsIntoASeparateBuffer) {
  std::mt19937 random(7);
  for (size_t round = 0; round < 400; ++round) {
    const std::string input = DenseText(random, 1 + round % 160);
    ExpectExactWhenOutputLeads(input);
    ASSERT_FALSE(HasFailure()) << "input \"" << input << '"';
  }
}

// Every shift of the output from well before the input to well after it,
// in both operations, at sizes around the exact fit and with room to spare.
TEST(OverlapTest, StaysInsideTheOutputBufferAtEveryShift) {
  std::mt19937 random(11);
  std::vector<std::string> inputs;
  for (const size_t length : {15u, 16u, 33u, 70u, 150u}) {
    inputs.push_back(DenseText(random, length));
    std::string bytes(length, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    inputs.push_back(bytes);
  }
  for (const percent::Rules& rules : kSets) {
    for (const Operation op : {kEncode, kDecode}) {
      for (const std::string& input : inputs) {
        const int length = static_cast<int>(input.size());
        const int fit = CodeApart(op, input, 3 * length + 1, rules).result + 1;
        for (int shift = -length - 8; shift <= length + 8; ++shift) {
          for (const int outputSize : {fit - 1, fit, fit + 1, fit + 40}) {
            CodeOverlapping(op, input, shift, outputSize, rules);
            ASSERT_FALSE(HasFailure()) << "shift " << shift << ", size "
                                       << outputSize << " of " << input.size();
          }
        }
      }
    }
  }
}

// Letters alone at every length up to four 64-byte blocks, into exactly the
// size they need and one byte less: a block loop that keeps going while
// there is exactly one block of room would store the terminator past the
// buffer, or report success for a result that does not fit.
TEST(BlockEdgeTest, ExactFitsAtEveryLength) {
  std::string letters;
  while (letters.size() < 4 * 64 + 8) {
    letters += "bhgfrydopisw7q3vBHGFRYDOPISW7Q3VbhgfrydopiswBHGFRYDOPISW";
  }
  letters.resize(4 * 64 + 8);
  for (size_t length = 1; length <= letters.size(); ++length) {
    const std::string text = letters.substr(0, length);
    std::string spaced = text;
    spaced[length / 2] = ' ';
    std::string decoded = spaced;
    decoded[length / 2] = '+';
    for (const auto& [op, input, output] :
         {std::tuple{kEncode, text, text}, std::tuple{kEncode, spaced, decoded},
          std::tuple{kDecode, text, text},
          std::tuple{kDecode, decoded, spaced}}) {
      const int size = static_cast<int>(length);
      EXPECT_EQ(CodeApart(op, input, size + 1), (Outcome{size, output}));
      EXPECT_EQ(CodeApart(op, input, size), (Outcome{0, ""}));
    }
    ASSERT_FALSE(HasFailure()) << "length " << length;
  }
}

// Every output size from just under the exact fit to past the furthest
// that a block's stores reach (200 bytes for 64 escaped input bytes), at
// every length up to two pairs of 64-byte blocks and the digits that the
// second reads past its end: inputs that escape every byte reach furthest,
// letters least. A loop guard that leaves one byte too few stores past the
// buffer only at one of these sizes.
TEST(BlockEdgeTest, StaysInsideEveryOutputSizeNearTheFit) {
  constexpr size_t kLongest = 2 * 128 + 8;
  std::string escaped;
  std::string mixed;
  std::string letters;
  std::string percents;  // valid escapes, stray '%' and spaces
  for (size_t i = 0; i < kLongest; ++i) {
    escaped += static_cast<char>(0x80 + i % 100);
    mixed += i % 3 == 0 ? '/' : static_cast<char>('a' + i % 26);
    letters += static_cast<char>('A' + i % 26);
    percents += i % 4 == 0   ? '%'
                : i % 7 == 1 ? ' '
                             : static_cast<char>('a' + i % 13);
  }
  for (const percent::Rules& rules : kSets) {
    for (const Operation op : {kEncode, kDecode}) {
      for (const std::string& source : {escaped, mixed, letters, percents}) {
        // Decoding takes the encodings, whose escapes reach furthest on
        // input.
        const std::string all = percent::Encode(source, rules);
        const std::string& text = op == kEncode ? source : all;
        for (size_t length = 1; length <= kLongest; ++length) {
          const std::string_view input(text.data(), length);
          const Outcome whole =
              CodeApart(op, input, static_cast<int>(3 * length + 1), rules);
          ASSERT_GT(whole.result, 0);
          const int fit = whole.result + 1;
          for (int size = std::max(1, fit - 4); size <= fit + 210; ++size) {
            const Outcome expected = size >= fit ? whole : Outcome{0, ""};
            EXPECT_EQ(CodeApart(op, input, size, rules), expected)
                << "size " << size;
          }
          ASSERT_FALSE(HasFailure()) << "length " << length;
        }
      }
    }
  }
}

// A byte past the counted input that would complete an escape is never
// looked at, at every length where the block paths hand over.
TEST(BlockEdgeTest, NeverLooksPastTheCountedInput) {
  const PercentCoder coder;
  for (int length = 1; length <= 100; ++length) {
    const auto n = static_cast<size_t>(length);
    for (const std::string_view ending : {"%4", "%"}) {
      if (n < ending.size()) continue;
      std::string buffer(n - ending.size(), 'x');
      buffer += ending;
      const std::string expected = buffer;
      buffer += "aa";  // would make "%4a" or "%aa" of the last bytes
      std::vector<char> output(n + 1, kUnwritten);
      ASSERT_EQ(coder.Decode(buffer.data(), length, output.data(), length + 1),
                length);
      EXPECT_EQ(std::string(output.data(), n), expected) << "length " << length;
    }
  }
}

}  // namespace
