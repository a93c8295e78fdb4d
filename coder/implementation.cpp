// The one place that lists the coder's paths and chooses among them.

#include "implementation.h"

#include <cstdint>
#include <iterator>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#elif defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace percent::internal {

namespace {

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || \
    defined(_M_IX86)

struct Registers {
  uint32_t eax, ebx, ecx, edx;
};

Registers CpuId(uint32_t leaf, uint32_t subleaf) {
  Registers r{};
#if defined(_MSC_VER) && !defined(__clang__)
  int values[4];
  __cpuidex(values, static_cast<int>(leaf), static_cast<int>(subleaf));
  r = {static_cast<uint32_t>(values[0]), static_cast<uint32_t>(values[1]),
       static_cast<uint32_t>(values[2]), static_cast<uint32_t>(values[3])};
#else
  if (static_cast<uint32_t>(__get_cpuid_max(0, nullptr)) >= leaf) {
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
  }
#endif
  return r;
}

// Which register state the OS saves on a context switch.
uint64_t EnabledState() {
#if defined(_MSC_VER) && !defined(__clang__)
  return _xgetbv(0);
#else
  uint32_t low = 0;
  uint32_t high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return static_cast<uint64_t>(high) << 32 | low;
#endif
}

[[maybe_unused]] bool HasSsse3AndSse41() noexcept {
  const Registers leaf1 = CpuId(1, 0);
  return (leaf1.ecx >> 9 & 1) != 0 && (leaf1.ecx >> 19 & 1) != 0;
}

// AVX2 is usable only where the OS saves the YMM registers: OSXSAVE says
// xgetbv may be asked, and it must report the SSE and AVX state enabled.
// Every CPU with AVX2 has POPCNT, but it is a feature of its own.
[[maybe_unused]] bool HasAvx2AndPopcnt() noexcept {
  const Registers leaf1 = CpuId(1, 0);
  const bool popcnt = (leaf1.ecx >> 23 & 1) != 0;
  const bool osxsave = (leaf1.ecx >> 27 & 1) != 0;
  const bool avx = (leaf1.ecx >> 28 & 1) != 0;
  if (!popcnt || !osxsave || !avx || (EnabledState() & 6) != 6) return false;
  return (CpuId(7, 0).ebx >> 5 & 1) != 0;
}

// AVX-512 as the path uses it: F, BW, VL, VBMI and VBMI2 (leaf 7), POPCNT,
// and an OS that saves the opmask registers and all 32 ZMM registers whole
// (XCR0 bits 5 to 7) besides the SSE and AVX state (bits 1 and 2); and
// AVX2, whose loops the path takes for what it has none of its own for.
[[maybe_unused]] bool HasAvx512Vbmi2() noexcept {
  const Registers leaf1 = CpuId(1, 0);
  const bool popcnt = (leaf1.ecx >> 23 & 1) != 0;
  const bool osxsave = (leaf1.ecx >> 27 & 1) != 0;
  constexpr uint64_t kZmmState = 0xE6;
  if (!popcnt || !osxsave || (EnabledState() & kZmmState) != kZmmState) {
    return false;
  }
  const Registers leaf7 = CpuId(7, 0);
  const bool f = (leaf7.ebx >> 16 & 1) != 0;
  const bool bw = (leaf7.ebx >> 30 & 1) != 0;
  const bool vl = (leaf7.ebx >> 31 & 1) != 0;
  const bool vbmi = (leaf7.ecx >> 1 & 1) != 0;
  const bool vbmi2 = (leaf7.ecx >> 6 & 1) != 0;
  return f && bw && vl && vbmi && vbmi2 && HasAvx2AndPopcnt();
}

#endif

bool Always() noexcept { return true; }

// Best first. A path that is not compiled into this build is left out, not
// stubbed.
constexpr Implementation kImplementations[] = {
#if PERCENT_PATH_AVX512
    // Form data's pairs and the scans are AVX2's, which every CPU that
    // this path runs on has.
    {"avx512", "AVX-512 VBMI2, 64 bytes at a time", HasAvx512Vbmi2,
     avx512::Encode, avx512::Decode, avx512::EncodedLength,
     avx512::DecodedLength, avx2::MarkedDecode, avx2::FindMark,
     avx2::SerializePairs, avx2::FindInvalid, avx512::DecodeChecked,
     avx2::FirstToEncode, avx2::FirstToDecode},
#endif
#if PERCENT_PATH_AVX2
    {"avx2", "AVX2, 32 bytes at a time", HasAvx2AndPopcnt, avx2::Encode,
     avx2::Decode, avx2::EncodedLength, avx2::DecodedLength, avx2::MarkedDecode,
     avx2::FindMark, avx2::SerializePairs, avx2::FindInvalid,
     avx2::DecodeChecked, avx2::FirstToEncode, avx2::FirstToDecode},
#endif
#if PERCENT_PATH_SSSE3
    {"ssse3", "SSSE3 and SSE4.1, 16 bytes at a time", HasSsse3AndSse41,
     ssse3::Encode, ssse3::Decode, ssse3::EncodedLength, ssse3::DecodedLength,
     ssse3::MarkedDecode, ssse3::FindMark, ssse3::SerializePairs,
     ssse3::FindInvalid, ssse3::DecodeChecked, ssse3::FirstToEncode,
     ssse3::FirstToDecode},
#endif
#if PERCENT_PATH_SSE2
    {"sse2", "SSE2, 16 bytes at a time", Always, sse2::Encode, sse2::Decode,
     sse2::EncodedLength, sse2::DecodedLength, sse2::MarkedDecode,
     sse2::FindMark, scalar::SerializePairs, sse2::FindInvalid,
     sse2::DecodeChecked, sse2::FirstToEncode, sse2::FirstToDecode},
#endif
#if PERCENT_PATH_NEON
    {"neon", "NEON, 16 bytes at a time", Always, neon::Encode, neon::Decode,
     neon::EncodedLength, neon::DecodedLength, neon::MarkedDecode,
     neon::FindMark, scalar::SerializePairs, neon::FindInvalid,
     neon::DecodeChecked, neon::FirstToEncode, neon::FirstToDecode},
#endif
    {"scalar", "one byte at a time, on any CPU", Always, scalar::Encode,
     scalar::Decode, scalar::EncodedLength, scalar::DecodedLength,
     scalar::MarkedDecode, scalar::FindMark, scalar::SerializePairs,
     scalar::FindInvalid, scalar::DecodeChecked, scalar::FirstToEncode,
     scalar::FirstToDecode},
};

const Implementation& Best() noexcept {
  for (const Implementation& candidate : kImplementations) {
    if (candidate.supported()) return candidate;
  }
  return kImplementations[std::size(kImplementations) - 1];
}

const Implementation& Choose() noexcept;

int ChooseAndEncode(const char* input, int inputLength, char* output,
                    int outputSize, const Tables& rules) noexcept {
  return Choose().encode(input, inputLength, output, outputSize, rules);
}

int ChooseAndDecode(const char* input, int inputLength, char* output,
                    int outputSize, const Tables& rules) noexcept {
  return Choose().decode(input, inputLength, output, outputSize, rules);
}

size_t ChooseAndSizeEncoded(const char* input, size_t length,
                            const Tables& rules) noexcept {
  return Choose().encodedLength(input, length, rules);
}

size_t ChooseAndSizeDecoded(const char* input, size_t length) noexcept {
  return Choose().decodedLength(input, length);
}

Marked ChooseAndDecodeMarked(const char* input, size_t length, char* output,
                             uint32_t* marks, const Tables& rules) noexcept {
  return Choose().markedDecode(input, length, output, marks, rules);
}

size_t ChooseAndFindMark(const char* text, size_t length) noexcept {
  return Choose().findMark(text, length);
}

size_t ChooseAndSerializePairs(const Pair* pairs, size_t count, char* output,
                               size_t outputSize, size_t& n,
                               const Tables& rules) noexcept {
  return Choose().serializePairs(pairs, count, output, outputSize, n, rules);
}

size_t ChooseAndFindInvalid(const char* text, size_t length,
                            bool nul) noexcept {
  return Choose().findInvalid(text, length, nul);
}

int ChooseAndDecodeChecked(const char* input, int inputLength, char* output,
                           int outputSize, const Tables& rules,
                           int& invalidAt) noexcept {
  return Choose().decodeChecked(input, inputLength, output, outputSize, rules,
                                invalidAt);
}

size_t ChooseAndFindFirstToEncode(const char* input, size_t length,
                                  const Tables& rules) noexcept {
  return Choose().firstToEncode(input, length, rules);
}

size_t ChooseAndFindFirstToDecode(const char* input, size_t length,
                                  const Tables& rules) noexcept {
  return Choose().firstToDecode(input, length, rules);
}

constexpr Implementation kStandIn{"",
                                  "chooses on first use",
                                  Always,
                                  ChooseAndEncode,
                                  ChooseAndDecode,
                                  ChooseAndSizeEncoded,
                                  ChooseAndSizeDecoded,
                                  ChooseAndDecodeMarked,
                                  ChooseAndFindMark,
                                  ChooseAndSerializePairs,
                                  ChooseAndFindInvalid,
                                  ChooseAndDecodeChecked,
                                  ChooseAndFindFirstToEncode,
                                  ChooseAndFindFirstToDecode};

}  // namespace

// Any thread may be the first to choose; each would store the same path.
std::atomic<const Implementation*> active{&kStandIn};

namespace {

// The choice replaces only the stand-in, so that a path that Force has set
// in the meantime stays set.
const Implementation& Choose() noexcept {
  const Implementation* expected = &kStandIn;
  const Implementation* chosen = &Best();
  if (!active.compare_exchange_strong(expected, chosen,
                                      std::memory_order_relaxed)) {
    chosen = expected;
  }
  return *chosen;
}

}  // namespace

Implementations Available() noexcept {
  return {std::begin(kImplementations), std::end(kImplementations)};
}

const Implementation& Active() noexcept {
  const Implementation* chosen = active.load(std::memory_order_relaxed);
  return chosen == &kStandIn ? Choose() : *chosen;
}

bool Force(std::string_view name) noexcept {
  for (const Implementation& candidate : kImplementations) {
    if (name == candidate.name && candidate.supported()) {
      active.store(&candidate, std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

}  // namespace percent::internal
