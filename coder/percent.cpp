#include <percent/percent.h>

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

bool StreamDecoder::Stop(size_t at) {
  state_.invalidAt = at;
  state_.heldLength = 0;
  return false;
}

// The strong guarantee: the state is a few plain values, kept and put back
// with the output's size if an append throws.
bool StreamDecoder::Decode(std::string_view chunk, std::string& output) {
  const State before = state_;
  const size_t old = output.size();
  try {
    return DecodeChunk(chunk, output);
  } catch (...) {
    state_ = before;
    output.resize(old);
    throw;
  }
}

bool StreamDecoder::DecodeChunk(std::string_view chunk, std::string& output) {
  if (state_.invalidAt != kNotFound) return false;
  const bool strict = checking_ != Checking::kLenient;
  const Nul nul =
      checking_ == Checking::kStrictRefusingNul ? Nul::kRefused : Nul::kDecoded;
  // The bytes held back ('%' or '%' and a digit) are settled first, with as
  // many of the chunk's first bytes as they need.
  size_t used = 0;
  while (state_.heldLength > 0 && used < chunk.size()) {
    const char next = chunk[used];
    if (!IsHexDigit(next)) {
      // No escape: the held bytes stand as they are, the digit too, and
      // the chunk is decoded from `used` on as usual.
      if (strict) return Stop(state_.decided);
      output.append(state_.held, state_.heldLength);
      state_.decided += state_.heldLength;
      state_.heldLength = 0;
      break;
    }
    used += 1;
    if (state_.heldLength == 1) {
      state_.held[1] = next;
      state_.heldLength = 2;
      continue;
    }
    const char byte =
        static_cast<char>(DigitValue(state_.held[1]) * 16 + DigitValue(next));
    if (byte == '\0' && nul == Nul::kRefused) return Stop(state_.decided);
    output += byte;
    state_.decided += 3;
    state_.heldLength = 0;
  }
  if (state_.heldLength > 0)
    return true;  // the chunk was too short to settle them

  const std::string_view rest = chunk.substr(used);
  const size_t undecided = internal::UndecidedTail(rest.data(), rest.size());
  const std::string_view ready = rest.substr(0, rest.size() - undecided);
  if (strict) {
    if (const size_t at = DecodeStrictAppend(ready, output, rules_, nul);
        at != kNotFound) {
      return Stop(state_.decided + at);
    }
  } else {
    DecodeAppend(ready, output, rules_);
  }
  state_.decided += ready.size();
  std::memcpy(state_.held, rest.data() + ready.size(), undecided);
  state_.heldLength = undecided;
  return true;
}

// Nothing changes before the one append that may throw.
bool StreamDecoder::Finish(std::string& output) {
  if (state_.invalidAt != kNotFound) return false;
  if (state_.heldLength > 0 && checking_ != Checking::kLenient) {
    return Stop(state_.decided);
  }
  output.append(state_.held, state_.heldLength);
  state_.decided += state_.heldLength;
  state_.heldLength = 0;
  return true;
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
