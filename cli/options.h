// The command line: what it may say, how it is read, and the help and
// version text. A change to the options touches these two files alone; the
// rest of the filter sees only the Options that Parse settles.

#ifndef PERCENT_CLI_OPTIONS_H_
#define PERCENT_CLI_OPTIONS_H_

#include <percent/percent.h>

#include <cstddef>
#include <string>
#include <vector>

namespace cli {

// Bytes read at a time: enough that reads cost little, and few enough that
// what is read and what it codes to stay in the CPU's caches.
constexpr size_t kReadSize = size_t{1} << 17;

struct Options {
  bool decode = false;
  bool lines = false;
  bool strict = false;
  bool pairs = false;                         // form data: see pairs.h
  percent::Nul nul = percent::Nul::kDecoded;  // --strict=nul refuses "%00"
  bool normalize = false;
  size_t bufferSize = kReadSize;
  percent::Rules rules;  // the set, with --space, --keep, --escape, --lower
  std::vector<std::string> files;
};

// The checking that -d's decoder does under --strict and --strict=nul.
inline percent::ChunkDecoder::Checking DecoderChecking(const Options& options) {
  using Checking = percent::ChunkDecoder::Checking;
  if (!options.strict) return Checking::kLenient;
  return options.nul == percent::Nul::kRefused ? Checking::kStrictRefusingNul
                                               : Checking::kStrict;
}

// Parses the command line as getopt_long does, with options and files in
// any order, and -- ending the options; with no file, the files are "-".
// A usage error is reported in one line on standard error, and ends the
// run with status 2. --help and --version print their text and end the
// run with status 0, or as EndForOutput does when standard output fails.
// Throws std::bad_alloc when memory runs out.
Options Parse(int argc, char** argv);

}  // namespace cli

#endif  // PERCENT_CLI_OPTIONS_H_
