/*
 * Drives an update's download and install through a headless App, with a loopback HTTP server as
 * the source of the setup. start_update_download puts a Running state into app().updates and hands
 * the transfer to a worker; the worker's progress and result travel as job messages, and the state
 * and status line follow once the test pumps them. With the fixture's inline threads the transfer
 * is over before the start returns, yet its outcome still waits for pump(). The install tests skip
 * the transfer: they place the setup on disk with a matching Done state and read the launcher's
 * recorded calls.
 */
#include "app/updates/download.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

#include "app/shell/prompts/dialog_answers.h"
#include "app/base/logging.h"
#include "app/project/commands.h"
#include "app/updates/updates_window.h"
#include "core/base/channel.h"
#include "core/base/file_sha256.h"
#include "testkit/lib/loopback_http_server.h"
#include "tests/app/updates/update_fixture.h"

namespace tvl::app::updates::download_test {

namespace fs = std::filesystem;
using namespace update_fixture;
using namespace std::chrono_literals;

// Serves as the last part of the download URL and as the file name expected in the updates folder,
// so the tests also pin that the name on disk follows the URL.
constexpr std::string_view kSetupName = "Corvane-setup-0.3.0.exe";
// Must equal the text refuse_threads() returns, since the thread failure test compares the
// complete message.
constexpr const char* kNoThreads = "Resource temporarily unavailable";

// Comparing a whole StatusMessage checks its kind as well as its words.
StatusMessage info(std::string text) { return {StatusKind::Info, std::move(text)}; }
StatusMessage error(std::string text) { return {StatusKind::Error, std::move(text)}; }

// The folder is made first because an ofstream does not create one. The stream is a temporary,
// closed at the end of its statement, so the bytes are written out when the function returns;
// binary mode keeps them exact for sizes and digests.
void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A missing folder gives an empty list just as an empty one does, because the error_code overload
// of directory_iterator yields the end iterator instead of throwing. The names are sorted since
// directory order is unspecified; subfolders are listed but not entered.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The App offering version 0.3.0 whose setup the loopback server serves.
struct DownloadFixture : UpdateFixture {
  // The server has to run before manifest_for, which asks it for the URL; the setup member already
  // has its value when this body starts. A failed start throws because gtest's fatal assertions
  // cannot be used in a constructor.
  DownloadFixture() {
    auto started = testkit::LoopbackHttpServer::start(120s);
    if (!started) throw std::runtime_error(started.error());
    server = std::move(*started);
    manifest = manifest_for(setup);
    serve(testkit::CannedAnswer::text(200, setup, "application/octet-stream"));
    // A download starts from last_result, so the offered version stands there as if a check had
    // found it.
    app().updates.last_result = available(manifest);
  }

  // Starts from the sample manifest and replaces the URL, size and digest, so that a download of
  // exactly these bytes passes the checks. file_sha256 reads a file, hence the scratch copy, which
  // is removed again.
  update::Manifest manifest_for(const std::string& bytes) {
    const fs::path scratch = headless.scratch() / "digest";
    write_file(scratch, bytes);
    update::Manifest m = sample_manifest();
    m.url = server->url(fmt::format("/dl/{}", kSetupName));
    m.size = bytes.size();
    m.sha256 = *file_sha256(scratch);
    fs::remove(scratch);
    return m;
  }
  // Answers on the same path that manifest_for puts into the URL, so a test can change what the
  // server sends without touching the manifest.
  void serve(testkit::CannedAnswer answer) { server->answer(fmt::format("/dl/{}", kSetupName), std::move(answer)); }
  fs::path destination() const { return updates_folder() / kSetupName; }

  // The setup downloaded and verified, as a finished download leaves it.
  void downloaded() {
    // No request is made here. The bytes match the manifest, so the install's own check of the
    // file passes unless a test changes them.
    write_file(destination(), setup);
    app().updates.download = UpdateDownload{UpdateDownload::Done{destination()}};
  }

  std::unique_ptr<testkit::LoopbackHttpServer> server;
  // 700'005 bytes, enough to arrive in many pieces when a test slows the server down.
  const std::string setup = std::string(700'000, 'S') + "setup";
  update::Manifest manifest;
};

// A refused start returns its reason and leaves the state, the generation, the status line and the
// folder as they were.
TEST(UpdateDownload, RefusalsChangeNothing) {
  DownloadFixture f;
  write_file(updates_folder() / "old.exe", "old");
  // arrange breaks one condition of an App that could otherwise start a download; refusal is the
  // exact text expected for it.
  struct Case {
    const char* name;
    std::function<void(App&)> arrange;
    std::string refusal;
  };
  const Case cases[] = {
      {"a download runs",
       [](App& app) { app.updates.download = UpdateDownload{UpdateDownload::Running{5, 10}}; },
       "a download is already running"},
      {"an earlier worker is still alive",
       [](App& app) { app.updates.download_worker_alive->store(true); },
       "a download is already running"},
      {"no check yet", [](App& app) { app.updates.last_result.reset(); }, "no update to download; check first"},
      {"up to date", [](App& app) { app.updates.last_result = up_to_date(); }, "no update to download; check first"},
      {"a failed check", [](App& app) { app.updates.last_result = failed("x"); }, "no update to download; check first"},
      {"not configured",
       [](App& app) { app.updates.last_result = UpdateCheckResult{UpdateCheckResult::NotConfigured{}}; },
       "no update to download; check first"},
      {"no setup program named",
       [](App& app) {
         // The name ends in .txt, so the start is refused before anything is fetched from this
         // address.
         update::Manifest m = sample_manifest();
         m.url = "http://127.0.0.1:9/dl/notes.txt";
         app.updates.last_result = available(m);
       },
       "the update's URL does not name a setup .exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App& app = f.app();
    // The cases share one App, so each begins from a state in which a start would succeed. Without
    // the reset of the worker flag, the second case would make the later ones fail with its own
    // refusal.
    app.updates.last_result = available(f.manifest);
    app.updates.download.reset();
    app.updates.download_worker_alive->store(false);
    c.arrange(app);
    // Taken after arrange, which may itself change the download; the comparison below is about the
    // start alone.
    const auto download = app.updates.download;
    const auto generation = app.updates.download_generation;
    app.tasks.status = info("Ready");
    EXPECT_EQ(start_update_download(app), std::unexpected(c.refusal));
    EXPECT_EQ(app.updates.download, download);
    EXPECT_EQ(app.updates.download_generation, generation);
    EXPECT_EQ(app.tasks.status, info("Ready"));
    // The leftover file survives, so the folder may be emptied only after the refusal checks have
    // passed.
    EXPECT_EQ(names_in(updates_folder()), std::vector<std::string>{"old.exe"});
  }
}

TEST(UpdateDownload, AStartEmptiesTheFolderOfFilesAndTheDownloadArrivesChecked) {
  DownloadFixture f;
  write_file(updates_folder() / "Corvane-setup-0.2.9.exe", "older");
  write_file(updates_folder() / "stray.part", "half");
  write_file(updates_folder() / "kept" / "inner.txt", "inner");
  ASSERT_TRUE(start_update_download(f.app()));
  // the worker ran on this thread; its messages wait for the pump
  EXPECT_EQ(f.app().updates.download, (UpdateDownload{UpdateDownload::Running{0, f.manifest.size}}));
  // The status is set by the start itself, before any message has been applied.
  EXPECT_EQ(f.app().tasks.status, info("Downloading version 0.3.0..."));
  f.pump();
  EXPECT_EQ(f.app().updates.download, (UpdateDownload{UpdateDownload::Done{f.destination()}}));
  EXPECT_EQ(f.app().tasks.status, info("Update downloaded and checked; ready to install"));
  // Both leftover files are gone while the subfolder stays. The capital C sorts before the
  // lowercase k.
  EXPECT_EQ(names_in(updates_folder()), (std::vector<std::string>{std::string(kSetupName), "kept"}));
  EXPECT_EQ(names_in(updates_folder() / "kept"), std::vector<std::string>{"inner.txt"});
  EXPECT_FALSE(f.app().updates.download_worker_alive->load());

  // a missing folder is made by the download
  fs::remove_all(updates_folder());
  // A Done download does not block another start; a Running state or a living worker does.
  ASSERT_TRUE(start_update_download(f.app()));
  f.pump();
  EXPECT_EQ(f.app().updates.download, (UpdateDownload{UpdateDownload::Done{f.destination()}}));
}

// Seven reports yield four messages. Those at 40 and 99 ms fall short of 100 ms after the first,
// the one at 100 ms is exactly due, and the one at 150 ms goes out only 50 ms later because 500 of
// 500 is the end.
TEST(UpdateDownload, ProgressIsReportedAtMostEveryHundredMillisecondsAndAtTheEnd) {
  auto [sender, receiver] = make_channel<JobMessage>();
  auto now = std::chrono::steady_clock::time_point(10s);
  // 7 is the generation stamped on the messages and 999 the total used when the server names none.
  // The clock is passed in, so the test needs no sleeping.
  DownloadProgressReporter reporter(sender, 7, 999, [&now] { return now; });
  // Moves the clock first, because the reporter reads `now` by reference while it handles the
  // report.
  const auto report = [&](std::chrono::milliseconds at, uint64_t done, std::optional<uint64_t> total) {
    now = std::chrono::steady_clock::time_point(10s) + at;
    reporter.report_download_progress(done, total);
  };
  report(0ms, 0, 500);      // the first goes out at once
  report(40ms, 100, 500);   // too soon
  report(99ms, 200, 500);   // too soon
  report(100ms, 300, 500);  // due
  report(150ms, 500, 500);  // the end is always reported
  report(300ms, 10, std::nullopt);  // no length from the server: the manifest's size
  report(310ms, 999, std::nullopt);  // without a length the end is not forced
  std::vector<std::tuple<uint64_t, uint64_t, std::optional<uint64_t>>> sent;
  JobMessage message;
  // The reporter ran on this thread, so the messages are all queued by now and the loop ends when
  // the channel has no more.
  while (receiver.try_recv(message) == RecvStatus::Value) {
    const auto& progress = std::get<job::UpdateDownloadProgress>(message);
    sent.emplace_back(progress.generation, progress.done, progress.total);
  }
  using Sent = std::tuple<uint64_t, uint64_t, std::optional<uint64_t>>;
  // The report at 310 ms is missing: it comes 10 ms after the previous message, and reaching the
  // manifest's 999 does not count as the end without a length from the server.
  EXPECT_EQ(sent, (std::vector<Sent>{{7, 0, 500}, {7, 300, 500}, {7, 500, 500}, {7, 10, 999}}));
}

TEST(UpdateDownload, CancelLeavesNoFileBehind) {
  DownloadFixture f;
  // Inline threads would finish the transfer before the start returned, leaving no moment in which
  // to cancel.
  f.use_real_threads();
  testkit::CannedAnswer slow = testkit::CannedAnswer::text(200, f.setup, "application/octet-stream");
  // 700'005 bytes in pieces of 4096 make 171 pieces, and 171 times 200 ms is about 34 s.
  slow.piece_bytes = 4096;
  slow.piece_delay = 200ms;  // some 34 s in all: the cancel comes long before the end
  f.serve(slow);
  ASSERT_TRUE(start_update_download(f.app()));
  // Waits for the first counted bytes, so the cancel meets a transfer that is under way and not
  // one still connecting.
  ASSERT_TRUE(f.pump_until([&] {
    const auto* running = std::get_if<UpdateDownload::Running>(&f.app().updates.download->value);
    return running && running->done > 0;
  }));
  ASSERT_TRUE(answer_updates_dialog(f.app(), "cancel"));
  // the state stays Running until the worker answers
  EXPECT_TRUE(std::holds_alternative<UpdateDownload::Running>(f.app().updates.download->value));
  ASSERT_TRUE(f.pump_until([&] { return !f.app().updates.download; }));
  EXPECT_EQ(f.app().tasks.status, info("Download cancelled"));
  // The cleared state and the worker's flag are separate signals. The folder is read after both,
  // when the worker can no longer be writing to it.
  ASSERT_TRUE(f.pump_until([&] { return !f.app().updates.download_worker_alive->load(); }));
  EXPECT_EQ(names_in(updates_folder()), std::vector<std::string>{});
}

TEST(UpdateDownload, AFileThatDoesNotMatchIsDeletedAndTheDownloadFails) {
  DownloadFixture f;
  f.manifest.sha256 = std::string(64, '0');
  // last_result holds its own copy of the manifest, so changing f.manifest alone would have no
  // effect on the download.
  f.app().updates.last_result = available(f.manifest);
  ASSERT_TRUE(start_update_download(f.app()));
  f.pump();
  EXPECT_EQ(f.app().updates.download,
            (UpdateDownload{UpdateDownload::Failed{"the download's SHA-256 does not match the manifest"}}));
  EXPECT_EQ(f.app().tasks.status, error("Update download failed: the download's SHA-256 does not match the manifest"));
  EXPECT_FALSE(fs::exists(f.destination()));

  // TRY AGAIN starts a new download, not a check
  f.serve(testkit::CannedAnswer::text(404, "gone"));
  // Counted before the retry, so that an equal count afterwards shows that no check ran.
  const int checks = f.checks;
  ASSERT_TRUE(carry_out_updates_actions(f.app(), {.download = true}) == false);
  f.pump();
  EXPECT_EQ(f.checks, checks);
  EXPECT_EQ(f.app().updates.download, (UpdateDownload{UpdateDownload::Failed{"the download answered 404"}}));
}

TEST(UpdateDownload, ABodyPastTheSignedSizeStopsThereAndLeavesNoFile) {
  DownloadFixture f;
  // a correctly signed size, then a body that does not end where it should
  testkit::CannedAnswer endless = testkit::CannedAnswer::text(200, f.setup + std::string(3'000'000, 'X'),
                                                              "application/octet-stream");
  // With no length announced the size cannot be refused up front, so the limit has to act while
  // the body is read. In pieces of 65'536 bytes the signed 700'005 are passed within the eleventh.
  endless.omit_length = true;
  endless.piece_bytes = 65'536;
  f.serve(endless);
  ASSERT_TRUE(start_update_download(f.app()));
  f.pump();
  // The text names the manifest's size, not the number of bytes received.
  const std::string stopped = fmt::format("the download is larger than the expected {} bytes", f.setup.size());
  EXPECT_EQ(f.app().updates.download, (UpdateDownload{UpdateDownload::Failed{stopped}}));
  EXPECT_EQ(f.app().tasks.status, error("Update download failed: " + stopped));
  EXPECT_EQ(names_in(updates_folder()), std::vector<std::string>{}) << "neither the setup nor its part file";
}

// Feeds messages straight into the apply functions, so no server or worker is involved. The
// leading number in each message is its generation, compared with the App's 2.
TEST(UpdateDownload, ProgressCountsOnlyForTheRunningCurrentDownload) {
  UpdateFixture f;
  App& app = f.app();
  app.updates.download_generation = 2;
  // The generation matches here, so the state alone must make the progress be ignored; a late
  // message may not turn a finished or failed download back to Running.
  for (const std::optional<UpdateDownload>& state :
       {std::optional<UpdateDownload>{}, std::optional{UpdateDownload{UpdateDownload::Done{"x"}}},
        std::optional{UpdateDownload{UpdateDownload::Failed{"y"}}}}) {
    app.updates.download = state;
    apply_update_download_progress(app, {2, 5, 10});
    EXPECT_EQ(app.updates.download, state);
  }
  app.updates.download = UpdateDownload{UpdateDownload::Running{0, 10}};
  // an earlier download's messages change nothing
  apply_update_download_progress(app, {1, 5, 10});
  apply_update_download_finished(app, {1, fs::path("/old/setup.exe")});
  apply_update_download_finished(app, {1, std::unexpected(std::string("cancelled"))});
  EXPECT_EQ(app.updates.download, (UpdateDownload{UpdateDownload::Running{0, 10}}));
  // A current message replaces the total as well as the count: 0 of 10 becomes 5 of 12.
  apply_update_download_progress(app, {2, 5, 12});
  EXPECT_EQ(app.updates.download, (UpdateDownload{UpdateDownload::Running{5, 12}}));
}

// Two things guard a start: the download state, which a check can clear at once, and the worker
// flag, which falls when the worker really ends.
TEST(UpdateDownload, ADownloadSetAsideByACheckKeepsTheNextOneWaitingUntilItsWorkerEnds) {
  DownloadFixture f;
  // the worker is held until the test runs it
  std::function<void()> worker;
  f.app().env.update_services.start_thread = [&worker](std::function<void()> body, std::function<void(const std::string&)>)
      -> std::expected<void, std::string> {
    // Keeps the body without running it and reports success, so the App believes that a worker is
    // busy.
    worker = std::move(body);
    return {};
  };
  ASSERT_TRUE(start_update_download(f.app()));
  // a check finds a changed manifest: the running download is set aside and told to stop
  f.use_inline_threads();
  // Threads run inline again by now, so the check completes instead of replacing the held worker.
  // One differing field is enough for the manifest to count as changed, even with the same URL and
  // digest.
  update::Manifest changed = f.manifest;
  changed.published = "2025-02-01";
  f.check_and_apply(available(changed));
  EXPECT_FALSE(f.app().updates.download);
  EXPECT_TRUE(f.app().updates.download_cancel->load());
  f.app().tasks.status = info("Ready");
  // No download is shown any more, so this refusal comes from the worker flag alone.
  EXPECT_EQ(start_update_download(f.app()), std::unexpected(std::string("a download is already running")));
  ASSERT_TRUE(worker);
  worker();
  EXPECT_FALSE(f.app().updates.download_worker_alive->load());
  f.pump();
  // its "cancelled" changed nothing
  EXPECT_FALSE(f.app().updates.download);
  EXPECT_EQ(f.app().tasks.status, info("Ready"));
  // This start must not inherit the earlier cancel request, or it would not end as Done.
  ASSERT_TRUE(start_update_download(f.app()));
  f.pump();
  EXPECT_EQ(f.app().updates.download, (UpdateDownload{UpdateDownload::Done{f.destination()}}));
}

// The start still returns success; the thread's failure shows in the download state and status,
// without a pump because no message is involved.
TEST(UpdateDownload, AThreadThatCannotStartEndsTheDownloadAtOnce) {
  DownloadFixture f;
  f.refuse_threads();
  ASSERT_TRUE(start_update_download(f.app()));
  const std::string text = fmt::format("could not start the download: {}", kNoThreads);
  EXPECT_EQ(f.app().updates.download, (UpdateDownload{UpdateDownload::Failed{text}}));
  EXPECT_EQ(f.app().tasks.status, error(fmt::format("Update download failed: {}", text)));
  // No worker ran that could lower the flag, so the start has to do it, or the next start would be
  // refused.
  EXPECT_FALSE(f.app().updates.download_worker_alive->load());
  f.use_inline_threads();
  ASSERT_TRUE(start_update_download(f.app()));
  f.pump();
  EXPECT_EQ(f.app().updates.download, (UpdateDownload{UpdateDownload::Done{f.destination()}}));
}

// [SECTION] Install

TEST(UpdateInstall, TheScopeSwitchFollowsTheRegistryAndTheLogNamesTheNewVersion) {
  // hkcu and hklm say in which registry hives an install location is found; scope_switch is the
  // argument expected from that, absent when neither has one.
  struct Case {
    bool hkcu, hklm;
    std::optional<std::string> scope_switch;
  };
  // The current user's install wins when both hives have one.
  const Case cases[] = {{true, true, "/CURRENTUSER"}, {true, false, "/CURRENTUSER"}, {false, true, "/ALLUSERS"},
                        {false, false, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("HKCU {} HKLM {}", c.hkcu, c.hklm));
    DownloadFixture f;
    f.found_hkcu = c.hkcu;
    f.found_hklm = c.hklm;
    f.downloaded();
    windows::open_updates(f.app().windows);
    install_update(f.app());
    // Both hives are asked, in this order, even when the first already has an answer.
    EXPECT_EQ(f.hives, (std::vector<std::string>{"HKCU", "HKLM"}));
    ASSERT_EQ(f.launches.size(), 1u);
    EXPECT_EQ(f.launches[0].setup, f.destination());
    // Compared as a whole, order included: the scope switch, if there is one, stands between these
    // and the log path.
    std::vector<std::string> expected{"/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/CLOSEAPPLICATIONS", "/RELAUNCH=1"};
    if (c.scope_switch) expected.push_back(*c.scope_switch);
    expected.push_back("/LOG=" + (log_dir() / "setup-0.3.0.log").string());
    EXPECT_EQ(f.launches[0].arguments, expected);
    EXPECT_TRUE(f.app().updates.installing);
    EXPECT_FALSE(f.app().windows.about || f.app().windows.updates);
    // The close is marked as confirmed and the host is asked to close exactly once.
    EXPECT_TRUE(f.app().project.close_confirmed);
    EXPECT_EQ(f.host().closes, 1);
  }
}

// The install checks the file again and does not rely on the Done state, since the file can change
// between download and install.
TEST(UpdateInstall, ASetupThatNoLongerChecksOutIsNotStarted) {
  DownloadFixture f;
  f.downloaded();
  std::string changed = f.setup;
  // One byte differs and the size stays the same, so the digest has to catch it.
  changed.back() = 'X';
  write_file(f.destination(), changed);
  install_update(f.app());
  EXPECT_TRUE(f.launches.empty());
  EXPECT_EQ(f.app().updates.download,
            (UpdateDownload{UpdateDownload::Failed{"the download's SHA-256 does not match the manifest"}}));
  EXPECT_EQ(f.app().tasks.status,
            error("The downloaded update no longer checks out: the download's SHA-256 does not match the manifest"));
  // Unlike a mismatch found during the download, this one leaves the file in place.
  EXPECT_TRUE(fs::exists(f.destination()));

  // nothing downloaded
  f.app().updates.download.reset();
  install_update(f.app());
  EXPECT_EQ(f.app().tasks.status, error("Download the update first"));
}

TEST(UpdateInstall, ASetupThatCannotStartKeepsTheProgramOpenAndMayBeTriedAgain) {
  DownloadFixture f;
  f.downloaded();
  f.launch_error = "the system cannot run it";
  install_update(f.app());
  EXPECT_EQ(f.app().tasks.status, error("Could not start the installer: the system cannot run it"));
  // The state stays Done, so the same file can be installed later without another download.
  EXPECT_EQ(f.app().updates.download, (UpdateDownload{UpdateDownload::Done{f.destination()}}));
  EXPECT_FALSE(f.app().updates.installing);
  EXPECT_FALSE(f.app().project.close_confirmed);
  EXPECT_EQ(f.host().closes, 0);
  f.launch_error.reset();
  install_update(f.app());
  // Two, because the fake launcher records a call before it reports the failure.
  EXPECT_EQ(f.launches.size(), 2u);
  EXPECT_TRUE(f.app().updates.installing);

  // this platform's own launcher
  DownloadFixture real;
  real.downloaded();
  // Replaces the fakes with the system's services. The file is intact, so the install gets as far
  // as the launcher, and the expected text is that of a platform without one.
  real.app().env.update_services = update::system_update_services();
  install_update(real.app());
  EXPECT_EQ(real.app().tasks.status,
            error("Could not start the installer: running the update's setup program is not available on this platform"));
}

TEST(UpdateInstall, AHeldInstallAnsweredDontSaveInstalls) {
  DownloadFixture f;
  f.downloaded();
  // Sets up what the unsaved changes prompt leaves behind: an install waiting for the user's
  // answer.
  f.app().project.held_action = UnsavedReason::InstallUpdate;
  answer_unsaved_dont_save(f.app());
  // The hold is released as the install goes ahead, so the same answer cannot start it a second
  // time.
  EXPECT_FALSE(f.app().project.held_action);
  ASSERT_EQ(f.launches.size(), 1u);
  EXPECT_TRUE(f.app().updates.installing);
}

}  // namespace tvl::app::updates::download_test
