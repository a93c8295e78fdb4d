// The coder for C++ callers: any rules (<percent/rules.h>), exact sizes,
// std::string in and out for inputs of any length, strict checking, and
// decoding a stream chunk by chunk. Every function that the rules change
// takes them last, and without them codes by the form rules, PercentCoder's
// (<percent/coder.h>). All take the same fast path as PercentCoder's
// operations, at the same speed under any rules.
#ifndef PERCENT_H
#define PERCENT_H

#include <percent/coder.h>
#include <percent/export.h>
#include <percent/rules.h>  // which refuses a language before C++17

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace percent {

// The named rules by the names that the percent filter takes: "form",
// "whatwg-form", "rfc3986" and "component", which round-trip, and the URL
// Standard's sets, which keep escapes: "url-c0-control", "url-fragment",
// "url-query", "url-special-query", "url-path" and "url-userinfo". nullptr
// for any other name.
PERCENT_EXPORT const Rules* NamedRules(std::string_view name) noexcept;

// PercentCoder::Encode and PercentCoder::Decode under the given rules, with
// the same contract: the result, the buffer on success and on failure, in
// place and overlapping buffers alike. Encoding passes the bytes that the
// rules pass, writes a space as '+', "%20" or a space as they say, writes
// escapes in their case, and, under rules that keep escapes, passes '%' or
// writes a stray one as "%25" as they say (<percent/rules.h>); decoding
// turns '+' into a space only where the rules write a space as '+', and
// takes digits of either case. Decoding what rules that keep escapes encode
// does not give the input back where it held escapes.
PERCENT_EXPORT int EncodeInto(const char* input, int inputLength, char* output,
                              int outputSize,
                              const Rules& rules = kForm) noexcept;
PERCENT_EXPORT int DecodeInto(const char* input, int inputLength, char* output,
                              int outputSize,
                              const Rules& rules = kForm) noexcept;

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

// The exact number of characters that encoding the input under the rules
// gives, terminator not counted, computed without writing anything: the
// same count that EncodeInto returns when the result fits, and that Encode
// below gives for any length.
PERCENT_EXPORT size_t EncodedLength(std::string_view input,
                                    const Rules& rules = kForm) noexcept;

// The exact number of bytes that decoding the input gives, likewise. It is
// the same under every set of rules, which change only what '+' becomes.
PERCENT_EXPORT size_t DecodedLength(std::string_view input) noexcept;

// Returns the input encoded, or decoded, under the rules. Inputs of any
// length work, INT_MAX bytes and more too; an empty input gives an empty
// string. The only failures are those of allocating the result, reported
// as std::string reports them (std::bad_alloc, std::length_error).
PERCENT_EXPORT std::string Encode(std::string_view input,
                                  const Rules& rules = kForm);
PERCENT_EXPORT std::string Decode(std::string_view input,
                                  const Rules& rules = kForm);

// As Encode and Decode, appending the result to output, so that a loop that
// clears one string and codes into it allocates only while it grows. The
// string's capacity may exceed its size by up to the most that the input
// could need (MaxEncodedSize or MaxDecodedSize); shrink_to_fit returns it.
// If an allocation throws, output is as it was.
PERCENT_EXPORT void EncodeAppend(std::string_view input, std::string& output,
                                 const Rules& rules = kForm);
PERCENT_EXPORT void DecodeAppend(std::string_view input, std::string& output,
                                 const Rules& rules = kForm);

// The offset of the first '%' in text that does not start a valid escape, a
// '%' and two hexadecimal digits of either case, as in "100%" or "%E4%B";
// std::string_view::npos when every '%' does. Decoding stays lenient and
// copies such a '%' as it stands; this says where it is. Every other byte
// is taken as itself and is never malformed. Escapes are bytes: "%E4%B8" is
// well-formed, though it is not whole UTF-8.
PERCENT_EXPORT size_t FindInvalidEscape(std::string_view text) noexcept;

// Whether strict decoding takes "%00", which decodes to a zero byte that
// C strings end at, as a valid escape or as an invalid one.
enum class Nul { kDecoded, kRefused };

// FindInvalidEscape, where Nul::kRefused makes the '%' of "%00" invalid too.
PERCENT_EXPORT size_t FindInvalidEscape(std::string_view text,
                                        Nul nul) noexcept;

// Whether text is well-formed escaped text: every '%' starts a valid escape.
inline bool IsWellFormed(std::string_view text) noexcept {
  return FindInvalidEscape(text) == std::string_view::npos;
}

// What strict decoding gives: the decoded text, or, where the text holds a
// '%' that starts no valid escape, that '%''s offset and the decoded text
// of the bytes before it.
struct StrictDecoded {
  std::string text;
  size_t invalidEscapeAt = std::string_view::npos;

  explicit operator bool() const noexcept {
    return invalidEscapeAt == std::string_view::npos;
  }
};

// Decodes text under the rules, stopping at the first '%' that starts no
// valid escape (FindInvalidEscape's), in one call: the decoding makes the
// check as it goes, so that the text is read once, and runs as fast as
// Decode. Failures are those of Decode.
PERCENT_EXPORT StrictDecoded DecodeStrict(std::string_view text,
                                          const Rules& rules = kForm);

// DecodeStrict, stopping at FindInvalidEscape(text, nul)'s '%'. Refusing
// "%00" checks each cache-sized piece of the text before decoding it.
PERCENT_EXPORT StrictDecoded DecodeStrict(std::string_view text,
                                          const Rules& rules, Nul nul);

// How many bytes at the end of text, 0 to 2, are a '%' or a '%' and one
// hexadecimal digit: the start of an escape that only the bytes after text
// decide. Every other escape in text, valid or not, is decided by text
// alone, so a coder that takes a stream in chunks (decoding, normalising)
// may code a chunk less these bytes as it stands and put them before the
// next chunk, as ChunkDecoder holds them back.
PERCENT_EXPORT size_t UndecidedTail(std::string_view text) noexcept;

// Decodes a stream chunk by chunk into buffers that the caller owns,
// allocating nothing and throwing nothing: however the stream is cut, the
// bytes that the calls store, taken in turn, are the result of decoding the
// whole stream. A '%', or a '%' and one digit, at the end of a chunk is held
// back until the next chunk says whether it starts an escape; FinishInto
// decides it as the lenient rules say, by copying it. StreamDecoder, below,
// is this decoder appending to strings.
//
// A strict decoder stops instead at the first '%' that does not start a
// valid escape: it stores what comes before it, and that call and every
// later one return kInvalidEscape, with invalidEscapeAt() giving the '%''s
// offset from the start of the stream. A lenient decoder never does.
//
// The decoder keeps no rules: each call decodes its chunk under the rules
// it is given, and the decoder itself is a few bytes, cheap to start anew.
// Offsets are counted in 64 bits on every platform.
class PERCENT_EXPORT ChunkDecoder {
 public:
  // kStrictRefusingNul is kStrict that takes "%00" as invalid too.
  enum class Checking { kLenient, kStrict, kStrictRefusingNul };

  enum class Status {
    kDecoded,        // the chunk is decoded, up to what is held back
    kInvalidEscape,  // a strict decoder has met an invalid escape
    kNoRoom,         // output is too small: nothing is stored or changed
  };

  struct Result {
    size_t length;  // the bytes stored at output
    Status status;
  };

  // What invalidEscapeAt gives while no invalid escape has stopped it.
  static constexpr uint64_t kNoInvalidEscape = UINT64_MAX;

  explicit ChunkDecoder(Checking checking = Checking::kLenient) noexcept
      : strict_(checking != Checking::kLenient),
        nul_(checking == Checking::kStrictRefusingNul ? Nul::kRefused
                                                      : Nul::kDecoded) {}

  // Decodes the next chunk into output, a buffer of outputSize bytes (output
  // may be null when outputSize is 0), and returns the bytes stored: at
  // most chunk.size() + heldLength(), with no terminator. Bytes of output
  // past them may be overwritten, within outputSize; a byte more of room
  // than that most lets the call decode a little faster. If what the call
  // would store does not fit, it stores nothing, leaves the decoder as it
  // was and returns kNoRoom with length 0, so that it may be made again
  // with more room. output may be the chunk itself (in place), or start
  // before it, and gives what a separate buffer gives; any other overlap
  // gives unspecified bytes, but never a write outside output's outputSize
  // bytes or a read outside the chunk.
  Result DecodeInto(std::string_view chunk, char* output, size_t outputSize,
                    const Rules& rules = kForm) noexcept;

  // Ends the stream: stores what was held back, at most heldLength() bytes,
  // with kNoRoom and no change where they do not fit. A further stream
  // takes a new decoder.
  Result FinishInto(char* output, size_t outputSize) noexcept;

  // The bytes held back from the last chunk, 0 to 2.
  size_t heldLength() const noexcept { return heldLength_; }

  // The offset of the invalid escape that stopped a strict decoder, or
  // kNoInvalidEscape.
  uint64_t invalidEscapeAt() const noexcept { return invalidAt_; }

 private:
  Result Stop();

  uint64_t decided_ = 0;  // stream bytes before the held ones
  uint64_t invalidAt_ = kNoInvalidEscape;
  char held_[2] = {};
  unsigned char heldLength_ = 0;
  bool strict_;
  Nul nul_;
};

// Decodes a stream chunk by chunk into strings, as ChunkDecoder does into
// buffers: a chunk's result is appended to output, and the call returns
// false where ChunkDecoder's returns kInvalidEscape, with invalidEscapeAt()
// giving the '%''s offset, or std::string_view::npos while there is none.
//
// The decoder keeps its own copy of the rules. Decode and Finish throw only
// what allocating the output throws, and then leave both the decoder and
// output as they were before the call, so that the call may be made again.
class PERCENT_EXPORT StreamDecoder {
 public:
  using Checking = ChunkDecoder::Checking;

  explicit StreamDecoder(Checking checking = Checking::kLenient,
                         const Rules& rules = kForm) noexcept
      : decoder_(checking), rules_(rules) {}

  // Decodes the next chunk and appends what it decides to output.
  bool Decode(std::string_view chunk, std::string& output);

  // Ends the stream: appends what was held back. A further stream takes a
  // new decoder.
  bool Finish(std::string& output);

  // The offset of the invalid escape that stopped a strict decoder, or
  // std::string_view::npos.
  size_t invalidEscapeAt() const noexcept {
    const uint64_t at = decoder_.invalidEscapeAt();
    return at == ChunkDecoder::kNoInvalidEscape ? std::string_view::npos
                                                : static_cast<size_t>(at);
  }

 private:
  ChunkDecoder decoder_;
  Rules rules_;
};

// Normalising (RFC 3986, section 6.2.2) under the rules. Each valid escape
// of a byte that the rules pass becomes that byte, as encoding writes it
// ('+' for a space under rules that write one so), '%' apart; every other
// valid escape keeps its byte, with its digits in the rules' case; a byte
// that the rules do not pass is escaped, but for '+' where it decodes to a
// space, which stays; and a '%' that starts no valid escape becomes "%25".
// Normalising again changes nothing, and under rules that round-trip,
// decoding the result gives what decoding the input gives.
//
// NormalizeInto has PercentCoder::Encode's contract (a result takes at most
// three characters a byte, plus its terminator); NormalizedLength is its
// exact count, terminator not counted; Normalize and NormalizeAppend are as
// Encode and EncodeAppend.
PERCENT_EXPORT int NormalizeInto(const char* input, int inputLength,
                                 char* output, int outputSize,
                                 const Rules& rules = kForm) noexcept;
PERCENT_EXPORT size_t NormalizedLength(std::string_view input,
                                       const Rules& rules = kForm) noexcept;
PERCENT_EXPORT std::string Normalize(std::string_view input,
                                     const Rules& rules = kForm);
PERCENT_EXPORT void NormalizeAppend(std::string_view input, std::string& output,
                                    const Rules& rules = kForm);

// The offset of the first byte that encoding under the rules does not pass
// unchanged (a space written '+' included, and a stray '%' where the rules
// write it "%25"), or input.size() if there is none: then the encoded text
// is the input itself.
PERCENT_EXPORT size_t FirstToEncode(std::string_view input,
                                    const Rules& rules = kForm) noexcept;

// The offset of the first '%', valid or not, or of the first '+' where the
// rules decode it to a space, or input.size() if there is none: then the
// decoded text is the input itself.
PERCENT_EXPORT size_t FirstToDecode(std::string_view input,
                                    const Rules& rules = kForm) noexcept;

}  // namespace percent

#endif  // PERCENT_H
