// How the coder's path is chosen, each case in a process of its own that
// has made no operation yet, as a program starts: Active() chooses, and a
// path that Force set is never replaced by a first call still in flight.
// CTest runs each case as a process of its own; run by hand, the program
// takes one case at a time (--gtest_filter). Forking for them instead hangs
// under the emulators that run the cross-built tests.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "implementation.h"

namespace {

using percent::internal::Implementation;

// The first path listed that this CPU runs: the one the choice takes.
const Implementation& Best() {
  for (const Implementation& path : percent::internal::Available()) {
    if (path.supported()) return path;
  }
  std::abort();  // the scalar path, last, runs everywhere
}

// Runs `check` where no operation has chosen a path yet: the stand-in is
// still active.
template <typename Check>
void InFreshProcess(Check check) {
  ASSERT_STREQ(percent::internal::active.load()->name, "")
      << "a path was chosen before the case: run each case in a process of "
         "its own";
  EXPECT_TRUE(check());
}

TEST(ChoiceTest, ActiveBeforeAnyOperationIsTheBestPath) {
  InFreshProcess([] {
    const Implementation& chosen = percent::internal::Active();
    if (&chosen != &Best()) {
      std::fprintf(stderr, "Active() gave \"%s\", not \"%s\"\n", chosen.name,
                   Best().name);
      return false;
    }
    return percent::internal::active.load() == &Best();
  });
}

// A first call that read the stand-in before Force ran chooses after it:
// Force's path stays set, and that call takes it.
TEST(ChoiceTest, ForceWinsOverAFirstCallInFlight) {
  InFreshProcess([] {
    const Implementation* standIn = percent::internal::active.load();
    if (!percent::internal::Force("scalar")) return false;
    char out[8];
    const int got = standIn->encode("a b", 3, out, sizeof out,
                                    percent::internal::kFormTables);
    const std::string_view name = percent::internal::Active().name;
    if (name != "scalar") {
      std::fprintf(stderr, "the path is \"%s\" after Force(\"scalar\")\n",
                   percent::internal::Active().name);
    }
    return got == 3 && std::strcmp(out, "a+b") == 0 && name == "scalar";
  });
}

}  // namespace
