/* Percent coding for C, and for any language with a C foreign-function
 * interface: encode, decode, exact sizes and strict decoding under a named
 * or a custom set of rules. Lengths are size_t, nothing throws, nothing
 * allocates, and no state is kept between calls.
 *
 * The coding is that of percent.h: letters and digits always pass, the
 * rules may pass more of the visible ASCII bytes, '!' to '~' (a space is
 * never passed but written as '+' or "%20", as the rules say), escapes are
 * '%' and two digits of the rules' case, and decoding is lenient, takes
 * digits of either case, and turns '+' into a space only where the rules
 * write a space as '+'. A rules pointer of NULL means the form rules.
 *
 * Buffers follow PercentCoder's contract (<percent/coder.h>): nothing is read
 * at input[input_length] or beyond, nothing is written at
 * output[output_size] or beyond, a success is terminated, and decoding in
 * place (output == input), or into a buffer that starts before its input,
 * gives what decoding apart gives, for inputs of any length.
 *
 * A rules pointer that is not NULL must come from percent_rules_named or
 * point to rules that percent_rules_make made (or a copy of them). The
 * library marks the rules that it makes, and refuses any others, such as
 * storage that was never made or rules made by a version of another
 * layout: a call given them returns what each function below says of a
 * refused call, and writes nothing. */
#ifndef PERCENT_C_H
#define PERCENT_C_H

#include <percent/export.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A set of rules. A named one is reached through percent_rules_named; a
 * custom one is made into storage of the caller's with percent_rules_make,
 * and may be copied as a whole. Its contents are the library's own. */
typedef struct percent_rules {
  unsigned int opaque_[270];
} percent_rules;

/* The rules of that name: "form", "whatwg-form", "rfc3986" or "component".
 * NULL for any other name, or a null name. */
PERCENT_EXPORT const percent_rules* percent_rules_named(const char* name);

/* Makes *rules the rules `base` (NULL: form) with the keep_length bytes at
 * `keep` passing too, and lowercase escapes if lower_hex is not 0. keep may
 * be NULL where keep_length is 0. Returns 0 on success. Returns -1, and
 * leaves *rules untouched, if rules is null, if base is refused, if keep is
 * null while keep_length is not 0, or if a byte to keep is not one of '!'
 * to '~' (a space, a control byte or a byte from 0x7F up), is '%', or is
 * '+' where the base writes a space as '+'. */
PERCENT_EXPORT int percent_rules_make(percent_rules* rules,
                                      const percent_rules* base,
                                      const char* keep, size_t keep_length,
                                      int lower_hex);

/* The exact number of characters that encoding gives, terminator not
 * counted. 0 for a null input, and for refused rules. */
PERCENT_EXPORT size_t percent_encoded_length(const char* input, size_t length,
                                             const percent_rules* rules);

/* The exact number of bytes that decoding gives, under any rules. */
PERCENT_EXPORT size_t percent_decoded_length(const char* input, size_t length);

/* Encodes, or decodes, the input_length bytes at input into output, a
 * buffer of output_size bytes. Returns the number of characters stored
 * before the terminator, which is more than 0 for an input that is not
 * empty. An empty input (input_length 0; input may then be NULL) gives the
 * empty text: output[0] is zero and the result 0. Returns 0 and leaves
 * output untouched if output is null, output_size is 0, input is null while
 * input_length is not 0, or the rules are refused; returns 0 with output[0]
 * zero if the whole result and its terminator do not fit. So a result of 0
 * is a success only where input_length is 0, and a failure wherever it is
 * not. A result needs at most 3 * input_length + 1 bytes to encode and
 * input_length + 1 to decode. */
PERCENT_EXPORT size_t percent_encode(const char* input, size_t input_length,
                                     char* output, size_t output_size,
                                     const percent_rules* rules);
PERCENT_EXPORT size_t percent_decode(const char* input, size_t input_length,
                                     char* output, size_t output_size,
                                     const percent_rules* rules);

/* The offset that percent_decode_strict gives when every '%' starts a valid
 * escape. */
#define PERCENT_VALID ((size_t)-1)

/* As percent_decode, but strict, in one call: where a '%' starts no valid
 * escape (two hexadecimal digits of either case), returns 0, leaves output
 * as the empty text (in place, the input is then partly overwritten) and
 * sets *invalid_at to the first such '%''s offset. That offset is reported
 * whatever output_size is, so that a result of 0 with PERCENT_VALID says
 * that the text is valid and the buffer too small (or the call refused, or
 * the input empty). Otherwise sets *invalid_at to PERCENT_VALID and returns
 * what percent_decode returns. invalid_at may be null; if the call is
 * refused as percent_decode refuses it, *invalid_at is PERCENT_VALID. */
PERCENT_EXPORT size_t percent_decode_strict(const char* input,
                                            size_t input_length, char* output,
                                            size_t output_size,
                                            const percent_rules* rules,
                                            size_t* invalid_at);

#ifdef __cplusplus
}
#endif

/* Form data: name=value pairs joined by '&', as in a query string or an
 * application/x-www-form-urlencoded body, in both directions, allocating
 * nothing.
 *
 * Parsing is the URL Standard's: the text is split on '&' alone (never on
 * ';'), empty sequences are skipped, each sequence is split at its first
 * '=' (without one, the value is empty), and the name and the value are
 * then each decoded as percent_decode decodes. Serialising is
 * URLSearchParams': each name and value encoded, '=' between them and '&'
 * between pairs; here a rules pointer of NULL means the "whatwg-form"
 * rules, URLSearchParams' own, not the form rules. */

#ifdef __cplusplus
extern "C" {
#endif

/* A name and a value: name_length bytes at name, value_length at value.
 * A pointer may be null where its length is 0. */
typedef struct percent_pair {
  const char* name;
  size_t name_length;
  const char* value;
  size_t value_length;
} percent_pair;

/* Where a parse has got to in a text. Its contents are the library's own. */
typedef struct percent_pair_cursor {
  const char* text_;
  size_t length_;
  size_t next_;
} percent_pair_cursor;

/* Starts *cursor at the first pair of the length bytes at text, which must
 * outlive the cursor. A null text is taken as empty. */
PERCENT_EXPORT void percent_pairs_start(percent_pair_cursor* cursor,
                                        const char* text, size_t length);

/* Sets *pair to the next pair's encoded name and value, spans of the text
 * itself, and returns 1. Returns 0, and leaves *pair untouched, when no
 * pair is left, or if cursor or pair is null. */
PERCENT_EXPORT int percent_pairs_next(percent_pair_cursor* cursor,
                                      percent_pair* pair);

/* Decodes the name and the value of *pair into output, a buffer of
 * output_size bytes, as the name, a zero byte, the value and a zero byte,
 * and sets *decoded to the spans of the two in output (their lengths
 * without the zero bytes). Returns the number of bytes stored, both zero
 * bytes included; name_length + value_length + 2 bytes always suffice.
 * Returns 0 and leaves output and *decoded untouched if pair, output or
 * decoded is null or output_size is 0; returns 0 with output[0] zero, and
 * *decoded untouched, if the two and their zero bytes do not fit. */
PERCENT_EXPORT size_t percent_pair_decode(const percent_pair* pair,
                                          char* output, size_t output_size,
                                          percent_pair* decoded,
                                          const percent_rules* rules);

/* The exact number of characters that percent_pairs_encode gives for the
 * count pairs at `pairs`, terminator not counted. */
PERCENT_EXPORT size_t percent_pairs_encoded_length(const percent_pair* pairs,
                                                   size_t count,
                                                   const percent_rules* rules);

/* Serialises the count pairs at `pairs` into output, a buffer of
 * output_size bytes, and terminates the text. Returns the number of
 * characters stored before the terminator (0 for no pairs). Returns 0 and
 * leaves output untouched if output is null, output_size is 0, or pairs is
 * null while count is not 0; returns 0 with output[0] zero if the text and
 * its terminator do not fit, which percent_pairs_encoded_length + 1 bytes
 * always do. */
PERCENT_EXPORT size_t percent_pairs_encode(const percent_pair* pairs,
                                           size_t count, char* output,
                                           size_t output_size,
                                           const percent_rules* rules);

#ifdef __cplusplus
}
#endif

#endif /* PERCENT_C_H */
