/* The C interface from a C99 program: every named set round-trips a text,
 * a custom set codes as it says, sizes are exact, strict decoding reports
 * the offset, and refusals leave things as they were. Exits 1 on the first
 * broken promise, saying which. */
#include <percent/c.h>
#include <stdio.h>
#include <string.h>

/* Drives the library through plain C calls and compares results, sizes and reported offsets with
   texts written out by hand. The conditions go through one helper that counts failures in this
   shared counter and carries on, so the exit status is settled only at the end. The main routine
   tests the named sets, then custom rules and refusals, then strict decoding of a long input, and
   last hands over to the form-data routine. Within a block the calls often build on one another's
   buffers, so their order matters. */
static int failures = 0;

/* Returns to the caller even when the promise is broken, so one run can report several. A caller
   whose next step would be unsafe after a failure must stop by itself, as the cursor loop does. */
static void check(int holds, const char* what, const char* set) {
  if (!holds) {
    fprintf(stderr, "broken under %s: %s\n", set, what);
    failures += 1;
  }
}

/* Form data: the cursor's raw spans, each pair decoded into a buffer, and
 * the pairs serialised again as URLSearchParams writes them; the sizes are
 * exact and a buffer one byte short fails. */
static void check_pairs(void) {
  /* Stray '&'s at the start, middle and end yield no pairs. Only the first '=' splits a sequence,
     so "a+b=%41%3D=" has the value "%41%3D=", which decodes to "A==". */
  static const char body[] = "&a+b=%41%3D=&&c&=%26+&";
  static const char* const expected[][2] = {
      {"a b", "A=="}, {"c", ""}, {"", "& "}};
  static const char serialised[] = "a+b=A%3D%3D&c=&=%26+";
  percent_pair_cursor cursor;
  percent_pair pairs[3];
  percent_pair raw;
  char buffer[64];
  char* at = buffer;
  size_t count = 0;
  size_t n;
  percent_pairs_start(&cursor, body, sizeof body - 1);
  while (percent_pairs_next(&cursor, &raw)) {
    check(count < 3, "the cursor yields three pairs", "pairs");
    /* The check above only records a fourth pair; this break keeps the indexing of pairs and
       expected within their three elements. */
    if (count == 3) break;
    check(raw.name >= body &&
              raw.value + raw.value_length <= body + sizeof body - 1,
          "the raw spans lie in the text", "pairs");
    n = percent_pair_decode(&raw, at, (size_t)(buffer + sizeof buffer - at),
                            &pairs[count], NULL);
    check(n == pairs[count].name_length + pairs[count].value_length + 2,
          "a decoded pair's size is its spans and two zero bytes", "pairs");
    /* Lengths are compared first, so memcmp runs only over spans known to be as long as the
       expected text. */
    check(pairs[count].name_length == strlen(expected[count][0]) &&
              memcmp(pairs[count].name, expected[count][0],
                     pairs[count].name_length) == 0 &&
              pairs[count].value_length == strlen(expected[count][1]) &&
              memcmp(pairs[count].value, expected[count][1],
                     pairs[count].value_length) == 0,
          "a pair decodes as the URL Standard says", "pairs");
    /* Moving on by the full size, zero bytes included, keeps the earlier pairs intact for
       serialising below. The three take 8, 3 and 4 bytes of the 64. */
    at += n;
    count += 1;
  }
  check(count == 3 && !percent_pairs_next(&cursor, &raw),
        "the cursor ends after the last pair, and stays there", "pairs");
  {
    /* Exactly the 20 characters and the terminator, so passing one byte less leaves room for the
       text but not for its end. */
    char out[sizeof serialised];
    percent_pair small;
    /* Starts out null so that a write by the failing call below would show. */
    percent_pair decoded = {0, 0, 0, 0};
    /* One byte short: "ab" and "c" with a zero byte after each need 2 + 1 + 2 = 5. */
    char two[4];
    n = percent_pairs_encoded_length(pairs, 3, NULL);
    check(n == sizeof serialised - 1, "the serialised length is exact",
          "pairs");
    check(percent_pairs_encode(pairs, 3, out, sizeof out, NULL) == n &&
              strcmp(out, serialised) == 0,
          "the pairs serialise as URLSearchParams writes them", "pairs");
    check(percent_pairs_encode(pairs, 3, out, sizeof out - 1, NULL) == 0 &&
              out[0] == '\0',
          "a buffer a byte short fails with the empty text", "pairs");
    {
      /* More pairs than the library serialises at once, with '&' between
       * every one. */
      static percent_pair many[150];
      /* Six bytes a pair: "a=%3D" is five, and the sixth is the '&' or, after the last pair, the
         terminator. That makes 900 bytes for a result of 899. */
      static char text[sizeof many / sizeof many[0] * 6];
      size_t i;
      for (i = 0; i < sizeof many / sizeof many[0]; ++i) {
        many[i].name = i % 2 ? "a" : "b";
        many[i].name_length = 1;
        many[i].value = "=";
        many[i].value_length = 1;
      }
      n = percent_pairs_encode(many, 150, text, sizeof text, NULL);
      check(n == 150 * 6 - 1 &&
                n == percent_pairs_encoded_length(many, 150, NULL),
            "many pairs serialise whole", "pairs");
      /* The last pair is left out because a terminator follows it, not '&'. The test on n skips
         the loop when the length is already wrong, since the positions would then mean nothing. */
      for (i = 0; i + 1 < 150 && n == 150 * 6 - 1; ++i) {
        check(memcmp(text + 6 * i, i % 2 ? "a=%3D&" : "b=%3D&", 6) == 0,
              "each of many pairs is in its place", "pairs");
      }
    }
    small.name = "ab";
    small.name_length = 2;
    small.value = "c";
    small.value_length = 1;
    check(percent_pair_decode(&small, two, sizeof two, &decoded, NULL) == 0 &&
              two[0] == '\0' && decoded.name == NULL,
          "a decoded pair that does not fit fails, *decoded untouched",
          "pairs");
  }
}

/* Runs each named set over one text that mixes unreserved marks, reserved ones, a byte above 0x7F
   and a zero byte, then the single cases. The result is 1 if anything failed. */
int main(void) {
  static const char text[] = "a b+c*-._~!'()%/\xE9\x00z";
  /* Taken from sizeof because the text holds a zero byte, at which strlen would stop one character
     early: 18, not 19. */
  const size_t length = sizeof text - 1;
  static const struct {
    const char* name;
    const char* encoded;
  } sets[] = {
      {"form", "a+b%2Bc%2A%2D%2E%5F%7E%21%27%28%29%25%2F%E9%00z"},
      {"whatwg-form", "a+b%2Bc*-._%7E%21%27%28%29%25%2F%E9%00z"},
      {"rfc3986", "a%20b%2Bc%2A-._~%21%27%28%29%25%2F%E9%00z"},
      {"component", "a%20b%2Bc*-._~!'()%25%2F%E9%00z"},
  };
  char encoded[3 * sizeof text + 1];
  char decoded[sizeof text];
  size_t i;
  for (i = 0; i < sizeof sets / sizeof sets[0]; ++i) {
    const char* name = sets[i].name;
    const percent_rules* rules = percent_rules_named(name);
    size_t n;
    size_t at;
    check(rules != NULL, "the set has a name", name);
    n = percent_encode(text, length, encoded, sizeof encoded, rules);
    /* Comparing n + 1 bytes covers the terminator too. strlen is fine on the expected text, where
       the zero byte is written "%00". */
    check(n == strlen(sets[i].encoded) &&
              memcmp(encoded, sets[i].encoded, n + 1) == 0,
          "the encoded text", name);
    check(percent_encoded_length(text, length, rules) == n, "the exact size",
          name);
    check(percent_decoded_length(encoded, n) == length, "the decoded size",
          name);
    check(
        percent_decode(encoded, n, decoded, sizeof decoded, rules) == length &&
            memcmp(decoded, text, length) == 0,
        "decoding gives back the text", name);
    /* Must come last in the loop, since it overwrites the encoded text that the checks above read.
       The && also orders the read of at after the call that sets it. */
    check(percent_decode_strict(encoded, n, encoded, n + 1, rules, &at) ==
                  length &&
              at == PERCENT_VALID && memcmp(encoded, text, length) == 0,
          "strict decoding in place gives back the text", name);
  }
  {
    percent_rules custom;
    size_t at = 0;
    char out[16];
    check(percent_rules_make(&custom, percent_rules_named("rfc3986"), "/", 1,
                             1) == 0,
          "a custom set is made", "custom");
    /* Nine characters: '/', 'a' and 'b' take one each, the space and 0xFF three each. */
    check(percent_encode("/a b\xFF", 5, out, sizeof out, &custom) == 9 &&
              strcmp(out, "/a%20b%ff") == 0,
          "it keeps '/' and writes lowercase escapes", "custom");
    check(percent_decode("a+b", 3, out, sizeof out, &custom) == 3 &&
              strcmp(out, "a+b") == 0,
          "'+' stays under rules that write a space as %20", "custom");
    check(percent_decode("a+b", 3, out, sizeof out, NULL) == 3 &&
              strcmp(out, "a b") == 0,
          "'+' is a space under the form rules", "form");
    /* A null list of bytes is refused here because its length is 1, not 0. */
    check(percent_rules_make(&custom, NULL, "+", 1, 0) == -1 &&
              percent_rules_make(&custom, NULL, "%", 1, 0) == -1 &&
              percent_rules_make(&custom, NULL, " ", 1, 0) == -1 &&
              percent_rules_make(&custom, NULL, NULL, 1, 0) == -1 &&
              percent_rules_make(NULL, NULL, "-", 1, 0) == -1,
          "refused sets are refused", "custom");
    /* Had a refused call replaced the set, '/' might come out as a three-character escape instead
       of one byte. */
    check(percent_encode("/", 1, out, sizeof out, &custom) == 1,
          "a refusal leaves the set as it was", "custom");
    check(percent_rules_named("nonesuch") == NULL &&
              percent_rules_named(NULL) == NULL,
          "an unknown name has no set", "named");
    memset(out, 'U', sizeof out);
    /* "%41" is valid, so the offset is that of the second '%', at 3; 'g' is no hex digit. */
    check(percent_decode_strict("%41%4g", 6, out, sizeof out, NULL, &at) == 0 &&
              at == 3 && out[0] == '\0',
          "strict decoding gives the invalid escape's offset", "form");
    /* "a%21" fills all four bytes and leaves none for the terminator. */
    check(percent_encode("a!", 2, out, 4, NULL) == 0 && out[0] == '\0',
          "a result that does not fit fails with the empty text", "form");
  }
  {
    /* Strict decoding takes the input a piece at a time: an escape across
     * a piece's end, and an invalid one far past the first piece. */
    static char big[70000];
    static char out[sizeof big];
    size_t at = 0;
    memset(big, 'a', sizeof big);
    /* Pieces are 65536 bytes, so the first ends after "%4" and the '1' opens the second. */
    memcpy(big + 65534, "%41", 3);
    check(percent_decode_strict(big, sizeof big, out, sizeof out, NULL, &at) ==
                  sizeof big - 2 &&
              at == PERCENT_VALID && out[65534] == 'A',
          "an escape across a piece's end", "form");
    memcpy(big + 69000, "%zz", 3);
    /* The offset counts input bytes: the "%41" still in the text would put this place at 68998 in
       the output, yet 69000 is expected. */
    check(percent_decode_strict(big, sizeof big, big, sizeof big, NULL, &at) ==
                  0 &&
              at == 69000 && big[0] == '\0',
          "an invalid escape past the first piece, in place", "form");
  }
  check_pairs();
  if (failures == 0) puts("C interface: all promises kept");
  return failures == 0 ? 0 : 1;
}
