// percent: percent-codes files and pipes, in the manner of base64(1).
//
// The input is the files in turn, as cat reads them. Three threads pass it
// along: a reader fills a ring of page-aligned buffers from the files, the
// main thread codes each buffer into a ring of output batches, and a writer
// empties the batches to standard output, so that reading, coding and
// writing overlap and memory stays bounded whatever the input's size. A
// file's start, a file that cannot be opened and a failed read travel
// through the ring in order with the data, so that the output and the
// diagnostics come out as a single thread would give them.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <pthread.h>
#endif
#endif

#include <percent/percent.h>

namespace {

constexpr char kUsage[] =
    "Usage: percent [OPTION]... [FILE]...\n"
    "Percent-encode each FILE in turn, or standard input, to standard "
    "output:\n"
    "letters, digits and the bytes that the set passes stay, a space "
    "becomes '+'\n"
    "or %20 as the set says, and every other byte becomes '%' and two "
    "hexadecimal\n"
    "digits. With no FILE, or when FILE is -, read standard input.\n"
    "\n"
    "  -d, --decode      decode instead; decoding is lenient: a '%' that "
    "starts no\n"
    "                    valid escape is copied as it stands\n"
    "  -l, --lines       code each input line to an output line of its "
    "own\n"
    "      --strict      with -d, stop at the first '%' that starts no "
    "valid escape,\n"
    "                    report its offset in its file, counting bytes "
    "from 0, and\n"
    "                    exit with status 1\n"
    "      --set=NAME    the bytes that pass and how a space is written "
    "(below);\n"
    "                    with -d, whether '+' decodes to a space\n"
    "      --keep=CHARS  let these printable ASCII characters pass too\n"
    "      --lower       write escapes with lowercase digits\n"
    "  -h, --help        print this help and exit\n"
    "  -V, --version     print the version and exit\n"
    "\n"
    "Sets: beside letters and digits,\n"
    "  form          (the default) nothing passes, a space is '+'\n"
    "  whatwg-form   *-._ pass, a space is '+' (URLSearchParams)\n"
    "  rfc3986       -._~ pass, a space is %20 (RFC 3986 unreserved)\n"
    "  component     -_.!~*'() pass, a space is %20 (encodeURIComponent)\n"
    "\n"
    "A long option may be shortened to any unambiguous prefix (--dec). "
    "Encoded\n"
    "output ends with one line feed, which --decode drops again; encoded "
    "text\n"
    "never holds a raw line feed, so the round trip is exact for any "
    "bytes.\n"
    "\n"
    "Exit status: 0 on success; 1 if a file could not be read, the output "
    "could\n"
    "not be written, memory ran out or --strict found an invalid escape; 2 "
    "for a\n"
    "usage error. When the reader of the output closes it (percent FILE | "
    "head),\n"
    "percent stops quietly with the status that stands: 1 if a file could "
    "not be\n"
    "read before that, else 0.\n"
    "\n"
    "Examples:\n"
    "  printf 'a b&c' | percent --set=rfc3986   prints a%20b%26c\n"
    "  percent -d --strict values.txt          decodes, stopping at a stray "
    "'%'\n";

constexpr char kTryHelp[] = "Try 'percent --help' for more information.\n";

// Bytes read at a time: enough that reads cost little, and few enough that
// what is read and what it codes to stay in the CPU's caches.
constexpr size_t kReadSize = size_t{1} << 17;
// The rings: at most this many bytes of input read ahead, in 2 to 8 reads.
constexpr size_t kRingBytes = size_t{1} << 20;
constexpr size_t kPage = 4096;
// Coded results are written in batches of about this size, so that small
// reads cost few writes.
constexpr size_t kWriteSize = size_t{1} << 18;
// The longest piece that one call of the coder takes: its lengths are ints.
constexpr size_t kPiece = size_t{1} << 26;

// ---- Names in diagnostics ------------------------------------------------

// The length of the character that starts text, when it is printable:
// printable ASCII or a whole UTF-8 sequence of a printable character; 0 for
// a control byte or invalid UTF-8.
size_t PrintableLength(std::string_view text) {
  const auto byte = [&](size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  const unsigned lead = byte(0);
  if (lead < 0x80) return lead >= 0x20 && lead != 0x7f ? 1 : 0;
  const size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
  if (lead < 0xc2 || lead > 0xf4 || text.size() < length) return 0;
  uint32_t point = lead & (0x7f >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
    point = point << 6 | (byte(i) & 0x3f);
  }
  constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool valid = point >= kLeast[length] && point <= 0x10ffff &&
                     (point < 0xd800 || point > 0xdfff);
  return valid && point >= 0xa0 ? length : 0;  // 0x80-0x9f are controls
}

bool Printable(std::string_view text) {
  while (!text.empty()) {
    const size_t length = PrintableLength(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

// A byte as $'...' writes it: a line feed, tab or carriage return by name,
// any other in octal.
std::string Escaped(unsigned char byte) {
  if (byte == '\n') return "\\n";
  if (byte == '\t') return "\\t";
  if (byte == '\r') return "\\r";
  return {'\\', static_cast<char>('0' + (byte >> 6)),
          static_cast<char>('0' + (byte >> 3 & 7)),
          static_cast<char>('0' + (byte & 7))};
}

// A name as a diagnostic shows it: as it stands when it is printable, else
// quoted as $'...', which a POSIX shell of today reads back as the same
// bytes, so that no name can move the terminal or forge a line.
std::string Shown(std::string_view name) {
  if (Printable(name)) return std::string(name);
  std::string shown = "$'";
  while (!name.empty()) {
    size_t length = PrintableLength(name);
    const char c = name[0];
    if (length == 1 && (c == '\\' || c == '\'')) {
      shown += '\\';
      shown += c;
    } else if (length > 0) {
      shown.append(name.data(), length);
    } else {
      length = 1;
      shown += Escaped(static_cast<unsigned char>(c));
    }
    name.remove_prefix(length);
  }
  return shown + "'";
}

// An option as a usage error names it: quoted as getopt quotes it, or as
// Shown does when it holds what must not reach the terminal.
std::string ShownOption(std::string_view option) {
  return Printable(option) ? "'" + std::string(option) + "'" : Shown(option);
}

void Complain(std::string_view name, std::string_view reason) {
  const std::string line =
      "percent: " + Shown(name) + ": " + std::string(reason) + "\n";
  std::fputs(line.c_str(), stderr);
}

// ---- Files and standard output
// -----------------------------------------------------

#if defined(_WIN32)
int OpenForReading(const char* name) {
  return _open(name, _O_RDONLY | _O_BINARY);
}
void CloseFile(int file) { _close(file); }
long long ReadSome(int file, char* to, size_t size) {
  return _read(file, to,
               static_cast<unsigned>(std::min<size_t>(size, INT_MAX)));
}
long long WriteSome(const char* from, size_t size) {
  return _write(1, from,
                static_cast<unsigned>(std::min<size_t>(size, INT_MAX)));
}
#else
int OpenForReading(const char* name) { return open(name, O_RDONLY); }
void CloseFile(int file) { close(file); }
long long ReadSome(int file, char* to, size_t size) {
  return read(file, to, size);
}
long long WriteSome(const char* from, size_t size) {
  return write(STDOUT_FILENO, from, size);
}
#endif

// Writes all of bytes to standard output, as many writes as that takes.
// Returns false, with errno set, when one fails.
bool WriteFully(const char* bytes, size_t size) {
  while (size > 0) {
    const long long written = WriteSome(bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Ends the run after output failed with error. A pipe that its reader has
// closed (percent big | head) ends it quietly with the status that stands,
// since nobody is left to read more; any other failure is reported.
[[noreturn]] void EndForOutput(int error, int status) {
  if (error != EPIPE) {
    Complain("standard output", std::strerror(error));
    status = 1;
  }
  std::fflush(stderr);
  // The reader may be waiting in a read that nothing will end.
  std::_Exit(status);
}

// Prints --help or --version and ends the run.
[[noreturn]] void Print(std::string_view text) {
  if (!WriteFully(text.data(), text.size())) EndForOutput(errno, 0);
  std::exit(0);
}

// ---- The command line ----------------------------------------------------

struct Options {
  bool decode = false;
  bool lines = false;
  bool strict = false;
  size_t bufferSize = kReadSize;
  percent::Rules rules;  // the set, with --keep and --lower
  std::vector<std::string> files;
};

[[noreturn]] void UsageError(const std::string& message) {
  std::fputs(("percent: " + message + "\n" + kTryHelp).c_str(), stderr);
  std::exit(2);
}

enum class Flag {
  kDecode,
  kLines,
  kStrict,
  kSet,
  kKeep,
  kLower,
  kBufferSize,
  kHelp,
  kVersion
};

struct OptionName {
  std::string_view name;
  char letter;  // its short form, or 0
  bool takesValue;
  Flag flag;
};

// --buffer-size=N, which makes each read N bytes, is for the tests that cut
// the input at every position; --help leaves it out.
constexpr OptionName kOptions[] = {
    {"decode", 'd', false, Flag::kDecode},
    {"lines", 'l', false, Flag::kLines},
    {"strict", 0, false, Flag::kStrict},
    {"set", 0, true, Flag::kSet},
    {"keep", 0, true, Flag::kKeep},
    {"lower", 0, false, Flag::kLower},
    {"buffer-size", 0, true, Flag::kBufferSize},
    {"help", 'h', false, Flag::kHelp},
    {"version", 'V', false, Flag::kVersion},
};

// What the command line asks of the rules, settled once it is all read.
struct RuleOptions {
  const percent::Rules* set = &percent::kForm;
  std::string keep;
  bool lower = false;
};

void Apply(Options& options, RuleOptions& rules, const OptionName& option,
           std::string_view value) {
  switch (option.flag) {
    case Flag::kSet:
      rules.set = percent::NamedRules(value);
      if (rules.set == nullptr) {
        UsageError("invalid set " + ShownOption(value) +
                   " (form, whatwg-form, rfc3986 or component)");
      }
      break;
    case Flag::kKeep:
      rules.keep += value;
      break;
    case Flag::kLower:
      rules.lower = true;
      break;
    case Flag::kDecode:
      options.decode = true;
      break;
    case Flag::kLines:
      options.lines = true;
      break;
    case Flag::kStrict:
      options.strict = true;
      break;
    case Flag::kBufferSize: {
      const std::string digits(value);
      char* end = nullptr;
      const unsigned long long size = std::strtoull(digits.c_str(), &end, 10);
      if (digits.empty() || digits[0] < '0' || digits[0] > '9' ||
          *end != '\0' || size == 0 || size > (1u << 30)) {
        UsageError("invalid buffer size " + ShownOption(value));
      }
      options.bufferSize = static_cast<size_t>(size);
      break;
    }
    case Flag::kHelp:
      Print(kUsage);
    case Flag::kVersion:
      Print("percent " PERCENT_VERSION "\n");
  }
}

// The option that a long argument names, exactly or by an unambiguous
// prefix, as getopt_long takes it.
const OptionName& LongOption(std::string_view name) {
  std::vector<const OptionName*> matches;
  for (const OptionName& option : kOptions) {
    if (option.name == name) return option;
    if (option.name.substr(0, name.size()) == name) matches.push_back(&option);
  }
  if (matches.empty())
    UsageError("unrecognized option " + ShownOption("--" + std::string(name)));
  if (matches.size() > 1) {
    std::string message = "option " + ShownOption("--" + std::string(name)) +
                          " is ambiguous; possibilities:";
    for (const OptionName* option : matches) {
      message += " '--" + std::string(option->name) + "'";
    }
    UsageError(message);
  }
  return *matches.front();
}

// Parses the command line as getopt_long does, with options and files in
// any order, and -- ending the options.
Options Parse(int argc, char** argv) {
  Options options;
  RuleOptions rules;
  bool onlyFiles = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (onlyFiles || arg == "-" || arg.empty() || arg[0] != '-') {
      options.files.emplace_back(arg);
    } else if (arg == "--") {
      onlyFiles = true;
    } else if (arg[1] == '-') {
      const size_t equals = arg.find('=');
      const OptionName& option = LongOption(arg.substr(2, equals - 2));
      const std::string name = "--" + std::string(option.name);
      if (equals != std::string_view::npos) {
        if (!option.takesValue)
          UsageError("option '" + name + "' doesn't allow an argument");
        Apply(options, rules, option, arg.substr(equals + 1));
      } else if (option.takesValue) {
        if (i + 1 == argc)
          UsageError("option '" + name + "' requires an argument");
        Apply(options, rules, option, argv[++i]);
      } else {
        Apply(options, rules, option, {});
      }
    } else {
      // Short options may be grouped: -dl.
      for (const char letter : arg.substr(1)) {
        const auto is = [&](const OptionName& option) {
          return option.letter == letter;
        };
        const OptionName* option =
            std::find_if(std::begin(kOptions), std::end(kOptions), is);
        if (option == std::end(kOptions)) {
          UsageError("invalid option -- " +
                     ShownOption(std::string_view(&letter, 1)));
        }
        Apply(options, rules, *option, {});
      }
    }
  }
  if (options.strict && !options.decode) {
    UsageError("option '--strict' applies to --decode only");
  }
  // Bytes that could not be told apart again once decoded are refused.
  for (const char c : rules.keep) {
    const std::string shown = ShownOption(std::string_view(&c, 1));
    if (c == '%') UsageError("--keep cannot pass '%', which starts escapes");
    if (!percent::Rules::Keepable(c)) {
      UsageError("--keep cannot pass " + shown +
                 ": only printable ASCII characters can");
    }
    if (!rules.set->CanKeep(c)) {
      UsageError("--keep cannot pass " + shown +
                 " where a space is written as '+'");
    }
  }
  options.rules = rules.set->Keep(rules.keep).LowerHex(rules.lower);
  if (options.files.empty()) options.files.emplace_back("-");
  return options;
}

// ---- The rings -----------------------------------------------------------

// Page-aligned memory: read(2) into a buffer that starts a few bytes past a
// page boundary copies several times slower.
class PageBuffer {
 public:
  explicit PageBuffer(size_t size)
      : data_(static_cast<char*>(
            ::operator new (size, std::align_val_t{kPage}))) {}
  ~PageBuffer() { ::operator delete (data_, std::align_val_t{kPage}); }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  char* data() const { return data_; }

 private:
  char* data_;
};

size_t PageRound(size_t size) { return (size + kPage - 1) / kPage * kPage; }

// A pause in a busy wait, which lets the core's other thread run.
inline void Relax() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __builtin_ia32_pause();
#endif
}

// Slots passed around a ring from one thread to another. The producer fills
// the slot that Free gives and passes it on with Push; the consumer takes
// the slot that Next gives and frees it with Pop. Either side may Stop the
// ring, after which nobody waits and Free and Next give nullptr.
//
// The other side is mostly microseconds away, so a wait spins a while
// before it sleeps, and a side that passes a slot on calls the kernel only
// to wake one that sleeps.
template <typename Slot>
class Ring {
 public:
  explicit Ring(size_t size) : slots_(size) {}

  Slot& operator[](size_t i) { return slots_[i]; }

  Slot* Free() {
    const bool ok = Await(producerSleeps_, room_,
                          [&] { return pushed_ - popped_ < slots_.size(); });
    return ok ? &slots_[pushed_ % slots_.size()] : nullptr;
  }

  void Push() {
    pushed_.fetch_add(1);
    Wake(consumerSleeps_, data_);
  }

  // Whether Next would give a slot, or nullptr, without waiting.
  bool Ready() const { return stopped_ || pushed_ != popped_; }

  Slot* Next() {
    const bool ok =
        Await(consumerSleeps_, data_, [&] { return pushed_ != popped_; });
    return ok ? &slots_[popped_ % slots_.size()] : nullptr;
  }

  void Pop() {
    popped_.fetch_add(1);
    Wake(producerSleeps_, room_);
  }

  // Waits until the consumer has popped every slot pushed; false if the
  // ring was stopped first.
  bool Drain() {
    return Await(producerSleeps_, room_, [&] { return pushed_ == popped_; });
  }

  void Stop() {
    stopped_ = true;
    const std::lock_guard<std::mutex> lock(mutex_);
    room_.notify_all();
    data_.notify_all();
  }

 private:
  static constexpr int kSpins = 1 << 12;

  // Waits until ready() or a stop; returns whether ready() holds. The
  // sleeper's flag and the other side's counter are sequentially
  // consistent, so that either the sleeper sees the counter move or the
  // other side sees the flag and wakes it.
  template <typename Ready>
  bool Await(std::atomic<bool>& sleeps, std::condition_variable& wakes,
             Ready ready) {
    for (int i = 0; i < kSpins; ++i) {
      if (stopped_) return false;
      if (ready()) return true;
      Relax();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    sleeps = true;
    wakes.wait(lock, [&] { return stopped_ || ready(); });
    sleeps = false;
    return !stopped_;
  }

  void Wake(const std::atomic<bool>& sleeps, std::condition_variable& wakes) {
    if (!sleeps) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    wakes.notify_all();
  }

  std::vector<Slot> slots_;
  std::atomic<uint64_t> pushed_{0};
  std::atomic<uint64_t> popped_{0};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> producerSleeps_{false};
  std::atomic<bool> consumerSleeps_{false};
  std::mutex mutex_;
  std::condition_variable room_;  // the producer sleeps on it
  std::condition_variable data_;  // the consumer sleeps on it
};

// What the reader passes on: a read's bytes, or an event in the stream.
struct Chunk {
  enum Kind { kData, kFileStart, kOpenError, kReadError, kEnd };
  Kind kind = kEnd;
  size_t file = 0;  // an index into Options::files
  int error = 0;
  char* data = nullptr;  // the slot's own buffer
  size_t length = 0;
};

// Reads the files in turn into the ring until their end, or until the ring
// is stopped.
void ReadFiles(const Options& options, Ring<Chunk>& chunks) {
  const auto pass = [&](Chunk::Kind kind, size_t file, int error) {
    Chunk* chunk = chunks.Free();
    if (chunk == nullptr) return false;
    chunk->kind = kind;
    chunk->file = file;
    chunk->error = error;
    chunks.Push();
    return true;
  };
  for (size_t i = 0; i < options.files.size(); ++i) {
    const bool standardInput = options.files[i] == "-";
    int file = 0;
    if (!standardInput) {
      do {
        file = OpenForReading(options.files[i].c_str());
      } while (file < 0 && errno == EINTR);
    }
    if (file < 0) {
      if (!pass(Chunk::kOpenError, i, errno)) return;
      continue;
    }
    bool ok = pass(Chunk::kFileStart, i, 0);
    while (ok) {
      Chunk* chunk = chunks.Free();
      if (chunk == nullptr) return;
      long long got = 0;
      do {
        got = ReadSome(file, chunk->data, options.bufferSize);
      } while (got < 0 && errno == EINTR);
      if (got == 0) break;
      chunk->kind = got > 0 ? Chunk::kData : Chunk::kReadError;
      chunk->file = i;
      chunk->error = got > 0 ? 0 : errno;
      chunk->length = got > 0 ? static_cast<size_t>(got) : 0;
      chunks.Push();
      ok = got > 0;
    }
    if (!standardInput) CloseFile(file);
  }
  pass(Chunk::kEnd, 0, 0);
}

// What the writer takes: a batch of coded bytes.
struct Batch {
  char* data = nullptr;
  size_t used = 0;
  size_t size = 0;
  bool last = false;  // the stream's end
};

// Writes the batches in turn to standard output. A failed write stops both
// rings, so that the other threads stop too.
void WriteBatches(Ring<Batch>& batches, Ring<Chunk>& chunks,
                  std::atomic<int>& error) {
  for (;;) {
    Batch* batch = batches.Next();
    if (batch == nullptr) return;
    if (!WriteFully(batch->data, batch->used)) {
      error = errno;
      batches.Stop();
      chunks.Stop();
      return;
    }
    const bool last = batch->last;
    batches.Pop();
    if (last) return;
  }
}

// The coder's side of the batches.
class Output {
 public:
  explicit Output(Ring<Batch>& batches) : batches_(batches) {}

  // Room for at most `most` bytes at the end of the current batch, which is
  // passed on first if it has less. Once the writer has stopped, the bytes
  // go nowhere.
  char* Room(size_t most) {
    if (batch_ != nullptr && batch_->size - batch_->used >= most) {
      return batch_->data + batch_->used;
    }
    Flush();
    return batch_->data;
  }

  void Wrote(size_t size) { batch_->used += size; }

  void Append(char c) {
    *Room(1) = c;
    Wrote(1);
  }

  // Passes a batch with bytes on to the writer.
  void Flush() {
    if (batch_ != nullptr && batch_->used == 0) return;
    if (batch_ != nullptr && !failed_) batches_.Push();
    Batch* next = failed_ ? nullptr : batches_.Free();
    if (next == nullptr) {
      failed_ = true;
      next = &batches_[0];  // a sink for what follows
    }
    batch_ = next;
    batch_->used = 0;
    batch_->last = false;
  }

  // Whether everything coded so far has been written.
  bool Drain() {
    Flush();
    return !failed_ && batches_.Drain();
  }

  // Passes the last batch on and waits until everything is written;
  // false if a write failed.
  bool Close() {
    if (batch_ == nullptr) Flush();
    if (failed_) return false;
    batch_->last = true;
    batches_.Push();
    return batches_.Drain();
  }

  bool Full() const { return batch_ != nullptr && batch_->used >= kWriteSize; }

 private:
  Ring<Batch>& batches_;
  Batch* batch_ = nullptr;
  bool failed_ = false;
};

// ---- The coding ----------------------------------------------------------

constexpr bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') ||
         (c >= 'a' && c <= 'f');
}

constexpr int DigitValue(char c) {
  return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// Decodes a stream chunk by chunk straight into the output's batches, as
// percent::StreamDecoder does into a string: a '%', or '%' and a digit, at
// a chunk's end waits for the next chunk. A strict decoder stops at the
// first invalid escape, after writing what comes before it.
class Decoder {
 public:
  Decoder(bool strict, const percent::Rules& rules, Output& output)
      : strict_(strict), rules_(rules), output_(output) {}

  // Returns false when strict decoding meets an invalid escape.
  bool Decode(std::string_view chunk) {
    while (heldLength_ > 0 && !chunk.empty()) {
      const char next = chunk.front();
      if (!IsHexDigit(next)) {
        if (strict_) return Stop();
        Emit({held_, heldLength_});
        break;
      }
      chunk.remove_prefix(1);
      if (heldLength_ == 1) {
        held_[heldLength_++] = next;
      } else {
        output_.Append(
            static_cast<char>(DigitValue(held_[1]) * 16 + DigitValue(next)));
        decided_ += 3;
        heldLength_ = 0;
      }
    }
    if (heldLength_ > 0) return true;
    const size_t size = chunk.size();
    size_t undecided = 0;
    if (size >= 1 && chunk[size - 1] == '%') {
      undecided = 1;
    } else if (size >= 2 && chunk[size - 2] == '%' &&
               IsHexDigit(chunk[size - 1])) {
      undecided = 2;
    }
    const std::string_view ready = chunk.substr(0, size - undecided);
    if (strict_) {
      const size_t at = percent::FindInvalidEscape(ready);
      if (at != std::string_view::npos) {
        DecodeReady(ready.substr(0, at));
        return Stop();
      }
    }
    DecodeReady(ready);
    std::memcpy(held_, ready.data() + ready.size(), undecided);
    heldLength_ = undecided;
    return true;
  }

  // Ends the stream: what waits is copied as it stands, or is invalid.
  bool Finish() {
    if (heldLength_ > 0 && strict_) return Stop();
    Emit({held_, heldLength_});
    return true;
  }

  // Starts a new stream.
  void Reset() {
    heldLength_ = 0;
    decided_ = 0;
  }

  // Where the invalid escape that stopped it is, from the stream's start.
  uint64_t invalidAt() const { return invalidAt_; }

 private:
  bool Stop() {
    invalidAt_ = decided_;
    return false;
  }

  void Emit(std::string_view bytes) {
    std::memcpy(output_.Room(bytes.size()), bytes.data(), bytes.size());
    output_.Wrote(bytes.size());
    decided_ += bytes.size();
    heldLength_ = 0;
  }

  void DecodeReady(std::string_view ready) {
    if (!ready.empty()) {
      const int size = static_cast<int>(ready.size());
      output_.Wrote(static_cast<size_t>(percent::DecodeInto(
          ready.data(), size, output_.Room(ready.size() + 1), size + 1,
          rules_)));
    }
    decided_ += ready.size();
  }

  const bool strict_;
  const percent::Rules& rules_;
  Output& output_;
  char held_[2] = {};
  size_t heldLength_ = 0;
  uint64_t decided_ = 0;  // stream bytes before the held ones
  uint64_t invalidAt_ = 0;
};

// The coding of the whole stream, fed a chunk at a time.
class Filter {
 public:
  Filter(const Options& options, Output& output)
      : options_(options),
        output_(output),
        decoder_(options.strict, options.rules, output) {}

  // Starts a new file at the current position of the stream.
  void StartFile(const std::string& name) {
    fileStarts_.push_back({position_, &name});
  }

  // Codes one chunk. Returns false when --strict has found an invalid
  // escape, which Invalid then names.
  bool Feed(std::string_view chunk) {
    // However the stream is cut, it codes the same, so a long chunk goes
    // in pieces that the coder's int lengths and the batches can hold.
    for (; chunk.size() > kPiece; chunk.remove_prefix(kPiece)) {
      if (!FeedPiece(chunk.substr(0, kPiece))) return false;
    }
    return FeedPiece(chunk);
  }

  // Ends the stream: encoded output ends with a line feed, and what the
  // decoder held back is settled.
  bool Finish() {
    bool ok = true;
    if (options_.lines) {
      if (lineOpen_) ok = EndLine();
    } else if (options_.decode) {
      ok = decoder_.Finish();
    } else {
      output_.Append('\n');
    }
    return ok;
  }

  // The file and offset of the invalid escape that stopped the decoder.
  std::pair<const std::string*, uint64_t> Invalid() const {
    const uint64_t at = decoderStart_ + decoder_.invalidAt();
    const FileStart* file = &fileStarts_.front();
    for (const FileStart& start : fileStarts_) {
      if (start.at <= at) file = &start;
    }
    return {file->name, at - file->at};
  }

 private:
  struct FileStart {
    uint64_t at;
    const std::string* name;
  };

  bool FeedPiece(std::string_view chunk) {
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
    return ok;
  }

  // Codes at most kPiece bytes.
  bool Code(std::string_view text) {
    if (options_.decode) return decoder_.Decode(text);
    if (text.empty()) return true;
    const int room = static_cast<int>(3 * text.size() + 1);
    output_.Wrote(static_cast<size_t>(
        percent::EncodeInto(text.data(), static_cast<int>(text.size()),
                            output_.Room(room), room, options_.rules)));
    return true;
  }

  bool EndLine() {
    if (options_.decode && !decoder_.Finish()) return false;
    output_.Append('\n');
    lineOpen_ = false;
    decoder_.Reset();
    decoderStart_ = position_ + 1;
    return true;
  }

  const Options& options_;
  Output& output_;
  Decoder decoder_;
  std::vector<FileStart> fileStarts_;
  uint64_t position_ = 0;      // bytes of the stream fed so far
  uint64_t decoderStart_ = 0;  // where the decoder's stream started
  bool lineOpen_ = false;      // bytes since the last line feed
  bool heldNewline_ = false;
};

// ---- The run -------------------------------------------------------------

// Threads need little stack here; glibc would give each as much as the main
// thread's limit, which a tight address-space limit (ulimit -v) refuses.
void UseSmallThreadStacks() {
#if defined(__GLIBC__)
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  if (pthread_attr_setstacksize(&attributes, size_t{1} << 18) == 0) {
    pthread_setattr_default_np(&attributes);
  }
  pthread_attr_destroy(&attributes);
#endif
}

// A pipe buffer of 1 MiB, where the system grants it, lets the writer
// hand over more at a time than the 64 KiB default.
void WidenOutputPipe() {
#if defined(F_SETPIPE_SZ)
  struct stat status;
  if (fstat(STDOUT_FILENO, &status) == 0 && S_ISFIFO(status.st_mode)) {
    fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
  }
#endif
}

int Run(const Options& options) {
  const size_t stride = PageRound(options.bufferSize);
  const size_t reads = std::clamp<size_t>(kRingBytes / stride, 2, 8);
  const size_t readPiece = std::min(options.bufferSize, kPiece);
  const size_t batchSize = kWriteSize + 3 * readPiece + 16;
  const size_t batches = reads >= 8 ? 4 : 2;
  Ring<Chunk> chunks(reads);
  Ring<Batch> output(batches);
  PageBuffer readBuffers(reads * stride);
  PageBuffer batchBuffers(batches * PageRound(batchSize));
  for (size_t i = 0; i < reads; ++i)
    chunks[i].data = readBuffers.data() + i * stride;
  for (size_t i = 0; i < batches; ++i) {
    output[i].data = batchBuffers.data() + i * PageRound(batchSize);
    output[i].size = batchSize;
  }
  Output out(output);
  Filter filter(options, out);
  std::atomic<int> writeError{0};

  std::thread writer;
  std::thread reader;
  try {
    writer = std::thread(WriteBatches, std::ref(output), std::ref(chunks),
                         std::ref(writeError));
    reader = std::thread(ReadFiles, std::cref(options), std::ref(chunks));
  } catch (const std::system_error& error) {
    Complain("cannot start a thread", error.code().message());
    std::_Exit(1);
  }

  int status = 0;
  const auto drain = [&] {
    if (!out.Drain()) EndForOutput(writeError, status);
  };
  try {
    for (;;) {
      // Before it waits for input, the coder hands on what it has, so that
      // a slow input still flows through.
      if (out.Full() || !chunks.Ready()) out.Flush();
      Chunk* chunk = chunks.Next();
      if (chunk == nullptr) EndForOutput(writeError, status);
      const Chunk::Kind kind = chunk->kind;
      const std::string& name = options.files[chunk->file];
      if (kind == Chunk::kData) {
        if (!filter.Feed({chunk->data, chunk->length})) {
          drain();
          const auto [file, at] = filter.Invalid();
          Complain(*file, "invalid escape at byte " + std::to_string(at));
          std::fflush(stderr);
          std::_Exit(1);
        }
      } else if (kind == Chunk::kFileStart) {
        filter.StartFile(name);
      } else if (kind == Chunk::kOpenError || kind == Chunk::kReadError) {
        // What comes before the failure is written before it is reported.
        drain();
        Complain(name, std::strerror(chunk->error));
        status = 1;
      }
      chunks.Pop();
      if (kind == Chunk::kEnd) break;
    }
    const bool ok = filter.Finish();
    if (!out.Close()) EndForOutput(writeError, status);
    writer.join();
    reader.join();
    if (!ok) {
      const auto [file, at] = filter.Invalid();
      Complain(*file, "invalid escape at byte " + std::to_string(at));
      return 1;
    }
  } catch (const std::bad_alloc&) {
    // What was coded whole is written; the batch in hand, cut short, is not.
    chunks.Stop();
    output.Drain();
    std::fputs("percent: memory exhausted\n", stderr);
    std::_Exit(1);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(SIGPIPE)
  // A closed pipe shows as a failed write, which the writer handles.
  std::signal(SIGPIPE, SIG_IGN);
#endif
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  try {
    const Options options = Parse(argc, argv);
    UseSmallThreadStacks();
    WidenOutputPipe();
    return Run(options);
  } catch (const std::bad_alloc&) {
    std::fputs("percent: memory exhausted\n", stderr);
    return 1;
  }
}
