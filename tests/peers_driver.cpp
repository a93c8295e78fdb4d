// Codes records from stdin under a named rule set, so that one process
// serves a peer test's every input:
//   peers_driver encode|decode SET
// Each record, in and out, is a 4-byte little-endian length and that many
// bytes.

#include <percent/percent.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

bool ReadRecord(std::string& record) {
  unsigned char size[4];
  if (std::fread(size, 1, 4, stdin) != 4) return false;
  const uint32_t length = size[0] | size[1] << 8 | size[2] << 16 |
                          static_cast<uint32_t>(size[3]) << 24;
  record.resize(length);
  return std::fread(record.data(), 1, length, stdin) == length;
}

bool WriteRecord(std::string_view record) {
  const auto length = static_cast<uint32_t>(record.size());
  const unsigned char size[4] = {static_cast<unsigned char>(length),
                                 static_cast<unsigned char>(length >> 8),
                                 static_cast<unsigned char>(length >> 16),
                                 static_cast<unsigned char>(length >> 24)};
  return std::fwrite(size, 1, 4, stdout) == 4 &&
         std::fwrite(record.data(), 1, record.size(), stdout) == record.size();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view operation = argc == 3 ? argv[1] : "";
  const percent::Rules* rules =
      argc == 3 ? percent::NamedRules(argv[2]) : nullptr;
  if ((operation != "encode" && operation != "decode") || rules == nullptr) {
    std::fputs("usage: peers_driver encode|decode SET\n", stderr);
    return 2;
  }
  std::string record;
  while (ReadRecord(record)) {
    const std::string coded = operation == "encode"
                                  ? percent::Encode(record, *rules)
                                  : percent::Decode(record, *rules);
    if (!WriteRecord(coded)) return 1;
  }
  return std::ferror(stdin) || std::fflush(stdout) != 0 ? 1 : 0;
}
