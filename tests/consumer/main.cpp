// Uses the installed coder as another project would.
#include <percent_coder.h>

#include <cstdio>
#include <cstring>

int main() {
  const PercentCoder coder;
  char encoded[16];
  char decoded[16];
  const int length = coder.Encode("a b!", 4, encoded, sizeof encoded);
  const int back = coder.Decode(encoded, length, decoded, sizeof decoded);
  std::printf("%s %d %s\n", encoded, back, decoded);
  return std::strcmp(encoded, "a+b%21") == 0 && back == 4 &&
                 std::strcmp(decoded, "a b!") == 0
             ? 0
             : 1;
}
