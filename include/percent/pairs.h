// Form data: name=value pairs joined by '&', as in a query string or an
// application/x-www-form-urlencoded request body.
//
// Parsing is the URL Standard's: the text is split on '&' alone (never on
// ';'), empty sequences are skipped, each sequence is split at its first
// '=' (a sequence without one is a name with an empty value), and then the
// name and the value are each decoded as Decode decodes, '+' as the rules
// say. An escaped '&' or '=' ("%26", "%3D") is decoded after the split, so
// it never splits anything.
//
// Serialising is URLSearchParams': each name and value encoded under the
// rules, kWhatwgForm unless others are given, then '=' between them and '&'
// between pairs. Every pair is written with its '=', so a pair whose value
// is empty is written "name=".
//
// Splitting takes the same fast path as decoding, in the same pass over the
// text.
#ifndef PERCENT_PAIRS_H
#define PERCENT_PAIRS_H

#include <percent/export.h>
#include <percent/percent.h>
#include <percent/rules.h>

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace percent {

// A name and its value, as views of bytes that the caller or a DecodedPairs
// owns.
struct Pair {
  std::string_view name;
  std::string_view value;
};

// One pair as it stands in form data: views of its name's and its value's
// encoded bytes, with what decoding them gives on demand.
struct RawPair {
  std::string_view name;
  std::string_view value;

  size_t decodedNameLength() const noexcept { return DecodedLength(name); }
  size_t decodedValueLength() const noexcept { return DecodedLength(value); }
  std::string decodedName(const Rules& rules = kForm) const {
    return Decode(name, rules);
  }
  std::string decodedValue(const Rules& rules = kForm) const {
    return Decode(value, rules);
  }
};

// The pairs of form data, in order, as views into the text, which must
// outlive the iteration: nothing is allocated, copied or decoded. Iterators
// are forward iterators; each step finds the next '&' and '=' on the fast
// path.
class RawPairs {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = RawPair;
    using difference_type = std::ptrdiff_t;
    using pointer = const RawPair*;
    using reference = const RawPair&;

    iterator() noexcept = default;
    reference operator*() const noexcept { return pair_; }
    pointer operator->() const noexcept { return &pair_; }
    iterator& operator++() noexcept {
      Next();
      return *this;
    }
    iterator operator++(int) noexcept {
      iterator before = *this;
      Next();
      return before;
    }
    bool operator==(const iterator& other) const noexcept {
      return next_ == other.next_;
    }
    bool operator!=(const iterator& other) const noexcept {
      return next_ != other.next_;
    }

   private:
    friend class RawPairs;
    explicit iterator(std::string_view text) noexcept : text_(text), next_(0) {
      Next();
    }
    // Moves to the next non-empty sequence, or to the end.
    PERCENT_EXPORT void Next() noexcept;

    std::string_view text_;
    size_t next_ = std::string_view::npos;  // where the search goes on
    RawPair pair_;
  };

  explicit RawPairs(std::string_view text) noexcept : text_(text) {}
  iterator begin() const noexcept { return iterator(text_); }
  iterator end() const noexcept { return iterator(); }

 private:
  std::string_view text_;
};

// Decoded pairs, in the order of the text, owning their bytes: one buffer
// of the decoded text and the bounds of each name and value in it, so that
// parsing allocates a few buffers whatever the number of pairs, never one a
// name or a value. Copying copies both; moving leaves the source empty.
class PERCENT_EXPORT DecodedPairs {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Pair;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Pair;

    iterator() noexcept = default;
    Pair operator*() const noexcept { return (*pairs_)[index_]; }
    iterator& operator++() noexcept {
      ++index_;
      return *this;
    }
    iterator operator++(int) noexcept {
      iterator before = *this;
      ++index_;
      return before;
    }
    bool operator==(const iterator& other) const noexcept {
      return index_ == other.index_;
    }
    bool operator!=(const iterator& other) const noexcept {
      return index_ != other.index_;
    }

   private:
    friend class DecodedPairs;
    iterator(const DecodedPairs* pairs, size_t index) noexcept
        : pairs_(pairs), index_(index) {}
    const DecodedPairs* pairs_ = nullptr;
    size_t index_ = 0;
  };

  DecodedPairs() noexcept = default;
  DecodedPairs(const DecodedPairs& other);
  DecodedPairs& operator=(const DecodedPairs& other);
  DecodedPairs(DecodedPairs&& other) noexcept
      : text_(std::move(other.text_)),
        textLength_(std::exchange(other.textLength_, 0)),
        bounds_(std::move(other.bounds_)) {
    other.bounds_.clear();
  }
  DecodedPairs& operator=(DecodedPairs&& other) noexcept {
    text_ = std::move(other.text_);
    textLength_ = std::exchange(other.textLength_, 0);
    bounds_ = std::move(other.bounds_);
    other.bounds_.clear();
    return *this;
  }
  ~DecodedPairs() = default;

  size_t size() const noexcept { return bounds_.size(); }
  bool empty() const noexcept { return bounds_.empty(); }
  // The pair at index, which must be less than size(): views into this
  // object, valid while it lives unchanged.
  Pair operator[](size_t index) const noexcept {
    const Bounds& b = bounds_[index];
    const char* text = text_.get();
    const size_t valueBegin =
        b.nameEnd < b.valueEnd ? b.nameEnd + 1 : b.nameEnd;
    return {{text + b.nameBegin, b.nameEnd - b.nameBegin},
            {text + valueBegin, b.valueEnd - valueBegin}};
  }
  iterator begin() const noexcept { return {this, 0}; }
  iterator end() const noexcept { return {this, size()}; }
  // The pairs as views, for Serialize.
  std::vector<Pair> views() const;

 private:
  friend class PairsBuilder;
  // A sequence's name runs from nameBegin to nameEnd; its '=', if it has
  // one, is at nameEnd, and its value runs from there to valueEnd.
  // Left unset where made only to be overwritten, as parsing makes them.
  struct Bounds {
    Bounds() noexcept {}
    Bounds(size_t begin, size_t equals, size_t end) noexcept
        : nameBegin(begin), nameEnd(equals), valueEnd(end) {}
    size_t nameBegin;
    size_t nameEnd;
    size_t valueEnd;
  };
  std::unique_ptr<char[]> text_;
  size_t textLength_ = 0;
  std::vector<Bounds> bounds_;
};

// Returns the pairs of text, decoded under the rules, which say what '+'
// becomes. Decoding is lenient: a '%' that starts no valid escape stays as
// it is. Texts of any length work. The only failures are those of
// allocating (std::bad_alloc, std::length_error).
PERCENT_EXPORT DecodedPairs DecodePairs(std::string_view text,
                                        const Rules& rules = kForm);

// Whether strict parsing takes "%00", which decodes to a zero byte, as an
// escape that is not valid.
enum class ZeroEscapes { kAllow, kRefuse };

// What strict parsing gives: the pairs, or, where the text holds an escape
// that is not valid, its '%''s offset in the text and no pairs.
struct StrictPairs {
  DecodedPairs pairs;
  size_t invalidEscapeAt = std::string_view::npos;

  explicit operator bool() const noexcept {
    return invalidEscapeAt == std::string_view::npos;
  }
};

// As DecodePairs, but strict: a '%' that does not start a valid escape (as
// FindInvalidEscape says, and with kRefuse, also the '%' of "%00") fails
// the whole parse, with the offset of the first such '%' in the text. The
// text is checked and decoded a cache-sized piece at a time, so that it is
// read from memory once. Failures are those of DecodePairs.
PERCENT_EXPORT StrictPairs DecodePairsStrict(
    std::string_view text, ZeroEscapes zeros = ZeroEscapes::kAllow,
    const Rules& rules = kForm);

// The exact number of characters that serialising the count pairs at
// `pairs` gives, terminator not counted.
PERCENT_EXPORT size_t SerializedLength(
    const Pair* pairs, size_t count, const Rules& rules = kWhatwgForm) noexcept;

// Serialises the count pairs at `pairs` into output, a buffer of outputSize
// bytes, and terminates the text. Returns the number of characters stored
// before the terminator (0 for no pairs). Returns 0 and leaves output
// untouched if output is null or outputSize is 0; returns 0 with output[0]
// zero if the text and its terminator do not fit, which SerializedLength
// + 1 bytes always do. Nothing is stored outside the buffer, whatever it
// overlaps; an output that overlaps the pairs' bytes gives text that is
// unspecified.
PERCENT_EXPORT size_t SerializeInto(const Pair* pairs, size_t count,
                                    char* output, size_t outputSize,
                                    const Rules& rules = kWhatwgForm) noexcept;

// Returns the pairs serialised. The only failures are those of allocating
// the result (std::bad_alloc, std::length_error).
PERCENT_EXPORT std::string Serialize(const Pair* pairs, size_t count,
                                     const Rules& rules = kWhatwgForm);

inline std::string Serialize(std::initializer_list<Pair> pairs,
                             const Rules& rules = kWhatwgForm) {
  return Serialize(pairs.begin(), pairs.size(), rules);
}
inline std::string Serialize(const std::vector<Pair>& pairs,
                             const Rules& rules = kWhatwgForm) {
  return Serialize(pairs.data(), pairs.size(), rules);
}

}  // namespace percent

#endif  // PERCENT_PAIRS_H
