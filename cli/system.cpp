// What the filter asks of the operating system: see system.h.

#include "system.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

#include "names.h"

namespace cli {

#if defined(_WIN32)
int OpenForReading(const char* name) {
  // Without _O_BINARY the C runtime would turn CR LF into LF and take Ctrl-Z as the file's end.
  return _open(name, _O_RDONLY | _O_BINARY);
}
void CloseFile(int file) { _close(file); }
long long ReadSome(int file, char* to, size_t size) {
  // _read returns an int, so a larger request is cut to INT_MAX; the count returned tells the
  // caller how far it got.
  return _read(file, to,
               static_cast<unsigned>(std::min<size_t>(size, INT_MAX)));
}
static long long WriteSome(const char* from, size_t size) {
  return _write(1, from,
                static_cast<unsigned>(std::min<size_t>(size, INT_MAX)));
}
#else
int OpenForReading(const char* name) { return open(name, O_RDONLY); }
void CloseFile(int file) { close(file); }
long long ReadSome(int file, char* to, size_t size) {
  return read(file, to, size);
}
static long long WriteSome(const char* from, size_t size) {
  return write(STDOUT_FILENO, from, size);
}
#endif

// A short write moves bytes and size on: of 300000 bytes, a write of 65536 leaves 234464 for the
// next turn. A size of 0 succeeds without a write.
bool WriteFully(const char* bytes, size_t size) {
  while (size > 0) {
    const long long written = WriteSome(bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write that returns 0 sets no errno, and a stale one, such as EPIPE, could mislead
      // EndForOutput.
      if (written == 0) errno = EIO;
      return false;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

[[noreturn]] void EndForOutput(int error, int status) {
  if (error != EPIPE) {
    Complain("standard output", std::strerror(error));
    status = 1;
  }
  // _Exit flushes no stdio buffers.
  std::fflush(stderr);
  // The reader may be waiting in a read that nothing will end.
  std::_Exit(status);
}

void UseSmallThreadStacks() {
#if defined(__GLIBC__)
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  // 256 KiB, for threads created after this call; if a step fails, the default stands.
  if (pthread_attr_setstacksize(&attributes, size_t{1} << 18) == 0) {
    pthread_setattr_default_np(&attributes);
  }
  pthread_attr_destroy(&attributes);
#endif
}

void WidenOutputPipe() {
#if defined(F_SETPIPE_SZ)
  struct stat status;
  // Only a FIFO has this size to set; a refusal is ignored, leaving the pipe as it was.
  if (fstat(STDOUT_FILENO, &status) == 0 && S_ISFIFO(status.st_mode)) {
    fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
  }
#endif
}

}  // namespace cli
