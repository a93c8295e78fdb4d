// The functions for C++ callers: exact sizes, strings, strict checking and
// decoding a stream in chunks.

#include <gtest/gtest.h>
#include <percent/percent.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <optional>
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
  for (size_t length = 1; length <= 200; length += 13) {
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
    EXPECT_EQ(percent::Encode(input),
              std::string(buffer.data(), static_cast<size_t>(encoded)));
    EXPECT_EQ(percent::EncodedLength(input), static_cast<size_t>(encoded));
    const int decoded = coder.Decode(input.data(), length, buffer.data(),
                                     static_cast<int>(buffer.size()));
    EXPECT_EQ(percent::Decode(input),
              std::string(buffer.data(), static_cast<size_t>(decoded)));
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

using percent::ChunkDecoder;
using Checking = ChunkDecoder::Checking;
using Status = ChunkDecoder::Status;

// Where a call's output lies: apart from its chunk, at the chunk itself,
// or starting two bytes before it.
enum class Place { kApart, kInPlace, kBefore };
constexpr Place kPlaces[] = {Place::kApart, Place::kInPlace, Place::kBefore};
constexpr char kUnwritten = '\x55';

// What a stream gives: its bytes, in the form DecodeStrict gives them.
percent::StrictDecoded Expected(std::string_view text, Checking checking,
                                const percent::Rules& rules) {
  if (checking == Checking::kStrict) return percent::DecodeStrict(text, rules);
  return {percent::Decode(text, rules), std::string_view::npos};
}

// One call of a ChunkDecoder on chunk, its output placed as told in a
// buffer of its own, with room bytes of room; it appends what the call
// stores to stored. A call that finishes the stream has no chunk. Every
// byte of the buffer past the room and the chunk stays unwritten, and a
// call refused for room writes nothing at all. A chunk apart from its
// output ends where reading a byte too far faults.
ChunkDecoder::Result Call(ChunkDecoder& decoder, const std::string* chunk,
                          Place place, size_t room, const percent::Rules& rules,
                          std::string& stored) {
  const size_t length = chunk == nullptr ? 0 : chunk->size();
  const size_t offset = place == Place::kBefore ? 2 : 0;
  std::vector<char> buffer(std::max(room, offset + length) + 8, kUnwritten);
  const std::string_view text =
      chunk == nullptr ? std::string_view() : std::string_view(*chunk);
  std::optional<tests::Guarded> apart;
  const char* input = buffer.data() + offset;
  if (place == Place::kApart) {
    apart.emplace(text);
    EXPECT_NE(apart->data(), nullptr) << "cannot map a guard page";
    input = apart->data();
  } else {
    std::copy(text.begin(), text.end(), buffer.data() + offset);
  }
  const std::vector<char> before = buffer;
  char* const output = room == 0 ? nullptr : buffer.data();
  const ChunkDecoder::Result result =
      chunk == nullptr
          ? decoder.FinishInto(output, room)
          : decoder.DecodeInto({input, length}, output, room, rules);
  EXPECT_LE(result.length, room);
  if (result.status == Status::kNoRoom) {
    EXPECT_EQ(result.length, 0u);
    EXPECT_TRUE(buffer == before) << "a refused call wrote";
  }
  const size_t used = std::max(room, offset + length);
  EXPECT_TRUE(std::all_of(buffer.data() + used, buffer.data() + buffer.size(),
                          [](char c) { return c == kUnwritten; }))
      << "a write past the room";
  stored.append(buffer.data(), result.length);
  return result;
}

// Decodes the text cut at the given positions, each chunk with the room
// that the decoder says it may need and `spare` bytes more, and compares the
// result, offset included, with decoding the whole text.
void ExpectAsTheWhole(std::string_view text, const std::vector<size_t>& cuts,
                      Checking checking, Place place, size_t spare,
                      const percent::Rules& rules = percent::kForm) {
  ChunkDecoder decoder(checking);
  std::string stored;
  bool stopped = false;
  size_t from = 0;
  for (size_t i = 0; i <= cuts.size(); ++i) {
    const size_t to = i < cuts.size() ? cuts[i] : text.size();
    const std::string chunk(text.substr(from, to - from));
    from = to;
    const auto result =
        Call(decoder, &chunk, place,
             chunk.size() + decoder.heldLength() + spare, rules, stored);
    EXPECT_NE(result.status, Status::kNoRoom);
    if (stopped) {
      EXPECT_EQ(result.length, 0u);
    }
    stopped = stopped || result.status == Status::kInvalidEscape;
  }
  const percent::StrictDecoded whole = Expected(text, checking, rules);
  const auto result =
      Call(decoder, nullptr, place, decoder.heldLength(), rules, stored);
  EXPECT_EQ(result.status == Status::kDecoded, static_cast<bool>(whole));
  EXPECT_EQ(stored, whole.text);
  EXPECT_EQ(decoder.invalidEscapeAt(),
            whole ? ChunkDecoder::kNoInvalidEscape : whole.invalidEscapeAt);
}

// However the stream is cut, lenient and strict, in a separate buffer, in
// place and before the chunk, with just the room the decoder may need and
// a byte more: at every single cut, and at every pair of cuts for the
// short texts.
TEST(ChunkDecoderTest, DecodesAsTheWholeAtEveryCut) {
  std::vector<std::string> texts = Samples();
  texts.push_back("%41%42%43");
  texts.push_back("a%4%%4%4a%");
  texts.push_back("%4%4g%%%41%2");
  for (const std::string& text : texts) {
    for (const Checking checking : {Checking::kLenient, Checking::kStrict}) {
      for (const Place place : kPlaces) {
        for (const size_t spare : {0u, 1u}) {
          for (size_t cut = 0; cut <= text.size(); ++cut) {
            ExpectAsTheWhole(text, {cut}, checking, place, spare);
            if (text.size() > 40) continue;
            for (size_t second = cut; second <= text.size(); ++second) {
              ExpectAsTheWhole(text, {cut, second}, checking, place, spare);
            }
          }
        }
        ASSERT_FALSE(HasFailure())
            << "text \"" << text << "\", "
            << (checking == Checking::kStrict ? "strict" : "lenient")
            << ", place " << static_cast<int>(place);
      }
    }
  }
}

// With less room than a call stores, it stores nothing and changes nothing,
// in place too, where the chunk must stay as it was: the same call with
// just the room it needs then gives what it gives with room to spare. The
// texts end their chunks with escapes, '+', held bytes that stand or that
// complete an escape, and invalid escapes, under rules that decode '+' as
// a space and rules that keep it.
TEST(ChunkDecoderTest, WithTooLittleRoomChangesNothing) {
  const std::string_view texts[] = {"ab%41c%",   "%4g%4",  "%%41+",
                                    "x%2",       "%41%42", "++a+",
                                    "%4%41%zz1", "abc%2b", "%e4%b8%ad%"};
  for (const percent::Rules* rules : {&percent::kForm, &percent::kRfc3986}) {
    for (const std::string_view text : texts) {
      for (const Checking checking : {Checking::kLenient, Checking::kStrict}) {
        for (const Place place : {Place::kApart, Place::kInPlace}) {
          for (size_t cut = 0; cut <= text.size(); ++cut) {
            ChunkDecoder decoder(checking);
            std::string stored;
            const std::string chunks[] = {std::string(text.substr(0, cut)),
                                          std::string(text.substr(cut))};
            for (int i = 0; i < 3; ++i) {
              const std::string* chunk = i < 2 ? &chunks[i] : nullptr;
              ChunkDecoder ample = decoder;
              std::string ignored;
              const auto need =
                  Call(ample, chunk, place, text.size() + 2, *rules, ignored);
              for (size_t room = 0; room < need.length; ++room) {
                EXPECT_EQ(
                    Call(decoder, chunk, place, room, *rules, stored).status,
                    Status::kNoRoom)
                    << "room " << room;
              }
              const auto exact =
                  Call(decoder, chunk, place, need.length, *rules, stored);
              EXPECT_EQ(exact.status, need.status);
              EXPECT_EQ(exact.length, need.length);
            }
            const percent::StrictDecoded whole =
                Expected(text, checking, *rules);
            EXPECT_EQ(stored, whole.text);
            EXPECT_EQ(
                decoder.invalidEscapeAt(),
                whole ? ChunkDecoder::kNoInvalidEscape : whole.invalidEscapeAt);
            ASSERT_FALSE(HasFailure())
                << "text \"" << text << "\" cut at " << cut << ", "
                << (checking == Checking::kStrict ? "strict" : "lenient")
                << ", place " << static_cast<int>(place);
          }
        }
      }
    }
  }
}

// A long chunk is checked and decoded strictly a cache-sized piece (64 KiB)
// at a time: in place, no piece may overwrite the next before it is read,
// and escapes that a piece's end cuts decode whole.
TEST(ChunkDecoderTest, DecodesLongChunksInPlace) {
  for (const size_t edge : {65534u, 65535u, 65536u, 2 * 65536u - 1}) {
    std::string text(edge, 'x');
    text += "%41";
    text.append(65536, 'y');
    text += "+%4g%41";
    for (const Checking checking : {Checking::kLenient, Checking::kStrict}) {
      const percent::StrictDecoded whole =
          Expected(text, checking, percent::kForm);
      std::string place = text;
      ChunkDecoder decoder(checking);
      const auto result = decoder.DecodeInto(place, place.data(), place.size());
      EXPECT_EQ(result.status == Status::kDecoded, static_cast<bool>(whole));
      EXPECT_EQ(place.substr(0, result.length), whole.text) << edge;
      EXPECT_EQ(decoder.invalidEscapeAt(),
                whole ? ChunkDecoder::kNoInvalidEscape : whole.invalidEscapeAt);
    }
  }
}

// A stopped strict decoder stores nothing more, whatever follows, and
// keeps the offset; a lenient one never stops.
TEST(ChunkDecoderTest, StaysStoppedWithItsOffset) {
  ChunkDecoder strict(Checking::kStrict);
  char out[16];
  auto result = strict.DecodeInto("a%41b%4", out, sizeof out);
  EXPECT_EQ(result.status, Status::kDecoded);
  EXPECT_EQ(std::string(out, result.length), "aAb");
  EXPECT_EQ(strict.heldLength(), 2u);
  result = strict.DecodeInto("x%41", out, sizeof out);
  EXPECT_EQ(result.status, Status::kInvalidEscape);
  EXPECT_EQ(result.length, 0u);
  EXPECT_EQ(strict.invalidEscapeAt(), 5u);
  EXPECT_EQ(strict.heldLength(), 0u);
  for (const std::string_view more : {"%41", "", "zz"}) {
    result = strict.DecodeInto(more, out, sizeof out);
    EXPECT_EQ(result.status, Status::kInvalidEscape);
    EXPECT_EQ(result.length, 0u);
  }
  EXPECT_EQ(strict.FinishInto(out, sizeof out).status, Status::kInvalidEscape);
  EXPECT_EQ(strict.invalidEscapeAt(), 5u);

  ChunkDecoder lenient;
  result = lenient.DecodeInto("a%41b%4", out, sizeof out);
  result = lenient.DecodeInto("x%4", out, sizeof out);
  EXPECT_EQ(result.status, Status::kDecoded);
  EXPECT_EQ(std::string(out, result.length), "%4x");
  result = lenient.FinishInto(out, sizeof out);
  EXPECT_EQ(std::string(out, result.length), "%4");
  EXPECT_EQ(lenient.invalidEscapeAt(), ChunkDecoder::kNoInvalidEscape);
}

// The tail is what ChunkDecoder holds back, and no escape straddles the
// split before it: whatever bytes follow, the text less its tail, then the
// tail and what follows, normalise as the whole does.
TEST(UndecidedTailTest, IsWhatTheDecoderHoldsAndCutsNoEscape) {
  const struct {
    std::string_view text;
    size_t tail;
  } cases[] = {{"", 0},     {"a", 0},     {"%", 1},  {"a%", 1},  {"%%", 1},
               {"%4%", 1},  {"%G%", 1},   {"%4", 2}, {"%a", 2},  {"%F", 2},
               {"%%4", 2},  {"4%e", 2},   {"%g", 0}, {"%4g", 0}, {"%41", 0},
               {"%%41", 0}, {"a%4%41", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(percent::UndecidedTail(c.text), c.tail) << c.text;
    ChunkDecoder decoder;
    char out[8];
    decoder.DecodeInto(c.text, out, sizeof out);
    EXPECT_EQ(decoder.heldLength(), c.tail) << c.text;
    const std::string_view ready = c.text.substr(0, c.text.size() - c.tail);
    for (const std::string_view more : {"", "1", "g", "41", "%"}) {
      const std::string rest(c.text.substr(ready.size()));
      const std::string whole(c.text);
      EXPECT_EQ(percent::Normalize(ready) +
                    percent::Normalize(rest + std::string(more)),
                percent::Normalize(whole + std::string(more)))
          << c.text << " then " << more;
    }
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

// A chunk past INT_MAX bytes is decoded in int-sized parts, here in place
// and in just the room that its result takes, with an escape across the
// first part's end and a '+' last, where the room leaves none for a
// terminator. A byte less room is refused with the chunk untouched.
TEST(LargeStringsTest, ChunkPastIntMaxInPlace) {
  if (SIZE_MAX <= UINT32_MAX) GTEST_SKIP() << "needs a 64-bit size_t";
  std::string text(size_t{INT_MAX} + 3, 'a');
  text.replace(INT_MAX - 2, 3, "%21");
  text.back() = '+';
  const size_t decoded = text.size() - 2;
  ChunkDecoder decoder;
  auto result = decoder.DecodeInto(text, text.data(), decoded - 1);
  EXPECT_EQ(result.status, Status::kNoRoom);
  EXPECT_EQ(text.compare(INT_MAX - 3, 5, "a%21a"), 0);
  result = decoder.DecodeInto(text, text.data(), decoded);
  EXPECT_EQ(result.status, Status::kDecoded);
  ASSERT_EQ(result.length, decoded);
  EXPECT_EQ(text[INT_MAX - 2], '!');
  EXPECT_EQ(text[decoded - 1], ' ');
  EXPECT_EQ(
      std::count(text.begin(), text.begin() + static_cast<long>(decoded), 'a'),
      static_cast<long>(decoded) - 2);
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
