#include <percent/pairs.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "implementation.h"
#include "tables.h"

namespace percent {

namespace {

constexpr size_t kNotFound = std::string_view::npos;

const internal::Implementation& Chosen() { return internal::Active(); }

// Where the search for '&' goes on past an '=' in a value: the next '&',
// or the end.
size_t SequenceEnd(const internal::Implementation& path, std::string_view text,
                   size_t from) {
  while (from < text.size()) {
    from += path.findMark(text.data() + from, text.size() - from);
    if (from == text.size() || text[from] == '&') break;
    from += 1;
  }
  return from;
}

}  // namespace

void RawPairs::iterator::Next() noexcept {
  const internal::Implementation& path = Chosen();
  const size_t size = text_.size();
  while (next_ < size) {
    const size_t begin = next_;
    size_t nameEnd = begin + path.findMark(text_.data() + begin, size - begin);
    size_t end = nameEnd;
    size_t valueBegin = nameEnd;
    if (nameEnd < size && text_[nameEnd] == '=') {
      valueBegin = nameEnd + 1;
      end = SequenceEnd(path, text_, valueBegin);
    }
    next_ = end + 1;
    if (end > begin) {
      pair_ = {text_.substr(begin, nameEnd - begin),
               text_.substr(valueBegin, end - valueBegin)};
      return;
    }
  }
  next_ = kNotFound;
  pair_ = {};
}

DecodedPairs::DecodedPairs(const DecodedPairs& other)
    : text_(new char[other.textLength_]),
      textLength_(other.textLength_),
      bounds_(other.bounds_) {
  if (textLength_ != 0)
    std::memcpy(text_.get(), other.text_.get(), textLength_);
}

DecodedPairs& DecodedPairs::operator=(const DecodedPairs& other) {
  if (this != &other) *this = DecodedPairs(other);
  return *this;
}

std::vector<Pair> DecodedPairs::views() const {
  std::vector<Pair> pairs;
  pairs.reserve(size());
  for (const Pair pair : *this) pairs.push_back(pair);
  return pairs;
}

// Turns the separators that the paths mark into the pairs' bounds, piece by
// piece, with what a sequence has so far carried from one piece to the next.
class PairsBuilder {
 public:
  PairsBuilder(DecodedPairs& pairs, size_t textLength)
      : pairs_(pairs),
        textLength_(textLength),
        marks_(new uint32_t[std::min(textLength, internal::kPairsPiece)]) {
    pairs.text_.reset(new char[textLength]);
  }

  // Decodes the piece of `length` bytes at input and adds its pairs.
  void Add(const internal::Implementation& path, const char* input,
           size_t length, const internal::Tables& rules) {
    char* const text = pairs_.text_.get();
    const size_t base = decoded_;
    const internal::Marked marked =
        path.markedDecode(input, length, text + base, marks_.get(), rules);
    // At most one pair a separator, and the last sequence's at the end.
    // Room for a pair at every separator and one more, so that each '&'
    // stores its sequence's bounds, and keeps them only if it is not empty.
    auto& bounds = pairs_.bounds_;
    size_t count = count_;
    if (const size_t most = count + marked.marks + 1; most > bounds.size()) {
      // The first piece's density, taken for the whole text, spares most
      // texts every reallocation after it.
      // About one pair in two separators.
      const size_t guess =
          base == 0 ? most + (marked.marks / 2 + 1) * (textLength_ / length)
                    : 2 * bounds.size();
      bounds.resize(std::max(most, guess));
    }
    DecodedPairs::Bounds* const out = bounds.data();
    size_t begin = begin_;
    size_t equals = equals_;
    // Branches, not selects: the separators of form data alternate, which
    // the branches learn, and a select would chain each mark to the last.
    // The commonest sequence, "name=value" with no '=' before it, takes
    // its two marks in one step.
    size_t i = 0;
    for (; i + 1 < marked.marks; ++i) {
      const size_t at = base + marks_[i];
      const size_t next = base + marks_[i + 1];
      if (text[at] == '=' && text[next] == '&' && equals == kNotFound) {
        out[count++] = {begin, at, next};
        begin = next + 1;
        i += 1;
      } else if (text[at] == '&') {
        out[count] = {begin, std::min(equals, at), at};
        count += static_cast<size_t>(at > begin);
        begin = at + 1;
        equals = kNotFound;
      } else if (equals == kNotFound) {
        equals = at;
      }
    }
    for (; i < marked.marks; ++i) {
      const size_t at = base + marks_[i];
      if (text[at] == '&') {
        out[count] = {begin, std::min(equals, at), at};
        count += static_cast<size_t>(at > begin);
        begin = at + 1;
        equals = kNotFound;
      } else if (equals == kNotFound) {
        equals = at;
      }
    }
    count_ = count;
    begin_ = begin;
    equals_ = equals;
    decoded_ = base + marked.n;
  }

  void Finish() {
    auto& bounds = pairs_.bounds_;
    if (decoded_ > begin_) {
      if (count_ == bounds.size()) bounds.emplace_back();
      bounds[count_++] = {begin_, std::min(equals_, decoded_), decoded_};
    }
    bounds.resize(count_);
    pairs_.textLength_ = decoded_;
  }

 private:
  DecodedPairs& pairs_;
  size_t textLength_;
  std::unique_ptr<uint32_t[]> marks_;
  size_t count_ = 0;  // the pairs stored
  size_t decoded_ = 0;
  size_t begin_ = 0;           // where the sequence now open starts
  size_t equals_ = kNotFound;  // its first '=', if any yet
};

namespace {

// The offset of the first '%' in text that starts no valid escape, or, with
// zeros refused, that starts "%00"; kNotFound if none does.
size_t FindRefusedEscape(std::string_view text, ZeroEscapes zeros) {
  const size_t bad = FindInvalidEscape(text);
  if (zeros == ZeroEscapes::kAllow) return bad;
  // Any "%00" is an escape: an escape's digits are never '%'.
  const size_t zero = text.substr(0, bad).find("%00");
  return zero != kNotFound ? zero : bad;
}

}  // namespace

DecodedPairs DecodePairs(std::string_view text, const Rules& rules) {
  DecodedPairs pairs;
  if (text.empty()) return pairs;
  const internal::Implementation& path = Chosen();
  PairsBuilder builder(pairs, text.size());
  for (size_t at = 0; at < text.size();) {
    const size_t piece = internal::DecodePart(
        text.data() + at, text.size() - at, internal::kPairsPiece);
    builder.Add(path, text.data() + at, piece, rules.tables());
    at += piece;
  }
  builder.Finish();
  return pairs;
}

StrictPairs DecodePairsStrict(std::string_view text, ZeroEscapes zeros,
                              const Rules& rules) {
  StrictPairs result;
  if (text.empty()) return result;
  const internal::Implementation& path = Chosen();
  PairsBuilder builder(result.pairs, text.size());
  for (size_t at = 0; at < text.size();) {
    const size_t piece = internal::DecodePart(
        text.data() + at, text.size() - at, internal::kPairsPiece);
    if (const size_t bad = FindRefusedEscape(text.substr(at, piece), zeros);
        bad != kNotFound) {
      result.pairs = DecodedPairs();
      result.invalidEscapeAt = at + bad;
      return result;
    }
    builder.Add(path, text.data() + at, piece, rules.tables());
    at += piece;
  }
  builder.Finish();
  return result;
}

namespace {

// Names and values this short are encoded here, a unit a byte from the
// rules' table, where a call to the path would cost more than the bytes.
constexpr size_t kShortPart = 16;

// Encodes part at output + n, within size bytes, and moves n past it; false
// if it does not fit with a byte to spare for what follows.
bool EncodePart(const internal::Implementation& path, std::string_view part,
                char* output, size_t size, size_t& n,
                const internal::Tables& rules) {
  const size_t length = part.size();
  if (rules.escapeStrayPercent) {
    // Whether a '%' is stray depends on the bytes after it: such rules take
    // the part whole, in int-sized pieces that cut no escape.
    for (size_t p = 0; p < length;) {
      const size_t take = internal::DecodePart(part.data() + p, length - p,
                                               internal::kEncodePart);
      const size_t room = std::min<size_t>(size - n, INT_MAX);
      const int got = internal::EncodeFixingStrays(
          part.data() + p, static_cast<int>(take), output + n,
          static_cast<int>(room), rules);
      if (got == 0) return false;
      n += static_cast<size_t>(got);
      p += take;
    }
    return true;
  }
  if (length <= kShortPart && size - n > 3 * kShortPart + 4) {
    // Each unit is stored as four bytes, whose spare ones the next unit or
    // separator overwrites: the room above keeps them inside the buffer.
    size_t at = n;
    for (const char c : part) {
      const uint32_t unit = rules.units[static_cast<unsigned char>(c)];
      const char bytes[4] = {static_cast<char>(unit),
                             static_cast<char>(unit >> 8),
                             static_cast<char>(unit >> 16), 0};
      std::memcpy(output + at, bytes, 4);
      at += unit >> 24;
    }
    n = at;
    return true;
  }
  for (size_t p = 0; p < length;) {
    const size_t take = std::min(length - p, internal::kEncodePart);
    const size_t room = std::min<size_t>(size - n, INT_MAX);
    const int got = path.encode(part.data() + p, static_cast<int>(take),
                                output + n, static_cast<int>(room), rules);
    // Room for the terminator is room for the separator after the part.
    if (got == 0) return false;
    n += static_cast<size_t>(got);
    p += take;
  }
  return true;
}

}  // namespace

size_t SerializedLength(const Pair* pairs, size_t count,
                        const Rules& rules) noexcept {
  const internal::Implementation& path = Chosen();
  const internal::Tables& tables = rules.tables();
  size_t total = count == 0 ? 0 : 2 * count - 1;
  for (size_t i = 0; i < count; ++i) {
    for (const std::string_view part : {pairs[i].name, pairs[i].value}) {
      if (tables.escapeStrayPercent) {
        total += internal::EncodedLengthFixingStrays(part.data(), part.size(),
                                                     tables);
      } else if (part.size() <= kShortPart) {
        total += part.size();
        for (const char c : part) {
          total += (tables.units[static_cast<unsigned char>(c)] >> 24) - 1;
        }
      } else {
        total += path.encodedLength(part.data(), part.size(), tables);
      }
    }
  }
  return total;
}

size_t SerializeInto(const Pair* pairs, size_t count, char* output,
                     size_t outputSize, const Rules& rules) noexcept {
  if (output == nullptr || outputSize == 0) return 0;
  if (count == 0) {
    output[0] = '\0';
    return 0;
  }
  const internal::Implementation& path = Chosen();
  const internal::Tables& tables = rules.tables();
  // Each pair is written with the '&' after it, whose byte the last pair's
  // becomes the terminator's: the path's loop while there is room to
  // spare, then part by part, with the room checked, for the rest. Rules
  // that decide a '%' by the bytes after it take every part in turn.
  size_t n = 0;
  for (size_t i = tables.escapeStrayPercent
                      ? 0
                      : path.serializePairs(pairs, count, output, outputSize, n,
                                            tables);
       i < count; ++i) {
    if (!EncodePart(path, pairs[i].name, output, outputSize, n, tables) ||
        outputSize - n < 1) {
      output[0] = '\0';
      return 0;
    }
    output[n++] = '=';
    if (!EncodePart(path, pairs[i].value, output, outputSize, n, tables) ||
        outputSize - n < 1) {
      output[0] = '\0';
      return 0;
    }
    output[n++] = '&';
  }
  output[n - 1] = '\0';
  return n - 1;
}

std::string Serialize(const Pair* pairs, size_t count, const Rules& rules) {
  // Room for the most that any pairs of these lengths could need, as the
  // string functions give it, so that the pairs are read once, and for the
  // stores of the path's loop past the last of them.
  size_t most = 1 + internal::kPairReach;
  for (size_t i = 0; i < count; ++i) {
    most += MaxEncodedSize(pairs[i].name.size()) +
            MaxEncodedSize(pairs[i].value.size());
  }
  std::string text;
  const auto write = [&](char* data, size_t size) {
    return SerializeInto(pairs, count, data, size, rules);
  };
#if defined(__cpp_lib_string_resize_and_overwrite)
  text.resize_and_overwrite(most, write);
#else
  text.resize(most);
  text.resize(write(text.data(), text.size()));
#endif
  return text;
}

}  // namespace percent
