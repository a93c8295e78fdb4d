// The filter's coding: see filter.h.

#include "filter.h"

#include <cstring>

namespace cli {
namespace {

constexpr bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') ||
         (c >= 'a' && c <= 'f');
}

}  // namespace

void Normalizer::Normalize(std::string_view chunk) {
  while (heldLength_ > 0 && !chunk.empty()) {
    if (!IsHexDigit(chunk.front())) {
      Finish();
      break;
    }
    held_[heldLength_++] = chunk.front();
    chunk.remove_prefix(1);
    if (heldLength_ == 3) Finish();
  }
  if (heldLength_ > 0) return;
  const size_t undecided = percent::UndecidedTail(chunk);
  Emit(chunk.substr(0, chunk.size() - undecided));
  if (undecided > 0) {
    std::memcpy(held_, chunk.data() + chunk.size() - undecided, undecided);
  }
  heldLength_ = undecided;
}

inline void Normalizer::Finish() {
  Emit({held_, heldLength_});
  heldLength_ = 0;
}

inline void Normalizer::Emit(std::string_view text) {
  if (text.empty()) return;
  const int room = static_cast<int>(3 * text.size() + 1);
  output_.Wrote(static_cast<size_t>(percent::NormalizeInto(
      text.data(), static_cast<int>(text.size()),
      output_.Room(static_cast<size_t>(room)), room, rules_)));
}

bool Filter::Feed(std::string_view chunk) {
  // However the stream is cut, it codes the same, so a long chunk goes
  // in pieces that the coder's int lengths and the batches can hold.
  for (; chunk.size() > kPiece; chunk.remove_prefix(kPiece)) {
    if (!FeedPiece(chunk.substr(0, kPiece))) return false;
  }
  return FeedPiece(chunk);
}

bool Filter::Finish() {
  bool ok = true;
  if (options_.lines) {
    if (lineOpen_) ok = EndLine();
  } else if (options_.decode) {
    ok = FinishDecoding();
  } else if (options_.normalize) {
    normalizer_.Finish();
    output_.Append('\n');
  } else {
    output_.Append('\n');
  }
  return ok;
}

std::pair<const std::string*, uint64_t> Filter::Invalid() const {
  const uint64_t at = decoderStart_ + decoder_.invalidEscapeAt();
  const FileStart* file = &fileStarts_.front();
  for (const FileStart& start : fileStarts_) {
    if (start.at <= at) file = &start;
  }
  return {file->name, at - file->at};
}

bool Filter::FeedPiece(std::string_view chunk) {
  bool ok = true;
  if (options_.lines) {
    while (ok && !chunk.empty()) {
      const size_t end = chunk.find('\n');
      const std::string_view line = chunk.substr(0, end);
      ok = Code(line);
      position_ += line.size();
      if (line.size() > 0) lineOpen_ = true;
      if (ok && end != std::string_view::npos) {
        ok = EndLine();
        position_ += 1;
        chunk.remove_prefix(end + 1);
      } else {
        chunk = {};
      }
    }
  } else if (options_.decode || options_.normalize) {
    // The stream's last line feed is dropped, so one that ends a chunk
    // waits until the next chunk shows that more follows.
    if (!chunk.empty() && heldNewline_) {
      ok = Code("\n");
      heldNewline_ = false;
    }
    if (ok && !chunk.empty() && chunk.back() == '\n') {
      chunk.remove_suffix(1);
      heldNewline_ = true;
    }
    if (ok) ok = Code(chunk);
    position_ += chunk.size() + (heldNewline_ ? 1 : 0);
  } else {
    ok = Code(chunk);
    position_ += chunk.size();
  }
  return ok;
}

bool Filter::Code(std::string_view text) {
  if (options_.decode) return Decode(text);
  if (options_.normalize) {
    normalizer_.Normalize(text);
    return true;
  }
  if (text.empty()) return true;
  const int room = static_cast<int>(3 * text.size() + 1);
  output_.Wrote(static_cast<size_t>(percent::EncodeInto(
      text.data(), static_cast<int>(text.size()),
      output_.Room(static_cast<size_t>(room)), room, options_.rules)));
  return true;
}

// The room is the most that the call may store, so it never runs short,
// and a byte more, where the decoder may store the terminator of the
// library's DecodeInto, which spares it decoding the last escape apart.
inline bool Filter::Decode(std::string_view text) {
  const size_t room = text.size() + decoder_.heldLength() + 1;
  const auto result =
      decoder_.DecodeInto(text, output_.Room(room), room, options_.rules);
  output_.Wrote(result.length);
  return result.status == percent::ChunkDecoder::Status::kDecoded;
}

// A line seldom ends with a held '%', and then there is nothing to call.
inline bool Filter::FinishDecoding() {
  const size_t most = decoder_.heldLength();
  if (most == 0 &&
      decoder_.invalidEscapeAt() == percent::ChunkDecoder::kNoInvalidEscape) {
    return true;
  }
  const auto result = decoder_.FinishInto(output_.Room(most), most);
  output_.Wrote(result.length);
  return result.status == percent::ChunkDecoder::Status::kDecoded;
}

inline bool Filter::EndLine() {
  if (options_.decode && !FinishDecoding()) return false;
  if (options_.normalize) normalizer_.Finish();
  output_.Append('\n');
  lineOpen_ = false;
  decoder_ = percent::ChunkDecoder(DecoderChecking(options_));
  decoderStart_ = position_ + 1;
  return true;
}

}  // namespace cli
