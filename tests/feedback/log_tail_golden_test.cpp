// Log-tail redaction on fixed texts, byte for byte as it was when the goldens were written: a
// faster redaction must give the same output. The texts are drawn from a seed out of pieces
// holding every redacted pattern, its near misses and neighbours that decide whole words.
#include "feedback/log_tail.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "testkit/lib/golden_hashes.h"

namespace tvl::feedback::log_tail_golden_test {

using testkit::ByteHash;
using testkit::GoldenCase;

const char* const kGoldenFile = CORVANE_SOURCE_DIR "/tests/feedback/log_tail_goldens.txt";

// Pieces a log line is made of: plain text, every pattern the redaction looks for in several
// spellings, and the characters around them (word characters, UTF-8, quotes, separators).
constexpr std::array<std::string_view, 78> kPieces = {
    "[2026-12-13 03:30:12.000000 +00:00] INFO [tavrel::app] ", "app/build/run.cpp:42: ", "refit 120 garments ",
    "\n", "\n", " ", " ", "_", "-", ".", "/", "\\", "\\\\", "\"", "'", ":", "=", "é", "日本", "\xFF", "\xC3",
    "C:\\Users\\marie\\Documents", "C:\\\\USERS\\\\Marie\\\\x", "/home/marie/mods", "/HOME/MARIE/", "users/marie",
    "marie", "Marie", "MARIE", "mariella", "_marie_", "émarie", "marieé", "1marie", "Users\\mo\\", "mo", "user",
    "users\\user\\", "DESKTOP-7Q", "desktop-7q", "DESKTOP-7QX", "xDESKTOP-7Q", "pc", "Bearer ", "bearer abcdefgh",
    "BEARER abc", "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.e30.sig", "ghp_", "ghp_abcdefghij0123", "gho_0123456789",
    "ghs_short", "ghu_ABCDEFGHIJKL", "github_pat_11ABCDEFG0123456789_abcdefghij", "xghp_abcdefghijkl", "gho_ghp_abcdefghijk",
    "token", "token=", "token: ", "\"token\": \"abcdef123456\"", "access_token=zyxwvu987654", "token_type=bearer",
    "api_key=SECRETVALUE1", "apikey: 'abc123def456'", "api-key=\"k-e-y.v_a~l+u/e=\"", "secret", "secret=s3cr3t!",
    "password = hunter2hunter2", "PASSWORD:\"pw\"", "app_key=abcdefgh", "mytoken=abcdefghijk", "tokenx=abcdefgh",
    "abc-de-0123456789abcdef0123456789abcdef", "abc-de-0123456789ABCDEF0123456789ABCDEF", "s3cr3t", "<redacted>",
    "<user>", "<pc>"};

// splitmix64: the fixed draw of pieces.
uint64_t next_random(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// About `size` bytes of pieces drawn from `seed`.
std::string drawn_text(uint64_t seed, size_t size) {
  std::string text;
  while (text.size() < size) text += kPieces[next_random(seed) % kPieces.size()];
  return text;
}

TEST(LogTailGoldenTest, RedactionIsUnchanged) {
  const std::vector<std::pair<std::string, RedactionInputs>> inputs = {
      {"full", {{"marie"}, {"abc-de-0123456789abcdef0123456789abcdef"}, "DESKTOP-7Q"}},
      {"two_names_two_secrets", {{"mo", "Marie"}, {"s3cr3t", "0123456789abcdef"}, "pc"}},
      {"placeholder_like_names", {{"user", "redacted"}, {"<user>", "e"}, "<pc>"}},
      {"nothing", {{}, {}, std::nullopt}},
      {"unicode_name", {{"émarie", "日本"}, {}, "DESKTOP-7QX"}},
  };
  std::vector<GoldenCase> cases;
  for (const auto& [name, redaction] : inputs) {
    for (uint64_t seed = 1; seed <= 4; ++seed) {
      ByteHash hash;
      const std::string out = redact_log_text(drawn_text(seed, 6'000 * seed), redaction);
      hash.add_bytes(out.data(), out.size());
      cases.push_back({name + "_" + std::to_string(seed), hash});
    }
  }
  // past the 1 MiB recut, and a plain log with a few patterns (the benchmark's kind)
  {
    ByteHash hash;
    const std::string out = redact_log_text(drawn_text(9, 1'400'000), inputs[3].second);
    hash.add_bytes(out.data(), out.size());
    cases.push_back({"recut", hash});
  }
  {
    std::string text;
    for (int i = 0; text.size() < 300'000; ++i) {
      text += "[2026-12-13 03:30:" + std::to_string(i % 60) + ".000000 +00:00] INFO app/build/run.cpp:" + std::to_string(i) + ": ";
      text += i % 50 == 0 ? "opened /home/marie/mods/x.corv with token=abcdef123456 on DESKTOP-7Q\n" : "refit 120 garments in 2.5 s\n";
    }
    ByteHash hash;
    const std::string out = redact_log_text(text, inputs[0].second);
    hash.add_bytes(out.data(), out.size());
    cases.push_back({"plain_log", hash});
  }
  const std::vector<std::string> differences = testkit::check_goldens(kGoldenFile, cases);
  for (const std::string& difference : differences) ADD_FAILURE() << difference;
}

}  // namespace tvl::feedback::log_tail_golden_test
