// The C interface's own promises, on the path that the suite runs on: in
// place across the parts and pieces it codes long inputs in, the invalid
// escape that strict decoding reports whatever the room, refusing rules it
// did not make, the empty text for an empty input, room past INT_MAX, and
// the arguments of percent_rules_make.

#include <gtest/gtest.h>
#include <percent/c.h>
#include <percent/percent.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "guarded_buffer.h"

namespace {

constexpr char kUnwritten = 'U';
constexpr size_t kPiece = size_t{1} << 16;  // strict decoding's piece

// percent_decode or percent_decode_strict, the latter's offset aside.
using Decoding = size_t (*)(const char*, size_t, char*, size_t,
                            const percent_rules*, size_t*);

size_t Lenient(const char* input, size_t length, char* output, size_t size,
               const percent_rules* rules, size_t* invalidAt) {
  *invalidAt = PERCENT_VALID;
  return percent_decode(input, length, output, size, rules);
}

struct Decoded {
  size_t result;
  size_t invalidAt;
  std::string text;  // the result and its terminator, on success
};

// Decodes text with the output `shift` bytes before the input (0: in
// place), or apart where shift is -1, into `size` bytes.
Decoded DecodeAt(Decoding decode, const std::string& text, long shift,
                 size_t size) {
  const size_t before = shift < 0 ? 0 : static_cast<size_t>(shift);
  std::vector<char> region(before + std::max(text.size(), size) + 1,
                           kUnwritten);
  std::memcpy(region.data() + before, text.data(), text.size());
  std::vector<char> apart(shift < 0 ? size : 0, kUnwritten);
  char* output = shift < 0 ? apart.data() : region.data();
  Decoded d{};
  d.result = decode(region.data() + before, text.size(), output, size, nullptr,
                    &d.invalidAt);
  if (d.result != 0) d.text.assign(output, d.result + 1);
  return d;
}

// In place, and into a buffer that starts before the input, decoding gives
// what it gives apart, though no escape has yet shortened the text where
// one part or piece ends and the next begins.
TEST(CInterfaceTest, DecodesInPlaceAsApartAcrossPieces) {
  const struct {
    const char* what;
    size_t length;
    size_t escapeAt;  // of "%41", or SIZE_MAX for none
  } cases[] = {
      {"plain bytes past a piece", 70000, SIZE_MAX},
      {"an escape that the first piece's end cuts", 70000, kPiece - 1},
      {"an escape that ends the first piece", 70000, kPiece - 3},
      {"an escape that starts the second piece", 70000, kPiece},
      {"plain bytes over three pieces", 3 * kPiece + 5, SIZE_MAX},
      {"one piece exactly", kPiece, SIZE_MAX},
  };
  for (const auto& c : cases) {
    std::string text(c.length, 'z');
    if (c.escapeAt != SIZE_MAX) text.replace(c.escapeAt, 3, "%41");
    const size_t decoded = c.escapeAt == SIZE_MAX ? c.length : c.length - 2;
    for (const Decoding decode : {Lenient, percent_decode_strict}) {
      for (const size_t size : {c.length + 1, decoded + 1, decoded}) {
        const Decoded apart = DecodeAt(decode, text, -1, size);
        EXPECT_EQ(apart.result, size > decoded ? decoded : 0) << c.what;
        for (const long shift : {0L, 1L, 3L}) {
          const Decoded overlapping = DecodeAt(decode, text, shift, size);
          EXPECT_EQ(overlapping.result, apart.result)
              << c.what << ", size " << size << ", shift " << shift;
          EXPECT_TRUE(overlapping.text == apart.text)
              << c.what << ", size " << size << ", shift " << shift;
          EXPECT_EQ(overlapping.invalidAt, PERCENT_VALID) << c.what;
        }
      }
    }
  }
}

// Strict decoding reports the first invalid escape whatever the room, as
// DecodeStrict does, so that "0 and valid" always means "too small".
TEST(CInterfaceTest, StrictReportsTheFirstInvalidEscapeWhateverTheRoom) {
  const struct {
    const char* what;
    size_t length;
    size_t invalidAt;  // of a lone '%', or PERCENT_VALID
    size_t size;
  } cases[] = {
      {"past the first piece, a small buffer", 70000, 69000, 100},
      {"past the first piece, one byte short", 70000, 69000, 69000},
      {"in the first piece, a small buffer", 70000, 1000, 100},
      {"at the very end, a small buffer", 70000, 69999, 1},
      {"in a short text, no room for it", 10, 7, 5},
      {"none, a small buffer", 70000, PERCENT_VALID, 100},
  };
  for (const auto& c : cases) {
    std::string text(c.length, 'z');
    if (c.invalidAt != PERCENT_VALID) text[c.invalidAt] = '%';
    for (const long shift : {-1L, 0L}) {
      const Decoded d = DecodeAt(percent_decode_strict, text, shift, c.size);
      EXPECT_EQ(d.result, 0u) << c.what;
      EXPECT_EQ(d.invalidAt, c.invalidAt) << c.what << ", shift " << shift;
    }
    std::vector<char> out(c.size, kUnwritten);
    size_t at = 0;
    percent_decode_strict(text.data(), text.size(), out.data(), out.size(),
                          nullptr, &at);
    EXPECT_EQ(out[0], '\0') << c.what << ": the empty text";
  }
}

// Storage that neither percent_rules_make nor percent_rules_named filled is
// refused by every call, whatever it holds, and nothing is written.
TEST(CInterfaceTest, RefusesRulesItDidNotMake) {
  for (const int fill : {0x00, 0xFF, 0x01}) {
    auto unmade = std::make_unique<percent_rules>();
    std::memset(unmade.get(), fill, sizeof *unmade);
    const percent_rules* rules = unmade.get();
    static const char text[] = "a b%41~\xFF";
    const size_t length = sizeof text - 1;
    char out[64];
    std::memset(out, kUnwritten, sizeof out);
    size_t at = 0;
    EXPECT_EQ(percent_encoded_length(text, length, rules), 0u) << fill;
    EXPECT_EQ(percent_encode(text, length, out, sizeof out, rules), 0u);
    EXPECT_EQ(percent_decode(text, length, out, sizeof out, rules), 0u);
    EXPECT_EQ(percent_decode_strict(text, length, out, sizeof out, rules, &at),
              0u);
    EXPECT_EQ(at, PERCENT_VALID);
    EXPECT_EQ(percent_decode_strict("%", 1, out, sizeof out, rules, &at), 0u);
    EXPECT_EQ(at, PERCENT_VALID) << "a refused call reports no escape";
    EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, kUnwritten))
        << "a refused call writes nothing";

    percent_rules made;
    std::memset(&made, kUnwritten, sizeof made);
    const percent_rules untouched = made;
    EXPECT_EQ(percent_rules_make(&made, rules, "-", 1, 0), -1);
    EXPECT_EQ(std::memcmp(&made, &untouched, sizeof made), 0);
  }
  // Made rules, and copies of made or named ones, are the library's.
  percent_rules made;
  ASSERT_EQ(percent_rules_make(&made, nullptr, "-", 1, 0), 0);
  const percent_rules copy = made;
  const percent_rules named = *percent_rules_named("rfc3986");
  char out[16];
  EXPECT_EQ(percent_encode("a-b ", 4, out, sizeof out, &copy), 4u);
  EXPECT_STREQ(out, "a-b+");
  EXPECT_EQ(percent_encode("a-b ", 4, out, sizeof out, &named), 6u);
  EXPECT_STREQ(out, "a-b%20");
}

// An empty input with room gives the empty text, terminated; without room,
// or with no buffer, the call is refused and nothing is written.
TEST(CInterfaceTest, AnEmptyInputGivesTheEmptyText) {
  using Coding =
      size_t (*)(const char*, size_t, char*, size_t, const percent_rules*);
  for (const Coding code : {percent_encode, percent_decode}) {
    for (const char* input : {"", static_cast<const char*>(nullptr)}) {
      char out[4] = {kUnwritten, kUnwritten, kUnwritten, kUnwritten};
      EXPECT_EQ(code(input, 0, out, sizeof out, nullptr), 0u);
      EXPECT_EQ(out[0], '\0');
      EXPECT_EQ(out[1], kUnwritten);
      out[0] = kUnwritten;
      EXPECT_EQ(code(input, 0, out, 0, nullptr), 0u);
      EXPECT_EQ(out[0], kUnwritten) << "no room: nothing is written";
      EXPECT_EQ(code(input, 0, nullptr, 4, nullptr), 0u);
    }
  }
  char out[4] = {kUnwritten, kUnwritten, kUnwritten, kUnwritten};
  size_t at = 0;
  EXPECT_EQ(percent_decode_strict("", 0, out, sizeof out, nullptr, &at), 0u);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(at, PERCENT_VALID);
  EXPECT_EQ(percent_decode_strict(nullptr, 0, out, sizeof out, nullptr, &at),
            0u);
  EXPECT_EQ(at, PERCENT_VALID);
}

// A buffer larger than INT_MAX is room enough: the room that each part is
// given is clamped to what an int holds. The buffer is never touched past
// the result, so that it costs no memory.
TEST(CInterfaceTest, TakesRoomPastIntMax) {
  if (SIZE_MAX <= UINT32_MAX) GTEST_SKIP() << "needs a 64-bit size_t";
  const size_t size = size_t{3} << 30;
  const tests::Mapping room(size);
  ASSERT_NE(room.data(), nullptr) << "cannot map 3 GiB of address space";
  char* out = room.data();
  size_t at = 0;
  EXPECT_EQ(percent_encode("a b!", 4, out, size, nullptr), 6u);
  EXPECT_STREQ(out, "a+b%21");
  EXPECT_EQ(percent_decode("a+b%21", 6, out, size, nullptr), 4u);
  EXPECT_STREQ(out, "a b!");
  EXPECT_EQ(percent_decode_strict("a+b%21", 6, out, size, nullptr, &at), 4u);
  EXPECT_STREQ(out, "a b!");
  EXPECT_EQ(at, PERCENT_VALID);
}

TEST(CInterfaceTest, MakesRulesFromItsArguments) {
  // No bytes to keep may come as a null pointer.
  percent_rules rules;
  char out[16];
  ASSERT_EQ(
      percent_rules_make(&rules, percent_rules_named("rfc3986"), nullptr, 0, 0),
      0);
  EXPECT_EQ(percent_encode("~ ", 2, out, sizeof out, &rules), 4u);
  EXPECT_STREQ(out, "~%20");
  // Any lower_hex other than 0 asks for lowercase digits.
  const struct {
    int lowerHex;
    const char* encoded;
  } cases[] = {{0, "%FF"}, {1, "%ff"}, {2, "%ff"}, {-1, "%ff"}, {256, "%ff"}};
  for (const auto& c : cases) {
    ASSERT_EQ(percent_rules_make(&rules, nullptr, "", 0, c.lowerHex), 0);
    EXPECT_EQ(percent_encode("\xFF", 1, out, sizeof out, &rules), 3u);
    EXPECT_STREQ(out, c.encoded) << "lower_hex " << c.lowerHex;
  }
}

// Exactly size bytes on the heap, or null when they cannot be had. The size
// is a run-time value, so that no compiler takes it for an array too large
// to exist.
std::unique_ptr<char[]> Allocated(size_t size) {
  return std::unique_ptr<char[]>(new (std::nothrow) char[size]);
}

// Inputs past INT_MAX are coded in parts. In place, the byte after a part
// that no escape shortened is the next part's first, not its terminator;
// and an encode part's result, all escapes, must fit an int.
TEST(LargeCInterfaceTest, CodesPartsThatFillAnInt) {
  if (SIZE_MAX <= UINT32_MAX) GTEST_SKIP() << "needs a 64-bit size_t";
  {
    const size_t length = (size_t{1} << 31) + 10;
    const auto text = Allocated(length + 1);
    ASSERT_TRUE(text) << "cannot allocate 2 GiB";
    std::memset(text.get(), 'z', length);
    EXPECT_EQ(
        percent_decode(text.get(), length, text.get(), length + 1, nullptr),
        length);
    EXPECT_EQ(text[INT_MAX - 1], 'z');
    EXPECT_EQ(text[length], '\0');
  }
  {
    const size_t length = (INT_MAX - 1) / 3 + 1;
    const size_t size = 3 * length + 1;
    const auto input = Allocated(length);
    const auto output = input ? Allocated(size) : nullptr;
    ASSERT_TRUE(input && output) << "cannot allocate 2.7 GiB";
    std::memset(input.get(), '!', length);
    EXPECT_EQ(percent_encode(input.get(), length, output.get(), size, nullptr),
              size - 1);
    EXPECT_EQ(std::memcmp(output.get() + size - 7, "%21%21", 7), 0);
  }
}

}  // namespace
