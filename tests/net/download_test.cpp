// Downloads through the partial file against a loopback test server: progress, length check,
// cancel, truncation, inactivity, and what is left on disk after each outcome.
#include "net/download.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <mutex>

#include <fmt/format.h>

#include "core/base/atomic_file.h"
#include "testkit/lib/loopback_http_server.h"
#include "testkit/lib/temp_folder.h"

namespace tvl::net {
namespace {

using testkit::CannedAnswer;
using testkit::LoopbackHttpServer;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Two tests cover name and length parsing alone; the others run http_download against a loopback
// server and compare its result with the progress reports, the requests received or the files left
// on disk. The fixture gives each test its own server, temporary folder, cancel flag and report
// list. A test registers an answer for a path, downloads it and then compares. Reports are
// gathered under a mutex during the transfer and read without it once the call has returned. After
// a failed download the target must not exist.
const std::expected<void, std::string> kSuccess;

using ProgressCalls = std::vector<std::pair<uint64_t, std::optional<uint64_t>>>;

// The factor 131 is odd, so the first term runs through all 256 byte values before it repeats, and
// i / 977 shifts that cycle by one every 977 bytes: byte 977 is 244 where the first term alone
// gives 243. A block stored at the wrong offset is thus likely to show in a comparison.
std::string patterned_bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
  return bytes;
}

class HttpDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = LoopbackHttpServer::start(30s);
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    // Nothing here creates the updates folder, so the downloader has to make it;
    // AClosedPortCannotBeReached relies on its absence at the start.
    target = folder / "updates" / "Corvane-Setup-0.3.0.exe";
  }

  // The callback keeps a pointer to the fixture, so it must not be called after the test has
  // ended.
  TransferProgress record() {
    return [this](uint64_t done, std::optional<uint64_t> total) {
      std::lock_guard lock(mutex);
      calls.emplace_back(done, total);
    };
  }

  std::expected<void, std::string> download(std::string_view path, DownloadLimits limits = {}) {
    return http_download(server->url(path), target, record(), cancel, limits);
  }

  std::unique_ptr<LoopbackHttpServer> server;
  // Must stay above folder: members are initialised in the order of their declaration, and folder
  // takes its path from temp.
  const testkit::TempFolder temp;
  const fs::path folder = temp.path();
  fs::path target;
  CancelFlag cancel{false};
  std::mutex mutex;
  ProgressCalls calls;
};

TEST(PartialDownloadPath, ReplacesTheExtensionWithPart) {
  // Just the last extension goes, so a.b.c becomes a.b.part. A leading dot starts a name, not an
  // extension, and the name .. has none either, so both simply gain .part; a lone trailing dot
  // counts as an extension and is replaced.
  const std::pair<const char*, const char*> cases[] = {
      {"/u/Setup-0.3.0.exe", "/u/Setup-0.3.0.part"},
      {"/u/setup", "/u/setup.part"},
      {"/u/.hidden", "/u/.hidden.part"},
      {"/u/setup.", "/u/setup.part"},
      {"/u/a.b.c", "/u/a.b.part"},
      {"/u/..", "/u/...part"},
      {"setup.exe", "setup.part"},
  };
  for (const auto& [target, partial] : cases) EXPECT_EQ(partial_download_path(target), fs::path(partial)) << target;
}

TEST(ParseContentLength, ReadsDigitsWithoutTrimming) {
  // One leading plus is allowed but blanks are not, unlike in parse_retry_after. The value may
  // reach 2^64 - 1; one more gives no value and doesn't wrap to 0.
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {
      {"123", 123},    {"+7", 7},          {"0", 0},
      {"18446744073709551615", UINT64_MAX}, {"18446744073709551616", std::nullopt},
      {" 5", std::nullopt}, {"5\t", std::nullopt}, {"", std::nullopt},
      {"+", std::nullopt},  {"12a", std::nullopt}, {"1\x80", std::nullopt},
  };
  for (const auto& [value, length] : cases) EXPECT_EQ(parse_content_length(value), length) << value;
}

TEST_F(HttpDownload, StreamsToThePartialFileWithProgressAndRenamesWhenComplete) {
  const std::string setup = patterned_bytes(700'000);
  CannedAnswer answer = CannedAnswer::text(200, setup, "application/octet-stream");
  answer.piece_bytes = 100'000;
  answer.piece_delay = 5ms;
  server->answer("/dl/Corvane-Setup-0.3.0.exe", answer);

  ASSERT_EQ(download("/dl/Corvane-Setup-0.3.0.exe"), kSuccess);
  EXPECT_EQ(read_file_bytes(target), setup);
  EXPECT_FALSE(fs::exists(partial_download_path(target)));

  // Four is the fewest possible: one report of 0 at the start, then at least three steps, since
  // two steps of at most 262,144 bytes cover only 524,288 of the 700,000. The check also guards
  // front() and back() below.
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls.front(), std::pair(uint64_t{0}, std::optional<uint64_t>{700'000}));
  EXPECT_EQ(calls.back(), std::pair(uint64_t{700'000}, std::optional<uint64_t>{700'000}));
  for (size_t i = 1; i < calls.size(); ++i) {
    EXPECT_GT(calls[i].first, calls[i - 1].first);
    EXPECT_LE(calls[i].first - calls[i - 1].first, 262'144u);
    EXPECT_EQ(calls[i].second, std::optional<uint64_t>{700'000});
  }
  EXPECT_EQ(server->requests().at(0).header("user-agent"), "tavrel/0.2.0");
}

TEST_F(HttpDownload, WithoutADeclaredLengthEveryReportHasNoTotal) {
  CannedAnswer answer = CannedAnswer::text(200, patterned_bytes(300'000));
  answer.omit_length = true;
  server->answer("/dl/setup.exe", answer);

  ASSERT_EQ(download("/dl/setup.exe"), kSuccess);
  EXPECT_EQ(fs::file_size(target), 300'000u);
  for (const auto& [done, total] : calls) EXPECT_EQ(total, std::nullopt);
  EXPECT_EQ(calls.back().first, 300'000u);
}

TEST_F(HttpDownload, AnEmptyBodyGivesAnEmptyFileAfterOneReport) {
  server->answer("/dl/empty.exe", CannedAnswer::text(200, ""));
  ASSERT_EQ(download("/dl/empty.exe"), kSuccess);
  // The total is a known 0, not a missing one, and the opening report also serves as the last.
  EXPECT_EQ(calls, (ProgressCalls{{0, 0}}));
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(HttpDownload, AStatusOtherThan200CreatesNothing) {
  const auto result = download("/dl/missing.exe");
  EXPECT_EQ(result, std::unexpected(std::string("the download answered 404")));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(partial_download_path(target)));
  EXPECT_TRUE(calls.empty());
}

TEST_F(HttpDownload, ACancelAlreadySetReportsOnceThenRemovesThePartialFile) {
  server->answer("/dl/setup.exe", CannedAnswer::text(200, patterned_bytes(50'000)));
  cancel = true;
  EXPECT_EQ(download("/dl/setup.exe"), std::unexpected(std::string("cancelled")));
  // The flag takes effect only after the head has arrived and the opening report of 0 bytes is
  // made, hence one call here and one request below.
  EXPECT_EQ(calls, (ProgressCalls{{0, 50'000}}));
  EXPECT_FALSE(fs::exists(partial_download_path(target)));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(server->requests().size(), 1u) << "the connection is made and the head received";
}

TEST_F(HttpDownload, ACancelDuringTheBodyRemovesThePartialFile) {
  CannedAnswer answer = CannedAnswer::text(200, patterned_bytes(2'000'000));
  answer.piece_bytes = 50'000;
  answer.piece_delay = 20ms;
  server->answer("/dl/setup.exe", answer);
  const TransferProgress cancel_after_first_piece = [this](uint64_t done, std::optional<uint64_t>) {
    // The opening report has done at 0 and must not set the flag, or this would repeat the case of
    // a cancel set beforehand. With 40 pieces 20 ms apart, much of the body is still unsent when
    // the flag is set.
    if (done > 0) cancel = true;
  };

  EXPECT_EQ(http_download(server->url("/dl/setup.exe"), target, cancel_after_first_piece, cancel),
            std::unexpected(std::string("cancelled")));
  EXPECT_FALSE(fs::exists(partial_download_path(target)));
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(HttpDownload, ABodyShorterThanDeclaredIsATruncation) {
  CannedAnswer answer = CannedAnswer::text(200, patterned_bytes(600));
  answer.declared_length = 1000;
  server->answer("/dl/setup.exe", answer);

  EXPECT_EQ(download("/dl/setup.exe"), std::unexpected(std::string("the download stopped at 600 of 1000 bytes")));
  EXPECT_FALSE(fs::exists(partial_download_path(target)));
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(HttpDownload, ABodyPastTheLimitStopsThereAndLeavesNothing) {
  // a long body in pieces with no declared length (it would run until the connection closes),
  // and a declared length above the limit
  CannedAnswer endless = CannedAnswer::text(200, patterned_bytes(4'000'000));
  endless.omit_length = true;
  endless.piece_bytes = 20'000;
  CannedAnswer declared = CannedAnswer::text(200, patterned_bytes(300'000));
  struct Case {
    const char* name;
    CannedAnswer answer;
    // True where the declared length alone, 300,000 against a limit of 200,000, is enough to
    // refuse the download.
    bool head_refused;
  };
  const Case cases[] = {{"endless", endless, false}, {"declared above", declared, true}};
  for (const Case& c : cases) {
    calls.clear();
    server->answer("/dl/setup.exe", c.answer);
    DownloadLimits limits;
    limits.max_bytes = 200'000;
    EXPECT_EQ(download("/dl/setup.exe", limits),
              std::unexpected(std::string("the download is larger than the expected 200000 bytes")))
        << c.name;
    EXPECT_FALSE(fs::exists(partial_download_path(target))) << c.name;
    EXPECT_FALSE(fs::exists(target)) << c.name;
    // Ten pieces of 20,000 bytes reach the limit exactly; a count of 200,000 is allowed, but
    // nothing beyond it may be reported.
    for (const auto& [done, total] : calls) EXPECT_LE(done, 200'000u) << c.name;
    if (c.head_refused) {
      EXPECT_TRUE(calls.empty()) << c.name << ": refused before the partial file was made";
    }
  }
}

TEST_F(HttpDownload, ABodyThatStallsBeyondTheInactivityLimitFails) {
  CannedAnswer answer = CannedAnswer::text(200, patterned_bytes(5000));
  answer.stall_after = 1000;
  answer.stall_for = 20s;
  server->answer("/dl/setup.exe", answer);

  EXPECT_EQ(download("/dl/setup.exe", DownloadLimits{300ms}), std::unexpected(std::string("nothing arrived for 300 ms")));
  EXPECT_FALSE(fs::exists(partial_download_path(target)));
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(HttpDownload, ASlowButSteadyBodyOutlastsTheInactivityLimit) {
  // Twelve pieces 100 ms apart take longer in total than the 1 s limit, yet bytes keep coming.
  CannedAnswer answer = CannedAnswer::text(200, patterned_bytes(12'000));
  answer.piece_bytes = 1000;
  answer.piece_delay = 100ms;
  server->answer("/dl/setup.exe", answer);

  // The limit runs from the last arrival, not from the start; at ten times the gap between pieces
  // it leaves room for a slow machine.
  ASSERT_EQ(download("/dl/setup.exe", DownloadLimits{1000ms}), kSuccess);
  EXPECT_EQ(fs::file_size(target), 12'000u);
}

TEST_F(HttpDownload, ReplacesAnEarlierFileAndFollowsALoopbackRedirect) {
  const std::string setup = patterned_bytes(4096);
  server->answer("/latest/setup.exe", CannedAnswer::redirect(302, "/files/setup.exe"));
  server->answer("/files/setup.exe", CannedAnswer::text(200, setup));
  fs::create_directories(target.parent_path());
  // The old content differs from the new, so the comparison below fails if an existing target is
  // left in place.
  ASSERT_TRUE(write_file_atomically(target, "old", "tmp"));

  ASSERT_EQ(download("/latest/setup.exe"), kSuccess);
  EXPECT_EQ(read_file_bytes(target), setup);
}

TEST_F(HttpDownload, AClosedPortCannotBeReached) {
  // Starting a server and stopping it again yields a port number that was just in use and now has
  // no listener.
  auto probe = LoopbackHttpServer::start(1s);
  const uint16_t port = (*probe)->port();
  (*probe)->stop();
  const auto result = http_download(fmt::format("http://127.0.0.1:{}/setup.exe", port), target, record(), cancel);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with(fmt::format("could not reach 127.0.0.1:{}: ", port))) << result.error();
  EXPECT_FALSE(fs::exists(target.parent_path())) << "nothing is made before an answer";
}

}  // namespace
}  // namespace tvl::net
