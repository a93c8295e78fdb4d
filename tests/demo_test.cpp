// Runs the built demo as a process and checks what it writes and returns.
// POSIX systems run it with posix_spawn, which can also close its standard
// output; elsewhere it runs through the shell, with its output redirected.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace {

constexpr char kDemoPath[] = PERCENT_DEMO_PATH;

// Windows keeps standard output in text mode, which writes each line feed
// as a carriage return and a line feed.
#if defined(_WIN32)
constexpr char kEndOfLine[] = "\r\n";
#else
constexpr char kEndOfLine[] = "\n";
#endif

const std::string kExpectedOutput =
    std::string("URL%B1%E0%C2%EB%B2%E2%CA%D4%21") + kEndOfLine +
    "\xB1\xE0\xC2\xEB\xB2\xE2\xCA\xD4!" + kEndOfLine;

struct Finished {
  int exitStatus;  // -1 unless the demo exited normally
  std::string out;
  std::string err;
};

std::string Slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// CTest may run several of these tests at once, each in its own process.
std::string Scratch() {
  return testing::TempDir() + "percent_demo_" + std::to_string(getpid());
}

#if defined(_WIN32)

// Runs the demo with its standard output and error in scratch files.
Finished RunDemo(const std::vector<std::string>& args) {
  const std::string out = Scratch() + ".out";
  const std::string err = Scratch() + ".err";
  std::string command = std::string("\"\"") + kDemoPath + "\"";
  for (const std::string& arg : args) command += " \"" + arg + "\"";
  command += " >\"" + out + "\" 2>\"" + err + "\"\"";
  const int status = std::system(command.c_str());
  return {status, Slurp(out), Slurp(err)};
}

#else

// Runs the demo with the given arguments. Its standard output goes to
// stdoutPath, or to a scratch file that is read back when stdoutPath is
// empty; a null stdoutPath closes it.
Finished RunDemo(const std::vector<std::string>& args,
                 const char* stdoutPath = "") {
  const std::string outPath = Scratch() + ".out";
  const std::string errPath = Scratch() + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutPath == nullptr) {
    posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO,
                                     *stdoutPath ? stdoutPath : outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);

  // A cross-built demo runs under the emulator that runs this test.
  std::vector<std::string> words;
  std::istringstream emulator(PERCENT_EMULATOR);
  for (std::string word; emulator >> word;) words.push_back(word);
  words.emplace_back(kDemoPath);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned =
      posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0) << "cannot run " << kDemoPath;
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid) return {-1, {}, {}};

  Finished finished{
      WIFEXITED(status) ? WEXITSTATUS(status) : -1, {}, Slurp(errPath)};
  if (stdoutPath != nullptr && *stdoutPath == '\0')
    finished.out = Slurp(outPath);
  return finished;
}

#endif

TEST(DemoTest, PrintsTheEncodedAndTheDecodedLine) {
  const Finished run = RunDemo({});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.out, kExpectedOutput);
  EXPECT_EQ(run.out.size(), 39 + 2 * (sizeof kEndOfLine - 1));  // 41 or 43
  EXPECT_EQ(run.err, "");
}

TEST(DemoTest, IgnoresItsArguments) {
  const Finished run = RunDemo({"--help", "%41", "", "-x"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.out, kExpectedOutput);
  EXPECT_EQ(run.err, "");
}

// A write that fails is reported on standard error and in the exit status,
// whether the device is full or standard output is not open at all.
TEST(DemoTest, ReportsAFailedWrite) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows has no /dev/full, and its shell cannot start a "
                  "program with standard output closed";
#else
  for (const char* stdoutPath :
       {"/dev/full", static_cast<const char*>(nullptr)}) {
    const Finished run = RunDemo({}, stdoutPath);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err.rfind("percent-demo: cannot write to standard output", 0),
              0u)
        << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1)
        << "not one line: " << run.err;
  }
#endif
}

}  // namespace
