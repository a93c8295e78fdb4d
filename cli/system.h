// What the filter asks of the operating system: files, standard output,
// thread stacks and the output pipe. The calls differ between POSIX and
// Windows; here they take one form for the rest of the filter.

#ifndef PERCENT_CLI_SYSTEM_H_
#define PERCENT_CLI_SYSTEM_H_

#include <cstddef>

namespace cli {

// open(2) for reading, in binary mode: a file descriptor, or -1 with errno
// set.
int OpenForReading(const char* name);

void CloseFile(int file);

// read(2) of at most size bytes: the count read, 0 at the file's end, or -1
// with errno set.
long long ReadSome(int file, char* to, std::size_t size);

// Writes all of bytes to standard output, as many writes as that takes.
// Returns false, with errno set, when one fails.
bool WriteFully(const char* bytes, std::size_t size);

// Ends the run after output failed with error. A pipe that its reader has
// closed (percent big | head) ends it quietly with the status that stands,
// since nobody is left to read more; any other failure is reported.
[[noreturn]] void EndForOutput(int error, int status);

// Threads need little stack here; glibc would give each as much as the main
// thread's limit, which a tight address-space limit (ulimit -v) refuses.
void UseSmallThreadStacks();

// A pipe buffer of 1 MiB, where the system grants it, lets the writer
// hand over more at a time than the 64 KiB default.
void WidenOutputPipe();

}  // namespace cli

#endif  // PERCENT_CLI_SYSTEM_H_
