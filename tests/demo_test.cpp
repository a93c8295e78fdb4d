// Runs the built demo as a process and checks what it writes and returns.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr char kDemoPath[] = PERCENT_DEMO_PATH;

const std::string kExpectedOutput =
    "URL%B1%E0%C2%EB%B2%E2%CA%D4%21\n"
    "\xB1\xE0\xC2\xEB\xB2\xE2\xCA\xD4!\n";

struct Finished {
  int exitStatus;  // -1 unless the demo exited normally
  std::string out;
  std::string err;
};

std::string Slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// Runs the demo with the given arguments. Its standard output goes to
// stdoutPath, or to a scratch file that is read back when stdoutPath is
// empty; a null stdoutPath closes it.
Finished RunDemo(const std::vector<std::string>& args,
                 const char* stdoutPath = "") {
  // CTest may run several of these tests at once, each in its own process.
  const std::string scratch =
      testing::TempDir() + "percent_demo_" + std::to_string(getpid());
  const std::string outPath = scratch + ".out";
  const std::string errPath = scratch + ".err";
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

  std::vector<char*> argv{const_cast<char*>(kDemoPath)};
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, kDemoPath, &actions, nullptr, argv.data(), environ);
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

TEST(DemoTest, PrintsTheEncodedAndTheDecodedLine) {
  const Finished run = RunDemo({});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.out, kExpectedOutput);
  EXPECT_EQ(run.out.size(), 41u);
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
}

}  // namespace
