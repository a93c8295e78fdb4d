// Names as the filter's messages show them. A file name or an option is
// whatever bytes the user gave; every message that names one goes through
// here, so that no name can move the terminal or forge a line.

#ifndef PERCENT_CLI_NAMES_H_
#define PERCENT_CLI_NAMES_H_

#include <string>
#include <string_view>

namespace cli {

// A name as a diagnostic shows it: as it stands when it is printable
// (printable ASCII or whole UTF-8 sequences of printable characters), else
// quoted as $'...', which a POSIX shell of today reads back as the same
// bytes.
std::string Shown(std::string_view name);

// An option as a usage error names it: quoted as getopt quotes it, or as
// Shown does when it holds what must not reach the terminal.
std::string ShownOption(std::string_view option);

// Writes "percent: NAME: REASON" to standard error, NAME as Shown gives it.
void Complain(std::string_view name, std::string_view reason);

}  // namespace cli

#endif  // PERCENT_CLI_NAMES_H_
