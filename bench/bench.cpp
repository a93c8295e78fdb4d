// Times PercentCoder (the path chosen for this CPU) beside each of its paths
// that the CPU supports, memcpy (the limit), the string functions, the plain
// reference coder, and the peers that CMake found, all in one run; decoding
// in place too. Throughput counts input bytes.
//
// Names are operation/kind/size/coder, so that bench/ratios.py can set each
// coder beside the others on the same input; bench/plot.sh charts the
// --sizes run.

#include <benchmark/benchmark.h>
#include <percent/coder.h>
#include <percent/pairs.h>
#include <percent/percent.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "implementation.h"
#include "reference_coder.h"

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

void Run(benchmark::State& state, const Coder& coder, const Inputs& inputs) {
  size_t largest = 0;
  for (const std::string& input : inputs)
    largest = std::max(largest, input.size());
  std::vector<char> output(3 * largest + 1);
  size_t next = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    const std::string& input = inputs[next];
    next = next + 1 == inputs.size() ? 0 : next + 1;
    benchmark::DoNotOptimize(input.data());
    const size_t length = coder(input, output.data(), output.size());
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

// Decodes in place: each input is first copied, untimed, into the buffer
// that is decoded, since decoding overwrites it.
void RunInPlace(benchmark::State& state, percent::internal::Coding decode,
                const std::string& input) {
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
  for (const Contender& c : Contenders()) {
    const std::string name = c.name;
    if (!only.empty() &&
        std::find(only.begin(), only.end(), name) == only.end()) {
      continue;
    }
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
  // In place, beside decoding into a separate buffer, for the coder and each
  // of its paths, on single large inputs.
  if (count != 1 || !prefix.empty()) return;
  std::vector<std::pair<std::string, percent::internal::Coding>> inPlace = {
      {"coder", CoderDecodeForm}};
  for (const auto& path : percent::internal::Available()) {
    if (path.supported()) inPlace.emplace_back(path.name, path.decode);
  }
  for (const auto& [name, decode] : inPlace) {
    if (!only.empty() &&
        std::find(only.begin(), only.end(), name) == only.end()) {
      continue;
    }
    benchmark::RegisterBenchmark(
        (prefix + "decode" + suffix + name + "-in-place").c_str(),
        [&decodeInputs, decode = decode](benchmark::State& s) {
          RunInPlace(s, decode, decodeInputs.front());
        })
        ->UseRealTime();
  }
}

}  // namespace

void RegisterPairs();

// By default: the three kinds of 1 MiB input for every contender, decoded in
// place too, and short inputs of 1 to 256 bytes for the coder and its paths.
// With --sizes instead: text of 16 bytes to 64 MiB for each path, memcpy and
// the peers, for bench/plot.sh.
int main(int argc, char** argv) {
  const bool sizes = argc > 1 && std::string(argv[1]) == "--sizes";
  if (sizes) {
    --argc;
    ++argv;
    for (size_t size = 16; size <= (64u << 20); size *= 4) {
      Register("sizes/", "text", size,
               {"avx2", "ssse3", "sse2", "scalar", "memcpy", "libcurl",
                "boost_url"});
    }
  } else {
    for (const char* kind : {"text", "alnum", "binary"}) {
      Register("", kind, 1 << 20, {});
    }
    for (const size_t size : {1, 2, 4, 8, 16, 24, 32, 48, 64, 256}) {
      for (const char* kind : {"text", "alnum", "binary"}) {
        Register("", kind, size, {"coder", "avx2", "ssse3", "sse2", "scalar"});
      }
    }
    RegisterPairs();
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
  std::string joined;            // the names and values, decoded, back to back
  percent::DecodedPairs parsed;  // the text parsed: one buffer
  std::vector<percent::Pair> decoded;  // views into it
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
  data.parsed = percent::DecodePairs(data.text);
  data.decoded = data.parsed.views();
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
      add("serialize-decoded", [&data](benchmark::State& s, const char* on) {
        OnPath(s, on, data.joined.size(), [&] {
          return percent::SerializeInto(data.decoded.data(),
                                        data.decoded.size(), output.data(),
                                        output.size());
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
