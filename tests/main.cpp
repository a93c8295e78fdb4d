// Runs the suite on one of the coder's paths: --path=NAME takes that path
// for every call; without it the path is the one chosen for this CPU. A path
// that the build leaves out or this CPU cannot run skips the whole suite,
// with the reason.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "implementation.h"

namespace {

class Unavailable : public testing::Environment {
 public:
  explicit Unavailable(std::string reason) : reason_(std::move(reason)) {}
  void SetUp() override { GTEST_SKIP() << reason_; }

 private:
  std::string reason_;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  constexpr std::string_view kPathFlag = "--path=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.substr(0, kPathFlag.size()) != kPathFlag) continue;
    const std::string_view path = arg.substr(kPathFlag.size());
    if (!percent::internal::Force(path)) {
      testing::AddGlobalTestEnvironment(
          new Unavailable("the path " + std::string(path) +
                          " is not built in or this CPU cannot run it"));
    }
  }
  std::printf("coder path: %s\n", percent::internal::Active().name);
  return RUN_ALL_TESTS();
}
