/* Percent coding for C, and for any language with a C foreign-function
 * interface: encode, decode, exact sizes and strict decoding under a named
 * or a custom set of rules. Lengths are size_t, nothing throws, nothing
 * allocates, and no state is kept between calls.
 *
 * The coding is that of percent.h: letters and digits always pass, the
 * rules may pass more printable ASCII, a space is '+' or "%20", escapes are
 * '%' and two digits of the rules' case, and decoding is lenient, takes
 * digits of either case, and turns '+' into a space only where the rules
 * write a space as '+'. A rules pointer of NULL means the form rules.
 *
 * Buffers follow PercentCoder's contract (<percent/coder.h>): nothing is read
 * at input[input_length] or beyond, nothing is written at
 * output[output_size] or beyond, a success is terminated, and decoding in
 * place (output == input) gives what decoding apart gives. */
#ifndef PERCENT_C_H
#define PERCENT_C_H

#include <percent/export.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A set of rules. A named one is reached through percent_rules_named; a
 * custom one is made into storage of the caller's with percent_rules_make.
 * Its contents are the library's own. */
typedef struct percent_rules {
  unsigned int opaque_[269];
} percent_rules;

/* The rules of that name: "form", "whatwg-form", "rfc3986" or "component",
 * which round-trip, or one of the URL Standard's sets, which keep escapes
 * (decoding what they encode does not give back an input that held
 * escapes): "url-c0-control", "url-fragment", "url-query",
 * "url-special-query", "url-path" or "url-userinfo". NULL for any other
 * name, or a null name. */
PERCENT_EXPORT const percent_rules* percent_rules_named(const char* name);

/* Makes *rules the rules `base` (NULL: form) with the keep_length bytes at
 * `keep` passing too, and lowercase escapes if lower_hex is not 0. Returns
 * 0 on success. Returns -1, and leaves *rules untouched, if rules is null,
 * if keep is null while keep_length is not 0, or if a byte to keep is not
 * printable ASCII, is '%', or is '+' where the base writes a space as '+'. */
PERCENT_EXPORT int percent_rules_make(percent_rules* rules,
                                      const percent_rules* base,
                                      const char* keep, size_t keep_length,
                                      int lower_hex);

/* The exact number of characters that encoding gives, terminator not
 * counted. 0 for a null input. */
PERCENT_EXPORT size_t percent_encoded_length(const char* input, size_t length,
                                             const percent_rules* rules);

/* The exact number of bytes that decoding gives, under any rules. */
PERCENT_EXPORT size_t percent_decoded_length(const char* input, size_t length);

/* Encodes, or decodes, the input_length bytes at input into output, a
 * buffer of output_size bytes. Returns the number of characters stored
 * before the terminator, which is more than 0. Returns 0 and leaves output
 * untouched if input or output is null or either length is 0; returns 0
 * with output[0] zero if the whole result and its terminator do not fit. A
 * result needs at most 3 * input_length + 1 bytes to encode and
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
 * sets *invalid_at to that '%''s offset. Otherwise sets *invalid_at to
 * PERCENT_VALID and returns what percent_decode returns. invalid_at may be
 * null; if the call is refused as percent_decode refuses it, *invalid_at is
 * PERCENT_VALID. */
PERCENT_EXPORT size_t percent_decode_strict(const char* input,
                                            size_t input_length, char* output,
                                            size_t output_size,
                                            const percent_rules* rules,
                                            size_t* invalid_at);

/* What percent_rules_custom does with a space: as the base does, '+',
 * "%20", or a space. */
#define PERCENT_SPACE_AS_BASE 0
#define PERCENT_SPACE_PLUS 1
#define PERCENT_SPACE_ESCAPED 2
#define PERCENT_SPACE_UNCHANGED 3

/* What percent_rules_custom does with '%': as the base does, "%25" (rules
 * that round-trip), unchanged (rules that keep escapes, as the URL
 * Standard's sets), or unchanged where it starts a valid escape and "%25"
 * where it does not. */
#define PERCENT_PERCENT_AS_BASE 0
#define PERCENT_PERCENT_ESCAPED 1
#define PERCENT_PERCENT_KEPT 2
#define PERCENT_PERCENT_KEPT_IN_ESCAPES 3

/* Makes *rules the rules `base` (NULL: form) changed in this order: a space
 * written as `space` says and '%' coded as `percent` says (the constants
 * above); the escape_length bytes at `escape` escaped where they passed
 * (printable ASCII other than letters and digits; a space is then "%20");
 * the keep_length bytes at `keep` passing, as percent_rules_make takes
 * them; and lowercase escapes if lower_hex is not 0. Returns 0 on success.
 * Returns -1, and leaves *rules untouched, if rules is null, if keep or
 * escape is null while its length is not 0, if space or percent is none of
 * its constants, if a space is to be '+' where '+' passes, or if a byte to
 * escape or to keep is one that may not be. */
PERCENT_EXPORT int percent_rules_custom(percent_rules* rules,
                                        const percent_rules* base, int space,
                                        int percent, const char* escape,
                                        size_t escape_length, const char* keep,
                                        size_t keep_length, int lower_hex);

/* Options of percent_decode_checked. PERCENT_REFUSE_NUL: "%00", which
 * decodes to the zero byte that C strings end at, counts as an invalid
 * escape. */
#define PERCENT_REFUSE_NUL 1u

/* percent_decode_strict with options: 0, or PERCENT_REFUSE_NUL. */
PERCENT_EXPORT size_t percent_decode_checked(
    const char* input, size_t input_length, char* output, size_t output_size,
    const percent_rules* rules, unsigned options, size_t* invalid_at);

/* Normalises the input_length bytes at input into output as percent.h's
 * Normalize says (RFC 3986, section 6.2.2: escapes of bytes that the rules
 * pass decoded, other escapes in the rules' case, bytes that the rules do
 * not pass escaped, a stray '%' written "%25"), with percent_encode's
 * contract: a result needs at most 3 * input_length + 1 bytes.
 * percent_normalized_length is its exact length, terminator not counted; 0
 * for a null input. */
PERCENT_EXPORT size_t percent_normalize(const char* input, size_t input_length,
                                        char* output, size_t output_size,
                                        const percent_rules* rules);
PERCENT_EXPORT size_t percent_normalized_length(const char* input,
                                                size_t length,
                                                const percent_rules* rules);

/* The offset of the first byte that encoding does not pass unchanged, and
 * of the first '%' or the first '+' that decoding makes a space; `length`
 * if there is none (or for a null input): the text needs no coding. */
PERCENT_EXPORT size_t percent_first_to_encode(const char* input, size_t length,
                                              const percent_rules* rules);
PERCENT_EXPORT size_t percent_first_to_decode(const char* input, size_t length,
                                              const percent_rules* rules);

#ifdef __cplusplus
}
#endif

#endif /* PERCENT_C_H */
