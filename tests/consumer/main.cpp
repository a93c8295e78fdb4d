// Uses the installed coder as another project would: the class and the
// string functions.
#include <percent/coder.h>
#include <percent/percent.h>

#include <cstdio>
#include <cstring>

int main() {
  const PercentCoder coder;
  char encoded[16];
  char decoded[16];
  // The returned length excludes the terminator, so it serves directly as Decode's input length: 6
  // for "a+b%21".
  const int length = coder.Encode("a b!", 4, encoded, sizeof encoded);
  const int back = coder.Decode(encoded, length, decoded, sizeof decoded);
  const bool strings = percent::Encode("a b!") == "a+b%21" &&
                       percent::Decode("a+b%21") == "a b!";
  std::printf("%s %d %s %s\n", encoded, back, decoded,
              strings ? "strings" : "no strings");
  // Exit status 0 needs both the class and the string functions to give the expected text in both
  // directions.
  return std::strcmp(encoded, "a+b%21") == 0 && back == 4 &&
                 std::strcmp(decoded, "a b!") == 0 && strings
             ? 0
             : 1;
}
