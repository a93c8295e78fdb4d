// The filter's coding: what the coder thread does with each chunk of the
// stream, for every option (encoding, decoding, strict decoding,
// normalising, a line at a time), and where in which file an invalid escape
// stands. It knows nothing of threads; it writes into the Output that the
// pipeline hands it. Each chunk comes here in one call, and the per-byte work,
// decoding's escapes split between chunks included, stays in the library.

#ifndef PERCENT_CLI_FILTER_H_
#define PERCENT_CLI_FILTER_H_

#include <percent/percent.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "options.h"
#include "rings.h"

namespace cli {

// The longest piece that one call of the coder takes: its lengths are ints.
constexpr size_t kPiece = size_t{1} << 26;

// Normalises a stream chunk by chunk straight into the output's batches: a
// '%', or '%' and a digit, at a chunk's end waits for the next chunk, as
// the decoder's do, so that no escape is cut and the chunks' results are
// the result of normalising the whole stream.
class Normalizer {
 public:
  Normalizer(const percent::Rules& rules, Output& output)
      : rules_(rules), output_(output) {}

  void Normalize(std::string_view chunk);

  // Ends the stream: what waits is a stray '%' and the digit after it.
  inline void Finish();

 private:
  inline void Emit(std::string_view text);

  const percent::Rules& rules_;
  Output& output_;
  char held_[3] = {};
  size_t heldLength_ = 0;
};

// The coding of the whole stream, fed a chunk at a time.
class Filter {
 public:
  Filter(const Options& options, Output& output)
      : options_(options),
        output_(output),
        decoder_(DecoderChecking(options)),
        normalizer_(options.rules, output) {}

  // Starts a new file at the current position of the stream.
  void StartFile(const std::string& name) {
    fileStarts_.push_back({position_, &name});
  }

  // Codes one chunk. Returns false when --strict has found an invalid
  // escape, which Invalid then names.
  bool Feed(std::string_view chunk);

  // Ends the stream: encoded output ends with a line feed, and what the
  // decoder held back is settled.
  bool Finish();

  // The file and offset of the invalid escape that stopped the decoder.
  std::pair<const std::string*, uint64_t> Invalid() const;

 private:
  struct FileStart {
    uint64_t at;
    const std::string* name;
  };

  bool FeedPiece(std::string_view chunk);

  // Codes at most kPiece bytes.
  bool Code(std::string_view text);

  // Decode straight into the output's batches, and settle what the
  // decoder holds back at the end of a stream.
  inline bool Decode(std::string_view text);
  inline bool FinishDecoding();
  inline bool EndLine();

  const Options& options_;
  Output& output_;
  percent::ChunkDecoder decoder_;
  Normalizer normalizer_;
  std::vector<FileStart> fileStarts_;
  uint64_t position_ = 0;      // bytes of the stream fed so far
  uint64_t decoderStart_ = 0;  // where the decoder's stream started
  bool lineOpen_ = false;      // bytes since the last line feed
  bool heldNewline_ = false;
};

}  // namespace cli

#endif  // PERCENT_CLI_FILTER_H_
