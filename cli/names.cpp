// Names as the filter's messages show them: see names.h.

#include "names.h"

#include <cstdint>
#include <cstdio>

namespace cli {
namespace {

// The length of the character that starts text, when it is printable:
// printable ASCII or a whole UTF-8 sequence of a printable character; 0 for
// a control byte or invalid UTF-8.
size_t PrintableLength(std::string_view text) {
  const auto byte = [&](size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  const unsigned lead = byte(0);
  if (lead < 0x80) return lead >= 0x20 && lead != 0x7f ? 1 : 0;
  const size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
  if (lead < 0xc2 || lead > 0xf4 || text.size() < length) return 0;
  uint32_t point = lead & (0x7f >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
    point = point << 6 | (byte(i) & 0x3f);
  }
  constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool valid = point >= kLeast[length] && point <= 0x10ffff &&
                     (point < 0xd800 || point > 0xdfff);
  return valid && point >= 0xa0 ? length : 0;  // 0x80-0x9f are controls
}

bool Printable(std::string_view text) {
  while (!text.empty()) {
    const size_t length = PrintableLength(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

// A byte as $'...' writes it: a line feed, tab or carriage return by name,
// any other in octal.
std::string Escaped(unsigned char byte) {
  if (byte == '\n') return "\\n";
  if (byte == '\t') return "\\t";
  if (byte == '\r') return "\\r";
  return {'\\', static_cast<char>('0' + (byte >> 6)),
          static_cast<char>('0' + (byte >> 3 & 7)),
          static_cast<char>('0' + (byte & 7))};
}

}  // namespace

std::string Shown(std::string_view name) {
  if (Printable(name)) return std::string(name);
  std::string shown = "$'";
  while (!name.empty()) {
    size_t length = PrintableLength(name);
    const char c = name[0];
    if (length == 1 && (c == '\\' || c == '\'')) {
      shown += '\\';
      shown += c;
    } else if (length > 0) {
      shown.append(name.data(), length);
    } else {
      length = 1;
      shown += Escaped(static_cast<unsigned char>(c));
    }
    name.remove_prefix(length);
  }
  return shown + "'";
}

std::string ShownOption(std::string_view option) {
  return Printable(option) ? "'" + std::string(option) + "'" : Shown(option);
}

void Complain(std::string_view name, std::string_view reason) {
  const std::string line =
      "percent: " + Shown(name) + ": " + std::string(reason) + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace cli
