// The 128-bit path for CPUs with SSSE3 and SSE4.1 but not AVX2: the block
// loops of ssse3_blocks.h, then the scalar path. Compiled with -mssse3
// -msse4.1, and only called once the CPU is known to have both.

#include "implementation.h"

#if PERCENT_PATH_SSSE3

#include "ssse3_blocks.h"

namespace percent::internal::ssse3 {

int Encode(const char* input, int inputLength, char* output, int outputSize,
           const Tables& rules) noexcept {
  if (Refused(input, inputLength, output, outputSize)) return 0;
  // One block's worth or less is one partial block, with nothing set up
  // for the loops.
  if (inputLength <= blocks128::kBlock) {
    return EncodeFrom(input, inputLength, output, outputSize, rules,
                      blocks128::EncodeTail(input, inputLength, output,
                                            outputSize, rules, {0, 0}));
  }
  return EncodeFrom(input, inputLength, output, outputSize, rules,
                    blocks128::EncodeTail(
                        input, inputLength, output, outputSize, rules,
                        blocks128::EncodeBlocks(input, inputLength, output,
                                                outputSize, rules, {0, 0})));
}

int Decode(const char* input, int inputLength, char* output, int outputSize,
           const Tables& rules) noexcept {
  if (Refused(input, inputLength, output, outputSize)) return 0;
  const blocks128::DecodeState blocks = blocks128::DecodeBlocks(
      input, inputLength, output, outputSize, rules, {0, 0, 0});
  return DecodeFrom(input, inputLength, output, outputSize, rules,
                    blocks128::DecodeTail(input, inputLength, output,
                                          outputSize, rules, blocks));
}

size_t EncodedLength(const char* input, size_t length,
                     const Tables& rules) noexcept {
  return blocks128::EncodedLength(input, length, rules);
}

size_t DecodedLength(const char* input, size_t length) noexcept {
  return blocks128::DecodedLength(input, length);
}

}  // namespace percent::internal::ssse3

#endif  // PERCENT_PATH_SSSE3
