// Inputs and buffers near INT_MAX bytes, where a room or look-ahead check
// written as n + k < outputSize or p + 2 < inputLength overflows. Where the
// memory cannot be had, as in a 32-bit process, they are skipped.

#include <gtest/gtest.h>
#include <percent/coder.h>
#include <percent/percent.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

// Exactly size bytes on the heap, so that the sanitizers see any access past
// the end, or null when they cannot be had. The size is a run-time value, so
// that no compiler takes it for an array that is too large to exist.
std::unique_ptr<char[]> Allocated(size_t size) {
  return std::unique_ptr<char[]>(new (std::nothrow) char[size]);
}

// Every '!' needs three characters. 715,827,882 of them give INT_MAX - 1
// characters, which fit a buffer of INT_MAX bytes with their terminator; one
// more does not.
constexpr int kEscapesThatFit = (INT_MAX - 1) / 3;

TEST(LargeEncodeTest, EscapesUpToABufferOfIntMaxBytes) {
  // The larger buffer first: where only one fits, the test skips.
  const auto output = Allocated(INT_MAX);
  const auto input = output ? Allocated(kEscapesThatFit + 1) : nullptr;
  if (!input) GTEST_SKIP() << "cannot allocate 2.7 GiB here";
  std::memset(input.get(), '!', kEscapesThatFit + 1);
  const PercentCoder coder;

  ASSERT_EQ(coder.Encode(input.get(), kEscapesThatFit, output.get(), INT_MAX),
            INT_MAX - 1);
  EXPECT_EQ(std::memcmp(output.get() + INT_MAX - 4, "%21", 4), 0);

  EXPECT_EQ(
      coder.Encode(input.get(), kEscapesThatFit + 1, output.get(), INT_MAX), 0);
  EXPECT_EQ(output[0], '\0');
}

// A '%' as the last of INT_MAX input bytes has no digits after it. The
// leading escape shrinks the result so that it fits a buffer of INT_MAX bytes.
TEST(LargeDecodeTest, CopiesAPercentSignThatEndsAnInputOfIntMaxBytes) {
  const auto output = Allocated(INT_MAX);
  const auto input = output ? Allocated(INT_MAX) : nullptr;
  if (!input) GTEST_SKIP() << "cannot allocate 4 GiB here";
  std::memset(input.get(), 'a', INT_MAX);
  std::memcpy(input.get(), "%41", 3);
  input[INT_MAX - 1] = '%';

  ASSERT_EQ(PercentCoder().Decode(input.get(), INT_MAX, output.get(), INT_MAX),
            INT_MAX - 2);
  EXPECT_EQ(output[0], 'A');
  EXPECT_EQ(std::memcmp(output.get() + INT_MAX - 4, "a%", 3), 0);
}

// Past INT_MAX bytes the string functions decode in chunks of up to
// INT_MAX - 1 bytes. With no escape near the first chunk's end, that chunk's
// result is as long as the chunk and, with its terminator, fills INT_MAX.
// The one escape is in the last chunk.
TEST(LargeDecodeTest, StringPastIntMaxWithNoEscapeNearTheFirstChunksEnd) {
  if (SIZE_MAX <= UINT32_MAX) GTEST_SKIP() << "needs a 64-bit size_t";
  try {
    const size_t length = size_t{INT_MAX} + 6;
    std::string input(length, 'a');
    input.replace(length - 3, 3, "%42");
    const size_t decoded = length - 2;
    EXPECT_EQ(percent::DecodedLength(input), decoded);
    std::string output = percent::Decode(input);
    input = std::string();
    ASSERT_EQ(output.size(), decoded);
    EXPECT_EQ(output.back(), 'B');
    EXPECT_EQ(
        static_cast<size_t>(std::count(output.begin(), output.end(), 'a')),
        decoded - 1);
  } catch (const std::bad_alloc&) {
    GTEST_SKIP() << "not enough memory";
  }
}

}  // namespace
