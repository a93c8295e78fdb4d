// Percent coding of byte strings, with a space written as '+' as in HTML
// form data. The same operations under other rules (RFC 3986, the URL
// Standard's form set, encodeURIComponent's, or a set of your own) are
// percent.h's EncodeInto and DecodeInto.
//
// Every operation takes a byte string with an explicit length and, where it
// produces text, a buffer that the caller owns and sizes. Nothing throws,
// nothing allocates, and no state is kept between calls, so one coder may be
// shared freely between threads.
//
// Encode and Decode never read input[inputLength] or beyond, and never write
// output[outputSize] or beyond. Within those bounds they may also overwrite
// bytes of output that the result does not use.
//
// The buffers may overlap. Decoding in place (output == input), or into a
// buffer that starts before its input, gives exactly what decoding into a
// separate buffer gives, at every outputSize. Any other overlap, in either
// operation, gives unspecified text, but the bounds above still hold, the
// result is in [0, outputSize), and a success is terminated. So do they
// when another thread or process writes the input during the call.
//
// Characters are 8-bit. The bytes 0x80 to 0xFF are never letters or digits:
// they are always escaped on encoding and copied on decoding.
#ifndef PERCENT_CODER_H
#define PERCENT_CODER_H

#include <percent/export.h>

class PERCENT_EXPORT PercentCoder final {
 public:
  // The value that HexValue gives for a character that is not a hexadecimal
  // digit: the character code of '0', which no digit's value (0 to 15) can be.
  static constexpr char kInvalidDigit = 48;

  // Returns the value of the hexadecimal digit c ('0'-'9', 'a'-'f', 'A'-'F'),
  // 0 to 15, or kInvalidDigit for any other character.
  virtual char HexValue(char c) const noexcept;

  // Percent-encodes the inputLength bytes at input into output, a buffer of
  // outputSize bytes.
  //
  // ASCII letters and digits are copied, a space becomes '+', and every other
  // byte, zero bytes and 0x80-0xFF included, becomes '%' followed by its value
  // as two uppercase hexadecimal digits. A result takes at most three bytes
  // for every input byte, plus its terminator.
  //
  // On success returns the number of characters stored, which is more than 0,
  // and output holds them followed by a zero byte.
  // If input or output is null, inputLength is 0 or less, or outputSize is 0
  // or less, returns 0 and leaves output untouched.
  // If the whole result and its zero byte do not fit in outputSize bytes,
  // returns 0 and output holds the empty text: output[0] is zero, and the
  // bytes after it may hold part of the result.
  virtual int Encode(const char* input, int inputLength, char* output,
                     int outputSize) const noexcept;

  // Percent-decodes the inputLength bytes at input into output, a buffer of
  // outputSize bytes.
  //
  // '%' followed by two hexadecimal digits of either case becomes the byte
  // they spell, '+' becomes a space, and every other byte is copied. Decoding
  // is lenient: a '%' that does not start such an escape is copied as it
  // stands, and the bytes after it are decoded as usual, so "%+1" gives "% 1".
  //
  // On success returns the number of bytes stored, which is more than 0 and
  // at most inputLength, and output holds them followed by a zero byte. The
  // result may itself hold zero bytes ("%00"), so use the count, not the
  // terminator, to find its end.
  // If input or output is null, inputLength is 0 or less, or outputSize is 0
  // or less, returns 0 and leaves output untouched.
  // If the whole result and its zero byte do not fit in outputSize bytes,
  // returns 0 and output holds the empty text: output[0] is zero, and the
  // bytes after it may hold part of the result.
  virtual int Decode(const char* input, int inputLength, char* output,
                     int outputSize) const noexcept;
};

#endif  // PERCENT_CODER_H
