/* Uses the installed coder from C alone, as a C program would: its
 * compiler and its linker, and nothing of C++ but what the package says to
 * link. Custom rules take the code that may throw in C++ (Rules::Keep). */
#include <percent/c.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  percent_rules rules;
  char encoded[32];
  char decoded[32];
  size_t length;
  size_t back;
  size_t at = 0;
  if (percent_rules_make(&rules, percent_rules_named("rfc3986"), "/", 1, 1) !=
      0) {
    return 1;
  }
  length = percent_encode("/a b!", 5, encoded, sizeof encoded, &rules);
  back = percent_decode_strict(encoded, length, decoded, sizeof decoded,
                               &rules, &at);
  printf("%s %lu %s\n", encoded, (unsigned long)back, decoded);
  return strcmp(encoded, "/a%20b%21") == 0 && back == 5 &&
                 at == PERCENT_VALID && strcmp(decoded, "/a b!") == 0
             ? 0
             : 1;
}
