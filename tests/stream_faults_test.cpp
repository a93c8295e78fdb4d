// StreamDecoder under allocation failure: whichever allocation of a call
// throws, the decoder and the output are as they were before the call, and
// the call made again gives what it would have given. Allocation fails on
// demand through this test program's own operator new, which is why the
// test is a program of its own.

#include <gtest/gtest.h>
#include <percent/percent.h>

#include <cstdlib>
#include <new>
#include <string>

namespace {

// The allocations left before one fails; negative: none fails.
long allocationsBeforeFailure = -1;

// Every form that the program may allocate or free with is replaced, so that
// each block is freed by the function that matches its allocation: a tool
// that tracks them, such as valgrind, sees malloc and free alone.
void* Allocate(std::size_t size) {
  if (allocationsBeforeFailure == 0) {
    allocationsBeforeFailure = -1;
    throw std::bad_alloc();
  }
  if (allocationsBeforeFailure > 0) allocationsBeforeFailure -= 1;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

}  // namespace

// g++ warns when free is called on what operator new returned, which is
// what a replacement is for.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}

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
