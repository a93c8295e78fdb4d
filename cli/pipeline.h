// The run of the filter: the input is the files in turn, as cat reads
// them. Three threads pass it along: a reader fills a ring of page-aligned
// buffers from the files, the main thread codes each buffer into a ring of
// output batches, and a writer empties the batches to standard output, so
// that reading, coding and writing overlap and memory stays bounded
// whatever the input's size. How the threads meet is in pipeline.cpp, over
// the rings of rings.h.

#ifndef PERCENT_CLI_PIPELINE_H_
#define PERCENT_CLI_PIPELINE_H_

#include "options.h"

namespace cli {

// Codes options.files to standard output as options say, reporting each
// failure on standard error as it comes in the output's order; when no
// file gives a byte or is read to its end, nothing is written. Returns the
// exit status: 0, or 1 when a file could not be read or --strict found an
// invalid escape. A failure that stops the run (output that cannot be
// written, memory run out, a thread that cannot start) ends the process
// there with status 1, or quietly with the status that stands when the
// output's reader has gone.
int Run(const Options& options);

}  // namespace cli

#endif  // PERCENT_CLI_PIPELINE_H_
