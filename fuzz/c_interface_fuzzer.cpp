// The C interface against the C++ functions and the plain reference coder,
// on every path: each input is encoded, decoded and decoded strictly through
// the C calls apart, in place and overlapping, under rules given as NULL, by
// name, made, or a copy of made ones, and at sizes near the fit. A quarter
// of the inputs are stretched to cross a strict piece (64 KiB), where strict
// decoding that refuses "%00" codes in parts of its own.

#include <percent/c.h>
#include <percent/percent.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "implementation.h"
#include "reference_coder.h"

namespace {

using fuzz::Check;

constexpr size_t kPiece = percent::internal::kStrictPiece;
const char* const kNames[] = {"form", "whatwg-form", "rfc3986", "component"};

// The rules as the C calls take them, in one of four kinds.
struct CRules {
  percent_rules made;
  percent_rules copy;
  const percent_rules* rules = nullptr;
};

// Chooses the kind from `kind` and the rules from `choice`, which
// fuzz::ChooseRules reads: NULL takes the form rules, a name takes the
// named set alone, made rules take every choice. Returns false if the C
// calls refuse rules that the C++ ones take.
bool Choose(uint8_t kind, uint8_t choice, fuzz::Input& in, CRules& c) {
  switch (kind & 3) {
    case 0:
      fuzz::ChooseRules(0, in);
      c.rules = nullptr;
      return true;
    case 1:
      fuzz::ChooseRules(choice & 3, in);
      c.rules = percent_rules_named(kNames[choice & 3]);
      return c.rules != nullptr;
    default: {
      fuzz::ChooseRules(choice, in);
      const percent_rules* base = percent_rules_named(kNames[choice & 3]);
      // The bytes kept past the named set's own.
      fuzz::Input named;
      fuzz::ChooseRules(choice & 3, named);
      const std::string more = in.keep.substr(named.keep.size());
      // Any lower_hex but 0 asks for lowercase; the choice byte is one.
      const int lower = (choice & 4) != 0 ? choice : 0;
      // Rules that only keep more are made as such; the rest, custom.
      const reference::Rules& ref = in.referenceRules;
      const int percent = ref.percent == reference::Percent::kKept
                              ? PERCENT_PERCENT_KEPT
                          : ref.percent == reference::Percent::kKeptInEscapes
                              ? PERCENT_PERCENT_KEPT_IN_ESCAPES
                              : PERCENT_PERCENT_AS_BASE;
      const int space =
          ref.spaceUnchanged ? PERCENT_SPACE_UNCHANGED : PERCENT_SPACE_AS_BASE;
      const int made =
          percent == PERCENT_PERCENT_AS_BASE &&
                  space == PERCENT_SPACE_AS_BASE && in.escape.empty()
              ? percent_rules_make(&c.made, base, more.data(), more.size(),
                                   lower)
              : percent_rules_custom(&c.made, base, space, percent,
                                     in.escape.data(), in.escape.size(),
                                     more.data(), more.size(), lower);
      if (made != 0) return false;
      c.copy = c.made;
      c.rules = (kind & 3) == 2 ? &c.made : &c.copy;
      return true;
    }
  }
}

// The first '%' that starts no escape of two hexadecimal digits, written
// plainly, or PERCENT_VALID.
size_t FirstInvalid(std::string_view text, bool nul) {
  for (size_t p = 0; p < text.size(); ++p) {
    if (text[p] != '%') continue;
    if (p + 2 >= text.size() || reference::DigitValue(text[p + 1]) < 0 ||
        reference::DigitValue(text[p + 2]) < 0 ||
        (nul && text[p + 1] == '0' && text[p + 2] == '0')) {
      return p;
    }
    p += 2;
  }
  return PERCENT_VALID;
}

// Size choices near the fit, and across every size up to twice it.
size_t OutputSize(uint16_t choice, size_t fit) {
  if (choice & 0x8000) {
    const size_t less = choice & 7;
    return fit + 2 > less + 1 ? fit + 2 - less : 1;
  }
  return 1 + (choice & 0x7FFF) % (2 * fit);
}

// What a call gave: its result, its offset, and the bytes of the output
// that a success holds, terminator included.
struct Outcome {
  size_t result = 0;
  size_t invalidAt = PERCENT_VALID;
  std::string text;
  bool operator==(const Outcome& other) const {
    return result == other.result && invalidAt == other.invalidAt &&
           text == other.text;
  }
};

enum class Operation { kEncode, kDecode, kStrict, kStrictRefusingNul };

Outcome Call(Operation op, const char* input, size_t length, char* output,
             size_t size, const percent_rules* rules) {
  Outcome o;
  switch (op) {
    case Operation::kEncode:
      o.result = percent_encode(input, length, output, size, rules);
      break;
    case Operation::kDecode:
      o.result = percent_decode(input, length, output, size, rules);
      break;
    case Operation::kStrict:
      o.result = percent_decode_strict(input, length, output, size, rules,
                                       &o.invalidAt);
      break;
    case Operation::kStrictRefusingNul:
      o.result = percent_decode_checked(input, length, output, size, rules,
                                        PERCENT_REFUSE_NUL, &o.invalidAt);
      break;
  }
  if (o.result != 0 || (length == 0 && size != 0)) {
    o.text.assign(output, o.result + 1);
  }
  return o;
}

// The call with the output `shift` bytes after the input (before it where
// negative; 0 is in place), in a region with guard bytes around both. Checks
// that nothing outside the output changed and that a result is terminated.
Outcome Overlapping(Operation op, std::string_view text, long shift,
                    size_t size, const percent_rules* rules, const char* path) {
  constexpr size_t kGuard = 16;
  const size_t back = shift < 0 ? static_cast<size_t>(-shift) : 0;
  const size_t inputAt = kGuard + back;
  const size_t outputAt =
      shift < 0 ? inputAt - back : inputAt + static_cast<size_t>(shift);
  const size_t end = std::max(inputAt + text.size(), outputAt + size) + kGuard;
  std::vector<char> region(end, fuzz::kUnwritten);
  if (!text.empty()) std::memcpy(&region[inputAt], text.data(), text.size());
  const std::vector<char> before = region;
  const Outcome o = Call(op, region.data() + inputAt, text.size(),
                         region.data() + outputAt, size, rules);
  Check(std::memcmp(region.data(), before.data(), outputAt) == 0 &&
            std::memcmp(region.data() + outputAt + size,
                        before.data() + outputAt + size,
                        end - outputAt - size) == 0,
        "an overlapping C call writes only inside its output", path);
  Check(o.result < size, "an overlapping C call's result is under the size",
        path);
  return o;
}

// The reference's results for one input, which no path changes.
struct Reference {
  std::string encoded;
  std::string decoded;
  size_t invalidAt;       // the first invalid escape, or PERCENT_VALID
  size_t invalidOrNulAt;  // the same, "%00" counted invalid
};

Reference Compute(std::string_view text, const fuzz::Input& in) {
  Reference r;
  const size_t ample = 3 * text.size() + 1;
  const auto out = std::make_unique<char[]>(ample);
  const int length = static_cast<int>(text.size());
  const int room = static_cast<int>(ample);
  r.encoded.assign(
      out.get(), static_cast<size_t>(reference::Encode(
                     text.data(), length, out.get(), room, in.referenceRules)));
  r.decoded.assign(
      out.get(), static_cast<size_t>(reference::Decode(
                     text.data(), length, out.get(), room, in.referenceRules)));
  r.invalidAt = FirstInvalid(text, false);
  r.invalidOrNulAt = FirstInvalid(text, true);
  return r;
}

// What the C call must give apart: the C++ function's result, which must be
// the reference's, if it fits, else the empty text of a failure.
Outcome Expected(Operation op, std::string_view text, size_t size,
                 const fuzz::Input& in, const Reference& r, const char* path) {
  Outcome o;
  std::string whole;
  if (op == Operation::kEncode) {
    whole = percent::Encode(text, in.rules);
    Check(whole == r.encoded, "Encode gives the reference's text", path);
  } else {
    whole = percent::Decode(text, in.rules);
    Check(whole == r.decoded, "Decode gives the reference's bytes", path);
  }
  if (op == Operation::kStrict || op == Operation::kStrictRefusingNul) {
    const bool nul = op == Operation::kStrictRefusingNul;
    o.invalidAt = nul ? r.invalidOrNulAt : r.invalidAt;
    const percent::StrictDecoded strict = percent::DecodeStrict(
        text, in.rules, nul ? percent::Nul::kRefused : percent::Nul::kDecoded);
    Check(strict.invalidEscapeAt == (o.invalidAt == PERCENT_VALID
                                         ? std::string_view::npos
                                         : o.invalidAt),
          "DecodeStrict finds the reference's invalid escape", path);
    if (o.invalidAt != PERCENT_VALID) {
      Check(
          strict.text == percent::Decode(text.substr(0, o.invalidAt), in.rules),
          "DecodeStrict decodes what comes before it", path);
      o.text.assign(1, '\0');
      return o;
    }
  }
  if (text.empty() || whole.size() + 1 <= size) {
    o.result = whole.size();
    o.text = whole;
    o.text += '\0';
  } else {
    o.text.assign(1, '\0');  // the empty text of a failure
  }
  return o;
}

void CheckOperation(Operation op, std::string_view text, const fuzz::Input& in,
                    const CRules& c, const Reference& r, const char* path) {
  // The exact fit, by the C sizes, which must be the C++ ones.
  size_t fit = 0;
  if (op == Operation::kEncode) {
    fit = percent_encoded_length(text.data(), text.size(), c.rules) + 1;
    Check(fit - 1 == percent::EncodedLength(text, in.rules),
          "percent_encoded_length is EncodedLength", path);
  } else {
    fit = percent_decoded_length(text.data(), text.size()) + 1;
    Check(fit - 1 == percent::DecodedLength(text),
          "percent_decoded_length is DecodedLength", path);
  }
  const size_t size = OutputSize(in.sizeChoice, fit);
  const Outcome expected = Expected(op, text, size, in, r, path);
  std::vector<char> output(size, fuzz::kUnwritten);
  const Outcome apart =
      Call(op, text.data(), text.size(), output.data(), size, c.rules);
  Check(apart.result == expected.result, "the C result is the C++ one", path);
  Check(apart.invalidAt == expected.invalidAt,
        "the C offset is the C++ and the reference's", path);
  Check(output[0] == expected.text[0] &&
            (apart.result == 0 || apart.text == expected.text),
        "the C text is the C++ one, or a failure's empty text", path);
  if ((op == Operation::kEncode || op == Operation::kDecode) && !text.empty()) {
    // The int-sized C++ call at the same size, where the size is an int.
    const int room = static_cast<int>(std::min<size_t>(size, INT_MAX));
    std::vector<char> cxx(size, fuzz::kUnwritten);
    const int got = (op == Operation::kEncode ? percent::EncodeInto
                                              : percent::DecodeInto)(
        text.data(), static_cast<int>(text.size()), cxx.data(), room, in.rules);
    Check(static_cast<size_t>(got) == apart.result &&
              (got == 0 ||
               std::memcmp(cxx.data(), output.data(), apart.result + 1) == 0),
          "the C call gives what the int-sized C++ call gives", path);
  }
  if (op == Operation::kEncode) {
    Overlapping(op, text, in.shift, size, c.rules, path);
    return;
  }
  // Decoding in place and into a buffer that starts before the input give
  // what decoding apart gives; after it, only the bounds hold.
  for (const long shift : {0L, -static_cast<long>(in.shift & 0x3F) - 1}) {
    const Outcome o = Overlapping(op, text, shift, size, c.rules, path);
    Check(o == apart, "in place and before the input, as apart", path);
  }
  Overlapping(op, text, (in.shift & 0x3F) + 1, size, c.rules, path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // As fuzz::Split, and a fifth byte: the kind of rules in its low two
  // bits, a stretch across a strict piece where the next two are set, and
  // where the stretch ends in the four above.
  fuzz::Input in;
  if (!fuzz::Split(data, size, in) || size < 5) return -1;
  static const auto paths = fuzz::Paths();
  CRules c;
  if (!Choose(data[4], data[3], in, c)) {
    Check(false, "percent_rules_make refuses rules that Rules takes", "all");
  }
  std::string text(in.bytes + 1, static_cast<size_t>(in.length) - 1);
  const bool stretched = (data[4] & 0x0C) == 0x0C;
  if (stretched && !text.empty()) {
    // The text follows a run of its first bytes, up to three, repeated:
    // the run ends from 128 bytes before the first piece's end to 112 past
    // it, so that the run's escapes meet the piece's end at every phase and
    // the text's own bytes fall on both sides of it.
    const size_t run = kPiece - 128 + static_cast<size_t>(data[4] >> 4) * 16;
    const std::string unit = text.substr(0, 3);
    std::string stretch;
    stretch.reserve(run + text.size());
    while (stretch.size() < run) stretch += unit;
    stretch.resize(run);
    text = stretch + text;
  }
  const Reference r = Compute(text, in);
  for (const auto* path : paths) {
    if (!percent::internal::Force(path->name)) {
      Check(false, "a supported path can be forced", path->name);
    }
    // Only strict decoding that refuses "%00" codes a text this long in
    // parts of its own; the other calls take parts of INT_MAX bytes, which
    // the tests reach.
    if (!stretched) {
      CheckOperation(Operation::kEncode, text, in, c, r, path->name);
      CheckOperation(Operation::kDecode, text, in, c, r, path->name);
    }
    CheckOperation(Operation::kStrict, text, in, c, r, path->name);
    CheckOperation(Operation::kStrictRefusingNul, text, in, c, r, path->name);
  }
  return 0;
}
