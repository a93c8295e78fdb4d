// Every input of a small domain at every output size from 1 to one past the
// exact fit, checked against the contract's properties, and against the
// exact sizes that percent.h gives.

#include <gtest/gtest.h>
#include <percent/c.h>
#include <percent/coder.h>
#include <percent/percent.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "reference_coder.h"

namespace {

using Operation = int (PercentCoder::*)(const char*, int, char*, int) const;

constexpr int kGuard = 8;
constexpr char kUnwritten = '\x5A';

// Codes the input at every output size from 1 to one past the exact fit, and
// returns the result that fits. At each size: success exactly when the whole
// result and its terminator fit, the same result at every size that fits, the
// empty text on failure, and nothing written at or past outputSize.
std::string CodeAtEverySize(Operation op, std::string_view input) {
  const PercentCoder coder;
  const int length = static_cast<int>(input.size());
  const auto in = std::make_unique<char[]>(input.size());
  std::memcpy(in.get(), input.data(), input.size());

  // The largest possible result is three times the input.
  const int ample = 3 * length + 1;
  const auto room = static_cast<size_t>(ample + kGuard);
  const auto out = std::make_unique<char[]>(room);
  const int fit = (coder.*op)(in.get(), length, out.get(), ample) + 1;
  EXPECT_GT(fit, 1) << "no result for a non-empty input";
  const std::string result(out.get(), static_cast<size_t>(fit - 1));
  // The exact size is known without coding.
  const size_t exact = op == &PercentCoder::Encode
                           ? percent::EncodedLength(input)
                           : percent::DecodedLength(input);
  EXPECT_EQ(exact, result.size()) << "the exact size";

  for (int outputSize = 1; outputSize <= fit + 1; ++outputSize) {
    std::memset(out.get(), kUnwritten, room);
    const int got = (coder.*op)(in.get(), length, out.get(), outputSize);
    if (outputSize >= fit) {
      EXPECT_EQ(got, fit - 1) << "size " << outputSize;
      const auto n = static_cast<size_t>(got);
      EXPECT_EQ(std::string_view(out.get(), n), result);
      EXPECT_EQ(out[n], '\0');
    } else {
      EXPECT_EQ(got, 0) << "size " << outputSize << " of " << fit;
      EXPECT_EQ(out[0], '\0');
    }
    const std::string_view past(out.get() + outputSize,
                                room - static_cast<size_t>(outputSize));
    EXPECT_EQ(past.find_first_not_of(kUnwritten), std::string_view::npos)
        << "written past size " << outputSize;
  }
  return result;
}

bool IsAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
         (c >= 'a' && c <= 'z');
}

// Every string of one and two bytes. Each byte is a unit of its own: itself,
// '+' for a space, or an escape that decodes back to it.
TEST(SweepTest, EncodesEveryStringOfOneAndTwoBytes) {
  std::string input;
  for (size_t length = 1; length <= 2; ++length) {
    for (int value = 0; value < 1 << (8 * length); ++value) {
      input.assign(length, '\0');
      for (size_t i = 0; i < length; ++i) {
        input[i] = static_cast<char>(value >> (8 * i));
      }
      const std::string encoded = CodeAtEverySize(&PercentCoder::Encode, input);
      std::string::size_type at = 0;
      for (const char c : input) {
        const std::string unit =
            encoded.substr(at, IsAlnum(c) || c == ' ' ? 1 : 3);
        at += unit.size();
        if (unit.size() == 1) {
          EXPECT_EQ(unit[0], c == ' ' ? '+' : c);
        } else {
          ASSERT_EQ(unit[0], '%') << encoded;
          const auto hex = [](char d) {
            return d <= '9' ? d - '0' : d - 'A' + 10;
          };
          EXPECT_EQ(
              std::string(unit.substr(1)).find_first_not_of("0123456789ABCDEF"),
              std::string::npos);
          EXPECT_EQ(hex(unit[1]) * 16 + hex(unit[2]),
                    static_cast<unsigned char>(c));
        }
      }
      EXPECT_EQ(at, encoded.size()) << "more than one unit for each byte";
      ASSERT_FALSE(HasFailure()) << "input \"" << input << '"';
    }
  }
}

// Every string of up to four bytes over the characters that matter to
// decoding. What does not form an escape comes out as it went in, with '+'
// as a space, and nothing that decodes is ever longer than its input.
TEST(SweepTest, DecodesEveryShortStringOfTheCharactersThatMatter) {
  const std::string_view alphabet("%+4aFg\0\xFF", 8);
  std::vector<std::string> inputs{""};
  for (int length = 1; length <= 4; ++length) {
    std::vector<std::string> longer;
    for (const std::string& prefix : inputs) {
      for (const char c : alphabet) longer.push_back(prefix + c);
    }
    for (const std::string& input : longer) {
      const std::string decoded = CodeAtEverySize(&PercentCoder::Decode, input);
      EXPECT_LE(decoded.size(), input.size());
      if (input.find('%') == std::string::npos) {
        std::string expected = input;
        for (char& c : expected) c = c == '+' ? ' ' : c;
        EXPECT_EQ(decoded, expected);
      }
      // Decoding what Encode wrote gives back the decoded bytes.
      const auto encoded = std::make_unique<char[]>(3 * decoded.size() + 1);
      const PercentCoder coder;
      const int encodedLength =
          coder.Encode(decoded.data(), static_cast<int>(decoded.size()),
                       encoded.get(), static_cast<int>(3 * decoded.size() + 1));
      EXPECT_EQ(
          CodeAtEverySize(&PercentCoder::Decode,
                          std::string_view(encoded.get(),
                                           static_cast<size_t>(encodedLength))),
          decoded);
      ASSERT_FALSE(HasFailure()) << "input \"" << input << '"';
    }
    inputs = std::move(longer);
  }
}

// Runs of escapes, and of the bytes that are special to decoding, at every
// position of a text long enough to be taken in blocks, including where a
// run or an escape straddles one block and the next.
TEST(SweepTest, CodesRunsOfSpecialUnitsAtEveryPositionOfALongText) {
  // No hexadecimal digits, so that no byte here completes a bad escape.
  const std::string plain =
      "ghijklmnopqrstuvwxyzGHIJKLMNOPQRSTUVWXYZ"
      "ghijklmnopqrstuvwxyzGHIJKLMNOPQRSTUVWXYZ";
  struct Unit {
    Operation op;
    std::string in;
    std::string out;
  };
  const Unit units[] = {
      {&PercentCoder::Encode, "!", "%21"},
      {&PercentCoder::Encode, " ", "+"},
      {&PercentCoder::Encode, "\xFF", "%FF"},
      {&PercentCoder::Encode, "a! ", "a%21+"},
      {&PercentCoder::Decode, "%41", "A"},
      {&PercentCoder::Decode, "%ff", "\xFF"},
      {&PercentCoder::Decode, "+", " "},
      {&PercentCoder::Decode, "%", "%"},
      {&PercentCoder::Decode, "%4", "%4"},
      {&PercentCoder::Decode, "%%41", "%A"},
  };
  for (const Unit& unit : units) {
    for (const int count : {1, 2, 5, 17}) {
      std::string in;
      std::string out;
      for (int i = 0; i < count; ++i) {
        in += unit.in;
        out += unit.out;
      }
      for (size_t at = 0; at <= plain.size(); ++at) {
        const std::string input = plain.substr(0, at) + in + plain.substr(at);
        EXPECT_EQ(CodeAtEverySize(unit.op, input),
                  plain.substr(0, at) + out + plain.substr(at));
        ASSERT_FALSE(HasFailure()) << "input \"" << input << '"';
      }
    }
  }
}

// Every string of up to four bytes over the characters that decide a '%',
// encoded under rules that keep escapes, at every output size from 1 to one
// past the fit, as the reference encodes it.
TEST(SweepTest, EncodesEveryShortStringUnderRulesThatKeepEscapes) {
  using percent::Rules;
  const struct {
    Rules rules;
    reference::Rules reference;
  } sets[] = {
      {percent::kComponent.KeepEscapes(Rules::Percent::kKeptInEscapes),
       {"-_.!~*'()", false, false, "", reference::Percent::kKeptInEscapes}},
      {percent::kForm.KeepEscapes().SpaceAs(Rules::Space::kUnchanged),
       {"", false, false, "", reference::Percent::kKept, true}},
  };
  const std::string_view alphabet("%4aFg +\0", 8);
  std::vector<std::string> inputs{""};
  for (int length = 1; length <= 4; ++length) {
    std::vector<std::string> longer;
    for (const std::string& prefix : inputs) {
      for (const char c : alphabet) longer.push_back(prefix + c);
    }
    for (const auto& set : sets) {
      for (const std::string& input : longer) {
        const int n = static_cast<int>(input.size());
        char expected[3 * 4 + 1];
        const int fit = reference::Encode(input.data(), n, expected,
                                          sizeof expected, set.reference) +
                        1;
        EXPECT_EQ(percent::EncodedLength(input, set.rules),
                  static_cast<size_t>(fit - 1));
        for (int size = 1; size <= fit + 1; ++size) {
          char out[3 * 4 + 2 + kGuard];
          std::memset(out, kUnwritten, sizeof out);
          const int got =
              percent::EncodeInto(input.data(), n, out, size, set.rules);
          if (size >= fit) {
            EXPECT_EQ(std::string_view(out, static_cast<size_t>(got)),
                      std::string_view(expected, static_cast<size_t>(fit - 1)));
            EXPECT_EQ(out[got], '\0');
          } else {
            EXPECT_EQ(got, 0);
            EXPECT_EQ(out[0], '\0');
          }
          EXPECT_EQ(std::string_view(out + size, kGuard)
                        .find_first_not_of(kUnwritten),
                    std::string_view::npos);
        }
        ASSERT_FALSE(HasFailure()) << "input \"" << input << '"';
      }
    }
    inputs = std::move(longer);
  }
}

// The form rules, one byte at a time, as a user would write them: the
// result each operation must give.
std::string EncodedByHand(std::string_view input) {
  std::string out;
  for (const char c : input) {
    if (IsAlnum(c) || c == ' ') {
      out += c == ' ' ? '+' : c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += "0123456789ABCDEF"[byte >> 4];
      out += "0123456789ABCDEF"[byte & 15];
    }
  }
  return out;
}

std::string DecodedByHand(std::string_view input) {
  const auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (size_t p = 0; p < input.size(); ++p) {
    if (input[p] == '%' && input.size() - p > 2 && digit(input[p + 1]) >= 0 &&
        digit(input[p + 2]) >= 0) {
      out += static_cast<char>(digit(input[p + 1]) * 16 + digit(input[p + 2]));
      p += 2;
    } else {
      out += input[p] == '+' ? ' ' : input[p];
    }
  }
  return out;
}

// Random inputs of every length that the block paths take in one or a few
// partial, overlapping or whole blocks, over characters that pass, escape
// or form escapes, at every output size: where the last block is coded
// again from its first byte's unit, or two groups overlap, a position
// counted wrong moves or cuts the text.
TEST(SweepTest, CodesMixedInputsOfEveryShortLength) {
  const std::string_view alphabet("aZ09 !%+Ff\xFF\x80\0", 13);
  std::mt19937 random(20261224);
  for (size_t length = 1; length <= 72; ++length) {
    for (int round = 0; round < 12; ++round) {
      std::string input(length, '\0');
      // Some rounds mostly letters, as text is, some any of the alphabet.
      const size_t range = round % 3 == 0 ? 2 : alphabet.size();
      for (char& c : input) c = alphabet[random() % range];
      if (round % 4 == 1) input[random() % input.size()] = '%';
      EXPECT_EQ(CodeAtEverySize(&PercentCoder::Encode, input),
                EncodedByHand(input));
      EXPECT_EQ(CodeAtEverySize(&PercentCoder::Decode, input),
                DecodedByHand(input));
      ASSERT_FALSE(HasFailure())
          << "input of " << length << " bytes, round " << round;
    }
  }
}

// Strict decoding stops at the first stray '%' wherever it falls against the
// blocks that a path decodes: after text whose escapes cross block
// boundaries, a stray of each form, at the end or before text that holds a
// valid escape and another stray. A block loop that stores the block of the
// stray, misses a stray among valid escapes, or reports a stray past one
// would move the offset or change the text before it. Checked through
// FindInvalidEscape, DecodeStrict, the strict stream decoder and the C
// interface, into a separate buffer, in place and with too little room.
TEST(SweepTest, StrictDecodingStopsAtTheFirstStrayWhereverItFalls) {
  const std::string_view strays[] = {"%", "%4", "%g1", "%4g", "%%41", "%+41"};
  const std::string after = "%41b%zz" + std::string(70, 'c');
  std::mt19937 random(20261225);
  for (size_t length = 0; length <= 150; ++length) {
    // `length` bytes of letters, '+' and escapes, and what they decode to.
    std::string valid;
    std::string decoded;
    while (valid.size() < length) {
      const unsigned pick = random() % 4;
      if (pick < 2 || length - valid.size() < 3) {
        valid += pick == 1 ? '+' : 'a';
        decoded += pick == 1 ? ' ' : 'a';
      } else {
        valid += pick == 2 ? "%41" : "%7e";
        decoded += pick == 2 ? 'A' : '~';
      }
    }
    EXPECT_EQ(percent::FindInvalidEscape(valid), std::string_view::npos);
    const percent::StrictDecoded whole = percent::DecodeStrict(valid);
    EXPECT_TRUE(whole);
    EXPECT_EQ(whole.text, decoded);
    for (const std::string_view stray : strays) {
      for (const bool atEnd : {true, false}) {
        const std::string text =
            valid + std::string(stray) + (atEnd ? "" : after);
        EXPECT_EQ(percent::FindInvalidEscape(text), valid.size());
        EXPECT_EQ(percent::FindInvalidEscape(text, percent::Nul::kRefused),
                  valid.size());
        const percent::StrictDecoded strict = percent::DecodeStrict(text);
        EXPECT_EQ(strict.invalidEscapeAt, valid.size());
        EXPECT_EQ(strict.text, decoded);

        percent::StreamDecoder stream(
            percent::StreamDecoder::Checking::kStrict);
        std::string streamed;
        // A '%' or '%' and a digit at the end is decided by Finish.
        EXPECT_FALSE(stream.Decode(text, streamed) && stream.Finish(streamed));
        EXPECT_EQ(stream.invalidEscapeAt(), valid.size());
        EXPECT_EQ(streamed, decoded);

        std::vector<char> buffer(text.size() + 1, kUnwritten);
        for (const size_t room : {buffer.size(), decoded.size() / 2 + 1}) {
          size_t at = 0;
          EXPECT_EQ(percent_decode_strict(text.data(), text.size(),
                                          buffer.data(), room, nullptr, &at),
                    0u);
          EXPECT_EQ(at, valid.size()) << "room " << room;
          EXPECT_EQ(buffer[0], '\0');
        }
        std::memcpy(buffer.data(), text.data(), text.size());
        size_t at = 0;
        EXPECT_EQ(
            percent_decode_strict(buffer.data(), text.size(), buffer.data(),
                                  buffer.size(), nullptr, &at),
            0u);
        EXPECT_EQ(at, valid.size()) << "in place";
        ASSERT_FALSE(HasFailure()) << "text \"" << text << '"';
      }
    }
  }
}

}  // namespace
