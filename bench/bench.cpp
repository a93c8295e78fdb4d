// Times PercentCoder (the path chosen for this CPU) beside each of its paths
// that the CPU supports, the ceiling (a vector loop that only reads the input
// and writes as many bytes as the result has), memcpy, the loop that a user
// writes by hand, the string functions, the plain reference coder, and the
// peers that CMake found, all in one run; decoding in place too. Throughput
// counts input bytes.
//
// The paths are those that the implementation table lists and this CPU
// runs, best first, named in the report's context as "paths"; a path added
// to the table is timed with no change here.
//
// Names are operation/kind/size/coder, so that bench/ratios.py can set each
// coder beside the others on the same input; bench/plot.sh charts the
// --sizes run.

#include <benchmark/benchmark.h>
#include <percent/c.h>
#include <percent/coder.h>
#include <percent/pairs.h>
#include <percent/percent.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "implementation.h"
#include "reference_coder.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define PERCENT_BENCH_X86 1
#endif
#if PERCENT_BENCH_CURL
#include <curl/curl.h>
#endif
#if PERCENT_BENCH_BOOST_URL
#include <boost/url/encode.hpp>
#include <boost/url/grammar/alnum_chars.hpp>
#include <boost/url/params_view.hpp>
#include <boost/url/pct_string_view.hpp>
#endif

namespace {

// Fills size bytes of one kind, from a fixed seed so that every run times the
// same bytes.
std::string Generate(const std::string& kind, size_t size) {
  std::mt19937 random(20261222);
  const std::string alnum =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::string marks = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    const unsigned r = random();
    if (kind == "alnum") {
      c = alnum[r % alnum.size()];
    } else if (kind == "binary") {
      c = static_cast<char>(r);
    } else {  // form-like text: 80% letters and digits, 12% spaces, 8% marks
      const unsigned roll = r % 100;
      c = roll < 80   ? alnum[(r >> 8) % alnum.size()]
          : roll < 92 ? ' '
                      : marks[(r >> 8) % marks.size()];
    }
  }
  return bytes;
}

std::string Encoded(const std::string& bytes) {
  std::string text(3 * bytes.size() + 1, '\0');
  text.resize(PercentCoder().Encode(bytes.data(),
                                    static_cast<int>(bytes.size()), text.data(),
                                    static_cast<int>(text.size())));
  return text;
}

// What a coder returns when it cannot code an input at all: libcurl refuses
// to build a result larger than a few MB.
constexpr size_t kFailed = static_cast<size_t>(-1);

// One way of coding: it reads input and writes to output, which is large
// enough for any result, and returns the result's length.
using Coder = std::function<size_t(const std::string& input, char* output,
                                   size_t outputSize)>;

struct Contender {
  const char* name;
  Coder encode;
  Coder decode;
};

// The loop that a user writes by hand under the form rules: a 256-entry
// table of what each byte becomes, one byte at a time, with the room checked
// for each unit as the coder does.
constexpr std::array<char, 256> kPlainUnit = [] {
  std::array<char, 256> table{};  // 0: escaped
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<char>(c);
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = static_cast<char>(c);
  for (int c = 'a'; c <= 'z'; ++c) table[c] = static_cast<char>(c);
  table[' '] = '+';
  return table;
}();

constexpr std::array<signed char, 256> kPlainDigit = [] {
  std::array<signed char, 256> table{};
  for (signed char& value : table) value = -1;
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<signed char>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<signed char>(c - 55);
  for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<signed char>(c - 87);
  return table;
}();

// The loop by hand has the coder's interface, and is called as the coder
// is, through a function of its own that is not inlined into the timing
// loop; it returns -1 where the result does not fit.
[[gnu::noinline]] int PlainEncode(const char* in, int length, char* out,
                                  int size) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  int n = 0;
  for (int p = 0; p < length; ++p) {
    const auto c = static_cast<unsigned char>(in[p]);
    const char unit = kPlainUnit[c];
    if (unit != 0) {
      if (size - n <= 1) return -1;
      out[n++] = unit;
    } else {
      if (size - n <= 3) return -1;
      out[n] = '%';
      out[n + 1] = kHex[c >> 4];
      out[n + 2] = kHex[c & 15];
      n += 3;
    }
  }
  out[n] = '\0';
  return n;
}

[[gnu::noinline]] int PlainDecode(const char* in, int length, char* out,
                                  int size) {
  int n = 0;
  for (int p = 0; p < length;) {
    if (size - n <= 1) return -1;
    const char c = in[p];
    if (c == '%' && length - p > 2) {
      const int hi = kPlainDigit[static_cast<unsigned char>(in[p + 1])];
      const int lo = kPlainDigit[static_cast<unsigned char>(in[p + 2])];
      if ((hi | lo) >= 0) {
        out[n++] = static_cast<char>(hi << 4 | lo);
        p += 3;
        continue;
      }
    }
    out[n++] = c == '+' ? ' ' : c;
    ++p;
  }
  out[n] = '\0';
  return n;
}

// The ceiling: the least work that any coder does, a loop of the widest
// vectors this CPU has that reads every input byte and writes as many bytes
// as the result has, and its terminator. What it stores depends on what it
// loads, so that no load is dead. Each width is a loop of its own, compiled
// for its instructions; the bytes short of a vector go under a mask with
// AVX-512, else one at a time.
size_t CeilingEnd(const char* in, size_t i, size_t inLength, char* out,
                  size_t o, size_t outLength) {
  char last = 0;
  for (; i < inLength; ++i) last = static_cast<char>(last ^ in[i]);
  for (; o < outLength; ++o) out[o] = last;
  out[outLength] = '\0';
  return outLength;
}

#if PERCENT_BENCH_X86
__attribute__((target("avx512f,avx512bw"))) size_t Ceiling64(const char* in,
                                                             size_t inLength,
                                                             char* out,
                                                             size_t outLength) {
  __m512i x = _mm512_setzero_si512();
  size_t i = 0;
  size_t o = 0;
  for (; inLength - i >= 64 && outLength - o >= 64; i += 64, o += 64) {
    x = _mm512_loadu_si512(in + i);
    _mm512_storeu_si512(out + o, x);
  }
  for (; inLength - i >= 64; i += 64) {
    x = _mm512_or_si512(x, _mm512_loadu_si512(in + i));
  }
  for (; outLength - o >= 64; o += 64) _mm512_storeu_si512(out + o, x);
  const auto below = [](size_t count) { return (uint64_t{1} << count) - 1; };
  x = _mm512_or_si512(x, _mm512_maskz_loadu_epi8(below(inLength - i), in + i));
  _mm512_mask_storeu_epi8(out + o, below(outLength - o), x);
  out[outLength] = '\0';
  return outLength;
}

__attribute__((target("avx2"))) size_t Ceiling32(const char* in,
                                                 size_t inLength, char* out,
                                                 size_t outLength) {
  __m256i x = _mm256_setzero_si256();
  size_t i = 0;
  size_t o = 0;
  for (; inLength - i >= 32 && outLength - o >= 32; i += 32, o += 32) {
    x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), x);
  }
  for (; inLength - i >= 32; i += 32) {
    x = _mm256_or_si256(
        x, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i)));
  }
  for (; outLength - o >= 32; o += 32) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), x);
  }
  benchmark::DoNotOptimize(x);
  return CeilingEnd(in, i, inLength, out, o, outLength);
}
#endif

// SSE2 on x86, 8-byte words elsewhere.
size_t CeilingBase(const char* in, size_t inLength, char* out,
                   size_t outLength) {
#if PERCENT_BENCH_X86
  using Vector = __m128i;
  const auto load = [](const char* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  };
  const auto store = [](char* at, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v);
  };
  const auto combine = [](__m128i a, __m128i b) { return _mm_or_si128(a, b); };
#else
  using Vector = uint64_t;
  const auto load = [](const char* at) {
    uint64_t v = 0;
    std::memcpy(&v, at, 8);
    return v;
  };
  const auto store = [](char* at, uint64_t v) { std::memcpy(at, &v, 8); };
  const auto combine = [](uint64_t a, uint64_t b) { return a | b; };
#endif
  constexpr size_t kWidth = sizeof(Vector);
  Vector x{};
  size_t i = 0;
  size_t o = 0;
  for (; inLength - i >= kWidth && outLength - o >= kWidth;
       i += kWidth, o += kWidth) {
    x = load(in + i);
    store(out + o, x);
  }
  for (; inLength - i >= kWidth; i += kWidth) x = combine(x, load(in + i));
  for (; outLength - o >= kWidth; o += kWidth) store(out + o, x);
  benchmark::DoNotOptimize(x);
  return CeilingEnd(in, i, inLength, out, o, outLength);
}

using Ceiling = size_t (*)(const char*, size_t, char*, size_t);

// The widest ceiling loop that this CPU runs, and its vectors' width.
std::pair<Ceiling, int> ChooseCeiling() {
#if PERCENT_BENCH_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) {
    return {Ceiling64, 64};
  }
  if (__builtin_cpu_supports("avx2")) return {Ceiling32, 32};
  return {CeilingBase, 16};
#else
  return {CeilingBase, 8};
#endif
}

const std::pair<Ceiling, int> kCeiling = ChooseCeiling();

template <auto Operation>
size_t CallBuffered(const std::string& input, char* output, size_t outputSize) {
  return Operation(input.data(), static_cast<int>(input.size()), output,
                   static_cast<int>(outputSize));
}

const PercentCoder kCoder;

// The reference coder under the form rules.
int ReferenceEncode(const char* input, int length, char* output, int size) {
  return reference::Encode(input, length, output, size);
}

int ReferenceDecode(const char* input, int length, char* output, int size) {
  return reference::Decode(input, length, output, size);
}

int CoderEncode(const char* input, int length, char* output,
                int size) noexcept {
  return kCoder.Encode(input, length, output, size);
}
int CoderDecode(const char* input, int length, char* output,
                int size) noexcept {
  return kCoder.Decode(input, length, output, size);
}

// CoderDecode as a path's operation, for the in-place rows.
int CoderDecodeForm(const char* input, int length, char* output, int size,
                    const percent::internal::Tables&) noexcept {
  return CoderDecode(input, length, output, size);
}

std::vector<Contender> Contenders() {
  std::vector<Contender> all = {
      {"memcpy",
       [](const std::string& in, char* out, size_t) {
         std::memcpy(out, in.data(), in.size());
         return in.size();
       },
       [](const std::string& in, char* out, size_t) {
         std::memcpy(out, in.data(), in.size());
         return in.size();
       }},
      {"coder", CallBuffered<CoderEncode>, CallBuffered<CoderDecode>},
      {"plain", CallBuffered<PlainEncode>, CallBuffered<PlainDecode>},
      // The string functions: a new string for every result, and one
      // string cleared and reused, as a loop would.
      {"string",
       [](const std::string& in, char*, size_t) {
         return percent::Encode(in).size();
       },
       [](const std::string& in, char*, size_t) {
         return percent::Decode(in).size();
       }},
      {"append",
       [](const std::string& in, char*, size_t) {
         static std::string reused;
         reused.clear();
         percent::EncodeAppend(in, reused);
         return reused.size();
       },
       [](const std::string& in, char*, size_t) {
         static std::string reused;
         reused.clear();
         percent::DecodeAppend(in, reused);
         return reused.size();
       }},
      {"reference", CallBuffered<ReferenceEncode>,
       CallBuffered<ReferenceDecode>},
  };
  // Each path of the coder that this CPU supports, called directly, under
  // the form rules as PATH and under the other sets as PATH@SET.
  static const std::string kSets[] = {"form", "whatwg-form", "rfc3986",
                                      "component", "custom"};
  // PHP's urlencode: the form rules with "-_." passing too.
  static const percent::Rules kCustom = percent::kForm.Keep("-_.");
  static std::deque<std::string> names;
  for (const auto& path : percent::internal::Available()) {
    if (!path.supported()) continue;
    for (const std::string& set : kSets) {
      const percent::Rules* rules =
          set == "custom" ? &kCustom : percent::NamedRules(set);
      const auto call = [rules](percent::internal::Coding code) {
        return [code, rules](const std::string& in, char* out, size_t size) {
          return static_cast<size_t>(
              code(in.data(), static_cast<int>(in.size()), out,
                   static_cast<int>(size), rules->tables()));
        };
      };
      const std::string& name = names.emplace_back(
          set == "form" ? path.name : std::string(path.name) + "@" + set);
      all.push_back({name.c_str(), call(path.encode), call(path.decode)});
    }
  }
#if PERCENT_BENCH_CURL
  // libcurl escapes all but letters, digits and -._~, writes a space as %20,
  // and decodes no '+'; it allocates every result, freed here in the timing.
  all.push_back({"libcurl",
                 [](const std::string& in, char*, size_t) {
                   char* out = curl_easy_escape(nullptr, in.data(),
                                                static_cast<int>(in.size()));
                   if (out == nullptr) return kFailed;
                   const size_t length = std::strlen(out);
                   curl_free(out);
                   return length;
                 },
                 [](const std::string& in, char*, size_t) {
                   int length = 0;
                   char* out =
                       curl_easy_unescape(nullptr, in.data(),
                                          static_cast<int>(in.size()), &length);
                   if (out == nullptr) return kFailed;
                   curl_free(out);
                   return static_cast<size_t>(length);
                 }});
#endif
#if PERCENT_BENCH_BOOST_URL
  // Boost.URL, set to the same rules: only letters and digits pass and a
  // space is '+'. Its decoder accepts only valid escapes, so the timing
  // includes the validation that makes untrusted text a pct_string_view; the
  // result goes to a reused string.
  all.push_back({"boost_url",
                 [](const std::string& in, char* out, size_t size) {
                   boost::urls::encoding_opts options;
                   options.space_as_plus = true;
                   return boost::urls::encode(out, size, in,
                                              boost::urls::grammar::alnum_chars,
                                              options);
                 },
                 [](const std::string& in, char*, size_t) {
                   static std::string decoded;
                   boost::urls::encoding_opts options;
                   options.space_as_plus = true;
                   boost::urls::make_pct_string_view(in).value().decode(
                       options, boost::urls::string_token::assign_to(decoded));
                   return decoded.size();
                 }});
#endif
  return all;
}

// The inputs of one benchmark: a single one of 1 MiB, or many different short
// ones taken in turn, so that branch predictors cannot learn one short input
// by heart, as they never could in use.
using Inputs = std::vector<std::string>;

// The paths that this CPU runs, best first.
std::vector<std::string> SupportedPaths() {
  std::vector<std::string> names;
  for (const auto& path : percent::internal::Available()) {
    if (path.supported()) names.emplace_back(path.name);
  }
  return names;
}

const std::string& BestPath() {
  static const std::string best = SupportedPaths().front();
  return best;
}

// An output buffer of `size` bytes whose start lies half a page on from the
// input's in their addresses' low 12 bits. A store and a later load whose
// addresses agree in those bits may be taken as one, and held back until
// the store's address is known: where the allocator happens to give input
// and output the same offset in their pages, a loop that stores as far on
// as it loads runs at a fraction of its speed. Half a page keeps every
// contender clear of that, in every run.
struct Output {
  Output(size_t size, const char* input) : bytes(size + kPage) {
    const auto in = reinterpret_cast<uintptr_t>(input);
    const auto base = reinterpret_cast<uintptr_t>(bytes.data());
    start = bytes.data() + ((in + kPage / 2 - base) % kPage);
  }
  static constexpr uintptr_t kPage = 4096;
  std::vector<char> bytes;
  char* start;
};

// The path that PercentCoder takes, which each benchmark sets for itself
// before it times: the best one this CPU runs, unless one is named.
void TakePath(const std::string& forced) {
  const bool found =
      percent::internal::Force(forced.empty() ? BestPath() : forced);
  if (!found) std::abort();
}

void Run(benchmark::State& state, const Coder& coder, const Inputs& inputs,
         const std::string& forced = {}) {
  TakePath(forced);
  size_t largest = 0;
  for (const std::string& input : inputs)
    largest = std::max(largest, input.size());
  const size_t size = 3 * largest + 1;
  Output output(size, inputs.front().data());
  size_t next = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    const std::string& input = inputs[next];
    next = next + 1 == inputs.size() ? 0 : next + 1;
    benchmark::DoNotOptimize(input.data());
    const size_t length = coder(input, output.start, size);
    if (length == kFailed) {
      state.SkipWithError("the coder refused this input");
      break;
    }
    benchmark::DoNotOptimize(length);
    benchmark::ClobberMemory();
    bytes += static_cast<int64_t>(input.size());
  }
  state.SetBytesProcessed(bytes);
}

// The ceiling on each input, writing the length of its result.
void RunCeiling(benchmark::State& state, const Inputs& inputs,
                const Inputs& results) {
  size_t largest = 0;
  for (const std::string& result : results)
    largest = std::max(largest, result.size());
  Output output(largest + 1, inputs.front().data());
  size_t next = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    const std::string& input = inputs[next];
    const size_t resultLength = results[next].size();
    next = next + 1 == inputs.size() ? 0 : next + 1;
    benchmark::DoNotOptimize(input.data());
    const size_t length =
        kCeiling.first(input.data(), input.size(), output.start, resultLength);
    benchmark::DoNotOptimize(length);
    benchmark::ClobberMemory();
    bytes += static_cast<int64_t>(input.size());
  }
  state.SetBytesProcessed(bytes);
}

// Decodes in place: each input is first copied, untimed, into the buffer
// that is decoded, since decoding overwrites it.
void RunInPlace(benchmark::State& state, percent::internal::Coding decode,
                const std::string& input) {
  TakePath({});
  std::vector<char> buffer(input.size() + 1);
  int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(buffer.data(), input.data(), input.size());
    state.ResumeTiming();
    const int length =
        decode(buffer.data(), static_cast<int>(input.size()), buffer.data(),
               static_cast<int>(buffer.size()), percent::internal::kFormTables);
    benchmark::DoNotOptimize(length);
    benchmark::ClobberMemory();
    bytes += static_cast<int64_t>(input.size());
  }
  state.SetBytesProcessed(bytes);
}

// Short inputs come in pools of up to 1024 different ones, of 1 MiB at most.
constexpr size_t kPoolInputs = 1024;
constexpr size_t kPoolBytes = 1 << 20;

// Registers operation/kind/size/coder for both operations, for the named
// contenders (all of them if none are named), under a prefix if one is given.
void Register(const std::string& prefix, const std::string& kind, size_t size,
              const std::vector<std::string>& only) {
  // Inputs live as long as the program: the benchmarks refer to them.
  static std::deque<Inputs> all;
  const size_t count = std::clamp<size_t>(kPoolBytes / size, 1, kPoolInputs);
  const std::string plain = Generate(kind, size * count);
  Inputs& encodeInputs = all.emplace_back();
  Inputs& decodeInputs = all.emplace_back();
  for (size_t i = 0; i < count; ++i) {
    encodeInputs.push_back(plain.substr(i * size, size));
    decodeInputs.push_back(Encoded(encodeInputs.back()));
  }
  const std::string suffix = "/" + kind + "/" + std::to_string(size) + "/";
  const auto wanted = [&only](const std::string& name) {
    return only.empty() ||
           std::find(only.begin(), only.end(), name) != only.end();
  };
  // The decode inputs are the encode inputs' results, and the other way
  // round.
  if (wanted("ceiling")) {
    benchmark::RegisterBenchmark(
        (prefix + "encode" + suffix + "ceiling").c_str(),
        [&encodeInputs, &decodeInputs](benchmark::State& s) {
          RunCeiling(s, encodeInputs, decodeInputs);
        });
    benchmark::RegisterBenchmark(
        (prefix + "decode" + suffix + "ceiling").c_str(),
        [&encodeInputs, &decodeInputs](benchmark::State& s) {
          RunCeiling(s, decodeInputs, encodeInputs);
        });
  }
  for (const Contender& c : Contenders()) {
    const std::string name = c.name;
    if (!wanted(name)) continue;
    benchmark::RegisterBenchmark(
        (prefix + "encode" + suffix + name).c_str(),
        [&encodeInputs, coder = c.encode](benchmark::State& s) {
          Run(s, coder, encodeInputs);
        });
    benchmark::RegisterBenchmark(
        (prefix + "decode" + suffix + name).c_str(),
        [&decodeInputs, coder = c.decode](benchmark::State& s) {
          Run(s, coder, decodeInputs);
        });
  }
  // PercentCoder with each path but the best forced, as coder=PATH: what
  // it costs where that path is the best.
  for (const std::string& path : SupportedPaths()) {
    const std::string name = "coder=" + path;
    if (path == BestPath() || !wanted(name)) continue;
    benchmark::RegisterBenchmark((prefix + "encode" + suffix + name).c_str(),
                                 [&encodeInputs, path](benchmark::State& s) {
                                   Run(s, CallBuffered<CoderEncode>,
                                       encodeInputs, path);
                                 });
    benchmark::RegisterBenchmark((prefix + "decode" + suffix + name).c_str(),
                                 [&decodeInputs, path](benchmark::State& s) {
                                   Run(s, CallBuffered<CoderDecode>,
                                       decodeInputs, path);
                                 });
  }
  // In place, beside decoding into a separate buffer, for the coder and each
  // of its paths, on single large inputs.
  if (count != 1 || !prefix.empty()) return;
  std::vector<std::pair<std::string, percent::internal::Coding>> inPlace = {
      {"coder", CoderDecodeForm}};
  for (const auto& path : percent::internal::Available()) {
    if (path.supported()) inPlace.emplace_back(path.name, path.decode);
  }
  for (const auto& [name, decode] : inPlace) {
    if (!wanted(name)) continue;
    benchmark::RegisterBenchmark(
        (prefix + "decode" + suffix + name + "-in-place").c_str(),
        [&decodeInputs, decode = decode](benchmark::State& s) {
          RunInPlace(s, decode, decodeInputs.front());
        })
        ->UseRealTime();
  }
}

// ---------------------------------------------------------------------------
// The URL Standard's sets, rules that keep escapes, normalising, the first
// byte to code and strict decoding, on 1 MiB inputs for each path, named as
// above (operation/kind/size/PATH@SET), so that bench/ratios.py sets each
// beside the same path's form rules, lenient decoding or encoding. Each
// runs through the library's own entry points with the path forced, since
// stray '%' and strict decoding's pieces are taken there.

struct UrlCase {
  const char* name;
  percent::Rules rules;
};

const UrlCase kUrlCases[] = {
    {"url-c0-control", percent::kUrlC0Control},
    {"url-fragment", percent::kUrlFragment},
    {"url-query", percent::kUrlQuery},
    {"url-special-query", percent::kUrlSpecialQuery},
    {"url-path", percent::kUrlPath},
    {"url-userinfo", percent::kUrlUserinfo},
    {"url-path-valid",
     percent::kUrlPath.KeepEscapes(percent::Rules::Percent::kKeptInEscapes)},
    {"url-query-escape", percent::kUrlQuery.Escape("&=+")},
};

// Runs `code` on input with the path forced, and leaves the best path
// forced afterwards, as the other benchmarks expect.
template <typename Code>
void RunForced(benchmark::State& state, const char* path,
               const std::string& input, Code code) {
  percent::internal::Force(path);
  int64_t bytes = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(input.data());
    benchmark::DoNotOptimize(code(input));
    benchmark::ClobberMemory();
    bytes += static_cast<int64_t>(input.size());
  }
  state.SetBytesProcessed(bytes);
  for (const auto& best : percent::internal::Available()) {
    if (best.supported()) {
      percent::internal::Force(best.name);
      break;
    }
  }
}

void RegisterUrlSets() {
  static std::deque<std::string> inputs;
  static std::vector<char> output(3 * (1 << 20) + 1);
  for (const char* kind : {"text", "alnum", "binary"}) {
    const std::string& plain = inputs.emplace_back(Generate(kind, 1 << 20));
    const std::string& encoded = inputs.emplace_back(Encoded(plain));
    const std::string suffix = std::string("/") + kind + "/1048576/";
    for (const auto& path : percent::internal::Available()) {
      if (!path.supported()) continue;
      const std::string name = path.name;
      const auto add = [&](const std::string& operation,
                           const std::string& contender,
                           const std::string& input, auto code) {
        benchmark::RegisterBenchmark(
            (operation + suffix + contender).c_str(),
            [path = path.name, &input, code](benchmark::State& state) {
              RunForced(state, path, input, code);
            });
      };
      for (const UrlCase& c : kUrlCases) {
        const percent::Rules* rules = &c.rules;
        add("encode", name + "@" + c.name, plain,
            [rules](const std::string& in) {
              return percent::EncodeInto(
                  in.data(), static_cast<int>(in.size()), output.data(),
                  static_cast<int>(output.size()), *rules);
            });
        add("decode", name + "@" + c.name, encoded,
            [rules](const std::string& in) {
              return percent::DecodeInto(
                  in.data(), static_cast<int>(in.size()), output.data(),
                  static_cast<int>(output.size()), *rules);
            });
      }
      add("normalize", name, encoded, [](const std::string& in) {
        return percent::NormalizeInto(
            in.data(), static_cast<int>(in.size()), output.data(),
            static_cast<int>(output.size()), percent::kRfc3986);
      });
      add("first-to-encode", name, plain, [](const std::string& in) {
        return percent::FirstToEncode(in, percent::kUrlC0Control);
      });
      add("first-to-decode", name, encoded, [](const std::string& in) {
        return percent::FirstToDecode(in, percent::kRfc3986);
      });
      add("find-invalid-escape", name, encoded,
          [](const std::string& in) { return percent::FindInvalidEscape(in); });
      add("decode-string", name, encoded,
          [](const std::string& in) { return percent::Decode(in).size(); });
      add("decode-strict", name, encoded, [](const std::string& in) {
        return percent::DecodeStrict(in).text.size();
      });
      add("decode-stream", name, encoded, [](const std::string& in) {
        percent::StreamDecoder decoder;
        static std::string out;
        out.clear();
        decoder.Decode(in, out);
        return out.size();
      });
      add("decode-stream-strict", name, encoded, [](const std::string& in) {
        percent::StreamDecoder decoder(
            percent::StreamDecoder::Checking::kStrict);
        static std::string out;
        out.clear();
        decoder.Decode(in, out);
        return out.size();
      });
      add("decode-c", name, encoded, [](const std::string& in) {
        return percent_decode(in.data(), in.size(), output.data(),
                              output.size(), nullptr);
      });
      add("decode-c-strict", name, encoded, [](const std::string& in) {
        size_t at = 0;
        return percent_decode_strict(in.data(), in.size(), output.data(),
                                     output.size(), nullptr, &at);
      });
    }
  }
}

// The paths that this CPU runs, best first, and the contenders named.
std::vector<std::string> PathsAnd(const std::vector<std::string>& others) {
  std::vector<std::string> names = SupportedPaths();
  names.insert(names.end(), others.begin(), others.end());
  return names;
}

// PercentCoder with each path but the best forced.
std::vector<std::string> ForcedAnd(const std::vector<std::string>& others) {
  std::vector<std::string> names = others;
  for (const std::string& path : SupportedPaths()) {
    if (path != BestPath()) names.push_back("coder=" + path);
  }
  return names;
}

}  // namespace

void RegisterPairs();

// By default: the three kinds of 1 MiB input for every contender, decoded in
// place too, and short inputs of 1 to 64 bytes, and 256, for the coder with
// the best path and with each other one forced, the loop by hand and the
// ceiling. With --sizes instead: text of 16
// bytes to 64 MiB for each path, the ceiling, memcpy and the peers, for
// bench/plot.sh.
int main(int argc, char** argv) {
  const bool sizes = argc > 1 && std::string(argv[1]) == "--sizes";
  std::string pathList;
  for (const std::string& path : SupportedPaths()) {
    pathList += (pathList.empty() ? "" : ",") + path;
  }
  benchmark::AddCustomContext("paths", pathList);
  benchmark::AddCustomContext(
      "ceiling", std::to_string(kCeiling.second) + "-byte vectors");
  if (sizes) {
    --argc;
    ++argv;
    for (size_t size = 16; size <= (64u << 20); size *= 4) {
      Register("sizes/", "text", size,
               PathsAnd({"ceiling", "memcpy", "libcurl", "boost_url"}));
    }
  } else {
    for (const char* kind : {"text", "alnum", "binary"}) {
      Register("", kind, 1 << 20, {});
    }
    for (const size_t size :
         {1, 2, 3, 4, 6, 8, 12, 16, 20, 24, 32, 40, 48, 64, 256}) {
      for (const char* kind : {"text", "alnum", "binary"}) {
        Register("", kind, size,
                 PathsAnd(ForcedAnd({"coder", "plain", "ceiling"})));
      }
    }
    RegisterPairs();
    RegisterUrlSets();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// Form data's pairs, on 1 MiB of form data of two shapes: "form", names of
// 3 to 12 letters and values of 0 to 200 bytes of the text kind, and
// "dense", a letter and one byte of it; both encoded under the form rules.
// For each path: parsing into decoded pairs ("pairs"), the raw iteration
// with the decoded sizes ("pairs-raw") and the path's plain decode of the
// same bytes ("pairs-plain"); serialising the decoded pairs ("serialize")
// and the path's encode of their names and values back to back
// ("serialize-plain"). Boost.URL's params_view, iterated with decoding,
// stands beside parsing. Parsing counts the text's bytes; serialising, the
// names' and values'.
namespace {

struct FormData {
  std::string text;
  std::vector<std::pair<std::string, std::string>> pairs;
  std::vector<percent::Pair> views;
  std::string joined;  // the names and values, decoded, back to back
};

FormData MakeFormData(const std::string& shape, size_t size) {
  std::mt19937 random(20261223);
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  const std::string source = Generate("text", 1 << 16);
  const bool dense = shape == "dense";
  FormData data;
  while (data.text.size() < size) {
    std::string name(dense ? 1 : 3 + random() % 10, '\0');
    for (char& c : name) c = letters[random() % letters.size()];
    const size_t length = dense ? 1 : random() % 201;
    std::string value =
        source.substr(random() % (source.size() - length), length);
    if (!data.text.empty()) data.text += '&';
    data.text += name + "=" + percent::Encode(value);
    data.joined += name + value;
    data.pairs.emplace_back(std::move(name), std::move(value));
  }
  for (const auto& [name, value] : data.pairs)
    data.views.push_back({name, value});
  return data;
}

// Runs `work` on the path named, which PercentCoder's operations take for
// the while, and gives the path taken before back after.
template <typename Work>
void OnPath(benchmark::State& state, const char* path, size_t bytes,
            Work work) {
  const char* const before = percent::internal::Active().name;
  percent::internal::Force(path);
  for (auto _ : state) {
    benchmark::DoNotOptimize(work());
    benchmark::ClobberMemory();
  }
  percent::internal::Force(before);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes));
}

}  // namespace

void RegisterPairs() {
  static std::deque<FormData> all;
  static std::vector<char> output;
  for (const char* shape : {"form", "dense"}) {
    const FormData& data = all.emplace_back(MakeFormData(shape, 1 << 20));
    output.resize(std::max(output.size(),
                           3 * data.joined.size() + 3 * data.views.size() + 1));
    const std::string suffix = std::string("/") + shape + "/1048576/";
    for (const auto& path : percent::internal::Available()) {
      if (!path.supported()) continue;
      const char* name = path.name;
      const auto add = [&](const char* operation, auto body) {
        benchmark::RegisterBenchmark(
            (operation + suffix + name).c_str(),
            [name, body](benchmark::State& s) { body(s, name); });
      };
      add("pairs", [&data](benchmark::State& s, const char* on) {
        OnPath(s, on, data.text.size(),
               [&] { return percent::DecodePairs(data.text).size(); });
      });
      add("pairs-raw", [&data](benchmark::State& s, const char* on) {
        OnPath(s, on, data.text.size(), [&] {
          size_t total = 0;
          for (const percent::RawPair& pair : percent::RawPairs(data.text)) {
            total += pair.decodedNameLength() + pair.decodedValueLength();
          }
          return total;
        });
      });
      add("pairs-plain", [&data, &path](benchmark::State& s, const char* on) {
        OnPath(s, on, data.text.size(), [&] {
          return path.decode(data.text.data(),
                             static_cast<int>(data.text.size()), output.data(),
                             static_cast<int>(output.size()),
                             percent::kForm.tables());
        });
      });
      add("serialize", [&data](benchmark::State& s, const char* on) {
        OnPath(s, on, data.joined.size(), [&] {
          return percent::SerializeInto(data.views.data(), data.views.size(),
                                        output.data(), output.size());
        });
      });
      add("serialize-plain",
          [&data, &path](benchmark::State& s, const char* on) {
            OnPath(s, on, data.joined.size(), [&] {
              return path.encode(data.joined.data(),
                                 static_cast<int>(data.joined.size()),
                                 output.data(), static_cast<int>(output.size()),
                                 percent::kWhatwgForm.tables());
            });
          });
    }
#if PERCENT_BENCH_BOOST_URL
    benchmark::RegisterBenchmark(
        ("pairs" + suffix + "boost_url").c_str(), [&data](benchmark::State& s) {
          boost::urls::encoding_opts options;
          options.space_as_plus = true;
          for (auto _ : s) {
            size_t total = 0;
            for (const auto& param :
                 boost::urls::params_view(data.text, options)) {
              total += param.key.size() + param.value.size();
            }
            benchmark::DoNotOptimize(total);
          }
          s.SetBytesProcessed(static_cast<int64_t>(s.iterations()) *
                              static_cast<int64_t>(data.text.size()));
        });
#endif
  }
}
