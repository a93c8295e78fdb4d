// The command line: see options.h.

#include "options.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <utility>

#include "names.h"
#include "system.h"

namespace cli {
namespace {

// Turns argv into the Options that the run uses, or ends the process with help, the version or a
// one-line usage error. Each argument is either taken as a file or looked up in one table of
// options, and its effect is stored at once in the options or, where it shapes the coding rules,
// set aside. Conflicts between options are judged and the rules are built only after the last
// argument, so these do not depend on where an option stood. The order still counts among --keep
// and --escape, and where the same valued option is repeated.
constexpr char kUsage[] =
    "Usage: percent [OPTION]... [FILE]...\n"
    "Percent-encode each FILE in turn, or standard input, to standard output:\n"
    "letters, digits and the bytes that the set passes stay, a space becomes "
    "'+'\n"
    "or %20 as the set says, and every other byte becomes '%' and two "
    "hexadecimal\n"
    "digits. With no FILE, or when FILE is -, read standard input.\n"
    "\n"
    "  -d, --decode      decode instead; decoding is lenient: a '%' that "
    "starts no\n"
    "                    valid escape is copied as it stands\n"
    "  -l, --lines       code each input line to an output line of its "
    "own\n"
    "      --normalize   normalise escaped text instead (RFC 3986, 6.2.2): "
    "escapes\n"
    "                    of bytes that the set passes become the bytes, "
    "others take\n"
    "                    the case of --lower, bytes that the set does not "
    "pass are\n"
    "                    escaped and a stray '%' becomes %25; as -d, it "
    "drops the\n"
    "                    input's last line feed, and as encoding, ends with "
    "one\n"
    "      --strict[=nul]\n"
    "                    with -d, stop at the first '%' that starts no "
    "valid escape,\n"
    "                    report its offset in its file, counting bytes "
    "from 0, and\n"
    "                    exit with status 1; with =nul, at the first %00 "
    "too\n"
    "      --set=NAME    the bytes that pass and how a space is written "
    "(below);\n"
    "                    with -d, whether '+' decodes to a space\n"
    "      --space=plus|%20\n"
    "                    write a space as '+' or as %20, whatever the set "
    "says; not\n"
    "                    '+' where '+' passes\n"
    "      --keep=CHARS  let these pass too: any of '!' to '~' but '%'\n"
    "      --escape=CHARS\n"
    "                    escape these where the set passes them: any of "
    "'!' to '~'\n"
    "                    but letters and digits; --keep and --escape apply "
    "in the\n"
    "                    order given, so that the last to name a byte "
    "decides it\n"
    "      --lower       write escapes with lowercase digits\n"
    "      --pairs       form data: with -d, from name=value&... to lines\n"
    "                    NAME<TAB>VALUE, and without -d back (below); the set "
    "is\n"
    "                    whatwg-form unless --set says otherwise\n"
    "      --buffer-size=N\n"
    "                    read at most N bytes at a time (1 to 2^30, default "
    "131072);\n"
    "                    memory grows with N, past 512 KiB to about\n"
    "                    2N + 6 min(N, 64 MiB) bytes: 2.4 GiB at 2^30\n"
    "  -h, --help        print this help and exit\n"
    "  -V, --version     print the version and exit\n"
    "\n"
    "Sets: beside letters and digits,\n"
    "  form          (the default) nothing passes, a space is '+'\n"
    "  whatwg-form   *-._ pass, a space is '+' (URLSearchParams)\n"
    "  rfc3986       -._~ pass, a space is %20 (RFC 3986 unreserved)\n"
    "  component     -_.!~*'() pass, a space is %20 (encodeURIComponent)\n"
    "The URL Standard's sets: every printable byte passes, '%' too, but "
    "those listed,\n"
    "and a space is %20:\n"
    "  url-c0-control     none, and a space passes too\n"
    "  url-fragment       space \" < > `\n"
    "  url-query          space \" # < >\n"
    "  url-special-query  space \" # ' < >\n"
    "  url-path           space \" # < > ? ^ ` { }\n"
    "  url-userinfo       space \" # / : ; < = > ? @ [ \\ ] ^ ` { | }\n"
    "They keep the escapes already in the text: decoding what they encode "
    "gives the\n"
    "input back only where it held no '%'.\n"
    "\n"
    "Pairs: -d --pairs takes each FILE, less one final line feed, or with -l "
    "each\n"
    "line, as a form body: split at each '&', empty pieces skipped, each piece "
    "split\n"
    "at its first '=' and both halves decoded. It writes each pair as a line,\n"
    "NAME<TAB>VALUE, with '\\', a tab and a line feed in them written as \\\\, "
    "\\t and\n"
    "\\n; with -l, an empty line follows each body's pairs. --pairs reads such "
    "lines\n"
    "(one with no tab is a name with an empty value; a backslash that starts "
    "none\n"
    "of the three escapes is an error) and writes name=value&... and a line "
    "feed;\n"
    "with -l, the lines up to each empty line make one body.\n"
    "\n"
    "A long option may be shortened to any unambiguous prefix (--dec). "
    "Encoded\n"
    "output ends with one line feed, which --decode drops again; encoded text\n"
    "never holds a raw line feed, so the round trip is exact for any bytes.\n"
    "\n"
    "Exit status: 0 on success; 1 if a file could not be read, the output "
    "could\n"
    "not be written, memory ran out, --strict found an invalid escape or "
    "--pairs\n"
    "an unknown backslash escape; 2 for a usage error. When the reader of the\n"
    "output closes it (percent FILE | head), percent stops quietly with the "
    "status\n"
    "that stands: 1 if a file could not be read before that, else 0.\n"
    "\n"
    "Examples:\n"
    "  printf 'a b&c' | percent --set=rfc3986   prints a%20b%26c\n"
    "  percent -d --strict values.txt          decodes, stopping at a stray "
    "'%'\n";

// Prints --help or --version and ends the run.
[[noreturn]] void Print(std::string_view text) {
  // errno is read as the argument of the very next call, before anything else can overwrite it.
  if (!WriteFully(text.data(), text.size())) EndForOutput(errno, 0);
  std::exit(0);
}

// A usage error is one line, which points to --help.
[[noreturn]] void UsageError(const std::string& message) {
  // The message goes out as it stands, so callers pass whatever the user typed through ShownOption
  // first. That also turns a zero byte into an escape, which would otherwise cut the line short at
  // c_str().
  std::fputs(("percent: " + message + "; try 'percent --help'\n").c_str(),
             stderr);
  // Callers rely on this never returning: they use a null set, an empty match list or a missing
  // argument's slot right after the check, with no return of their own.
  std::exit(2);
}

// The switch in Apply has no default, so a flag added here needs a case there as well as a row in
// kOptions.
enum class Flag {
  kDecode,
  kLines,
  kNormalize,
  kStrict,
  kSet,
  kSpace,
  kKeep,
  kEscape,
  kLower,
  kPairs,
  kBufferSize,
  kHelp,
  kVersion
};

// An option has one of three shapes: no value, a required value that may also be the next argument
// (takesValue), or a value accepted only after '=' (optionalValue).
struct OptionName {
  std::string_view name;
  char letter;  // its short form, or 0
  bool takesValue;
  Flag flag;
  bool optionalValue = false;  // given only as --name=VALUE
};

// The order of the rows is the order in which an ambiguous prefix lists its candidates: --s offers
// strict, set, space. No row with a letter takes a value, and the loop over grouped letters in
// Parse counts on that, since it passes none. A letter of 0 matches nothing typed, because an
// argument ends at its zero byte.
constexpr OptionName kOptions[] = {
    {"decode", 'd', false, Flag::kDecode},
    {"lines", 'l', false, Flag::kLines},
    {"normalize", 0, false, Flag::kNormalize},
    {"strict", 0, false, Flag::kStrict, true},
    {"set", 0, true, Flag::kSet},
    {"space", 0, true, Flag::kSpace},
    {"keep", 0, true, Flag::kKeep},
    {"escape", 0, true, Flag::kEscape},
    {"lower", 0, false, Flag::kLower},
    {"pairs", 0, false, Flag::kPairs},
    {"buffer-size", 0, true, Flag::kBufferSize},
    {"help", 'h', false, Flag::kHelp},
    {"version", 'V', false, Flag::kVersion},
};

// What the command line asks of the rules, settled once it is all read.
struct RuleOptions {
  // Null rather than a default, because the default depends on --pairs, which may come later on
  // the command line.
  const percent::Rules* set = nullptr;  // until --set names one
  // Tells an explicit --space=plus from the initial value of space: only the explicit one
  // overrides the set's own way of writing a space.
  bool spaceGiven = false;
  percent::Rules::Space space = percent::Rules::Space::kPlus;
  // Each --keep (true) and --escape (false) in the order given.
  std::vector<std::pair<bool, std::string>> changes;
  bool lower = false;
};

// value.data() is null where an option that may take a value has none.
void Apply(Options& options, RuleOptions& rules, const OptionName& option,
           std::string_view value) {
  // Repeating --set, --space or --buffer-size replaces the earlier value, while --keep and
  // --escape add up.
  switch (option.flag) {
    case Flag::kSet:
      rules.set = percent::NamedRules(value);
      if (rules.set == nullptr) {
        UsageError("invalid set " + ShownOption(value) +
                   " (form, whatwg-form, rfc3986, component, url-c0-control, "
                   "url-fragment, url-query, url-special-query, url-path or "
                   "url-userinfo)");
      }
      break;
    case Flag::kSpace:
      if (value != "plus" && value != "%20") {
        UsageError("invalid space " + ShownOption(value) + " (plus or %20)");
      }
      rules.spaceGiven = true;
      rules.space = value == "plus" ? percent::Rules::Space::kPlus
                                    : percent::Rules::Space::kEscaped;
      break;
    case Flag::kKeep:
    case Flag::kEscape:
      // Only recorded here, since whether a character is allowed depends on the set, --space and
      // --pairs, any of which may still follow.
      rules.changes.emplace_back(option.flag == Flag::kKeep, value);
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
    case Flag::kNormalize:
      options.normalize = true;
      break;
    case Flag::kStrict:
      // The test is on data(), not on emptiness: a bare --strict has a null pointer, while
      // "--strict=" has an empty value that is not null and is refused.
      if (value.data() != nullptr && value != "nul") {
        UsageError("invalid argument " + ShownOption(value) +
                   " for '--strict' (nul)");
      }
      options.strict = true;
      // A later bare --strict leaves this alone, so --strict=nul --strict still refuses %00.
      if (value.data() != nullptr) options.nul = percent::Nul::kRefused;
      break;
    case Flag::kPairs:
      options.pairs = true;
      break;
    case Flag::kBufferSize: {
      // strtoull needs a terminated string, which a string_view does not promise.
      const std::string digits(value);
      char* end = nullptr;
      const unsigned long long size = std::strtoull(digits.c_str(), &end, 10);
      // The first character must be a digit because strtoull itself would skip spaces and accept a
      // sign, turning "-1" into a huge number. "64K" fails as end stops at the 'K'. A number too
      // large for the type comes back as the largest value, which the upper limit refuses, so
      // errno need not be checked.
      if (digits.empty() || digits[0] < '0' || digits[0] > '9' ||
          *end != '\0' || size == 0 || size > (1u << 30)) {
        UsageError("invalid buffer size " + ShownOption(value));
      }
      options.bufferSize = static_cast<size_t>(size);
      break;
    }
    case Flag::kHelp:
      // Print does not return, so no break is needed. Help therefore appears as soon as it is
      // reached, and mistakes later on the line go unreported.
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
    // An exact name wins at once, even if longer names that begin with it were already collected.
    if (option.name == name) return option;
    // substr stops at the end of the option's name, so a longer argument simply compares unequal.
    // An empty name, as in "--=x", is a prefix of every option and ends up ambiguous.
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
  // Exactly one match is left here. It points into the static table, so the reference outlives the
  // local vector.
  return *matches.front();
}

}  // namespace

Options Parse(int argc, char** argv) {
  Options options;
  RuleOptions rules;
  bool onlyFiles = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Files and options may be mixed, since a file does not end the options. A lone "-" and an
    // empty argument count as files, and the emptiness test must come before arg[0].
    if (onlyFiles || arg == "-" || arg.empty() || arg[0] != '-') {
      options.files.emplace_back(arg);
    } else if (arg == "--") {
      // Only the first "--" is dropped; a second one is taken as a file.
      onlyFiles = true;
    } else if (arg[1] == '-') {
      const size_t equals = arg.find('=');
      // For "--set=form", equals is 5 and the name is the 3 characters from 2, "set". Without '=',
      // equals is npos, and the huge count is clipped to the rest of the argument.
      const OptionName& option = LongOption(arg.substr(2, equals - 2));
      // The full name from the table, so that messages show --decode even when --dec was typed.
      const std::string name = "--" + std::string(option.name);
      if (equals != std::string_view::npos) {
        if (!option.takesValue && !option.optionalValue)
          UsageError("option '" + name + "' doesn't allow an argument");
        Apply(options, rules, option, arg.substr(equals + 1));
      } else if (option.takesValue) {
        if (i + 1 == argc)
          UsageError("option '" + name + "' requires an argument");
        // The next argument is taken whatever it looks like, so "--keep -" keeps '-'. The
        // increment stops the loop from reading it again as a file.
        Apply(options, rules, option, argv[++i]);
      } else {
        // An empty view with a null pointer, which is how Apply sees that no value was given.
        // After "--strict nul", nul is thus a file.
        Apply(options, rules, option, {});
      }
    } else {
      // Short options may be grouped: -dl.
      for (const char letter : arg.substr(1)) {
        // Letters take effect one by one from the left, so -hx prints the help before x is looked
        // at.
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
  // These checks wait for the whole line, so "--strict -d" is as good as "-d --strict".
  if (options.strict && !options.decode) {
    UsageError("option '--strict' applies to --decode only");
  }
  if (options.normalize && options.decode) {
    UsageError("options '--normalize' and '--decode' exclude each other");
  }
  if (options.normalize && options.pairs) {
    UsageError("options '--normalize' and '--pairs' exclude each other");
  }
  // Form data is URLSearchParams' unless the set is named.
  if (rules.set == nullptr) {
    rules.set = options.pairs ? &percent::kWhatwgForm : &percent::kForm;
  }
  // The set, with a space as %20 if --space says so, then each --keep and
  // --escape in turn, then a space as '+' if --space says so, which is
  // refused only where '+' passes in the end.
  percent::Rules set = *rules.set;
  const bool plus = rules.space == percent::Rules::Space::kPlus;
  // This comes before the changes so that --space=%20 --keep=+ works on a set that writes a space
  // as '+'; otherwise the CanKeep test below would refuse the '+'.
  if (rules.spaceGiven && !plus) set = set.SpaceAs(rules.space);
  for (const auto& [keep, chars] : rules.changes) {
    for (const char c : chars) {
      const std::string shown = ShownOption(std::string_view(&c, 1));
      if (keep) {
        // Bytes that could not be told apart again once decoded are refused.
        if (c == '%')
          UsageError("--keep cannot pass '%', which starts escapes");
        // A kept '&' or '=' inside a name or value would be written raw and then be read back as a
        // separator.
        if (options.pairs && (c == '&' || c == '=')) {
          UsageError("--keep cannot pass " + shown +
                     " with --pairs, where it separates names and values");
        }
        if (!percent::Rules::Keepable(c)) {
          UsageError("--keep cannot pass " + shown +
                     ": only ASCII characters from '!' to '~' can");
        }
        // Asked of the set as changed so far, which is why the characters are applied singly.
        if (!set.CanKeep(c)) {
          UsageError("--keep cannot pass " + shown +
                     " where a space is written as '+'");
        }
        set = set.Keep(std::string_view(&c, 1));
      } else {
        // Caught apart from the general refusal below, to point the user to --space.
        if (c == ' ') {
          UsageError(
              "--escape cannot take ' ': --space says how a space is "
              "written");
        }
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                           (c >= 'a' && c <= 'z');
        // '%' is let through by name because some sets pass it, and --escape=% makes them escape
        // it. A non-ASCII character is refused at its first byte.
        if (alnum || (!percent::Rules::Keepable(c) && c != '%')) {
          UsageError("--escape cannot take " + shown +
                     ": only ASCII characters from '!' to '~' other than "
                     "letters and digits can");
        }
        set = set.Escape(std::string_view(&c, 1));
      }
    }
  }
  if (rules.spaceGiven && plus) {
    // Only the final state counts: --set=rfc3986 --keep=+ --escape=+ --space=plus is accepted, as
    // '+' no longer passes by the end.
    if (set.Passes('+')) {
      UsageError("--space=plus cannot write a space as '+' where '+' passes");
    }
    set = set.SpaceAs(rules.space);
  }
  options.rules = set.LowerHex(rules.lower);
  // The returned list of files is thus never empty, and no file means the same as naming "-".
  if (options.files.empty()) options.files.emplace_back("-");
  return options;
}

}  // namespace cli
