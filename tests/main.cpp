// Runs the suite on one of the coder's paths: --path=NAME takes that path
// for every call; without it the path is the one chosen for this CPU. A path
// that the build leaves out or this CPU cannot run skips the whole run, with
// the reason, in the form that CTest reads as a skip.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "implementation.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  constexpr std::string_view kPathFlag = "--path=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.substr(0, kPathFlag.size()) != kPathFlag) continue;
    const std::string path(arg.substr(kPathFlag.size()));
    if (!percent::internal::Force(path) && !GTEST_FLAG_GET(list_tests)) {
      std::printf(
          "[  SKIPPED ] the path %s is not built in or this CPU "
          "cannot run it\n",
          path.c_str());
      return 0;
    }
  }
  if (!GTEST_FLAG_GET(list_tests)) {
    std::printf("coder path: %s\n", percent::internal::Active().name);
  }
  return RUN_ALL_TESTS();
}
