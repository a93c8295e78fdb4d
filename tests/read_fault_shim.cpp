// Preloaded into the filter by its tests (LD_PRELOAD, on Linux): the second
// read(2) from a file that the process opened itself, descriptor 3 or
// above, fails with EIO, so that a read can fail in the middle of a file.

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<int> reads{0};

}  // namespace

extern "C" ssize_t read(int file, void* to, size_t size) {
  using Read = ssize_t (*)(int, void*, size_t);
  static const auto next = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
  if (file >= 3 && reads.fetch_add(1) == 1) {
    errno = EIO;
    return -1;
  }
  return next(file, to, size);
}
