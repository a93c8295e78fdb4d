// percent: percent-codes files and pipes, in the manner of base64(1).
//
// The input is the files in turn, as cat reads them, and it streams through
// one fixed buffer, so that memory stays bounded whatever its size.

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "percent.h"

namespace {

constexpr char kUsage[] =
    "Usage: percent [OPTION]... [FILE]...\n"
    "Percent-encode each FILE in turn, or standard input, to standard "
    "output:\n"
    "letters and digits stay, a space becomes '+', and every other byte "
    "becomes\n"
    "'%' and two uppercase hexadecimal digits. With no FILE, or when FILE "
    "is -,\n"
    "read standard input.\n"
    "\n"
    "  -d, --decode   decode instead; decoding is lenient: a '%' that starts "
    "no\n"
    "                 valid escape is copied as it stands\n"
    "  -l, --lines    code each input line to an output line of its own\n"
    "      --strict   with -d, stop at the first '%' that starts no valid "
    "escape,\n"
    "                 report its offset, and exit with status 1\n"
    "      --help     print this help and exit\n"
    "      --version  print the version and exit\n"
    "\n"
    "Encoded output ends with one line feed, which --decode drops again; "
    "encoded\n"
    "text never holds a raw line feed, so the round trip is exact for any "
    "bytes.\n"
    "\n"
    "Exit status: 0 on success, 1 if a file could not be read, the output "
    "could\n"
    "not be written or --strict found an invalid escape, 2 for a usage "
    "error.\n";

struct Options {
  bool decode = false;
  bool lines = false;
  bool strict = false;
  // Bytes read at a time: enough that reads cost little, and few enough
  // that what is read and what it codes to stay in the CPU's cache.
  size_t bufferSize = size_t{1} << 16;
  std::vector<std::string> files;
};

void Complain(std::string_view name, std::string_view reason) {
  std::fprintf(stderr, "percent: %.*s: %.*s\n", static_cast<int>(name.size()),
               name.data(), static_cast<int>(reason.size()), reason.data());
}

[[noreturn]] void UsageError(const std::string& message) {
  std::fprintf(stderr, "percent: %s\n%s", message.c_str(), kUsage);
  std::exit(2);
}

// Parses the command line. --buffer-size=N, which makes the read buffer N
// bytes, is for the tests that cut the input at every position.
Options Parse(int argc, char** argv) {
  Options options;
  bool onlyFiles = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (onlyFiles || arg == "-" || arg.empty() || arg[0] != '-') {
      options.files.emplace_back(arg);
    } else if (arg == "--") {
      onlyFiles = true;
    } else if (arg == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(std::fflush(stdout) == 0 ? 0 : 1);
    } else if (arg == "--version") {
      std::puts("percent " PERCENT_VERSION);
      std::exit(std::fflush(stdout) == 0 ? 0 : 1);
    } else if (arg == "--decode") {
      options.decode = true;
    } else if (arg == "--lines") {
      options.lines = true;
    } else if (arg == "--strict") {
      options.strict = true;
    } else if (arg.substr(0, 13) == "--buffer-size") {
      const std::string_view value =
          arg.size() > 14 && arg[13] == '=' ? arg.substr(14) : "";
      if (arg.size() == 13) UsageError("option '--buffer-size' needs a value");
      char* end = nullptr;
      const unsigned long long size = std::strtoull(value.data(), &end, 10);
      if (value.empty() || *end != '\0' || size == 0 || size > (1u << 30)) {
        UsageError("invalid buffer size '" + std::string(arg) + "'");
      }
      options.bufferSize = static_cast<size_t>(size);
    } else if (arg[1] != '-') {
      // Short options may be grouped: -dl.
      for (const char flag : arg.substr(1)) {
        if (flag == 'd') {
          options.decode = true;
        } else if (flag == 'l') {
          options.lines = true;
        } else {
          UsageError(std::string("invalid option -- '") + flag + "'");
        }
      }
    } else {
      UsageError("unrecognized option '" + std::string(arg) + "'");
    }
  }
  if (options.strict && !options.decode) {
    UsageError("option '--strict' applies to --decode only");
  }
  if (options.files.empty()) options.files.emplace_back("-");
  return options;
}

// Standard output, written through unbuffered, a whole coded chunk at a
// time. A failed write ends the run: one line and status 1, or, for a pipe
// that its reader has closed (percent big | head), quietly with status 0,
// since nobody is left to read more.
void Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    if (written == bytes.size()) return;
    if (errno == EINTR) {
      std::clearerr(stdout);
      bytes.remove_prefix(written);
      continue;
    }
#if defined(EPIPE)
    if (errno == EPIPE) std::exit(0);
#endif
    Complain("standard output", std::strerror(errno));
    std::exit(1);
  }
}

// The coding of the whole stream, fed a chunk at a time.
class Filter {
 public:
  explicit Filter(const Options& options)
      : options_(options), decoder_(Checking()) {}

  // Starts a new file at the current position of the stream.
  void StartFile(const std::string& name) {
    fileStarts_.push_back({position_, name});
  }

  // Codes one chunk and writes its result. Returns false when --strict has
  // found an invalid escape, which it has reported.
  bool Feed(std::string_view chunk) {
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
    } else if (options_.decode) {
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
    // Results are written in batches of about kWriteSize, so that a small
    // read buffer, which keeps the coding in cache, costs few writes.
    if (out_.size() >= kWriteSize) Flush();
    return ok;
  }

  // Ends the stream: encoded output ends with a line feed, and what the
  // decoder held back is settled.
  bool Finish() {
    bool ok = true;
    if (options_.lines) {
      if (lineOpen_) ok = EndLine();
    } else if (options_.decode) {
      ok = Settle();
    } else {
      out_ += '\n';
    }
    Flush();
    return ok;
  }

 private:
  static constexpr size_t kWriteSize = size_t{1} << 18;

  void Flush() {
    Write(out_);
    out_.clear();
  }

  struct FileStart {
    uint64_t at;
    std::string name;
  };

  percent::StreamDecoder::Checking Checking() const {
    return options_.strict ? percent::StreamDecoder::Checking::kStrict
                           : percent::StreamDecoder::Checking::kLenient;
  }

  bool Code(std::string_view text) {
    if (!options_.decode) {
      percent::EncodeAppend(text, out_);
      return true;
    }
    return decoder_.Decode(text, out_) || Invalid();
  }

  bool Settle() { return decoder_.Finish(out_) || Invalid(); }

  bool EndLine() {
    if (options_.decode && !Settle()) return false;
    out_ += '\n';
    lineOpen_ = false;
    decoder_ = percent::StreamDecoder(Checking());
    decoderStart_ = position_ + 1;
    return true;
  }

  // Reports the invalid escape that stopped the decoder, at its offset in
  // the file it is in.
  bool Invalid() {
    const uint64_t at = decoderStart_ + decoder_.invalidEscapeAt();
    const FileStart* file = &fileStarts_.front();
    for (const FileStart& start : fileStarts_) {
      if (start.at <= at) file = &start;
    }
    Flush();
    Complain(file->name,
             "invalid escape at byte " + std::to_string(at - file->at));
    return false;
  }

  const Options& options_;
  percent::StreamDecoder decoder_;
  std::string out_;
  std::vector<FileStart> fileStarts_;
  uint64_t position_ = 0;      // bytes of the stream fed so far
  uint64_t decoderStart_ = 0;  // where the decoder's stream started
  bool lineOpen_ = false;      // bytes since the last line feed
  bool heldNewline_ = false;
};

}  // namespace

int main(int argc, char** argv) {
#if defined(SIGPIPE)
  // A closed pipe shows as a failed write, which Write handles.
  std::signal(SIGPIPE, SIG_IGN);
#endif
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  const Options options = Parse(argc, argv);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::vector<char> buffer(options.bufferSize);
  Filter filter(options);
  int status = 0;
  for (const std::string& name : options.files) {
    const bool standardInput = name == "-";
    std::FILE* file = standardInput ? stdin : std::fopen(name.c_str(), "rb");
    if (file == nullptr) {
      Complain(name, std::strerror(errno));
      status = 1;
      continue;
    }
    filter.StartFile(name);
    for (;;) {
      const size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
      if (got > 0 && !filter.Feed({buffer.data(), got})) return 1;
      if (got < buffer.size()) break;
    }
    if (std::ferror(file)) {
      Complain(name, std::strerror(errno));
      status = 1;
    }
    if (standardInput) {
      std::clearerr(stdin);
    } else {
      std::fclose(file);
    }
  }
  if (!filter.Finish()) return 1;
  return status;
}
