/*
 * Follows an update check from its trigger (program start, the updates window or a direct call) to
 * the pump that applies its answer to the App, and on to the settings file. Most tests feed a
 * canned answer through the fixture and move its clocks by hand: unix_now for the once-a-day rule
 * at start, clock_seconds for the once-a-minute rule of the window. The automatic flag decides how
 * much the user is told, while the result is stored either way. The last test swaps in the real
 * check, real threads and a signed manifest from a loopback server.
 */
#include "app/updates/check.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/kit/settings/settings_file.h"
#include "testkit/lib/log_capture.h"
#include "testkit/lib/loopback_http_server.h"
#include "testkit/lib/update_signer.h"
#include "tests/app/updates/update_fixture.h"

namespace tvl::app::updates::check_test {

using namespace update_fixture;
using namespace std::chrono_literals;

constexpr std::string_view kTarget = "tavrel::app::updates";

StatusMessage info(std::string text) { return {StatusKind::Info, std::move(text)}; }
StatusMessage error(std::string text) { return {StatusKind::Error, std::move(text)}; }

// Reads the settings back from disk, so a test can tell a value that was written out from one
// changed only in memory.
settings::Settings saved(UpdateFixture& f) { return settings::load_settings_from(f.headless.settings_file()).settings; }

TEST(UpdateCheckFlow, ASecondCheckWhileOneRunsDoesNothing) {
  UpdateFixture f;
  f.answer = available(sample_manifest());
  start_update_check(f.app(), false);
  EXPECT_TRUE(f.app().updates.checking);
  // A marker text, so that even a status written by the ignored second call would show up.
  f.app().tasks.status = info("before");
  start_update_check(f.app(), false);
  EXPECT_EQ(f.checks, 1);
  EXPECT_EQ(f.app().tasks.status, info("before"));
  // The answer is applied here and not when the check runs; until then checking stays true and
  // blocks another start.
  f.pump();
  EXPECT_FALSE(f.app().updates.checking);
  EXPECT_EQ(f.app().updates.last_result, available(sample_manifest()));
  EXPECT_EQ(f.app().tasks.status, info("Version 0.3.0 is available"));
}

TEST(UpdateCheckFlow, ABuildWithoutAnAddressRecordsNotConfiguredOnEveryOpening) {
  UpdateFixture f(kUnconfiguredUrl);
  // An arbitrary earlier time. It has to survive, because a build without an address has not
  // really checked and may not move the recorded time.
  f.app().settings.update_last_check = 5;
  for (int opening = 0; opening < 2; ++opening) {
    f.app().tasks.status = info("Ready");
    open_updates_window(f.app());
    EXPECT_EQ(f.app().updates.last_result, UpdateCheckResult{UpdateCheckResult::NotConfigured{}});
    EXPECT_EQ(f.app().tasks.status, info("This build has no update address; see Help > About"));
    EXPECT_FALSE(f.app().updates.checking);
    // With no last check recorded, the once-a-minute limit has nothing to count from, so the
    // second opening reports the same result again.
    EXPECT_FALSE(f.app().updates.last_check);
    EXPECT_EQ(f.app().settings.update_last_check, 5u);
  }
  EXPECT_EQ(f.checks, 0);
  // an automatic start says nothing
  f.app().tasks.status = info("Ready");
  start_update_check(f.app(), true);
  EXPECT_EQ(f.app().tasks.status, info("Ready"));
}

TEST(UpdateCheckFlow, TheStartUpRule) {
  constexpr uint64_t kNow = 1'760'000'000;
  struct Case {
    const char* name;
    const char* url;
    bool on_start;
    std::optional<uint64_t> last_check;
    bool checks;
    // The log line expected from the updates target; rows with none put no demand on the log.
    std::optional<std::pair<log::Level, std::string>> line;
  };
  // The limit is a full day of 86,400 s and the boundary counts as due: an age of 86,399 s skips,
  // 86,400 s checks. A last check 10 s in the future also counts as due, so a clock once set wrong
  // cannot hold checks back.
  const Case cases[] = {
      {"checked 86,399 s ago", kConfiguredUrl, true, kNow - 86'399, false,
       std::pair{log::Level::Debug, std::string("update check skipped: checked within the last day")}},
      {"checked 86,400 s ago", kConfiguredUrl, true, kNow - 86'400, true, std::nullopt},
      {"a last check in the future", kConfiguredUrl, true, kNow + 10, true, std::nullopt},
      {"never checked", kConfiguredUrl, true, std::nullopt, true, std::nullopt},
      {"switched off", kConfiguredUrl, false, std::nullopt, false, std::nullopt},
      {"no update address", kUnconfiguredUrl, true, std::nullopt, false,
       std::pair{log::Level::Info, std::string("update check skipped: no update address in this build")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateFixture f(c.url);
    f.unix_now = kNow;
    f.app().settings.check_updates_on_start = c.on_start;
    f.app().settings.update_last_check = c.last_check;
    f.answer = available(sample_manifest());
    // The default capture has to let Debug through, since the first row expects a line at that
    // level.
    testkit::LogCapture log;
    check_updates_at_start(f.app());
    EXPECT_EQ(f.checks, c.checks ? 1 : 0);
    f.pump();
    std::vector<testkit::LogLine> lines;
    // Keeps only lines from the updates target, so that logging by other parts of the app does not
    // upset the count of one.
    for (testkit::LogLine& line : log.lines())
      if (line.target == kTarget) lines.push_back(std::move(line));
    if (c.line) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].level, c.line->first);
      EXPECT_EQ(lines[0].message, c.line->second);
    }
    if (c.checks) {
      // an automatic check that finds a version raises the badge and says where to look
      EXPECT_TRUE(f.app().updates.notice);
      EXPECT_EQ(f.app().tasks.status, info("Version 0.3.0 is available: Help > Check for Updates"));
    } else {
      // A skipped start leaves no result at all, even without an update address, whereas opening
      // the window on such a build records NotConfigured.
      EXPECT_FALSE(f.app().updates.last_result);
    }
  }
}

TEST(UpdateCheckFlow, AFailedAutomaticCheckIsSilentButRemembersWhenItRan) {
  UpdateFixture f;
  f.unix_now = 1'765'000'000;
  // Raised beforehand to show that a failure leaves the badge alone: it says nothing about whether
  // an earlier offer still stands.
  f.app().updates.notice = true;
  f.app().tasks.status = info("Ready");
  testkit::LogCapture log;
  f.check_and_apply(failed("could not reach 127.0.0.1:9: refused"), true);
  EXPECT_EQ(f.app().tasks.status, info("Ready"));
  EXPECT_TRUE(f.app().updates.notice);
  EXPECT_EQ(f.app().updates.last_result, failed("could not reach 127.0.0.1:9: refused"));
  // A failed check counts for both limits. The monotonic time holds back the window's next check,
  // and the Unix time goes to disk so that the next start within a day does not try again.
  EXPECT_EQ(f.app().updates.last_check, monotonic_now(f.app()));
  EXPECT_EQ(saved(f).update_last_check, 1'765'000'000u);
  EXPECT_EQ(log.count("update check failed: could not reach 127.0.0.1:9: refused"), 1u);

  // a manual one says so
  f.check_and_apply(failed("bad signature"), false);
  EXPECT_EQ(f.app().tasks.status, error("Could not check for updates: bad signature"));
}

TEST(UpdateCheckFlow, UpToDateLowersTheNoticeAndAManualCheckSaysSo) {
  UpdateFixture f;
  f.app().updates.notice = true;
  // The automatic check already lowers the badge; the manual one that follows is there for the
  // status text.
  f.check_and_apply(up_to_date(), true);
  EXPECT_FALSE(f.app().updates.notice);
  f.check_and_apply(up_to_date(), false);
  EXPECT_EQ(f.app().tasks.status, info("Version 0.2.0 is the latest"));
}

TEST(UpdateCheckFlow, ASkippedVersionSpeaksOnlyWhenAskedOrRequired) {
  struct Case {
    const char* name;
    bool required;
    bool automatic;
    bool notice;
    std::optional<std::string> status;  // none: unchanged
    bool skip_kept;
  };
  // A skip silences an automatic check but not a manual one, and it stays in force after both. A
  // required version overrides the skip and erases it. The badge rises only in the required
  // automatic row, since a manual check answers in the status instead.
  const Case cases[] = {
      {"skipped, automatic", false, true, false, std::nullopt, true},
      {"skipped, manual", false, false, false, "Version 0.3.0 is available", true},
      {"required, automatic", true, true, true, "Version 0.3.0 is available: Help > Check for Updates", false},
      {"required, manual", true, false, false, "Version 0.3.0 is available", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateFixture f;
    f.app().settings.update_skip_version = "0.3.0";
    // The skip has to be on disk first, or finding it absent there later would not prove that the
    // check erased it.
    settings::save_settings(f.app().settings);
    f.app().tasks.status = info("Ready");
    testkit::LogCapture log;
    f.check_and_apply(available(sample_manifest(), c.required), c.automatic);
    EXPECT_EQ(f.app().updates.notice, c.notice);
    EXPECT_EQ(f.app().tasks.status, info(c.status.value_or("Ready")));
    EXPECT_EQ(f.app().settings.update_skip_version.has_value(), c.skip_kept);
    EXPECT_EQ(saved(f).update_skip_version.has_value(), c.skip_kept);
    // The condition groups as (automatic and not required), so just the first row expects the
    // line.
    EXPECT_EQ(log.count("update check: 0.3.0 is available but skipped"), c.automatic && !c.required ? 1u : 0u);
  }
}

TEST(UpdateCheckFlow, TheSameManifestKeepsTheDownloadAndAnotherForgetsIt) {
  UpdateFixture f;
  const update::Manifest manifest = sample_manifest();
  f.check_and_apply(available(manifest));
  const UpdateDownload done{UpdateDownload::Done{"/tmp/Corvane-setup-0.3.0.exe"}};
  f.app().updates.download = done;
  // An equal manifest keeps the finished download, so checking again does not cost the user a
  // second transfer.
  f.check_and_apply(available(manifest));
  EXPECT_EQ(f.app().updates.download, done);

  update::Manifest changed = manifest;
  // The whole manifest is compared, not just the version: new notes under the same 0.3.0 are
  // enough to drop the download.
  changed.notes = "Faster refits, fixed skirts.";
  f.check_and_apply(available(changed));
  EXPECT_FALSE(f.app().updates.download);

  // a running download set aside is told to stop
  f.app().updates.download = UpdateDownload{UpdateDownload::Running{10, 100}};
  // The last result now holds the changed manifest, so going back to the first one counts as a
  // difference again.
  f.check_and_apply(available(manifest));
  EXPECT_FALSE(f.app().updates.download);
  // Clearing the download record does not by itself reach the running work; the atomic flag
  // carries the request to stop.
  EXPECT_TRUE(f.app().updates.download_cancel->load());
}

TEST(UpdateCheckFlow, OpeningTheWindowChecksAtMostOnceAMinuteAndNeverBesideADownload) {
  UpdateFixture f;
  f.app().updates.notice = true;
  open_updates_window(f.app());
  EXPECT_TRUE(f.app().windows.updates);
  EXPECT_FALSE(f.app().updates.notice);
  EXPECT_EQ(f.checks, 1);
  // while the check runs, no second one
  open_updates_window(f.app());
  EXPECT_EQ(f.checks, 1);
  f.pump();
  // 59.9 s after the first check is too soon; the further 0.1 s below completes the minute, which
  // is enough.
  f.clock_seconds += 59.9;
  open_updates_window(f.app());
  EXPECT_EQ(f.checks, 1);
  f.clock_seconds += 0.1;
  open_updates_window(f.app());
  EXPECT_EQ(f.checks, 2);
  f.pump();
  // a clock that went backwards counts as no time passed
  f.clock_seconds -= 500.0;
  open_updates_window(f.app());
  EXPECT_EQ(f.checks, 2);

  // The clock stood 500 s before the last check, so this puts it 500 s after. That is well past a
  // minute, which leaves the download as the only reason for no new check.
  f.clock_seconds += 1000.0;
  // Finished and failed downloads block the check just as a running one does, so opening the
  // window cannot replace what it has to show about them.
  for (const UpdateDownload& download : {UpdateDownload{UpdateDownload::Running{1, 2}}, UpdateDownload{UpdateDownload::Done{"x"}},
                                         UpdateDownload{UpdateDownload::Failed{"boom"}}}) {
    f.app().updates.download = download;
    open_updates_window(f.app());
    EXPECT_EQ(f.checks, 2);
  }
}

TEST(UpdateCheckFlow, SkippingRemembersTheVersionAndClosesTheWindow) {
  UpdateFixture f;
  windows::open_updates(f.app().windows);
  f.app().tasks.status = info("Ready");
  // With no result yet there is no version to skip, so the call only closes the window and leaves
  // settings and status as they were.
  skip_update_version(f.app());
  EXPECT_FALSE(f.app().windows.about || f.app().windows.updates);
  EXPECT_FALSE(f.app().settings.update_skip_version);
  EXPECT_EQ(f.app().tasks.status, info("Ready"));

  // Run as automatic so that the badge is up and the skip has something to lower.
  f.check_and_apply(available(sample_manifest()), true);
  windows::open_updates(f.app().windows);
  skip_update_version(f.app());
  EXPECT_FALSE(f.app().windows.about || f.app().windows.updates);
  EXPECT_FALSE(f.app().updates.notice);
  EXPECT_EQ(saved(f).update_skip_version, "0.3.0");
  EXPECT_EQ(f.app().tasks.status, info("Skipping version 0.3.0; Help > Check for Updates offers it again"));
  // Skipping keeps the result, so the offer is still known after the window closes.
  EXPECT_EQ(f.app().updates.last_result, available(sample_manifest()));
}

TEST(UpdateCheckFlow, AThreadThatCannotStartEndsTheCheckAtOnce) {
  for (const bool automatic : {false, true}) {
    SCOPED_TRACE(automatic ? "automatic" : "manual");
    UpdateFixture f;
    f.refuse_threads();
    f.app().tasks.status = info("Ready");
    // The failure is applied inside this call, with no pump, because there is no thread to deliver
    // an answer later.
    start_update_check(f.app(), automatic);
    EXPECT_FALSE(f.app().updates.checking);
    EXPECT_EQ(f.app().updates.last_result,
              failed("could not start the update check: Resource temporarily unavailable"));
    EXPECT_EQ(f.app().tasks.status,
              automatic ? info("Ready")
                        : error("Could not check for updates: could not start the update check: Resource temporarily "
                                "unavailable"));
    // the next check starts as usual
    f.use_inline_threads();
    // This works only if the failed start cleared checking; a flag left set would turn each later
    // check into a no-op.
    f.check_and_apply(up_to_date(), automatic);
    EXPECT_EQ(f.app().updates.last_result, up_to_date());
  }
}

TEST(UpdateCheckFlow, ASignedManifestFromTheServerIsOffered) {
  auto started = testkit::LoopbackHttpServer::start(60s);
  // The server has to be tested before it is dereferenced below; ASSERT_TRUE leaves the test if it
  // did not start.
  ASSERT_TRUE(started) << started.error();
  auto server = std::move(*started);
  testkit::TestManifestSigner signer;
  // Set before the check runs, so that the manifest is verified against the test signer's key.
  testkit::EnvOverride key("TVL_UPDATE_PUBLIC_KEY", signer.public_key_hex().c_str());
  // Kept in a named string because the fixture is given a bare pointer to its characters.
  const std::string manifest_url = server->url("/corvane/latest.json");
  UpdateFixture f(manifest_url.c_str());
  f.app().env.update_services.check = update::check_for_update;
  f.use_real_threads();
  update::Manifest manifest = sample_manifest();
  manifest.url = server->url("/dl/Corvane-setup-0.3.0.exe");
  // Signed after the url is changed, so the signature is made over the contents that the server
  // sends.
  manifest = signer.signed_copy(manifest);
  // Registered before the check starts, since a real thread may ask for it at once.
  server->answer("/corvane/latest.json",
                 testkit::CannedAnswer::text(200, testkit::manifest_document(manifest), "application/json"));

  start_update_check(f.app(), false);
  // A single pump could run before the thread has its answer, so this pumps until the result has
  // been applied.
  ASSERT_TRUE(f.pump_until([&] { return !f.app().updates.checking; }));
  EXPECT_EQ(f.app().updates.last_result, available(manifest));
  EXPECT_EQ(f.app().tasks.status, info("Version 0.3.0 is available"));
}

}  // namespace tvl::app::updates::check_test
