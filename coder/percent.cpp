#include <percent/percent.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "implementation.h"
#include "tables.h"

namespace percent {

namespace {

constexpr size_t kNotFound = std::string_view::npos;

bool IsHexDigit(char c) {
  return internal::kDigitValue[static_cast<unsigned char>(c)] !=
         internal::kInvalidDigit;
}

int DigitValue(char c) {
  return internal::kDigitValue[static_cast<unsigned char>(c)];
}

const internal::Implementation& Chosen() {
  return *internal::active.load(std::memory_order_relaxed);
}

// Appends at most `most` bytes that code(at, most) stores at `at` and counts.
// Where the library has resize_and_overwrite, the room is not zeroed first.
template <typename Code>
void AppendCoded(std::string& output, size_t most, Code code) {
  const size_t old = output.size();
#if defined(__cpp_lib_string_resize_and_overwrite)
  output.resize_and_overwrite(old + most, [&](char* data, size_t) {
    return old + code(data + old, most);
  });
#else
  output.resize(old + most);
  output.resize(old + code(&output[old], most));
#endif
}

// Appends the results of `code` on successive chunks of input, where
// `chunk` says how long the next may be. One chunk gets room for the most it
// could need; an input of several chunks is sized exactly first, so that
// the string grows once. On an exception, output is as it was.
template <typename Chunk, typename Exact, typename Code>
void AppendInChunks(std::string_view input, std::string& output, Chunk chunk,
                    size_t (*most)(size_t), Exact exact, Code code) {
  const size_t old = output.size();
  try {
    const bool several = chunk(input) < input.size();
    if (several) output.reserve(old + exact(input) + 1);
    while (!input.empty()) {
      const std::string_view part = input.substr(0, chunk(input));
      AppendCoded(output, several ? exact(part) + 1 : most(part.size()),
                  [&](char* at, size_t room) { return code(part, at, room); });
      input.remove_prefix(part.size());
    }
  } catch (...) {
    output.resize(old);
    throw;
  }
}

size_t MostEncoded(size_t length) { return MaxEncodedSize(length); }
size_t MostDecoded(size_t length) { return MaxDecodedSize(length); }

// A chunk to encode never cuts an escape, which rules that keep escapes
// may decide by its digits.
size_t EncodeChunk(std::string_view rest) {
  return internal::DecodePart(rest.data(), rest.size(), internal::kEncodePart);
}

size_t DecodeChunk(std::string_view rest) {
  return internal::DecodePart(rest.data(), rest.size(), internal::kDecodePart);
}

}  // namespace

const Rules* NamedRules(std::string_view name) noexcept {
  static constexpr struct {
    std::string_view name;
    const Rules* rules;
  } kNamed[] = {{"form", &kForm},
                {"whatwg-form", &kWhatwgForm},
                {"rfc3986", &kRfc3986},
                {"component", &kComponent},
                {"url-c0-control", &kUrlC0Control},
                {"url-fragment", &kUrlFragment},
                {"url-query", &kUrlQuery},
                {"url-special-query", &kUrlSpecialQuery},
                {"url-path", &kUrlPath},
                {"url-userinfo", &kUrlUserinfo}};
  for (const auto& named : kNamed) {
    if (named.name == name) return named.rules;
  }
  return nullptr;
}

size_t EncodedLength(std::string_view input, const Rules& rules) noexcept {
  if (rules.tables().escapeStrayPercent) {
    return internal::EncodedLengthFixingStrays(input.data(), input.size(),
                                               rules.tables());
  }
  return Chosen().encodedLength(input.data(), input.size(), rules.tables());
}

size_t DecodedLength(std::string_view input) noexcept {
  return Chosen().decodedLength(input.data(), input.size());
}

void EncodeAppend(std::string_view input, std::string& output,
                  const Rules& rules) {
  AppendInChunks(
      input, output, EncodeChunk, MostEncoded,
      [&](std::string_view part) { return EncodedLength(part, rules); },
      [&](std::string_view part, char* at, size_t room) {
        return static_cast<size_t>(EncodeInto(part.data(),
                                              static_cast<int>(part.size()), at,
                                              static_cast<int>(room), rules));
      });
}

void DecodeAppend(std::string_view input, std::string& output,
                  const Rules& rules) {
  AppendInChunks(input, output, DecodeChunk, MostDecoded, DecodedLength,
                 [&](std::string_view part, char* at, size_t room) {
                   return static_cast<size_t>(
                       DecodeInto(part.data(), static_cast<int>(part.size()),
                                  at, static_cast<int>(room), rules));
                 });
}

std::string Encode(std::string_view input, const Rules& rules) {
  std::string output;
  EncodeAppend(input, output, rules);
  return output;
}

std::string Decode(std::string_view input, const Rules& rules) {
  std::string output;
  DecodeAppend(input, output, rules);
  return output;
}

size_t FindInvalidEscape(std::string_view text) noexcept {
  return FindInvalidEscape(text, Nul::kDecoded);
}

size_t FindInvalidEscape(std::string_view text, Nul nul) noexcept {
  const size_t at =
      internal::FindInvalid(text.data(), text.size(), nul == Nul::kRefused);
  return at == text.size() ? kNotFound : at;
}

namespace {

// Appends the text decoded up to its first invalid escape, and returns that
// escape's offset, or kNotFound. On an exception, output is as it was.
size_t DecodeStrictAppend(std::string_view text, std::string& output,
                          const Rules& rules, Nul nul) {
  const size_t old = output.size();
  try {
    output.reserve(old + MaxDecodedSize(text.size()));
    for (size_t at = 0; at < text.size();) {
      // The decode checks as it goes; a separate check takes a piece that
      // stays in the CPU's cache for the decode that follows it.
      const std::string_view piece = text.substr(
          at,
          internal::DecodePart(text.data() + at, text.size() - at,
                               nul == Nul::kRefused ? internal::kStrictPiece
                                                    : internal::kDecodePart));
      if (nul == Nul::kRefused) {
        if (const size_t bad = FindInvalidEscape(piece, nul);
            bad != kNotFound) {
          DecodeAppend(piece.substr(0, bad), output, rules);
          return at + bad;
        }
        DecodeAppend(piece, output, rules);
      } else {
        // One pass: the decode stops at the first stray '%', having
        // decoded the bytes before it.
        int bad = 0;
        AppendCoded(output, MostDecoded(piece.size()),
                    [&](char* to, size_t room) {
                      return static_cast<size_t>(internal::DecodeChecked(
                          piece.data(), static_cast<int>(piece.size()), to,
                          static_cast<int>(room), rules.tables(), bad));
                    });
        if (static_cast<size_t>(bad) < piece.size()) {
          return at + static_cast<size_t>(bad);
        }
      }
      at += piece.size();
    }
  } catch (...) {
    output.resize(old);
    throw;
  }
  return kNotFound;
}

}  // namespace

StrictDecoded DecodeStrict(std::string_view text, const Rules& rules) {
  return DecodeStrict(text, rules, Nul::kDecoded);
}

StrictDecoded DecodeStrict(std::string_view text, const Rules& rules, Nul nul) {
  StrictDecoded result;
  result.invalidEscapeAt = DecodeStrictAppend(text, result.text, rules, nul);
  return result;
}

namespace {

// Decodes text into output, whose room bytes hold its whole result, which
// the caller has made sure of; `more` says whether input after the text is
// still to be read. Returns the bytes stored.
//
// Where the room leaves none for the terminator that DecodeInto writes, or
// that terminator could land, in place, on input not yet read (the next
// int-sized part's first byte, or what follows the text), a part's last
// unit is decoded here, and what comes before it by DecodeInto, whose
// terminator then lands where the last unit's byte goes.
size_t DecodeFitting(std::string_view text, char* output, size_t room,
                     bool more, const Rules& rules) noexcept {
  size_t stored = 0;
  while (!text.empty()) {
    const std::string_view part = text.substr(0, DecodeChunk(text));
    text.remove_prefix(part.size());
    const size_t n = part.size();
    if (room - stored > n && text.empty() && !more) {
      return stored + static_cast<size_t>(DecodeInto(
                          part.data(), static_cast<int>(n), output + stored,
                          static_cast<int>(n + 1), rules));
    }
    const bool escape = n >= 3 && part[n - 3] == '%' &&
                        IsHexDigit(part[n - 2]) && IsHexDigit(part[n - 1]);
    const char last = escape ? static_cast<char>(DigitValue(part[n - 2]) * 16 +
                                                 DigitValue(part[n - 1]))
                      : part[n - 1] == '+' ? rules.tables().plusDecoded
                                           : part[n - 1];
    const size_t head = n - (escape ? 3 : 1);
    char* const at = output + stored;
    const size_t before =
        head == 0
            ? 0
            : static_cast<size_t>(percent::DecodeInto(
                  part.data(), static_cast<int>(head), at,
                  static_cast<int>(std::min(room - stored, head + 1)), rules));
    at[before] = last;
    stored += before + 1;
  }
  return stored;
}

// Decodes text up to its first invalid escape into output, which has room
// for text.size() bytes, a cache-sized piece at a time, so that the text is
// read from memory once. Returns the bytes stored, and sets invalidAt to
// the escape's offset in text, or leaves it.
size_t DecodeStrictFitting(std::string_view text, char* output,
                           const Rules& rules, Nul nul,
                           size_t& invalidAt) noexcept {
  size_t stored = 0;
  for (size_t at = 0; at < text.size();) {
    const std::string_view piece =
        text.substr(at, internal::DecodePart(text.data() + at, text.size() - at,
                                             internal::kStrictPiece));
    const size_t bad = FindInvalidEscape(piece, nul);
    const bool more = bad == kNotFound && at + piece.size() < text.size();
    stored += DecodeFitting(piece.substr(0, bad), output + stored,
                            text.size() - stored, more, rules);
    if (bad != kNotFound) {
      invalidAt = at + bad;
      break;
    }
    at += piece.size();
  }
  return stored;
}

}  // namespace

size_t UndecidedTail(std::string_view text) noexcept {
  return internal::UndecidedTail(text.data(), text.size());
}

ChunkDecoder::Result ChunkDecoder::Stop() {
  invalidAt_ = decided_;
  heldLength_ = 0;
  return {0, Status::kInvalidEscape};
}

// Everything that the call decides is worked out before anything is stored
// or changed, so that a call without room can leave all as it was.
ChunkDecoder::Result ChunkDecoder::DecodeInto(std::string_view chunk,
                                              char* output, size_t outputSize,
                                              const Rules& rules) noexcept {
  if (invalidAt_ != kNoInvalidEscape) return {0, Status::kInvalidEscape};
  if (output == nullptr) outputSize = 0;
  if (heldLength_ == 0 && chunk.size() < outputSize &&
      chunk.size() <= internal::kStrictPiece) {
    // The common call, such as a line of the filter's: nothing held back,
    // a chunk that needs no pieces, and room for DecodeInto's terminator.
    // The tail is kept first, as decoding in place may overwrite it.
    const size_t tailLength =
        internal::UndecidedTail(chunk.data(), chunk.size());
    const size_t readyLength = chunk.size() - tailLength;
    const size_t bad =
        strict_ ? FindInvalidEscape({chunk.data(), readyLength}, nul_)
                : kNotFound;
    const size_t length = bad == kNotFound ? readyLength : bad;
    std::memcpy(held_, chunk.data() + readyLength, tailLength);
    const size_t stored =
        length == 0 ? 0
                    : static_cast<size_t>(percent::DecodeInto(
                          chunk.data(), static_cast<int>(length), output,
                          static_cast<int>(length + 1), rules));
    decided_ += length;
    if (bad != kNotFound) {
      Stop();
      return {stored, Status::kInvalidEscape};
    }
    heldLength_ = static_cast<unsigned char>(tailLength);
    return {stored, Status::kDecoded};
  }
  // The bytes held back settle first, with as many of the chunk's first
  // bytes as they need: into an escape's byte, or, where the chunk shows
  // that they start none, into themselves.
  char held[2] = {held_[0], held_[1]};
  size_t heldLength = heldLength_;
  size_t used = 0;
  size_t settled = 0;  // stream bytes that the held ones stand for
  char escaped = 0;    // the byte of the escape that they complete
  while (heldLength > 0 && used < chunk.size()) {
    const char next = chunk[used];
    if (!IsHexDigit(next)) {
      if (strict_) return Stop();
      settled = heldLength;
      break;
    }
    used += 1;
    if (heldLength == 1) {
      held[1] = next;
      heldLength = 2;
    } else {
      escaped = static_cast<char>(DigitValue(held[1]) * 16 + DigitValue(next));
      if (escaped == '\0' && nul_ == Nul::kRefused) return Stop();
      settled = 3;
      heldLength = 0;
    }
  }
  if (settled == 0 && heldLength > 0) {  // the chunk was too short to settle
    held_[1] = held[1];
    heldLength_ = static_cast<unsigned char>(heldLength);
    return {0, Status::kDecoded};
  }
  const bool copied = settled > 0 && settled < 3;  // the held bytes stand
  const size_t front = copied ? settled : settled > 0 ? 1 : 0;

  const std::string_view rest = chunk.substr(used);
  const size_t tailLength = internal::UndecidedTail(rest.data(), rest.size());
  std::string_view ready = rest.substr(0, rest.size() - tailLength);
  // Kept first, as decoding in place may overwrite them.
  const char tail[2] = {tailLength > 0 ? rest[ready.size()] : '\0',
                        tailLength > 1 ? rest[ready.size() + 1] : '\0'};
  size_t bad = kNotFound;  // where in ready strict decoding stops
  const bool measured = outputSize < front + ready.size();
  if (measured) {
    // The result may not fit: it is measured, at the cost of a pass or two.
    if (strict_) {
      bad = FindInvalidEscape(ready, nul_);
      ready = ready.substr(0, bad);
    }
    if (outputSize < front || outputSize - front < DecodedLength(ready)) {
      return {0, Status::kNoRoom};
    }
  }

  size_t stored = 0;
  if (copied) {
    // The held bytes go before what the chunk decodes to, which is decoded
    // first, as in place it may start where they go. Strict decoding never
    // copies them.
    stored = DecodeFitting(ready, output, outputSize - front, false, rules);
    std::memmove(output + front, output, stored);
    std::memcpy(output, held, front);
  } else {
    if (front > 0) output[0] = escaped;
    char* const at = output + front;
    if (strict_ && !measured) {
      stored = DecodeStrictFitting(ready, at, rules, nul_, bad);
      if (bad != kNotFound) ready = ready.substr(0, bad);
    } else {
      stored = DecodeFitting(ready, at, outputSize - front, false, rules);
    }
  }
  stored += front;
  decided_ += settled + ready.size();
  if (bad != kNotFound) {
    Stop();
    return {stored, Status::kInvalidEscape};
  }
  std::memcpy(held_, tail, 2);
  heldLength_ = static_cast<unsigned char>(tailLength);
  return {stored, Status::kDecoded};
}

ChunkDecoder::Result ChunkDecoder::FinishInto(char* output,
                                              size_t outputSize) noexcept {
  if (invalidAt_ != kNoInvalidEscape) return {0, Status::kInvalidEscape};
  if (heldLength_ == 0) return {0, Status::kDecoded};
  if (strict_) return Stop();
  if (output == nullptr || outputSize < heldLength_) {
    return {0, Status::kNoRoom};
  }
  std::memcpy(output, held_, heldLength_);
  const size_t stored = heldLength_;
  decided_ += stored;
  heldLength_ = 0;
  return {stored, Status::kDecoded};
}

// The room asked for is the most that the call may store, so that it never
// runs short, and the byte more that spares decoding the last escape apart;
// if growing the string throws, the decoder has not been called.
bool StreamDecoder::Decode(std::string_view chunk, std::string& output) {
  ChunkDecoder::Result result{0, ChunkDecoder::Status::kDecoded};
  AppendCoded(output, chunk.size() + decoder_.heldLength() + 1,
              [&](char* at, size_t room) {
                result = decoder_.DecodeInto(chunk, at, room, rules_);
                return result.length;
              });
  return result.status == ChunkDecoder::Status::kDecoded;
}

bool StreamDecoder::Finish(std::string& output) {
  ChunkDecoder::Result result{0, ChunkDecoder::Status::kDecoded};
  AppendCoded(output, decoder_.heldLength(), [&](char* at, size_t room) {
    result = decoder_.FinishInto(at, room);
    return result.length;
  });
  return result.status == ChunkDecoder::Status::kDecoded;
}

int NormalizeInto(const char* input, int inputLength, char* output,
                  int outputSize, const Rules& rules) noexcept {
  return internal::NormalizeInto(input, inputLength, output, outputSize,
                                 rules.tables());
}

size_t NormalizedLength(std::string_view input, const Rules& rules) noexcept {
  return internal::NormalizedLength(input.data(), input.size(), rules.tables());
}

void NormalizeAppend(std::string_view input, std::string& output,
                     const Rules& rules) {
  AppendInChunks(
      input, output, EncodeChunk, MostEncoded,
      [&](std::string_view part) { return NormalizedLength(part, rules); },
      [&](std::string_view part, char* at, size_t room) {
        return static_cast<size_t>(
            NormalizeInto(part.data(), static_cast<int>(part.size()), at,
                          static_cast<int>(room), rules));
      });
}

std::string Normalize(std::string_view input, const Rules& rules) {
  std::string output;
  NormalizeAppend(input, output, rules);
  return output;
}

size_t FirstToEncode(std::string_view input, const Rules& rules) noexcept {
  return internal::FirstToEncode(input.data(), input.size(), rules.tables());
}

size_t FirstToDecode(std::string_view input, const Rules& rules) noexcept {
  return internal::FirstToDecode(input.data(), input.size(), rules.tables());
}

namespace internal {

size_t UndecidedTail(const char* text, size_t n) noexcept {
  if (n >= 1 && text[n - 1] == '%') return 1;
  if (n >= 2 && text[n - 2] == '%' && IsHexDigit(text[n - 1])) return 2;
  return 0;
}

size_t DecodePart(const char* input, size_t length, size_t most) noexcept {
  return length <= most ? length : most - UndecidedTail(input, most);
}

}  // namespace internal

}  // namespace percent
