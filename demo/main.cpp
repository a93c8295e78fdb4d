// Encodes one fixed text and decodes one fixed escaped text, printing each
// result as a line of its own.

#include <percent/coder.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>

namespace {

// "URL", the GBK bytes of the phrase for "encoding test", and '!'. The bytes
// are spelt out because the UTF-8 form of the same phrase would be a longer,
// different byte string and would change both output lines.
constexpr char kPlainText[] = "URL\xB1\xE0\xC2\xEB\xB2\xE2\xCA\xD4!";
constexpr char kEscapedText[] = "%B1%E0%C2%EB%B2%E2%CA%D4%21";

// Writes the text up to its first zero byte and a line feed, then flushes.
// Returns false once standard output has failed.
bool WriteLine(const char* text) {
  std::cout << text << '\n' << std::flush;
  return static_cast<bool>(std::cout);
}

}  // namespace

int main() {
  char buffer[128] = {};
  const auto coder = std::make_unique<PercentCoder>();

  // The counts need not be kept: each call terminates what it stores, and
  // both texts fit the buffer.
  errno = 0;
  coder->Encode(kPlainText, static_cast<int>(std::strlen(kPlainText)), buffer,
                sizeof buffer);
  bool written = WriteLine(buffer);
  if (written) {
    coder->Decode(kEscapedText, static_cast<int>(std::strlen(kEscapedText)),
                  buffer, sizeof buffer);
    written = WriteLine(buffer);
  }
  if (!written) {
    std::cerr << "percent-demo: cannot write to standard output";
    if (errno != 0) std::cerr << ": " << std::strerror(errno);
    std::cerr << '\n';
    return 1;
  }
  return 0;
}
