// How to percent-code: which bytes pass unchanged, how a space is written,
// and the case of the hexadecimal digits that encoding writes.
//
// A Rules value is compiled, when it is made, into the lookup tables that
// every path of the coder reads, so that all rules code at the same speed.
// Making one is constexpr: a set that cannot round-trip is a compile-time
// error where the value is constexpr, and std::invalid_argument at run time.
//
// Rules are of two kinds. Rules that round-trip escape every '%', so that
// decoding what they encode gives the input back; every set made without
// KeepEscapes is one. Rules that keep escapes, made on purpose with
// KeepEscapes, let the escapes already in their input through as they
// stand, as a URL parser does: decoding what they encode does NOT give the
// input back where the input held escapes ("%41" encodes to "%41", which
// decodes to "A").
#ifndef PERCENT_RULES_H
#define PERCENT_RULES_H

#if !defined(__cplusplus) || \
    (__cplusplus < 201703L && (!defined(_MSVC_LANG) || _MSVC_LANG < 201703L))
#error \
    "percent's C++ headers need C++17 or later; C code includes <percent/c.h>"
#endif

#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace percent {

class Rules {
 public:
  // The form rules: ASCII letters and digits pass, a space becomes '+', and
  // every other byte is escaped in uppercase hexadecimal.
  constexpr Rules() noexcept {
    for (int c = '0'; c <= '9'; ++c) Pass(c);
    for (int c = 'A'; c <= 'Z'; ++c) Pass(c);
    for (int c = 'a'; c <= 'z'; ++c) Pass(c);
    for (int row = 2; row <= 7; ++row) {
      tables_.highClasses[row] = static_cast<uint8_t>(1 << (row - 2));
    }
    tables_.highClasses[2] |= kSpaceClass;
    SetSpace(Space::kPlus);
    SetHex(false);
  }

  // How a space is written: '+' (and '+' decoded as a space), "%20", or
  // unchanged, as a space (both leave '+' decoded as itself).
  enum class Space { kPlus, kEscaped, kUnchanged };

  // What encoding makes of '%'. Rules with kEscaped round-trip; the others
  // keep escapes. Encoding again what rules that keep escapes wrote changes
  // nothing, but where they write a space as '+', which they then escape.
  enum class Percent {
    kEscaped,        // always "%25"
    kKept,           // always unchanged, as the URL Standard's sets write it
    kKeptInEscapes,  // unchanged where it starts a valid escape, a '%' and
                     // two hexadecimal digits, else "%25": the result always
                     // decodes strictly
  };

  // Whether c may be kept, that is made to pass unchanged: printable ASCII,
  // '!' to '~', but never '%', which starts every escape (KeepEscapes says
  // what '%' does). A space is never kept: SpaceAs says how it is written. '+'
  // may be kept only by rules that write a space as "%20" (CanKeep says so of
  // the rules, this of any).
  static constexpr bool Keepable(char c) noexcept {
    return c > ' ' && c < '\x7F' && c != '%';
  }

  // Whether these rules may keep c: Keepable(c), and not '+' while a space
  // is written as '+', where decoding could not tell them apart.
  constexpr bool CanKeep(char c) const noexcept {
    return Keepable(c) && !(c == '+' && spaceAsPlus());
  }

  // These rules with every byte of `bytes` passing too. Throws
  // std::invalid_argument, and leaves *this as it is, if any byte is one
  // that CanKeep refuses.
  constexpr Rules Keep(std::string_view bytes) const {
    Rules rules = *this;
    for (const char c : bytes) {
      if (!CanKeep(c)) {
        throw std::invalid_argument(
            "percent::Rules: a kept byte must be printable ASCII other than "
            "'%', and not '+' where a space is written as '+'");
      }
      rules.Pass(static_cast<unsigned char>(c));
    }
    return rules;
  }

  // These rules with every byte of `bytes` escaped where it passed: each
  // must be printable ASCII other than a letter or a digit, a space
  // included (then written "%20"). Escaping '%' makes rules that keep
  // escapes round-trip again. Throws std::invalid_argument, and leaves
  // *this as it is, if any byte is one that may not be escaped.
  constexpr Rules Escape(std::string_view bytes) const {
    Rules rules = *this;
    for (const char c : bytes) {
      const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                         (c >= 'a' && c <= 'z');
      if (c < ' ' || c > '~' || alnum) {
        throw std::invalid_argument(
            "percent::Rules: an escaped byte must be printable ASCII other "
            "than a letter or a digit");
      }
      if (c == ' ') {
        rules.SetSpace(Space::kEscaped);
      } else if (c == '%') {
        rules.SetPercent(Percent::kEscaped);
      } else {
        rules.Unpass(static_cast<unsigned char>(c));
      }
    }
    return rules;
  }

  // These rules with a space written as '+' (and '+' decoded as a space) or
  // as "%20" (and '+' left as it is). Throws std::invalid_argument if plus
  // is true and '+' passes.
  constexpr Rules SpaceAsPlus(bool plus) const {
    return SpaceAs(plus ? Space::kPlus : Space::kEscaped);
  }

  // These rules with a space written as `space` says. Throws
  // std::invalid_argument if that is Space::kPlus and '+' passes.
  constexpr Rules SpaceAs(Space space) const {
    if (space == Space::kPlus && Passes('+')) {
      throw std::invalid_argument(
          "percent::Rules: a space cannot be written as '+' where '+' "
          "passes unchanged");
    }
    Rules rules = *this;
    rules.SetSpace(space);
    return rules;
  }

  // These rules with '%' coded as `percent` says: Percent::kKept or
  // kKeptInEscapes makes rules that keep escapes (see above), and
  // Percent::kEscaped makes them round-trip again. Every other byte is
  // coded as before.
  constexpr Rules KeepEscapes(Percent percent = Percent::kKept) const noexcept {
    Rules rules = *this;
    rules.SetPercent(percent);
    return rules;
  }

  // These rules with lowercase (or uppercase) digits in the escapes that
  // encoding writes. Decoding takes either case under any rules.
  constexpr Rules LowerHex(bool lower = true) const noexcept {
    Rules rules = *this;
    rules.SetHex(lower);
    return rules;
  }

  // Whether encoding writes c as one character: itself, or '+' for a space.
  constexpr bool Passes(char c) const noexcept {
    return tables_.units[static_cast<unsigned char>(c)] >> 24 == 1;
  }
  constexpr bool spaceAsPlus() const noexcept {
    return space() == Space::kPlus;
  }
  constexpr Space space() const noexcept {
    const uint32_t unit = tables_.units[int{' '}];
    return unit == ('+' | kOne)   ? Space::kPlus
           : unit == (' ' | kOne) ? Space::kUnchanged
                                  : Space::kEscaped;
  }
  constexpr Percent percent() const noexcept {
    return !Passes('%')                 ? Percent::kEscaped
           : tables_.escapeStrayPercent ? Percent::kKeptInEscapes
                                        : Percent::kKept;
  }
  // Whether decoding what these rules encode gives the input back.
  constexpr bool RoundTrips() const noexcept { return !Passes('%'); }
  constexpr bool lowerHex() const noexcept {
    return tables_.hexDigits[10] == 'a';
  }

  constexpr bool operator==(const Rules& other) const noexcept {
    for (int c = 0; c < 256; ++c) {
      if (tables_.units[c] != other.tables_.units[c]) return false;
    }
    return tables_.escapeStrayPercent == other.tables_.escapeStrayPercent;
  }
  constexpr bool operator!=(const Rules& other) const noexcept {
    return !(*this == other);
  }

  // The compiled rules, as the coder's paths read them; their layout may
  // change between versions.
  struct Tables {
    // The nibble classes: a byte passes where the entries of its low and
    // its high nibble share a bit. High nibble r from 2 to 7 (the printable
    // ASCII rows) is bit r - 2; every other row has none, so control bytes
    // and bytes from 0x80 up never pass, and neither does a byte shuffle's
    // zero for an index from 0x80 up. A space that passes has bit 7 alone,
    // which a blend on the classes reads to write it as '+'.
    uint8_t lowClasses[16] = {};
    uint8_t highClasses[16] = {};
    // The digits that escapes are written with, upper or lower case.
    char hexDigits[16] = {};
    // What each byte encodes to, its characters in the low three bytes in
    // order from the lowest, and their count, 1 or 3, in the high byte: the
    // byte itself or '+' for a space where it passes, else '%' and two
    // digits. Stored whole, four bytes at a time, where the next unit or
    // the terminator overwrites the rest.
    uint32_t units[256] = {};
    // What '+' decodes to: a space, or '+' itself.
    char plusDecoded = ' ';
    // Whether a '%' that passes is written "%25" where it starts no valid
    // escape (Percent::kKeptInEscapes). The paths code such rules as if
    // every '%' passed; where inputs are split into parts, the stray ones
    // are found and written apart.
    bool escapeStrayPercent = false;
    // The character that encoding writes for each ASCII byte that passes:
    // the byte itself, or '+' for a space written so; 0 for a byte that is
    // escaped. Every byte from 0x80 up is escaped.
    char passingCharacters[128] = {};
  };

  constexpr const Tables& tables() const noexcept { return tables_; }

 private:
  static constexpr uint32_t kOne = uint32_t{1} << 24;
  static constexpr uint8_t kSpaceClass = 0x80;

  constexpr void Pass(int c) noexcept {
    tables_.units[c] = static_cast<uint32_t>(c) | kOne;
    if (c < 128) tables_.passingCharacters[c] = static_cast<char>(c);
    tables_.lowClasses[c & 15] |= static_cast<uint8_t>(1 << ((c >> 4) - 2));
  }

  constexpr void Unpass(int c) noexcept {
    tables_.units[c] = EscapeUnit(c);
    tables_.lowClasses[c & 15] &= static_cast<uint8_t>(~(1 << ((c >> 4) - 2)));
    if (c < 128) tables_.passingCharacters[c] = '\0';
  }

  constexpr void SetPercent(Percent percent) noexcept {
    if (percent == Percent::kEscaped) {
      Unpass('%');
    } else {
      Pass('%');
    }
    tables_.escapeStrayPercent = percent == Percent::kKeptInEscapes;
  }

  constexpr uint32_t EscapeUnit(int c) const noexcept {
    const auto digit = [&](int d) {
      return static_cast<uint32_t>(static_cast<uint8_t>(tables_.hexDigits[d]));
    };
    return '%' | digit(c >> 4) << 8 | digit(c & 15) << 16 | uint32_t{3} << 24;
  }

  // A space written as '+' has the class bit that the blends read; one
  // that is unchanged has its row's bit, as every other byte that passes.
  constexpr void SetSpace(Space space) noexcept {
    Unpass(' ');
    tables_.lowClasses[0] &= static_cast<uint8_t>(~kSpaceClass);
    if (space == Space::kPlus) {
      tables_.units[int{' '}] = '+' | kOne;
      tables_.lowClasses[0] |= kSpaceClass;
      tables_.passingCharacters[int{' '}] = '+';
    } else if (space == Space::kUnchanged) {
      Pass(' ');
    }
    tables_.plusDecoded = space == Space::kPlus ? ' ' : '+';
  }

  // Sets the digits, and the escapes of every byte that does not pass.
  constexpr void SetHex(bool lower) noexcept {
    for (int d = 0; d < 16; ++d) {
      tables_.hexDigits[d] =
          static_cast<char>(d < 10 ? '0' + d : (lower ? 'a' : 'A') + d - 10);
    }
    for (int c = 0; c < 256; ++c) {
      if (tables_.units[c] >> 24 != 1) tables_.units[c] = EscapeUnit(c);
    }
  }

  Tables tables_;
};

// The form rules, PercentCoder's: letters and digits pass, a space is '+'.
inline constexpr Rules kForm{};

// The URL Standard's application/x-www-form-urlencoded byte set, as
// URLSearchParams writes it: "*-._" pass too, a space is '+'.
inline constexpr Rules kWhatwgForm = Rules().Keep("*-._");

// RFC 3986's unreserved characters (section 2.3), "-._~", and "%20" for a
// space, as Python's urllib.parse.quote(safe='') and curl_easy_escape write.
inline constexpr Rules kRfc3986 = Rules().SpaceAsPlus(false).Keep("-._~");

// What ECMAScript's encodeURIComponent leaves unescaped, "-_.!~*'()", and
// "%20" for a space.
inline constexpr Rules kComponent =
    Rules().SpaceAsPlus(false).Keep("-_.!~*'()");

namespace internal {

// The URL Standard's sets keep escapes: every printable ASCII byte but those
// of `escaped` passes, '%' too, and a space is "%20".
constexpr Rules UrlSet(std::string_view escaped) {
  Rules rules = Rules().SpaceAsPlus(false).KeepEscapes();
  for (char c = '!'; c <= '~'; ++c) {
    if (c != '%' && escaped.find(c) == std::string_view::npos) {
      rules = rules.Keep(std::string_view(&c, 1));
    }
  }
  return rules;
}

}  // namespace internal

// The URL Standard's percent-encode sets keep escapes: every '%' passes, as
// a URL parser leaves it, and the C0 controls and the bytes from 0x7F up are
// escaped. Each set below escapes the printable bytes that it lists.
//
// The C0 control percent-encode set (URL Standard, 1.3): a space passes too.
inline constexpr Rules kUrlC0Control =
    internal::UrlSet("").SpaceAs(Rules::Space::kUnchanged);
// The fragment percent-encode set (URL Standard, 1.3): space " < > `.
inline constexpr Rules kUrlFragment = internal::UrlSet(" \"<>`");
// The query percent-encode set (URL Standard, 1.3): space " # < >.
inline constexpr Rules kUrlQuery = internal::UrlSet(" \"#<>");
// The special-query percent-encode set (URL Standard, 1.3): the query's, '.
inline constexpr Rules kUrlSpecialQuery = internal::UrlSet(" \"#'<>");
// The path percent-encode set (URL Standard, 1.3): the query's, ? ^ ` { }.
inline constexpr Rules kUrlPath = internal::UrlSet(" \"#<>?^`{}");
// The userinfo percent-encode set (URL Standard, 1.3): the path's,
// / : ; = @ [ \ ] |.
inline constexpr Rules kUrlUserinfo = internal::UrlSet(" \"#/:;<=>?@[\\]^`{|}");

}  // namespace percent

#endif  // PERCENT_RULES_H
