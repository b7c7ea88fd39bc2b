// Update checks against a loopback test server signed with a test key, and the download of an
// offered setup followed by its verification.
#include "update/update_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include <fmt/format.h>

#include "core/base/atomic_file.h"
#include "net/download.h"
#include "testkit/lib/env_override.h"
#include "testkit/lib/log_capture.h"
#include "testkit/lib/loopback_http_server.h"
#include "testkit/lib/temp_folder.h"
#include "testkit/lib/update_signer.h"
#include "update/download_verify.h"

namespace tvl::update {
namespace {

using testkit::CannedAnswer;
using testkit::LoopbackHttpServer;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs check_for_update against a local HTTP server and compares the result, the log lines and the
// requests made. The fixture starts the server, puts the signer's public key into the environment
// and captures the log; a test then builds a manifest with offer, signs it, publishes it and runs
// the check. Signing has to be the last change to a manifest, because the signature covers its
// fields. The last test carries the offer on through the download and its verification.
class UpdateCheck : public ::testing::Test {
 protected:
  // The server comes first because manifest_url needs its address. The line break after the key
  // shows that the variable's value is trimmed before use.
  void SetUp() override {
    auto started = LoopbackHttpServer::start(30s);
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    test_key = std::make_unique<testkit::EnvOverride>("TVL_UPDATE_PUBLIC_KEY", (signer.public_key_hex() + "\n").c_str());
    captured.emplace("info");
    manifest_url = server->url("/corvane/latest.json");
  }
  // Ends the log capture while the server and the environment override still exist.
  void TearDown() override { captured.reset(); }

  // The result is unsigned. Its URL is on the same server as the manifest, which the check
  // demands, and its size and digest are those of the given setup bytes.
  Manifest offer(std::string version, const std::string& setup) const {
    std::string digest = *file_digest(setup);
    return Manifest{std::move(version), "2026-05-01", "Faster refits", server->url("/dl/Corvane-Setup-0.3.0.exe"),
                    setup.size(), digest, std::nullopt, std::nullopt};
  }

  // The digest of `bytes`, through a file like the real check.
  std::optional<std::string> file_digest(const std::string& bytes) const {
    // The process id keeps test programs that run at the same time from sharing the file.
    const fs::path path = fs::path(::testing::TempDir()) / fmt::format("corvane-digest-{}", ::getpid());
    if (!write_file_atomically(path, bytes, "tmp")) return std::nullopt;
    auto digest = file_sha256(path);
    fs::remove(path);
    return digest ? std::optional(*digest) : std::nullopt;
  }

  // Setting the answer again replaces the earlier one, so a test can publish several manifests in
  // turn at the one address.
  void publish(const Manifest& manifest) {
    server->answer("/corvane/latest.json",
                   CannedAnswer::text(200, testkit::manifest_document(manifest), "application/json"));
  }

  testkit::TestManifestSigner signer;
  std::unique_ptr<LoopbackHttpServer> server;
  std::unique_ptr<testkit::EnvOverride> test_key;
  std::optional<testkit::LogCapture> captured;
  std::string manifest_url;
  // 300,005 bytes, more than four pieces of 64 KiB, so the download test receives it in several
  // parts.
  const std::string setup = std::string(300'000, 'S') + "setup";
};

TEST_F(UpdateCheck, ANewerSignedVersionIsAvailable) {
  Manifest manifest = signer.signed_copy(offer("0.3.0", setup));
  publish(manifest);

  const UpdateCheckResult result = check_for_update(manifest_url);
  // The whole manifest must come back, signature included. The false says the update is not
  // required, as no minimum is given.
  EXPECT_EQ(result, (UpdateCheckResult{UpdateCheckResult::Available{manifest, false}}));
  // An exact list, so the warning must come before the summary and nothing else may be logged at
  // this level.
  EXPECT_EQ(captured->texts(),
            (std::vector<std::string>{
                fmt::format("WARN tavrel::app::updates update check: trusting the test key from TVL_UPDATE_PUBLIC_KEY for {}",
                            manifest_url),
                "INFO tavrel::app::updates update check: latest is 0.3.0 (published 2026-05-01), running 0.2.0"}));
  EXPECT_EQ(server->requests().at(0).header("accept"), "application/json, text/plain");
}

TEST_F(UpdateCheck, TheRunningVersionIsUpToDateAndAMinimumAboveItIsRequired) {
  publish(signer.signed_copy(offer("0.2.0", setup)));
  EXPECT_EQ(check_for_update(manifest_url), (UpdateCheckResult{UpdateCheckResult::UpToDate{}}));
  EXPECT_EQ(captured->texts().back(),
            "INFO tavrel::app::updates update check: latest is 0.2.0 (published 2026-05-01), running 0.2.0");

  Manifest required = offer("0.3.0", setup);
  // Must be set before signing. The running 0.2.0 is below this minimum, which turns the second
  // field of Available to true.
  required.min_version = "0.3.0";
  required = signer.signed_copy(required);
  publish(required);
  EXPECT_EQ(check_for_update(manifest_url), (UpdateCheckResult{UpdateCheckResult::Available{required, true}}));
}

// Each case passes the steps tested before it and fails at a later one: status, length, JSON,
// signature, then the download's host.
TEST_F(UpdateCheck, FailuresCarryTheTextOfTheFirstStepThatFailed) {
  const auto failed = [](std::string text) { return UpdateCheckResult{UpdateCheckResult::Failed{std::move(text)}}; };

  EXPECT_EQ(check_for_update(server->url("/missing.json")), failed(fmt::format("{} answered 404", server->authority())));

  Manifest long_notes = offer("0.3.0", setup);
  // The notes alone exceed the 65,536 byte limit, so the correct signature on this manifest is
  // never reached.
  long_notes.notes = std::string(70'000, 'n');
  publish(signer.signed_copy(long_notes));
  EXPECT_EQ(check_for_update(manifest_url),
            failed(fmt::format("could not read from {}: the answer is longer than 65536 bytes", server->authority())));

  server->answer("/corvane/latest.json", CannedAnswer::text(200, "<html>maintenance</html>"));
  const UpdateCheckResult not_json = check_for_update(manifest_url);
  ASSERT_TRUE(std::holds_alternative<UpdateCheckResult::Failed>(not_json.value));
  // Only the start is compared; the rest of the parser's text is left open.
  EXPECT_TRUE(std::get<UpdateCheckResult::Failed>(not_json.value).error.starts_with("the manifest is not valid JSON: expected value at line 1"));

  // A well-formed signature from a second signer, whose key is not the one in the environment.
  const testkit::TestManifestSigner stranger;
  publish(stranger.signed_copy(offer("0.3.0", setup)));
  EXPECT_EQ(check_for_update(manifest_url), failed("the manifest's signature is not valid"));

  Manifest elsewhere = offer("0.3.0", setup);
  // Also a loopback address but not the manifest's host. The manifest is properly signed, so a
  // valid signature does not lift the rule that both share a host.
  elsewhere.url = "http://127.0.0.2:1/dl/Corvane-Setup-0.3.0.exe";
  publish(signer.signed_copy(elsewhere));
  EXPECT_EQ(check_for_update(manifest_url),
            failed(fmt::format("the download URL http://127.0.0.2:1/dl/Corvane-Setup-0.3.0.exe is not on {}",
                               server->authority())));

  // The capture holds the lines of all the checks above, so this shows that no failed check logged
  // a latest version.
  for (const std::string& line : captured->texts()) EXPECT_EQ(line.find("latest is"), std::string::npos) << line;
  const size_t requests = server->requests().size();
  // Plain http was accepted for the loopback addresses above; for another host it is an error.
  EXPECT_EQ(check_for_update("http://updates.example.com/corvane/latest.json"),
            failed("http://updates.example.com/corvane/latest.json is not https"));
  EXPECT_EQ(server->requests().size(), requests);
}

TEST_F(UpdateCheck, AnOfferedSetupDownloadsAndATamperedByteIsRefused) {
  const Manifest manifest = signer.signed_copy(offer("0.3.0", setup));
  publish(manifest);
  CannedAnswer setup_answer = CannedAnswer::text(200, setup, "application/octet-stream");
  setup_answer.piece_bytes = 64 * 1024;
  server->answer("/dl/Corvane-Setup-0.3.0.exe", setup_answer);

  const UpdateCheckResult result = check_for_update(manifest_url);
  const auto* available = std::get_if<UpdateCheckResult::Available>(&result.value);
  ASSERT_NE(available, nullptr);

  const testkit::TempFolder folder;
  // Nothing here creates the updates folder, so the download has to.
  const fs::path target = folder / "updates" / "Corvane-Setup-0.3.0.exe";
  net::CancelFlag cancel{false};
  std::vector<uint64_t> done;
  const auto downloaded = net::http_download(
      available->manifest.url, target, [&](uint64_t bytes, std::optional<uint64_t>) { done.push_back(bytes); }, cancel);
  ASSERT_TRUE(downloaded) << downloaded.error();
  // The progress values are running totals, so the last one equals the full size.
  EXPECT_EQ(done.back(), setup.size());
  EXPECT_TRUE(verify_download(target, available->manifest));

  std::string tampered = *read_file_bytes(target);
  // Turns an S (0x53) into an s (0x73). The length stays the same, so only the digest can reveal
  // the change.
  tampered[1000] ^= 0x20;
  ASSERT_TRUE(write_file_atomically(target, tampered, "tmp"));
  EXPECT_EQ(verify_download(target, available->manifest),
            std::unexpected(UpdateError::other("the download's SHA-256 does not match the manifest")));
}

}  // namespace
}  // namespace tvl::update
