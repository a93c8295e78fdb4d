// Codes records from stdin under a named rule set, so that one process
// serves a peer test's every input:
//   peers_driver encode|decode|pairs|serialize SET
// Each record, in and out, is a 4-byte little-endian length and that many
// bytes. For form data, a list of pairs is one record holding a record for
// each name and each value in turn: what "pairs" writes for each body that
// it reads, and what "serialize" reads for each text that it writes.

#include <percent/pairs.h>
#include <percent/percent.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool ReadRecord(std::string& record) {
  unsigned char size[4];
  if (std::fread(size, 1, 4, stdin) != 4) return false;
  const uint32_t length = uint32_t{size[0]} | uint32_t{size[1]} << 8 |
                          uint32_t{size[2]} << 16 | uint32_t{size[3]} << 24;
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

void AppendRecord(std::string& to, std::string_view record) {
  const auto length = static_cast<uint32_t>(record.size());
  for (int shift = 0; shift < 32; shift += 8) {
    to += static_cast<char>(length >> shift & 0xFF);
  }
  to += record;
}

// The names and values of a list record, in turn; false if it is cut short.
bool SplitRecords(std::string_view list, std::vector<std::string_view>& items) {
  items.clear();
  while (list.size() >= 4) {
    const auto byte = [&](size_t i) {
      return static_cast<uint32_t>(static_cast<unsigned char>(list[i]));
    };
    const uint32_t length =
        byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
    if (list.size() - 4 < length) return false;
    items.push_back(list.substr(4, length));
    list.remove_prefix(4 + length);
  }
  return list.empty() && items.size() % 2 == 0;
}

std::string PairsRecord(std::string_view body, const percent::Rules& rules) {
  std::string list;
  for (const percent::Pair pair : percent::DecodePairs(body, rules)) {
    AppendRecord(list, pair.name);
    AppendRecord(list, pair.value);
  }
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view operation = argc == 3 ? argv[1] : "";
  const percent::Rules* rules =
      argc == 3 ? percent::NamedRules(argv[2]) : nullptr;
  if ((operation != "encode" && operation != "decode" && operation != "pairs" &&
       operation != "serialize") ||
      rules == nullptr) {
    std::fputs("usage: peers_driver encode|decode|pairs|serialize SET\n",
               stderr);
    return 2;
  }
  std::string record;
  std::vector<std::string_view> items;
  std::vector<percent::Pair> pairs;
  while (ReadRecord(record)) {
    std::string coded;
    if (operation == "encode") {
      coded = percent::Encode(record, *rules);
    } else if (operation == "decode") {
      coded = percent::Decode(record, *rules);
    } else if (operation == "pairs") {
      coded = PairsRecord(record, *rules);
    } else {
      if (!SplitRecords(record, items)) return 1;
      pairs.clear();
      for (size_t i = 0; i < items.size(); i += 2) {
        pairs.push_back({items[i], items[i + 1]});
      }
      coded = percent::Serialize(pairs, *rules);
    }
    if (!WriteRecord(coded)) return 1;
  }
  return std::ferror(stdin) || std::fflush(stdout) != 0 ? 1 : 0;
}
