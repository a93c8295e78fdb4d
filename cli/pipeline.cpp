// The three threads of the filter and how they meet: see pipeline.h. A
// file's start, a file that cannot be opened and a failed read travel
// through the ring in order with the data, so that the output and the
// diagnostics come out as a single thread would give them.

#include "pipeline.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "filter.h"
#include "names.h"
#include "pairs.h"
#include "rings.h"
#include "system.h"

namespace cli {
namespace {

// The rings: at most this many bytes of input read ahead, in 2 to 8 reads.
constexpr size_t kRingBytes = size_t{1} << 20;
constexpr size_t kPage = 4096;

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

}  // namespace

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
  Pairs pairs(options, out);
  // The failure that stops the coding, --strict's or --pairs'.
  const auto complain = [&] {
    if (options.pairs) {
      const auto [file, reason] = pairs.Failure();
      Complain(*file, reason);
      return;
    }
    const auto [file, at] = filter.Invalid();
    Complain(*file, "invalid escape at byte " + std::to_string(at));
  };
  std::atomic<int> writeError{0};

  std::thread writer;
  std::thread reader;
  // A thread that cannot start, for want of memory or of the system's
  // leave, ends the run; the writer, if it runs, is stopped and joined
  // first, since a running thread that is destroyed aborts the process.
  const auto stopWriter = [&] {
    output.Stop();
    if (writer.joinable()) writer.join();
  };
  try {
    writer = std::thread(WriteBatches, std::ref(output), std::ref(chunks),
                         std::ref(writeError));
    reader = std::thread(ReadFiles, std::cref(options), std::ref(chunks));
  } catch (const std::system_error& error) {
    stopWriter();
    Complain("cannot start a thread", error.code().message());
    std::_Exit(1);
  } catch (const std::bad_alloc&) {
    stopWriter();
    throw;
  }

  int status = 0;
  // Whether the input gave anything, a byte or a file read to its end, for
  // the encoded output's line feed to end. A file that fails does so once.
  bool coded = false;
  size_t failedFiles = 0;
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
      const std::string_view data(chunk->data, chunk->length);
      // Any event but data ends the file before it, for --pairs.
      if (kind == Chunk::kData
              ? !(options.pairs ? pairs.Feed(data) : filter.Feed(data))
              : options.pairs && !pairs.EndFile()) {
        drain();
        complain();
        std::fflush(stderr);
        std::_Exit(1);
      }
      if (kind == Chunk::kData) {
        coded = true;
      } else if (kind == Chunk::kFileStart) {
        filter.StartFile(name);
        pairs.StartFile(name);
      } else if (kind == Chunk::kOpenError || kind == Chunk::kReadError) {
        // What comes before the failure is written before it is reported.
        drain();
        Complain(name, std::strerror(chunk->error));
        status = 1;
        ++failedFiles;
      }
      chunks.Pop();
      if (kind == Chunk::kEnd) break;
    }
    const bool anything = coded || failedFiles < options.files.size();
    const bool ok =
        !anything || (options.pairs ? pairs.Finish() : filter.Finish());
    if (!out.Close()) EndForOutput(writeError, status);
    writer.join();
    reader.join();
    if (!ok) {
      complain();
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

}  // namespace cli
