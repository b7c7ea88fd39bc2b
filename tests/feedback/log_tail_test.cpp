// Log tail and redaction: the cut to the tail, each replacement rule, and the whole redaction on
// a synthetic log of more than 512,000 bytes.
#include "feedback/log_tail.h"

#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "core/base/text.h"
#include "testkit/lib/config_fixtures.h"
#include "testkit/lib/odd_files.h"

namespace tvl::feedback {
namespace {

constexpr std::string_view kAccessKey = "abc-de-0123456789abcdef0123456789abcdef";
constexpr std::string_view kAgentToken = "mcp-token-5f3a9c";

RedactionInputs inputs() {
  return RedactionInputs{{"Al", "marie"}, {std::string(kAgentToken), std::string(kAccessKey)}, "DESKTOP-7Q"};
}

TEST(CutLogHead, KeepsTheTailFromALineStart) {
  EXPECT_EQ(cut_log_head("short\n", 100), "short\n");
  EXPECT_EQ(cut_log_head("0123456789", 10), "0123456789");
  // the cut point (byte 4) lies inside "aaaa"'s line: the tail starts after its line feed
  EXPECT_EQ(cut_log_head("aaaa\nbbbb\ncc\n", 9), std::string(kLeftOutLine) + "bbbb\ncc\n");
  // the cut point falls exactly on the start of "bbbb": that line still goes
  EXPECT_EQ(cut_log_head("aaaa\nbbbb\ncc\n", 8), std::string(kLeftOutLine) + "cc\n");
  // no line feed after the cut point: from the cut point, moved forward to a character start
  EXPECT_EQ(cut_log_head("ab\xC3\xA9xyz", 4), std::string(kLeftOutLine) + "xyz");
  EXPECT_EQ(cut_log_head("abc\xC3\xA9xyz", 5), std::string(kLeftOutLine) + "\xC3\xA9xyz");
}

TEST(ReplaceIgnoringCase, WholeWordsOnlyWhenAsked) {
  struct Case {
    const char* text;
    bool whole_word;
    const char* expected;
  };
  const Case cases[] = {
      {"Marie and MARIE and marie.", true, "<user> and <user> and <user>."},
      {"marie_x mariee xmarie marie1 _marie", true, "marie_x mariee xmarie marie1 _marie"},
      {"\xC3\xA9marie marie\xC3\xA9", true, "\xC3\xA9marie marie\xC3\xA9"},  // é is a word character
      {"(marie) marie-x", true, "(<user>) <user>-x"},
      {"xmariex", false, "x<user>x"},
      {"mariemarie", false, "<user><user>"},
  };
  for (const Case& c : cases) EXPECT_EQ(replace_ignoring_case(c.text, "marie", "<user>", c.whole_word), c.expected) << c.text;
  EXPECT_EQ(replace_ignoring_case("ab", "abc", "x", false), "ab");
  EXPECT_EQ(replace_ignoring_case("ab", "", "x", false), "ab");
  // only ASCII letters fold: É does not match é
  EXPECT_EQ(replace_ignoring_case("ren\xC3\x89", "ren\xC3\xA9", "x", false), "ren\xC3\x89");
}

// The synthetic log: filler lines past 512,000 bytes, then one line per case.
struct RedactionCase {
  const char* rule;
  std::string line;
  std::string expected;
};

std::vector<RedactionCase> redaction_cases() {
  const std::string key(kAccessKey);
  return {
      {"access key", "sending with " + key + " now", "sending with <redacted> now"},
      {"agent token", "token header " + std::string(kAgentToken), "token header <redacted>"},
      {"profile path, backslashes", R"(open C:\Users\marie\Documents\a.corv)", R"(open C:\Users\<user>\Documents\a.corv)"},
      {"profile path, doubled backslashes", R"("path":"C:\\users\\MARIE\\x")", R"("path":"C:\\Users\\<user>\\x")"},
      {"profile path, slashes, short name", "c:/USERS/Al/file.txt", "c:/Users/<user>/file.txt"},
      {"home folder", "/home/marie/.local/share/tavrel", "/home/<user>/.local/share/tavrel"},
      {"home folder, short name", "/home/al/x", "/home/<user>/x"},
      {"short name alone stays", "hello Al there", "hello Al there"},
      {"user name as a word", "saved by Marie. Bye marie", "saved by <user>. Bye <user>"},
      {"user name inside words stays", "marie_x mariee xmarie marie1", "marie_x mariee xmarie marie1"},
      {"pc name", "host desktop-7q. DESKTOP-7QX", "host <pc>. DESKTOP-7QX"},
      {"bearer with 8", "Authorization: Bearer abcdefgh", "Authorization: Bearer <redacted>"},
      {"bearer with 7", "Authorization: bearer abcdefg", "Authorization: bearer abcdefg"},
      {"bearer with two spaces", "bearer  abcdefghij", "bearer  abcdefghij"},
      {"bearer behind a letter", "xbearer abcdefghij", "xbearer abcdefghij"},
      {"github token with 10", "pushed with ghp_0123456789 ok", "pushed with <redacted> ok"},
      {"github token with 9", "pushed with ghp_012345678 ok", "pushed with ghp_012345678 ok"},
      {"fine-grained github token", "github_pat_11ABCDEFG0123456789", "<redacted>"},
      {"github prefix inside a token", "gho_AAAAAAAAAA-ghs_BBBBBBBBBB/ghu_CCCCCCCCCC", "<redacted>"},
      {"password with 6", "password=abcdef", "password=<redacted>"},
      {"password with 5", "password=abcde", "password=abcde"},
      {"quoted key and value", R"({"token" : "abcdefgh", "api-key":'secret12'})", R"({"token" : "<redacted>", "api-key":'<redacted>'})"},
      {"key behind an underscore", "access_token=abcdefgh client_secret: 12345678", "access_token=<redacted> client_secret: <redacted>"},
      {"key behind a letter or before an underscore", "xpassword=abcdefgh token_type=abcdefgh", "xpassword=abcdefgh token_type=abcdefgh"},
      {"key in a value", "password=token=abcdefgh", "password=<redacted>"},
      {"key without separator", "token abcdefgh", "token abcdefgh"},
  };
}

TEST(CollectLogTail, RedactsASyntheticLogOverTheTailLength) {
  testkit::TempFolder dir;
  std::string log;
  for (int i = 0; log.size() < 600'000; ++i)
    log += fmt::format("[2026-12-13 03:30:00.000000 +00:00] INFO [tavrel::app] app/job.cpp:{}: filler line {}\n", i, i);
  std::string expected;
  for (const RedactionCase& c : redaction_cases()) {
    log += c.line + "\n";
    expected += c.expected + "\n";
  }
  ASSERT_GT(log.size(), 512'000u);
  dir.write(kCurrentLogFileName, log);

  const auto tail = collect_log_tail(dir.path(), inputs());
  ASSERT_TRUE(tail);
  EXPECT_TRUE(tail->starts_with(kLeftOutLine));
  EXPECT_LE(tail->size(), kLogTailBytes + kLeftOutLine.size());
  // the line under the cut point is gone: the kept part starts with a whole line
  EXPECT_TRUE(tail->substr(kLeftOutLine.size()).starts_with("[2026-12-13"));
  ASSERT_TRUE(tail->ends_with(expected)) << tail->substr(tail->size() - std::min(tail->size(), expected.size() + 200));

  // each case alone, so that a failing rule is named
  for (const RedactionCase& c : redaction_cases()) EXPECT_EQ(redact_log_text(c.line, inputs()), c.expected) << c.rule;
}

TEST(CollectLogTail, ShortEmptyMissingAndInvalidLogs) {
  testkit::TempFolder dir;
  EXPECT_EQ(collect_log_tail(dir.path(), {}), std::nullopt) << "no log file";
  dir.write(kCurrentLogFileName, "");
  EXPECT_EQ(collect_log_tail(dir.path(), {}), "");

  std::string exact(kLogTailBytes - 1, 'x');
  exact += '\n';
  dir.write(kCurrentLogFileName, exact);
  EXPECT_EQ(collect_log_tail(dir.path(), {}), exact) << "512,000 bytes come back whole";

  dir.write(kCurrentLogFileName, "bad \xFF byte\n");
  EXPECT_EQ(collect_log_tail(dir.path(), {}), "bad \xEF\xBF\xBD byte\n");

  // a tail without a line feed after the cut point starts at the cut point
  dir.write(kCurrentLogFileName, std::string(kLogTailBytes + 10, 'y'));
  EXPECT_EQ(collect_log_tail(dir.path(), {}), std::string(kLeftOutLine) + std::string(kLogTailBytes, 'y'));
}

TEST(CollectLogTail, OnlyTheEndIsReadAndItGivesWhatTheWholeLogWould) {
  testkit::TempFolder dir;
  // lines of three-byte characters with stray continuation and lead bytes, so that the read's
  // start falls inside sequences of every kind
  std::string body;
  for (int i = 0; body.size() < kLogTailBytes + 64; ++i)
    body += (i % 3 == 0) ? "\xE2\x82\xAC\xE2\x82\xAC \x80\x80\xBF line\n" : (i % 3 == 1) ? "\xF0\x9F\x98\x80\xE2\n" : "plain\n";
  for (size_t extra = 0; extra < 24; ++extra) {
    const std::string log = body.substr(body.size() - (kLogTailBytes + extra));
    dir.write(kCurrentLogFileName, log);
    EXPECT_EQ(collect_log_tail(dir.path(), {}), redact_log_text(cut_log_head(decode_utf8_lossy(log), kLogTailBytes), {}))
        << extra << " bytes past the tail";
  }

  // a log of 4 GB: its end alone is read
  const std::string end = "\nsecond to last\nlast line\n";
  const auto huge = dir.path() / kCurrentLogFileName;
  ASSERT_TRUE(testkit::make_sparse_file(huge, 4ull << 30));
  {
    std::ofstream out(huge, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>((4ull << 30) - end.size()));
    out << end;
  }
  const auto tail = collect_log_tail(dir.path(), {});
  // the line of zeros under the cut point goes
  EXPECT_EQ(tail, std::string(kLeftOutLine) + "second to last\nlast line\n");
}

TEST(RedactLogText, ATextGrownPast1MiBIsCutAgain) {
  // every "al" path grows by several bytes, pushing the text past the limit
  std::string text;
  while (text.size() < 1'000'000) text += "users/al users/al users/al\n";
  const std::string redacted = redact_log_text(text, RedactionInputs{{"al"}, {}, std::nullopt});
  EXPECT_TRUE(redacted.starts_with(kLeftOutLine));
  EXPECT_LE(redacted.size(), kLogTailRecutBytes + kLeftOutLine.size());
  EXPECT_LE(redacted.size(), kLogTailMaxBytes);
  EXPECT_TRUE(redacted.ends_with("Users/<user> Users/<user> Users/<user>\n"));
}

}  // namespace
}  // namespace tvl::feedback
