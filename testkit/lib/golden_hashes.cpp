// Golden hash files: FNV-1a 64 of each case's bytes, compared with or written to a text file.
#include "testkit/lib/golden_hashes.h"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>

namespace tvl::testkit {
namespace {

// Hashes test results and checks them against a text file of expected lines. Callers feed bytes
// into a ByteHash per case, and check_goldens formats each case with golden_line for both writing
// and comparing, so the two modes cannot disagree on format. The environment decides which mode
// runs.
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

std::string golden_line(const GoldenCase& c) {
  return fmt::format("{} {:016x} {}", c.name, c.hash.value(), c.hash.size());
}

bool updating() {
  const char* flag = std::getenv("CORVANE_UPDATE_GOLDENS");
  return flag != nullptr && std::string_view(flag) == "1";
}

}  // namespace

void ByteHash::add_bytes(const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) {
    // FNV-1a mixes the byte in before multiplying; swapping the steps would change the hashes.
    hash_ ^= bytes[i];
    hash_ *= kFnvPrime;
  }
  size_ += size;
}

std::vector<std::string> check_goldens(const std::filesystem::path& file, const std::vector<GoldenCase>& cases) {
  std::vector<std::string> differences;
  if (updating()) {
    // written beside the target and renamed over it
    const std::filesystem::path temporary = file.string() + ".tmp";
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      for (const GoldenCase& c : cases) out << golden_line(c) << '\n';
      if (!out) differences.push_back("cannot write " + temporary.string());
    }
    // A write error noticed above skips the rename, leaving the old golden file in place.
    if (differences.empty()) std::filesystem::rename(temporary, file);
    return differences;
  }

  std::ifstream in(file, std::ios::binary);
  if (!in) return {"cannot read " + file.string() + " (CORVANE_UPDATE_GOLDENS=1 writes it)"};
  std::map<std::string, std::string> expected;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // The key ends at the first space, which is why case names may not contain one.
    expected[line.substr(0, line.find(' '))] = line;
  }
  for (const GoldenCase& c : cases) {
    const std::string got = golden_line(c);
    const auto found = expected.find(c.name);
    if (found == expected.end()) {
      differences.push_back("no golden for: " + got);
    } else if (found->second != got) {
      differences.push_back("expected " + found->second + ", got " + got);
    }
    // Entries still left after the loop are stale. A second case of the same name finds nothing
    // and is reported.
    if (found != expected.end()) expected.erase(found);
  }
  for (const auto& [name, stale] : expected) differences.push_back("golden without a case: " + stale);
  return differences;
}

}  // namespace tvl::testkit
