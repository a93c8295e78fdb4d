// Compiled twice: keeping KEPT_BYTES must compile when they are bytes that
// may pass, and must not when they are not, as for "%", since that set of
// rules could not be decoded back. The first build proves that the second
// fails for that reason alone.
#include <percent/rules.h>

constexpr percent::Rules kRules = percent::kForm.Keep(KEPT_BYTES);
static_assert(kRules.Passes(KEPT_BYTES[0]));
