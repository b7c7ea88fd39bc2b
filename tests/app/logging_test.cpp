/*
 * Runs the file logger in a temporary folder and reads back what it wrote. LoggingTest starts a
 * logger through init_logging_with, and the tests log through the TVL_ macros or log_panic, then
 * compare the text of the current file or the names of the rotated ones. The returned handle must
 * stay in scope while messages are logged; several tests read the file while it is still alive, so
 * they also rely on lines reaching the file promptly. The last two tests call the escaping
 * function and the folder lookup without a logger.
 */
#include "app/base/logging.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#include "core/base/log.h"
#include "core/base/worker.h"
#include "testkit/lib/env_override.h"
#include "testkit/lib/temp_folder.h"

namespace tvl::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Empty text is no number, so a line with "file.cpp::" does not pass.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One line of the log file without its line break: "[2026-01-02 03:04:05.123456 +01:00] WARN
// [target] file.cpp:12: message" (a plain matcher: std::regex trips a false warning of GCC 12
// in the sanitizer build).
bool is_log_line(std::string_view line) {
  // the time stamp, 'd' a digit and 's' the sign of the offset
  constexpr std::string_view kStamp = "[dddd-dd-dd dd:dd:dd.dddddd sdd:dd] ";
  // Needed before the loop, which indexes the line up to the length of the pattern.
  if (line.size() < kStamp.size()) return false;
  for (size_t i = 0; i < kStamp.size(); ++i) {
    const char c = line[i];
    // 'd' and 's' in the pattern are placeholders; every other character must match itself.
    const bool ok = kStamp[i] == 'd' ? c >= '0' && c <= '9' : kStamp[i] == 's' ? c == '+' || c == '-' : c == kStamp[i];
    if (!ok) return false;
  }
  line.remove_prefix(kStamp.size());
  const size_t level_end = line.find(' ');
  constexpr std::string_view kLevels[] = {"ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
  if (level_end == std::string_view::npos ||
      std::find(std::begin(kLevels), std::end(kLevels), line.substr(0, level_end)) == std::end(kLevels))
    return false;
  line.remove_prefix(level_end + 1);
  // The first "] " closes the target. A position below 2 means empty brackets, "[]", which are
  // refused: a message without a target must still show some name.
  const size_t target_end = line.find("] ");
  if (!line.starts_with('[') || target_end == std::string_view::npos || target_end < 2 ||
      line.substr(1, target_end - 1).find(']') != std::string_view::npos)
    return false;
  line.remove_prefix(target_end + 2);
  // "<file>:<line>: " with a file of at least one character
  for (size_t colon = line.find(": "); colon != std::string_view::npos; colon = line.find(": ", colon + 1)) {
    // With colon at 0 the subtraction wraps round and rfind searches the whole line; the colon > 0
    // test below then refuses the match.
    const size_t number = line.rfind(':', colon - 1);
    if (number != std::string_view::npos && number > 0 && colon > 0 &&
        all_digits(line.substr(number + 1, colon - number - 1)))
      return true;
  }
  return false;
}

// Each test gets a folder of its own. Handles are locals of the test body, so they are gone before
// the fixture removes the folder.
class LoggingTest : public ::testing::Test {
 protected:
  // The default size is far above what a test writes, so only tests that pass a small one see a
  // rotation. The handle tests false when the logger could not start.
  LoggerHandle start(uint64_t rotate_bytes = 1'000'000, std::optional<std::string> filter = std::nullopt) {
    LogOptions options;
    options.dir = dir_ / "logs";
    options.rotate_bytes = rotate_bytes;
    options.filter = std::move(filter);
    return init_logging_with(options);
  }
  // Binary mode keeps the bytes as written, which the checks for '\r' need. A missing file reads
  // as an empty string, so a check that some text is absent proves little without one that finds
  // text.
  std::string current() {
    std::ifstream in(dir_ / "logs" / "tavrel_rCURRENT.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Takes every name but the current file's. The numbers are padded to five digits, so sorting by
  // name also sorts by number. The folder must exist, or the iterator throws.
  std::vector<std::string> numbered() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "logs"))
      if (e.path().filename() != "tavrel_rCURRENT.log") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Must be declared before dir_, whose initializer reads it: members are initialized in the order
  // of declaration.
  const testkit::TempFolder folder_;
  const fs::path dir_ = folder_.path();
};

TEST_F(LoggingTest, LineLayout) {
  {
    auto handle = start();
    ASSERT_TRUE(handle);
    TVL_WARN("tavrel::app", "slider `{}` moved", "Hips");
    TVL_INFO("", "no target");
  }
  const std::string text = current();
  size_t lines = 0;
  // Counts only lines that end in '\n'; a cut-off last line is caught by the ends_with check
  // below.
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_TRUE(is_log_line(std::string_view(text).substr(start, end - start))) << text.substr(start, end - start);
    ++lines;
  }
  // The logger's own start line and the two messages above.
  EXPECT_EQ(lines, 3u);
  EXPECT_TRUE(text.ends_with('\n'));
  EXPECT_NE(text.find("] INFO [tavrel::logging] app/base/logging.cpp:"), std::string::npos) << text;
  EXPECT_NE(text.find(": Corvane 0.2.0 starting (linux x86_64)\n"), std::string::npos);
  EXPECT_NE(text.find("] WARN [tavrel::app] tests/app/logging_test.cpp:"), std::string::npos) << text;
  EXPECT_NE(text.find(": slider `Hips` moved\n"), std::string::npos);
  // An empty target is written as <unnamed>.
  EXPECT_NE(text.find("] INFO [<unnamed>] tests/app/logging_test.cpp:"), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST_F(LoggingTest, AppendsAcrossStarts) {
  { auto handle = start(); }
  { auto handle = start(); }
  const std::string text = current();
  size_t count = 0;
  for (size_t pos = 0; (pos = text.find("Corvane 0.2.0 starting", pos)) != std::string::npos; ++pos) ++count;
  // Both start lines are in one file, so a second start neither empties the current file nor
  // rotates it away.
  EXPECT_EQ(count, 2u);
}

TEST_F(LoggingTest, RotatesToNumberedFilesAndKeepsFour) {
  auto handle = start(2000);
  ASSERT_TRUE(handle);
  const std::string filler(300, 'x');
  for (int i = 0; i < 10; ++i) TVL_INFO("tavrel::app", "{}", filler);  // about 3.6 KB: one rotation
  EXPECT_EQ(numbered(), std::vector<std::string>{"tavrel_r00000.log"});
  // Together 70 lines of more than 300 bytes make over 21,000 bytes. At 2,400 bytes a file at
  // most, that is at least eight rotations, so old files have to go.
  for (int i = 0; i < 60; ++i) TVL_INFO("tavrel::app", "{}", filler);
  // Old files are deleted on the logger's own thread: wait for it.
  for (int i = 0; i < 200 && numbered().size() > 4; ++i) std::this_thread::sleep_for(10ms);
  const auto names = numbered();
  ASSERT_EQ(names.size(), 4u);
  // "tavrel_r" has 8 characters, so the five digits begin at index 8. A first number above 0 shows
  // that the oldest files were the ones deleted.
  EXPECT_GT(std::stoi(names.front().substr(8, 5)), 0);
  // Numbers are consecutive, newest kept.
  for (size_t i = 1; i < names.size(); ++i)
    EXPECT_EQ(std::stoi(names[i].substr(8, 5)), std::stoi(names[i - 1].substr(8, 5)) + 1);
  // The last line may carry a file past the limit; 400 bytes leave room for one line of filler
  // with its prefix.
  for (const auto& name : names) EXPECT_LE(fs::file_size(dir_ / "logs" / name), 2000u + 400u);
}

TEST_F(LoggingTest, NextNumberIsAboveTheHighestPresent) {
  fs::create_directories(dir_ / "logs");
  // The temporary stream closes at the end of the statement, so the file is in place before the
  // logger starts.
  std::ofstream(dir_ / "logs" / "tavrel_r00041.log") << "old\n";
  auto handle = start(100);
  // These 200 characters alone exceed the limit of 100 bytes, so a rotation is due by the next
  // message. It takes 41 + 1 = 42 as its number and does not begin again at 0.
  TVL_INFO("tavrel::app", "{}", std::string(200, 'y'));
  TVL_INFO("tavrel::app", "after rotation");
  EXPECT_TRUE(fs::exists(dir_ / "logs" / "tavrel_r00042.log"));
  EXPECT_NE(current().find("after rotation"), std::string::npos);
}

TEST_F(LoggingTest, DebugLoggingSwitchesTheWholeFilter) {
  auto handle = start(1'000'000, "warn");
  TVL_DEBUG("tavrel::app", "hidden before");
  set_debug_logging(true);
  TVL_DEBUG("tavrel::app", "shown while on");
  // Switching off sets the level to info and does not bring back the "warn" of the start, which is
  // why "info after" is expected in the file.
  set_debug_logging(false);
  TVL_DEBUG("tavrel::app", "hidden after");
  TVL_INFO("tavrel::app", "info after");
  const std::string text = current();
  EXPECT_EQ(text.find("hidden before"), std::string::npos);
  EXPECT_NE(text.find("shown while on"), std::string::npos);
  EXPECT_EQ(text.find("hidden after"), std::string::npos);
  EXPECT_NE(text.find("info after"), std::string::npos);
  EXPECT_NE(text.find("] INFO [tavrel::logging] app/base/logging.cpp:"), std::string::npos);
  // Each switch logs the new level, and at info level that line passes the filter in both
  // directions.
  EXPECT_NE(text.find(": log level debug\n"), std::string::npos);
  EXPECT_NE(text.find(": log level info\n"), std::string::npos);
}

TEST_F(LoggingTest, InvalidFilterOrUnwritableFolderMeansNoLogger) {
  // The filter must be refused before the folder is made: an existing "logs" folder would keep the
  // next step from putting a file of that name there.
  EXPECT_FALSE(start(1'000'000, "shout"));
  fs::create_directories(dir_);
  std::ofstream(dir_ / "logs") << "a file where the folder should be";
  EXPECT_FALSE(start());
  set_debug_logging(true);  // nothing running: no effect, no crash
}

TEST_F(LoggingTest, PanicLineCarriesTheBacktrace) {
  {
    auto handle = start();
    log_panic("invariant broken");
  }
  const std::string text = current();
  const size_t at = text.find("] ERROR [tavrel::logging] ");
  ASSERT_NE(at, std::string::npos);
  // The first frame, numbered 0, follows directly on the line after the message. Searching from
  // the error line on keeps an earlier match from counting.
  EXPECT_NE(text.find(": panic: invariant broken\n   0: ", at), std::string::npos);
}

// No message begins a line of its own or carries terminal control bytes: a forged record after
// a line break stays inside the line that logged it, escaped; only a panic's backtrace, which
// comes from the binary, takes the lines after it, and its description is escaped too.
TEST_F(LoggingTest, ControlCharactersInMessagesAreEscaped) {
  {
    auto handle = start();
    TVL_WARN("tavrel::app::mcp_tools", "MCP tool select_body failed: no body matches `{}`",
             "x\n[2026-01-01 00:00:00.000000 +00:00] ERROR [tavrel::app] app.cpp:1: FORGED\x1b[2J\r\t\x7f\x01");
    // Line breaks in an argument count as well as those in the format text: here a path holds one.
    TVL_INFO("tavrel::app", "Saved {}", "/home/v/a\nb.corv");
    log_panic("broken\nERROR FORGED PANIC");
  }
  const std::string text = current();
  EXPECT_NE(text.find("no body matches `x\\n[2026-01-01 00:00:00.000000 +00:00] ERROR [tavrel::app] app.cpp:1: "
                      "FORGED\\x1b[2J\\r\\t\\x7f\\x01`\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(": Saved /home/v/a\\nb.corv\n"), std::string::npos) << text;
  EXPECT_NE(text.find(": panic: broken\\nERROR FORGED PANIC\n   0: "), std::string::npos) << text;
  // Checks the raw bytes of the whole file, the backtrace included.
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // every line but a backtrace's begins with a time stamp
  std::istringstream lines(text);
  // Backtrace lines are known by their indent of at least two spaces; a message that broke out of
  // its line would begin with neither that nor "[".
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(line.starts_with("[") || line.starts_with("   ") || line.starts_with("  ")) << line;
  EXPECT_EQ(text.find("\nERROR FORGED"), std::string::npos);
  EXPECT_EQ(text.find("\n[2026-01-01"), std::string::npos);
}

TEST(EscapeLogMessage, EveryControlCharacterAndNothingElse) {
  struct Case {
    std::string message;
    std::string escaped;
  };
  // Bytes of multi-byte UTF-8 characters pass unchanged, and so does a backslash. A logged \n can
  // therefore stand for a line break or for those two characters. The last case gives its length,
  // since the leading zero byte would otherwise end the string at once.
  const Case cases[] = {
      {"plain text, Unicode: K\xc3\xb6rper \xe2\x80\xa8, a \\ stays", "plain text, Unicode: K\xc3\xb6rper \xe2\x80\xa8, a \\ stays"},
      {"\n\r\t", "\\n\\r\\t"},
      {std::string("\0\x01\x1b\x1f\x7f", 5), "\\x00\\x01\\x1b\\x1f\\x7f"},
  };
  for (const Case& c : cases) EXPECT_EQ(log::escape_log_message(c.message), c.escaped);
  // With true as second argument line breaks stay, while other control characters are still
  // escaped.
  EXPECT_EQ(log::escape_log_message("a\nb\x1b", true), "a\nb\\x1b");
}

TEST(LogDir, FollowsXdgDataHome) {
  // Has to be a named object: a temporary would be destroyed at the semicolon, before log_dir
  // reads the variable.
  const testkit::EnvOverride data_home("XDG_DATA_HOME", "/srv/data");
  EXPECT_EQ(log_dir(), fs::path("/srv/data/tavrel/data/logs"));
}

}  // namespace
}  // namespace tvl::app
