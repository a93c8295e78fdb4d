// The coder's byte-at-a-time path on its own, for the benchmark that checks
// that the block path never makes short inputs slower. Not installed: the
// contract is PercentCoder's, in percent_coder.h.
#ifndef PERCENT_CODER_SCALAR_H
#define PERCENT_CODER_SCALAR_H

namespace percent_scalar {

int Encode(const char* input, int inputLength, char* output, int outputSize);
int Decode(const char* input, int inputLength, char* output, int outputSize);

}  // namespace percent_scalar

#endif  // PERCENT_CODER_SCALAR_H
