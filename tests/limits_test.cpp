// Inputs and buffers near INT_MAX bytes, where a room or look-ahead check
// written as n + k < outputSize or p + 2 < inputLength overflows.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>

#include "percent_coder.h"

namespace {

// Exactly size bytes on the heap, so that the sanitizers see any access past
// the end.
std::unique_ptr<char[]> Filled(int size, char byte) {
  auto buffer = std::unique_ptr<char[]>(new char[size]);
  std::memset(buffer.get(), byte, size);
  return buffer;
}

// Every '!' needs three characters. 715,827,882 of them give INT_MAX - 1
// characters, which fit a buffer of INT_MAX bytes with their terminator; one
// more does not.
constexpr int kEscapesThatFit = (INT_MAX - 1) / 3;

TEST(LargeEncodeTest, EscapesUpToABufferOfIntMaxBytes) {
  const auto input = Filled(kEscapesThatFit + 1, '!');
  const auto output = std::unique_ptr<char[]>(new char[INT_MAX]);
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
  const auto input = Filled(INT_MAX, 'a');
  std::memcpy(input.get(), "%41", 3);
  input[INT_MAX - 1] = '%';
  const auto output = std::unique_ptr<char[]>(new char[INT_MAX]);

  ASSERT_EQ(PercentCoder().Decode(input.get(), INT_MAX, output.get(), INT_MAX),
            INT_MAX - 2);
  EXPECT_EQ(output[0], 'A');
  EXPECT_EQ(std::memcmp(output.get() + INT_MAX - 4, "a%", 3), 0);
}

}  // namespace
