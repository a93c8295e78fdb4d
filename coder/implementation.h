// The coder's instruction-set paths and what they share. Not installed: the
// contract is PercentCoder's, in <percent/coder.h>, and it binds every path
// alike, in-place decoding and overlapping buffers included.
//
// Each path lives in a file named after its instruction set: scalar.cpp (the
// plain statement of the rules, compiled everywhere), sse2.cpp, ssse3.cpp,
// avx2.cpp, avx512.cpp and neon.cpp. implementation.cpp lists them, best first,
// and chooses one at run time.
#ifndef PERCENT_IMPLEMENTATION_H
#define PERCENT_IMPLEMENTATION_H

#include <percent/rules.h>

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string_view>

// SSE2 is part of every x86-64 and, with -msse2 or /arch:SSE2, of 32-bit
// x86 builds, so its path needs no check at run time. The SSSE3 and AVX2
// paths are compiled, with their own target flags, where the build defines
// PERCENT_PATH_SSSE3 and PERCENT_PATH_AVX2.
#if !defined(PERCENT_SCALAR_ONLY) &&         \
    (defined(__SSE2__) || defined(_M_X64) || \
     (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#define PERCENT_PATH_SSE2 1
#endif

namespace percent {
struct Pair;
}

namespace percent::internal {

// The compiled rules that every path codes by, handed to it as one
// reference: the same loops serve every set.
using Tables = Rules::Tables;

// The form rules' tables, PercentCoder's.
inline constexpr const Tables& kFormTables = kForm.tables();

// Encode and Decode as PercentCoder states them, under the given rules.
using Coding = int (*)(const char* input, int inputLength, char* output,
                       int outputSize, const Tables& rules) noexcept;

// The exact lengths that Encode and Decode give, as percent::EncodedLength
// and percent::DecodedLength state them. A decoded length is the same under
// every set of rules.
using EncodeSizing = size_t (*)(const char* input, size_t length,
                                const Tables& rules) noexcept;
using DecodeSizing = size_t (*)(const char* input, size_t length) noexcept;

// Where decoding form data has got to: bytes read, bytes stored, and the
// offsets of '&' and '=' stored.
struct Marked {
  size_t p;
  size_t n;
  size_t marks;
};

// Decodes the length bytes at input (at most kPairsPiece) as Decode does
// under the rules into output, which has room for length bytes and does not
// overlap the input, and stores no terminator. In the same blocks, stores at
// marks, which has room for length entries, the offset in output of each
// '&' and '=' of the input, in order: the form data's separators. An escape
// never holds one, since neither is a hexadecimal digit, so decoding the
// whole text gives each name and value as decoding it alone would, with the
// separators left in place between them.
using MarkedDecoding = Marked (*)(const char* input, size_t length,
                                  char* output, uint32_t* marks,
                                  const Tables& rules) noexcept;

// The offset of the first '&' or '=' in the length bytes at text, or length
// if there is none.
using MarkFinding = size_t (*)(const char* text, size_t length) noexcept;

// Writes pairs, from the first, each as its name, '=', its value and '&',
// encoded under the rules, into output from n on, for as long as the pair
// fits with kPairReach bytes to spare (PairFits); returns the count
// written, with n moved past them. Stores stay in that room whatever the
// pairs' bytes do while they are read; output that overlaps them gives
// text that is unspecified.
using PairsSerializing = size_t (*)(const Pair* pairs, size_t count,
                                    char* output, size_t outputSize, size_t& n,
                                    const Tables& rules) noexcept;

// What a path may store past the units of one pair, its separators
// included: the serialising loops store whole blocks.
inline constexpr size_t kPairReach = 128;

// Whether a pair whose name and value hold `length` bytes fits at out,
// below end, with kPairReach to spare.
inline bool PairFits(const char* out, const char* end, size_t length) {
  const auto room = static_cast<size_t>(end - out);
  return room >= kPairReach && (room - kPairReach) / 3 >= length;
}

// Form data is decoded this much at a time, so that the marks fit 32 bits
// and the piece stays in the CPU's cache for the pairs that read it.
inline constexpr size_t kPairsPiece = size_t{1} << 16;

// The offset of the first '%' of the length bytes at text that starts no
// valid escape, or that starts "%00" too where nul is true; `length` if
// there is none. Escapes' digits are never '%', so whether a '%' is invalid
// depends on the two bytes after it alone, wherever a scan starts.
using InvalidScan = size_t (*)(const char* text, size_t length,
                               bool nul) noexcept;

// Decode, as far as the first '%' that starts no valid escape: decodes the
// bytes before it as Decode decodes them alone, with Decode's result and
// failures (where there are none, the result is 0 and the empty text), and
// stores that '%''s offset, or inputLength if there is none, at invalidAt,
// whether the result fits or not; 0 where Decode refuses the call. In place
// or with an output at or before the input, the offset is the input's; an
// output ahead of it may overwrite bytes still to be read, as for Decode.
// The decode loops find that '%' among the '%' of each block that they
// classify anyway, and stop before they store that block, so that the input
// is read once and, in place, is still there from the block on. Refusing
// "%00" is left to InvalidScan.
using CheckedDecoding = int (*)(const char* input, int inputLength,
                                char* output, int outputSize,
                                const Tables& rules, int& invalidAt) noexcept;

// The offset of the first byte that encoding under the tables does not
// pass unchanged (a stray '%' aside: see Tables::escapeStrayPercent), or of
// the first '%' or '+' decoded as a space; `length` if there is none.
using FirstScan = size_t (*)(const char* input, size_t length,
                             const Tables& rules) noexcept;

struct Implementation {
  const char* name;
  const char* description;
  bool (*supported)() noexcept;  // whether this CPU and OS can run it
  Coding encode;
  Coding decode;
  EncodeSizing encodedLength;
  DecodeSizing decodedLength;
  // Form data's pairs: see MarkedDecoding and MarkFinding below.
  MarkedDecoding markedDecode;
  MarkFinding findMark;
  PairsSerializing serializePairs;
  // The scans of escapes.cpp, as the scalar path states them. A path that
  // leaves one out (nullptr) takes the scalar one.
  InvalidScan findInvalid;
  // Every path has its own, its decode loop's.
  CheckedDecoding decodeChecked;
  FirstScan firstToEncode;
  FirstScan firstToDecode;
};

struct Implementations {
  const Implementation* first;
  const Implementation* last;
  const Implementation* begin() const { return first; }
  const Implementation* end() const { return last; }
};

// The paths compiled into this build, best first. The last is the scalar
// path, which every CPU supports.
Implementations Available() noexcept;

// The path that PercentCoder's operations take. Until the first operation
// chooses, it is a stand-in that chooses the best path this CPU supports and
// then forwards the call; afterwards, each operation costs one load and one
// indirect call.
extern std::atomic<const Implementation*> active;

// The chosen path, choosing it first if no operation has.
const Implementation& Active() noexcept;

// Makes the named path the one that PercentCoder's operations take, so that
// tests, fuzzers and benchmarks can reach every path this CPU supports.
// Returns false, and changes nothing, when no path of that name is compiled
// in or this CPU cannot run it.
bool Force(std::string_view name) noexcept;

// Where a path has got to: p bytes of input read, n bytes of output stored.
struct Position {
  int p;
  int n;
};

// Every path checks its arguments and hands its end to the scalar path,
// which alone decides success or failure. Room is always checked as what
// remains, outputSize - n, which cannot overflow, where n + k < outputSize
// would for n near INT_MAX.
namespace {

inline bool Refused(const char* input, int inputLength, const char* output,
                    int outputSize) noexcept {
  return input == nullptr || output == nullptr || inputLength <= 0 ||
         outputSize <= 0;
}

}  // namespace

// Code the rest of the input byte by byte from `at`, which a block path has
// reached, and terminate the result or fail with the empty text.
int EncodeFrom(const char* input, int inputLength, char* output, int outputSize,
               const Tables& rules, Position at) noexcept;
int DecodeFrom(const char* input, int inputLength, char* output, int outputSize,
               const Tables& rules, Position at) noexcept;

// The int-sized operations take longer inputs in parts whose every result,
// with its terminator, fits an int; a part to decode never cuts an escape.
inline constexpr size_t kEncodePart = (INT_MAX - 1) / 3;
inline constexpr size_t kDecodePart = INT_MAX - 1;

// Strict decoding that refuses "%00" checks, then decodes, this much at a
// time: a piece that stays in the CPU's cache, so that the input is read
// from memory once. Without it, the decode makes the check itself.
inline constexpr size_t kStrictPiece = size_t{1} << 16;

// How many bytes at the end of the length bytes at text, 0 to 2, are a '%'
// or a '%' and a digit, whose escape the bytes after them decide.
size_t UndecidedTail(const char* text, size_t length) noexcept;

// The length of the next part to decode of the length bytes at input: all
// of them if they are at most `most`, else `most` less the bytes at its end
// that the bytes after it decide.
size_t DecodePart(const char* input, size_t length, size_t most) noexcept;

// Each path's operations, with PercentCoder's contract.
namespace scalar {
int Encode(const char* input, int inputLength, char* output, int outputSize,
           const Tables& rules) noexcept;
int Decode(const char* input, int inputLength, char* output, int outputSize,
           const Tables& rules) noexcept;
size_t EncodedLength(const char* input, size_t length,
                     const Tables& rules) noexcept;
size_t DecodedLength(const char* input, size_t length) noexcept;
size_t FindInvalid(const char* text, size_t length, bool nul) noexcept;
int DecodeChecked(const char* input, int inputLength, char* output,
                  int outputSize, const Tables& rules, int& invalidAt) noexcept;
size_t FirstToEncode(const char* input, size_t length,
                     const Tables& rules) noexcept;
size_t FirstToDecode(const char* input, size_t length,
                     const Tables& rules) noexcept;
}  // namespace scalar

#if PERCENT_PATH_SSE2
namespace sse2 {
int Encode(const char* input, int inputLength, char* output, int outputSize,
           const Tables& rules) noexcept;
int Decode(const char* input, int inputLength, char* output, int outputSize,
           const Tables& rules) noexcept;
size_t EncodedLength(const char* input, size_t length,
                     const Tables& rules) noexcept;
size_t DecodedLength(const char* input, size_t length) noexcept;
size_t FindInvalid(const char* text, size_t length, bool nul) noexcept;
int DecodeChecked(const char* input, int inputLength, char* output,
                  int outputSize, const Tables& rules, int& invalidAt) noexcept;
size_t FirstToEncode(const char* input, size_t length,
                     const Tables& rules) noexcept;
size_t FirstToDecode(const char* input, size_t length,
                     const Tables& rules) noexcept;
}  // namespace sse2
#endif

#if PERCENT_PATH_SSSE3
namespace ssse3 {
int Encode(const char* input, int inputLength, char* output, int outputSize,
           const Tables& rules) noexcept;
int Decode(const char* input, int inputLength, char* output, int outputSize,
           const Tables& rules) noexcept;
size_t EncodedLength(const char* input, size_t length,
                     const Tables& rules) noexcept;
size_t DecodedLength(const char* input, size_t length) noexcept;
size_t FindInvalid(const char* text, size_t length, bool nul) noexcept;
int DecodeChecked(const char* input, int inputLength, char* output,
                  int outputSize, const Tables& rules, int& invalidAt) noexcept;
size_t FirstToEncode(const char* input, size_t length,
                     const Tables& rules) noexcept;
size_t FirstToDecode(const char* input, size_t length,
                     const Tables& rules) noexcept;
}  // namespace ssse3
#endif

#if PERCENT_PATH_AVX2
namespace avx2 {
int Encode(const char* input, int inputLength, char* output, int outputSize,
           const Tables& rules) noexcept;
int Decode(const char* input, int inputLength, char* output, int outputSize,
           const Tables& rules) noexcept;
size_t EncodedLength(const char* input, size_t length,
                     const Tables& rules) noexcept;
size_t DecodedLength(const char* input, size_t length) noexcept;
size_t FindInvalid(const char* text, size_t length, bool nul) noexcept;
int DecodeChecked(const char* input, int inputLength, char* output,
                  int outputSize, const Tables& rules, int& invalidAt) noexcept;
size_t FirstToEncode(const char* input, size_t length,
                     const Tables& rules) noexcept;
size_t FirstToDecode(const char* input, size_t length,
                     const Tables& rules) noexcept;
}  // namespace avx2
#endif

// AVX-512 F, BW, VL, VBMI and VBMI2, compiled on x86-64 with its own target
// flags where the build defines PERCENT_PATH_AVX512.
#if PERCENT_PATH_AVX512
namespace avx512 {
int Encode(const char* input, int inputLength, char* output, int outputSize,
           const Tables& rules) noexcept;
int Decode(const char* input, int inputLength, char* output, int outputSize,
           const Tables& rules) noexcept;
size_t EncodedLength(const char* input, size_t length,
                     const Tables& rules) noexcept;
size_t DecodedLength(const char* input, size_t length) noexcept;
int DecodeChecked(const char* input, int inputLength, char* output,
                  int outputSize, const Tables& rules, int& invalidAt) noexcept;
}  // namespace avx512
#endif

// NEON is part of every AArch64 CPU, so its path needs no check at run time.
// The build defines PERCENT_PATH_NEON on AArch64, and elsewhere where it
// compiles the path against SIMDe's emulation (PERCENT_NEON_EMULATED).
#if PERCENT_PATH_NEON
namespace neon {
int Encode(const char* input, int inputLength, char* output, int outputSize,
           const Tables& rules) noexcept;
int Decode(const char* input, int inputLength, char* output, int outputSize,
           const Tables& rules) noexcept;
size_t EncodedLength(const char* input, size_t length,
                     const Tables& rules) noexcept;
size_t DecodedLength(const char* input, size_t length) noexcept;
size_t FindInvalid(const char* text, size_t length, bool nul) noexcept;
int DecodeChecked(const char* input, int inputLength, char* output,
                  int outputSize, const Tables& rules, int& invalidAt) noexcept;
size_t FirstToEncode(const char* input, size_t length,
                     const Tables& rules) noexcept;
size_t FirstToDecode(const char* input, size_t length,
                     const Tables& rules) noexcept;
}  // namespace neon
#endif

// Form data's pairs on each path: MarkedDecoding, MarkFinding and
// PairsSerializing. Every block path ends with the scalar path's loops, from
// where it has got to. The SSE2 and NEON paths serialise with the scalar
// path's loop, which a table lookup a byte makes faster on names and values
// than their encode loops.
Marked MarkedDecodeFrom(const char* input, size_t length, char* output,
                        uint32_t* marks, const Tables& rules,
                        Marked at) noexcept;
size_t FindMarkFrom(const char* text, size_t length, size_t p) noexcept;
// Encodes the length bytes at input at out, a unit of the rules' table a
// byte, each stored as 4 bytes, with no room checked: the stores reach 3
// bytes past the units. Returns where they end. The serialising loops take
// names and values shorter than a block here.
char* WriteUnits(const char* input, size_t length, char* out,
                 const Tables& rules) noexcept;

namespace scalar {
Marked MarkedDecode(const char* input, size_t length, char* output,
                    uint32_t* marks, const Tables& rules) noexcept;
size_t FindMark(const char* text, size_t length) noexcept;
size_t SerializePairs(const Pair* pairs, size_t count, char* output,
                      size_t outputSize, size_t& n,
                      const Tables& rules) noexcept;
}  // namespace scalar

#if PERCENT_PATH_SSE2
namespace sse2 {
Marked MarkedDecode(const char* input, size_t length, char* output,
                    uint32_t* marks, const Tables& rules) noexcept;
size_t FindMark(const char* text, size_t length) noexcept;
}  // namespace sse2
#endif

#if PERCENT_PATH_SSSE3
namespace ssse3 {
Marked MarkedDecode(const char* input, size_t length, char* output,
                    uint32_t* marks, const Tables& rules) noexcept;
size_t FindMark(const char* text, size_t length) noexcept;
size_t SerializePairs(const Pair* pairs, size_t count, char* output,
                      size_t outputSize, size_t& n,
                      const Tables& rules) noexcept;
}  // namespace ssse3
#endif

#if PERCENT_PATH_AVX2
namespace avx2 {
Marked MarkedDecode(const char* input, size_t length, char* output,
                    uint32_t* marks, const Tables& rules) noexcept;
size_t FindMark(const char* text, size_t length) noexcept;
size_t SerializePairs(const Pair* pairs, size_t count, char* output,
                      size_t outputSize, size_t& n,
                      const Tables& rules) noexcept;
}  // namespace avx2
#endif

#if PERCENT_PATH_NEON
namespace neon {
Marked MarkedDecode(const char* input, size_t length, char* output,
                    uint32_t* marks, const Tables& rules) noexcept;
size_t FindMark(const char* text, size_t length) noexcept;
}  // namespace neon
#endif

// Rules that keep escapes, normalising, and the first byte to code
// (escapes.cpp). They take the parts that the functions above split inputs
// into, and code the runs between the '%' that they must decide through the
// chosen path.

// PercentCoder's Encode under the tables, as if no '%' were stray: the
// short-input bound and the chosen path, as EncodeInto takes them.
int EncodeWith(const char* input, int inputLength, char* output, int outputSize,
               const Tables& rules) noexcept;

// Encode under rules whose stray '%' are written "%25"
// (Tables::escapeStrayPercent), and the exact length it gives.
int EncodeFixingStrays(const char* input, int inputLength, char* output,
                       int outputSize, const Tables& rules) noexcept;
size_t EncodedLengthFixingStrays(const char* input, size_t length,
                                 const Tables& rules) noexcept;

// The offset of the first '%' of the length bytes at text that starts no
// valid escape, or that starts "%00" too where nul is true; `length` if
// there is none.
size_t FindInvalid(const char* text, size_t length, bool nul) noexcept;

// CheckedDecoding through the chosen path, short inputs through the scalar
// one.
int DecodeChecked(const char* input, int inputLength, char* output,
                  int outputSize, const Tables& rules, int& invalidAt) noexcept;

// percent::Normalize into a buffer, with PercentCoder's contract for
// Encode, and its exact length.
int NormalizeInto(const char* input, int inputLength, char* output,
                  int outputSize, const Tables& rules) noexcept;
size_t NormalizedLength(const char* input, size_t length,
                        const Tables& rules) noexcept;

// The offsets of the first byte that encoding does not pass unchanged, and
// of the first '%' or '+' that decodes to a space; `length` if none.
size_t FirstToEncode(const char* input, size_t length,
                     const Tables& rules) noexcept;
size_t FirstToDecode(const char* input, size_t length,
                     const Tables& rules) noexcept;

}  // namespace percent::internal

#endif  // PERCENT_IMPLEMENTATION_H
