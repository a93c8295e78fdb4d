// Runs the suite on one of the coder's paths: --path=NAME takes that path
// for every call; without it the path is the one chosen for this CPU. A path
// that the build leaves out or this CPU cannot run skips the whole run, with
// the reason, in the form that CTest reads as a skip. A path that
// /proc/cpuinfo says this CPU has is never skipped: its CPU check is at
// fault, and the run fails.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "implementation.h"

namespace {

// The suite's fixture: the path forced for the run is the one every call
// takes, from the first test to the last.
class ForcedPath : public testing::Environment {
 public:
  explicit ForcedPath(std::string name) : name_(std::move(name)) {}
  void SetUp() override { Check(); }
  void TearDown() override { Check(); }

 private:
  void Check() const {
    EXPECT_EQ(std::string_view(percent::internal::Active().name), name_)
        << "the path forced is not the path taken";
  }
  std::string name_;
};

bool IsCompiledIn(std::string_view name) {
  for (const auto& path : percent::internal::Available()) {
    if (name == path.name) return true;
  }
  return false;
}

// The flags that Linux lists in /proc/cpuinfo for a CPU, and an OS, that
// can run each path whose CPU check can say no. Under an emulator the file
// describes the host, not the CPU that runs the tests.
struct CpuFlags {
  std::string_view path;
  std::string_view flags[6];  // empty past the last
};
constexpr CpuFlags kCpuFlags[] = {{"avx512",
                                   {"avx512f", "avx512bw", "avx512vl",
                                    "avx512vbmi", "avx512_vbmi2", "popcnt"}},
                                  {"avx2", {"avx2", "popcnt"}},
                                  {"ssse3", {"ssse3", "sse4_1"}}};

bool CpuInfoLists(std::string_view name) {
  if (std::string_view(PERCENT_EMULATOR) != "") return false;
  for (const CpuFlags& needs : kCpuFlags) {
    if (needs.path != name) continue;
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
      if (line.compare(0, 5, "flags") != 0) continue;
      std::istringstream words(line.substr(line.find(':') + 1));
      std::set<std::string, std::less<>> listed;
      for (std::string word; words >> word;) listed.insert(word);
      for (const std::string_view flag : needs.flags) {
        if (!flag.empty() && listed.find(flag) == listed.end()) return false;
      }
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  constexpr std::string_view kPathFlag = "--path=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.substr(0, kPathFlag.size()) != kPathFlag) continue;
    const std::string path(arg.substr(kPathFlag.size()));
    if (GTEST_FLAG_GET(list_tests)) continue;
    if (!percent::internal::Force(path)) {
      if (IsCompiledIn(path) && CpuInfoLists(path)) {
        std::printf(
            "the path %s is built in and /proc/cpuinfo lists what it needs, "
            "but its CPU check refuses it\n",
            path.c_str());
        return 1;
      }
      std::printf(
          "[  SKIPPED ] the path %s is not built in or this CPU "
          "cannot run it\n",
          path.c_str());
      return 0;
    }
    testing::AddGlobalTestEnvironment(new ForcedPath(path));
  }
  if (!GTEST_FLAG_GET(list_tests)) {
    std::printf("coder path: %s\n", percent::internal::Active().name);
  }
  return RUN_ALL_TESTS();
}
