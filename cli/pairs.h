// The filter's --pairs: form data as lines of names and values, and back.
//
// With -d, each file, less one final line feed, or with -l each line, is a
// form body, parsed as <percent/pairs.h> states it: split at each '&',
// empty sequences skipped, each split at its first '='. Each pair becomes
// the line NAME<TAB>VALUE, both decoded, with '\', TAB and LF in them
// written as \\, \t and \n, so that a line holds one pair and a TAB splits
// it; with -l an empty line, which no pair gives, follows each body's pairs.
//
// Without -d, the lines are read the other way, the files in turn as cat
// reads them: each line is a pair (the first TAB ends its name; a line with
// none is a name with an empty value), and the pairs are written as one
// body, "name=value" joined by '&', encoded under the rules, and a line
// feed. With -l each run of lines up to an empty line is a body of its own.
//
// Both directions take the stream as it comes and hold back only an escape
// that a chunk's end cuts, so memory stays bounded however long a body, a
// name or a value is. A failure stops the coding after what comes before
// it is written: an escape that --strict refuses, or a backslash that
// starts none of the three escapes.

#ifndef PERCENT_CLI_PAIRS_H_
#define PERCENT_CLI_PAIRS_H_

#include <percent/percent.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "options.h"
#include "rings.h"

namespace cli {

class Pairs {
 public:
  Pairs(const Options& options, Output& output)
      : options_(options),
        output_(output),
        fresh_(DecoderChecking(options)),
        decoder_(fresh_) {}

  // Starts a file; EndFile must have ended the one before.
  void StartFile(const std::string& name);

  // Ends the file that StartFile started, if any: with -d, its body (or its
  // last line's) ends there.
  bool EndFile();

  // Codes the next chunk of the current file.
  bool Feed(std::string_view chunk);

  // Ends the stream, as EndFile and then, without -d, the last body.
  bool Finish();

  // Returns false when a failure stops the coding, which Failure names:
  // the file that holds the refused escape, and why.
  std::pair<const std::string*, std::string> Failure() const {
    return {failedFile_, failure_};
  }

 private:
  // The pieces that one call of the coder takes, so that what they code to
  // fits any batch.
  static constexpr size_t kPiece = size_t{1} << 16;

  bool Fail(const std::string* file, std::string reason);

  // Parsing form data, with -d.
  bool ParseBytes(std::string_view text);
  inline bool Decode(std::string_view bytes, bool separated);
  bool Invalid();
  void WriteEscaped(char* bytes, size_t size);
  void EndSequence();
  bool EndBody();

  // Serialising lines, without -d.
  bool SerializeBytes(std::string_view text);
  void StartPair();
  void EncodeBytes(const char* bytes, size_t size);
  void EndLine();
  void EndSerializedBody();

  const Options& options_;
  Output& output_;
  const std::string* file_ = nullptr;  // the file being fed, if any
  uint64_t fed_ = 0;                   // its bytes fed so far
  const std::string* failedFile_ = nullptr;
  std::string failure_;

  // Parsing: the decoder of the body now open, which holds an escape that a
  // chunk's end cuts, where the body starts in the file, and the sequence
  // now open. Each body's decoder is a copy of fresh_, which costs less
  // than building one, a line at a time with -l.
  const percent::ChunkDecoder fresh_;
  percent::ChunkDecoder decoder_;
  uint64_t bodyStart_ = 0;
  bool sequenceOpen_ = false;  // it has bytes, so it is a pair
  bool inValue_ = false;       // its '=' is passed
  bool lineOpen_ = false;      // -l: bytes since the last line feed
  bool heldNewline_ = false;   // a line feed that may end the file

  // Serialising: the pair now open, and a backslash at a chunk's end with
  // the file and line it stands on.
  uint64_t line_ = 1;
  bool pairOpen_ = false;
  bool bodyEmpty_ = true;  // no pair written in the body yet
  bool backslashHeld_ = false;
  const std::string* backslashFile_ = nullptr;
  uint64_t backslashLine_ = 0;
};

}  // namespace cli

#endif  // PERCENT_CLI_PAIRS_H_
