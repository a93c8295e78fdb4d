// percent: percent-codes files and pipes, in the manner of base64(1).
//
// main alone: the process's setup, the command line, then the run. The
// options are in options.h, the threads in pipeline.h, the coding in
// filter.h.

#include <csignal>
#include <cstdio>
#include <new>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "options.h"
#include "pipeline.h"
#include "system.h"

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
    const cli::Options options = cli::Parse(argc, argv);
    cli::UseSmallThreadStacks();
    cli::WidenOutputPipe();
    return cli::Run(options);
  } catch (const std::bad_alloc&) {
    std::fputs("percent: memory exhausted\n", stderr);
    return 1;
  }
}
