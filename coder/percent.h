// The coder for C++ callers: exact sizes, std::string in and out for inputs
// of any length, strict checking, and decoding a stream chunk by chunk. The
// rules are PercentCoder's (percent_coder.h); these functions take the same
// fast path as its operations.
#ifndef PERCENT_H
#define PERCENT_H

#include <cstddef>
#include <string>
#include <string_view>

#include "percent_coder.h"
#include "percent_export.h"

namespace percent {

// The size of a buffer that holds the result of PercentCoder::Encode for any
// input of inputLength bytes, terminator included: three characters a byte
// and one more. Valid for lengths up to (SIZE_MAX - 1) / 3.
constexpr size_t MaxEncodedSize(size_t inputLength) noexcept {
  return 3 * inputLength + 1;
}

// Likewise for PercentCoder::Decode: a result is never longer than its input.
constexpr size_t MaxDecodedSize(size_t inputLength) noexcept {
  return inputLength + 1;
}

// The exact number of characters that encoding the input gives, terminator
// not counted, computed without writing anything: the same count that
// PercentCoder::Encode returns when the result fits, and that Encode below
// gives for any length.
PERCENT_EXPORT size_t EncodedLength(std::string_view input) noexcept;

// The exact number of bytes that decoding the input gives, likewise.
PERCENT_EXPORT size_t DecodedLength(std::string_view input) noexcept;

// Returns the input encoded, or decoded, under PercentCoder's rules. Inputs
// of any length work, INT_MAX bytes and more too; an empty input gives an
// empty string. The only failures are those of allocating the result,
// reported as std::string reports them (std::bad_alloc, std::length_error).
PERCENT_EXPORT std::string Encode(std::string_view input);
PERCENT_EXPORT std::string Decode(std::string_view input);

// As Encode and Decode, appending the result to output, so that a loop that
// clears one string and codes into it allocates only while it grows. The
// string's capacity may exceed its size by up to the most that the input
// could need (MaxEncodedSize or MaxDecodedSize); shrink_to_fit returns it.
// If an allocation throws, output is as it was.
PERCENT_EXPORT void EncodeAppend(std::string_view input, std::string& output);
PERCENT_EXPORT void DecodeAppend(std::string_view input, std::string& output);

// The offset of the first '%' in text that does not start a valid escape, a
// '%' and two hexadecimal digits of either case, as in "100%" or "%E4%B";
// std::string_view::npos when every '%' does. Decoding stays lenient and
// copies such a '%' as it stands; this says where it is. Every other byte
// is taken as itself and is never malformed. Escapes are bytes: "%E4%B8" is
// well-formed, though it is not whole UTF-8.
PERCENT_EXPORT size_t FindInvalidEscape(std::string_view text) noexcept;

// Whether text is well-formed escaped text: every '%' starts a valid escape.
inline bool IsWellFormed(std::string_view text) noexcept {
  return FindInvalidEscape(text) == std::string_view::npos;
}

// Decodes a stream chunk by chunk: however the stream is cut, the chunks'
// results, appended in turn, are the result of decoding the whole stream.
// A '%', or a '%' and one digit, at the end of a chunk is held back until
// the next chunk says whether it starts an escape; Finish decides it as the
// lenient rules say, by copying it.
//
// A strict decoder stops instead at the first '%' that does not start a
// valid escape: it appends what comes before it, and that call and every
// later one return false, with invalidEscapeAt() giving the '%''s offset
// from the start of the stream. A lenient decoder always returns true.
class PERCENT_EXPORT StreamDecoder {
 public:
  enum class Checking { kLenient, kStrict };

  explicit StreamDecoder(Checking checking = Checking::kLenient) noexcept
      : checking_(checking) {}

  // Decodes the next chunk and appends what it decides to output.
  bool Decode(std::string_view chunk, std::string& output);

  // Ends the stream: appends what was held back. A further stream takes a
  // new decoder.
  bool Finish(std::string& output);

  // The offset of the invalid escape that stopped a strict decoder, or
  // std::string_view::npos.
  size_t invalidEscapeAt() const noexcept { return invalidAt_; }

 private:
  bool Stop(size_t at);

  Checking checking_;
  char held_[2] = {};
  size_t heldLength_ = 0;
  size_t decided_ = 0;  // stream bytes before the held ones
  size_t invalidAt_ = std::string_view::npos;
};

}  // namespace percent

#endif  // PERCENT_H
