// StreamDecoder under allocation failure: whichever allocation of a call
// throws, the decoder and the output are as they were before the call, and
// the call made again gives what it would have given. Allocation fails on
// demand through this test program's own operator new.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "percent.h"

namespace {

// The allocations left before one fails; negative: none fails.
long allocationsBeforeFailure = -1;

}  // namespace

void* operator new(std::size_t size) {
  if (allocationsBeforeFailure == 0) {
    allocationsBeforeFailure = -1;
    throw std::bad_alloc();
  }
  if (allocationsBeforeFailure > 0) allocationsBeforeFailure -= 1;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

TEST(StreamFaultsTest, AThrowLeavesDecoderAndOutputAsTheyWere) {
  using percent::StreamDecoder;
  const std::string tail = "1qq" + std::string(5000, 'q') + "%4";
  for (const auto checking :
       {StreamDecoder::Checking::kLenient, StreamDecoder::Checking::kStrict}) {
    std::string expected;
    {
      StreamDecoder decoder(checking);
      decoder.Decode("ab%4", expected);
      decoder.Decode(tail, expected);
      decoder.Decode("2", expected);
    }
    ASSERT_EQ(expected, "abA" + std::string(5002, 'q') + "B");
    bool threw = true;
    for (long failing = 0; threw; ++failing) {
      StreamDecoder decoder(checking);
      std::string output;
      decoder.Decode("ab%4", output);
      const std::string before = output;
      allocationsBeforeFailure = failing;
      threw = false;
      try {
        decoder.Decode(tail, output);
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      allocationsBeforeFailure = -1;
      if (threw) {
        EXPECT_EQ(output, before) << "allocation " << failing;
        decoder.Decode(tail, output);
      }
      decoder.Decode("2", output);
      EXPECT_EQ(output, expected) << "allocation " << failing;
      ASSERT_LT(failing, 20) << "a call that never stops throwing";
    }
  }
}

}  // namespace
