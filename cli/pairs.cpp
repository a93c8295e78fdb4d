// The filter's --pairs: see pairs.h.

#include "pairs.h"

#include <percent/percent.h>

#include <algorithm>

namespace cli {
namespace {

// The letter after the backslash that stands for c on a line, or 0 where c
// stands for itself.
constexpr char EscapeLetter(char c) {
  return c == '\\' ? '\\' : c == '\t' ? 't' : c == '\n' ? 'n' : 0;
}

}  // namespace

void Pairs::StartFile(const std::string& name) {
  file_ = &name;
  fed_ = 0;
  line_ = 1;
  decoder_ = fresh_;
  bodyStart_ = 0;
}

bool Pairs::EndFile() {
  if (file_ == nullptr) return true;
  bool ok = true;
  if (options_.decode && (!options_.lines || lineOpen_)) ok = EndBody();
  heldNewline_ = false;  // the final line feed, dropped
  lineOpen_ = false;
  file_ = nullptr;
  return ok;
}

bool Pairs::Feed(std::string_view chunk) {
  if (!options_.decode) return SerializeBytes(chunk);
  if (options_.lines) {
    while (!chunk.empty()) {
      const size_t end = chunk.find('\n');
      const std::string_view line = chunk.substr(0, end);
      if (!line.empty()) lineOpen_ = true;
      if (!ParseBytes(line)) return false;
      if (end == std::string_view::npos) break;
      fed_ += 1;
      if (!EndBody()) return false;
      lineOpen_ = false;
      chunk.remove_prefix(end + 1);
    }
    return true;
  }
  // A line feed that ends a chunk waits until the next chunk of the same
  // file shows that it is not the file's last.
  if (chunk.empty()) return true;
  if (heldNewline_) {
    heldNewline_ = false;
    if (!ParseBytes("\n")) return false;
  }
  if (chunk.back() == '\n') {
    chunk.remove_suffix(1);
    heldNewline_ = true;
  }
  return ParseBytes(chunk);
}

bool Pairs::Finish() {
  if (options_.decode) return EndFile();
  EndFile();
  if (backslashHeld_) {
    return Fail(backslashFile_,
                "line " + std::to_string(backslashLine_) + ": unknown escape");
  }
  if (pairOpen_ && !inValue_) output_.Append('=');
  if (!options_.lines || !bodyEmpty_) EndSerializedBody();
  return true;
}

bool Pairs::Fail(const std::string* file, std::string reason) {
  failedFile_ = file;
  failure_ = std::move(reason);
  return false;
}

// The body's one decoder takes each separator with the bytes before it:
// a separator is no digit, so it settles any escape that it cuts as the
// body's end would, and it decodes to itself, which is not written.
bool Pairs::ParseBytes(std::string_view text) {
  while (!text.empty()) {
    // Up to the next separator: '&', or '=' too while the name goes on.
    const size_t most = std::min(text.size(), kPiece);
    size_t at = 0;
    while (at < most && text[at] != '&' && (inValue_ || text[at] != '=')) ++at;
    if (at > 0) sequenceOpen_ = true;
    const bool separated = at < most;
    const size_t size = at + (separated ? 1 : 0);
    if (!Decode(text.substr(0, size), separated)) return false;
    fed_ += size;
    if (separated && text[at] == '=') {
      sequenceOpen_ = true;
      inValue_ = true;
      output_.Append('\t');
    } else if (separated) {
      EndSequence();
    }
    text.remove_prefix(size);
  }
  return true;
}

// The room is the most that the call may store, twice over for the
// escapes that a line writes, and the byte more that lets the decoder
// store the terminator of the library's DecodeInto.
inline bool Pairs::Decode(std::string_view bytes, bool separated) {
  const size_t most = bytes.size() + decoder_.heldLength();
  char* const room = output_.Room(2 * most + 1);
  const auto result =
      decoder_.DecodeInto(bytes, room, most + 1, options_.rules);
  const bool decoded = result.status == percent::ChunkDecoder::Status::kDecoded;
  WriteEscaped(room, result.length - (decoded && separated ? 1 : 0));
  return decoded || Invalid();
}

bool Pairs::Invalid() {
  return Fail(file_,
              "invalid escape at byte " +
                  std::to_string(bodyStart_ + decoder_.invalidEscapeAt()));
}

// Writes the size decoded bytes at the start of bytes, which has room for
// twice as many, as a line shows them: the escapes spread them out from the
// back, where no byte is yet to be read.
void Pairs::WriteEscaped(char* bytes, size_t size) {
  size_t escapes = 0;
  for (size_t i = 0; i < size; ++i) {
    escapes += static_cast<size_t>(EscapeLetter(bytes[i]) != 0);
  }
  for (size_t i = size, to = size + escapes; to > i;) {
    const char c = bytes[--i];
    const char letter = EscapeLetter(c);
    if (letter != 0) {
      bytes[--to] = letter;
      bytes[--to] = '\\';
    } else {
      bytes[--to] = c;
    }
  }
  output_.Wrote(size + escapes);
}

void Pairs::EndSequence() {
  if (sequenceOpen_) {
    if (!inValue_) output_.Append('\t');
    output_.Append('\n');
  }
  sequenceOpen_ = false;
  inValue_ = false;
}

// Ends the body that fed_ has just passed, settling what its decoder
// holds back, which needs no escape on a line.
bool Pairs::EndBody() {
  const size_t held = decoder_.heldLength();
  if (held > 0) {
    const auto result = decoder_.FinishInto(output_.Room(held), held);
    output_.Wrote(result.length);
    if (result.status != percent::ChunkDecoder::Status::kDecoded) {
      return Invalid();
    }
  }
  decoder_ = fresh_;
  bodyStart_ = fed_;
  EndSequence();
  if (options_.lines) output_.Append('\n');
  return true;
}

bool Pairs::SerializeBytes(std::string_view text) {
  while (!text.empty()) {
    if (backslashHeld_) {
      const char c = text.front();
      if (c != '\\' && c != 't' && c != 'n') {
        return Fail(backslashFile_, "line " + std::to_string(backslashLine_) +
                                        ": unknown escape");
      }
      const char byte = c == 't' ? '\t' : c == 'n' ? '\n' : '\\';
      backslashHeld_ = false;
      text.remove_prefix(1);
      EncodeBytes(&byte, 1);
      continue;
    }
    // Up to the next backslash or line feed, or the tab that ends a name.
    const size_t most = std::min(text.size(), kPiece);
    size_t at = 0;
    while (at < most && text[at] != '\\' && text[at] != '\n' &&
           (inValue_ || text[at] != '\t')) {
      ++at;
    }
    if (at > 0) {
      StartPair();
      EncodeBytes(text.data(), at);
      text.remove_prefix(at);
    }
    if (at == most) continue;
    const char mark = text.front();
    text.remove_prefix(1);
    if (mark == '\n') {
      EndLine();
      continue;
    }
    StartPair();
    if (mark == '\t') {
      inValue_ = true;
      output_.Append('=');
    } else {
      backslashHeld_ = true;
      backslashFile_ = file_;
      backslashLine_ = line_;
    }
  }
  return true;
}

void Pairs::StartPair() {
  if (pairOpen_) return;
  if (!bodyEmpty_) output_.Append('&');
  pairOpen_ = true;
  bodyEmpty_ = false;
}

void Pairs::EncodeBytes(const char* bytes, size_t size) {
  const size_t room = 3 * size + 1;
  output_.Wrote(static_cast<size_t>(
      percent::EncodeInto(bytes, static_cast<int>(size), output_.Room(room),
                          static_cast<int>(room), options_.rules)));
}

void Pairs::EndLine() {
  if (options_.lines && !pairOpen_) {
    // An empty line ends the body.
    EndSerializedBody();
  } else {
    StartPair();
    if (!inValue_) output_.Append('=');
  }
  pairOpen_ = false;
  inValue_ = false;
  line_ += 1;
}

void Pairs::EndSerializedBody() {
  output_.Append('\n');
  bodyEmpty_ = true;
}

}  // namespace cli
