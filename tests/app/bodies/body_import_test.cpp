#include "app/bodies/body_import.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/base/app.h"
#include "app/shell/job_pump.h"
#include "app/base/jobs.h"
#include "app/kit/settings/user_folders.h"
#include "app/base/tasks.h"
#include "core/base/atomic_file.h"
#include "red4/game/depot_path.h"
#include "red4/shared_types.h"
#include "testkit/lib/game_tree.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/odd_files.h"
#include "testkit/lib/sample_game.h"
#include "tests/feedback/peer_tools.h"

namespace tvl::app::bodies::body_import_test {

namespace fs = std::filesystem;

constexpr std::string_view kFemaleDepot =
    "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh";
constexpr size_t kMaleRow = 3;

ImportCandidate row(std::string name, bool ticked = true, SourceKind kind = SourceKind::InArchive, size_t replaces = 0) {
  return ImportCandidate{.source_kind = kind, .source = "/mods/body.archive", .name = std::move(name),
                         .replaces = replaces, .replaces_known = true, .ticked = ticked};
}

// The labels of imported_bodies in the settings file, read by python3's tomllib (started with an
// argument vector, so the settings path is never read by a shell).
std::string labels_read_by_tomllib(const fs::path& settings_file) {
  const tvl::test::ToolRun python = tvl::test::run_tool(
      "python3", {"-c",
                  "import sys, tomllib\n"
                  "d = tomllib.load(open(sys.argv[1], 'rb'))\n"
                  "print('|'.join(b['label'] + '@' + b['root'] for b in d.get('imported_bodies', [])))\n",
                  settings_file.string()});
  if (!python.started) return "python3 did not start";
  if (python.exit_code != 0) return "python3 failed: " + python.err;
  std::string out = python.out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(ImportJobs, FoldersStayApartWithinOneImportBeforeAnyExists) {
  testkit::GameTree tree(false);
  const fs::path parent = tree.root() / "imported";  // not even the parent exists yet
  ImportDialogState state;
  state.candidates = {row("  Curvy  "), row("Curvy", true, SourceKind::LooseMesh, kMaleRow), row("Skipped", false),
                      row("?!"), row("..."), row("Curvy")};
  const std::vector<ImportJob> jobs = import_jobs(state, parent);
  ASSERT_EQ(jobs.size(), 5u);
  const std::array<std::pair<std::string, fs::path>, 5> expected = {{{"Curvy", parent / "Curvy"},
                                                                     {"Curvy", parent / "Curvy_2"},
                                                                     {"?!", parent / "tavrel-mod"},
                                                                     {"...", parent / "tavrel-mod_2"},
                                                                     {"Curvy", parent / "Curvy_3"}}};
  for (size_t i = 0; i < jobs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(jobs[i].name, expected[i].first);
    EXPECT_EQ(jobs[i].folder, expected[i].second);
    EXPECT_EQ(jobs[i].source, "/mods/body.archive");
  }
  EXPECT_EQ(jobs[0].replaces, kFemaleDepot);
  EXPECT_EQ(jobs[0].inner, std::optional<std::string>(kFemaleDepot));  // the same depot path inside the archive
  EXPECT_EQ(jobs[1].replaces, red4::GAME_BODIES[kMaleRow].depot_path);
  EXPECT_EQ(jobs[1].inner, std::nullopt);  // a loose mesh
  EXPECT_FALSE(fs::exists(parent));

  // an existing folder moves every later one on
  tree.folder("imported/Curvy_2");
  const std::vector<ImportJob> again = import_jobs(state, parent);
  EXPECT_EQ(again[0].folder, parent / "Curvy");
  EXPECT_EQ(again[1].folder, parent / "Curvy_3");
  EXPECT_EQ(again[4].folder, parent / "Curvy_4");
}

TEST(StartBodyImport, BusyRefusesAndNothingTickedDoesNothingBothConsumingTheState) {
  testkit::HeadlessApp headless(testkit::quiet_start_options());
  App& app = headless.app();
  ImportDialogState state;
  state.candidates = {row("Curvy")};

  app.tasks.busy = "Loading Player body (feminine)...";
  app.windows.import_body = state;
  start_body_import(app, std::move(*app.windows.import_body));
  EXPECT_FALSE(app.windows.import_body);
  EXPECT_EQ(app.tasks.status,
            (StatusMessage{StatusKind::Error, "Wait for \"Loading Player body (feminine)...\" to finish first"}));
  EXPECT_EQ(app.tasks.busy, "Loading Player body (feminine)...");
  EXPECT_FALSE(fs::exists(imported_folder() / "Curvy"));

  app.tasks.busy.reset();
  app.tasks.status = status_info("before");
  state.candidates[0].ticked = false;
  app.windows.import_body = state;
  start_body_import(app, std::move(*app.windows.import_body));
  EXPECT_FALSE(app.windows.import_body);
  EXPECT_FALSE(app.tasks.busy);
  EXPECT_EQ(app.tasks.status, status_info("before"));
}

// Imported-body fixtures beside the game: the skin fixture mod and its ready body folder.
struct Fixtures {
  testkit::GameTree tree{false};
  fs::path folder = tree.root() / "sources";
  Fixtures() {
    auto written = testkit::write_skin_fixtures(folder, 7);
    if (!written) throw std::runtime_error(written.error());
  }
  fs::path archive() const { return folder / testkit::kSkinFixtureArchive; }
  fs::path body() const { return folder / testkit::kSkinFixtureBody; }
};

settings::ImportedBody record_of(std::string label, fs::path root) {
  settings::ImportedBody record;
  record.label = std::move(label);
  record.depot_path = std::string(kFemaleDepot);
  record.root = std::move(root);
  return record;
}

TEST(BodiesImported, StatusesRecordsAndTheFirstNewBodyLoaded) {
  Fixtures fixtures;
  struct Case {
    const char* name;
    std::vector<ImportResult> results;
    StatusMessage status;
    std::string stored;  // labels@roots in the settings file
    bool loads;
  };
  const std::string body = fixtures.body().string();
  std::vector<Case> cases;
  cases.push_back({"all", {{"One", record_of("One", fixtures.body())}, {"Two", record_of("Two", "/elsewhere/two")}},
                   status_info("Imported One, Two"), "One@" + body + "|Two@/elsewhere/two", true});
  cases.push_back({"some", {{"Bad", std::unexpected(std::string("io: gone"))}, {"One", record_of("One", fixtures.body())}},
                   StatusMessage{StatusKind::Error, "Imported One; failed: Bad: io: gone"}, "One@" + body, true});
  cases.push_back({"none",
                   {{"Bad", std::unexpected(std::string("io: gone"))}, {"Worse", std::unexpected(std::string("x: y"))}},
                   StatusMessage{StatusKind::Error, "Import failed: Bad: io: gone; Worse: x: y"}, "", false});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::HeadlessApp headless(testkit::quiet_start_options());
    App& app = headless.app();
    app.tasks.busy = "Importing One...";
    ASSERT_TRUE(app.tasks.job_sender.send(job::BodiesImported{std::move(c.results)}));
    pump_job_messages(app);
    EXPECT_EQ(app.tasks.status.kind, c.status.kind);
    EXPECT_EQ(app.tasks.status.text, c.status.text);
    EXPECT_EQ(labels_read_by_tomllib(headless.settings_file()), c.stored);
    if (c.loads) {
      ASSERT_TRUE(app.shaping.loaded);
      EXPECT_EQ(app.shaping.loaded->entry.imported, fixtures.body());
      EXPECT_EQ(app.shaping.loaded->entry.label, "One");
      EXPECT_TRUE(std::any_of(app.body_list.entries.begin(), app.body_list.entries.end(),
                              [](const BodyEntry& entry) { return entry.label == "One" && entry.imported; }));
    } else {
      EXPECT_FALSE(app.shaping.loaded);
      EXPECT_FALSE(app.tasks.busy);
    }
    EXPECT_TRUE(headless.pump_until_idle());  // the skin lookup of the loaded body
  }
}

TEST(BodiesImported, AThrowingWorkerFailsEveryRequestedBody) {
  testkit::HeadlessApp headless(testkit::quiet_start_options());
  App& app = headless.app();
  std::vector<ImportJob> jobs(2);
  jobs[0].name = "One";
  jobs[1].name = "Two";
  ASSERT_TRUE(start_task(
      app, TaskStart{"Importing One..."},
      [](const JobSender&) -> JobMessage { throw std::runtime_error("index out of range"); },
      [jobs](std::string error_text) -> JobMessage { return failed_import(jobs, error_text); }));
  ASSERT_TRUE(headless.pump_until_idle());
  EXPECT_FALSE(app.tasks.busy);
  EXPECT_EQ(app.tasks.status, (StatusMessage{StatusKind::Error, "Import failed: One: internal error: index out of range; "
                                                          "Two: internal error: index out of range"}));
  EXPECT_TRUE(app.settings.imported_bodies.empty());
}

TEST(StartBodyImport, ImportsTheArchiveBodyThroughTheCliAndLoadsIt) {
  Fixtures fixtures;
  testkit::HeadlessApp headless(testkit::quiet_start_options());
  App& app = headless.app();
  app.windows.import_body = scan_import_source(fixtures.archive());
  ASSERT_EQ(app.windows.import_body->candidates.size(), 1u);
  EXPECT_EQ(app.windows.import_body->candidates[0].name, "skin_body");
  start_body_import(app, std::move(*app.windows.import_body));
  EXPECT_EQ(app.tasks.busy, "Importing skin_body...");
  ASSERT_TRUE(headless.pump_until_idle());
  EXPECT_EQ(app.tasks.status.text, "Imported skin_body");

  const fs::path folder = imported_folder() / "skin_body";
  const fs::path mesh = red4::depot_to_local_path(folder, kFemaleDepot);
  EXPECT_TRUE(fs::is_regular_file(mesh));
  EXPECT_TRUE(fs::is_regular_file(fs::path(mesh).replace_extension("glb")));
  ASSERT_EQ(app.settings.imported_bodies.size(), 1u);
  const settings::ImportedBody& record = app.settings.imported_bodies[0];
  EXPECT_EQ(record, (settings::ImportedBody{.label = "skin_body", .depot_path = std::string(kFemaleDepot), .root = folder,
                                            .source = fixtures.archive(), .source_depot = std::string(kFemaleDepot), .skin = {}}));
  ASSERT_TRUE(app.shaping.loaded);
  EXPECT_EQ(app.shaping.loaded->entry.imported, folder);
  EXPECT_EQ(labels_read_by_tomllib(headless.settings_file()), "skin_body@" + folder.string());
  EXPECT_FALSE(fs::exists(folder / kUnrecordedMarkName));  // its record is saved
}

// [SECTION] Failed imports leave nothing

// The names in `folder` (none when it does not exist).
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A loose-mesh row for `source`, as the Import Body window holds it.
ImportDialogState loose_mesh_import(const fs::path& source) {
  ImportDialogState state;
  state.source = source;
  state.candidates.push_back(ImportCandidate{.source_kind = SourceKind::LooseMesh, .source = source, .name = "Odd",
                                             .replaces = 0, .replaces_known = true, .ticked = true});
  return state;
}

// A pipe named like a mesh (never waited on), a sparse 32 GiB mesh (never copied) and a full
// disk under the imported folder: each import ends in its error within the worker's run, and
// the imported folder holds nothing of it afterwards: no body folder, no staging folder, no
// record. The next import of the same name gets the plain folder name again.
TEST(StartBodyImport, AFailedImportLeavesNoFolderBehind) {
  Fixtures fixtures;
  const fs::path fifo = fixtures.folder / "pipe" / "t0_000_pwa_base__full.mesh";
  fs::create_directories(fifo.parent_path());
  ASSERT_TRUE(testkit::make_fifo(fifo));
  const fs::path sparse = fixtures.folder / "sparse" / "t0_000_pwa_base__full.mesh";
  fs::create_directories(sparse.parent_path());
  ASSERT_TRUE(testkit::make_sparse_file(sparse, std::uint64_t{32} << 30));
  struct Case {
    const char* name;
    std::function<ImportDialogState()> state;
    bool full_disk;
    std::string error;  // the failure's text after "Import failed: Odd: "
  };
  const Case cases[] = {
      {"a pipe named like a mesh", [&] { return loose_mesh_import(fifo); }, false,
       "unsupported: " + fifo.string() + " is not a regular file"},
      {"a 32 GiB sparse mesh", [&] { return loose_mesh_import(sparse); }, false,
       "unsupported: " + sparse.string() + " is larger than the 256 MiB limit for body meshes"},
      {"a full disk", [&] {
         ImportDialogState state = scan_import_source(fixtures.archive());
         state.candidates.at(0).name = "Odd";
         return state;
       },
       true, "io: No space left on device (os error 28)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::HeadlessApp headless(testkit::quiet_start_options());
    App& app = headless.app();
    const fs::path imported = imported_folder();
    fs::create_directories(imported);
    std::optional<testkit::SmallTmpfs> small;
    if (c.full_disk) {
      small.emplace(imported, 256 * 1024);
      if (!small->mounted()) GTEST_SKIP() << small->why_not();
      small->fill();
    }
    start_body_import(app, c.state());
    ASSERT_TRUE(headless.pump_until_idle());
    EXPECT_EQ(app.tasks.status, (StatusMessage{StatusKind::Error, "Import failed: Odd: " + c.error}));
    EXPECT_TRUE(app.settings.imported_bodies.empty());
    std::vector<std::string> left = names_in(imported);
    std::erase(left, ".filler");  // the full disk's own filling
    EXPECT_EQ(left, std::vector<std::string>{std::string(kImportLockName)});
    EXPECT_EQ(unique_folder(imported, "Odd"), imported / "Odd");
  }
}

// Staging folders that an ended run left (killed mid-import) are cleared at the next start
// whatever their age, unless an import holds the lock: then only those of long-gone processes.
TEST(ClearStaleImportStaging, RemovesWhatAnEndedRunLeftUnlessAnImportRuns) {
  testkit::GameTree tree(false);
  const fs::path imported = tree.folder("imported");
  const fs::path body = tree.folder("imported/Curvy");
  tree.write(body / "base" / "body.mesh", "kept");
  const auto plant = [&] {
    tree.write(imported / ".staging-4194303-0" / "base" / "body.mesh", "half");  // a pid no system hands out
    tree.write(imported / ".staging-1-7" / "x.glb", "half");
  };
  const fs::path not_staging = tree.folder("imported/staging-1-7");

  // an import runs (its shared lock held): fresh leftovers stay for now
  plant();
  {
    const int fd = ::open((imported / kImportLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    EXPECT_EQ(clear_stale_import_staging(imported), 0u);
    ::close(fd);
  }
  EXPECT_TRUE(fs::exists(imported / ".staging-4194303-0"));

  // the next start with no import running: every staging folder goes, nothing else
  EXPECT_EQ(clear_stale_import_staging(imported), 2u);
  EXPECT_EQ(names_in(imported), (std::vector<std::string>{std::string(kImportLockName), "Curvy", "staging-1-7"}));
  EXPECT_EQ(read_file_bytes(body / "base" / "body.mesh").value_or(""), "kept");
  EXPECT_TRUE(fs::is_directory(not_staging));
  EXPECT_EQ(clear_stale_import_staging(tree.root() / "missing"), 0u);
  EXPECT_FALSE(fs::exists(tree.root() / "missing"));
}

// A body folder still marked unrecorded at start: a run ended between the folder's rename into
// place and the save of its record. The record decides, then whether its process still runs.
TEST(ClearStaleImportStaging, AMarkedFolderGoesUnlessRecordedOrItsProcessRuns) {
  testkit::GameTree tree(false);
  const fs::path imported = tree.folder("imported");
  struct Case {
    const char* name;
    std::string mark;  // empty: no mark
    bool recorded;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"Killed", "4194303\n", false, false},  // a pid no system hands out
      {"Unreadable", "not a pid", false, false},
      {"SavedThenKilled", "4194303\n", true, true},
      {"ImportingElsewhere", "1\n", false, true},  // init runs whoever we are
      {"Unmarked", "", false, true},
  };
  std::vector<settings::ImportedBody> records;
  for (const Case& c : cases) {
    tree.write(imported / c.name / "base" / "body.mesh", "body");
    if (!c.mark.empty()) tree.write(imported / c.name / kUnrecordedMarkName, c.mark);
    if (c.recorded) records.push_back(record_of(c.name, imported / c.name / ""));
  }
  {  // another process's import holds the lock: marked folders wait
    const int fd = ::open((imported / kImportLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    EXPECT_EQ(clear_stale_import_staging(imported, records), 0u);
    ::close(fd);
    EXPECT_TRUE(fs::exists(imported / "Killed"));
  }
  EXPECT_EQ(clear_stale_import_staging(imported, records), 2u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(imported / c.name), c.kept);
    EXPECT_EQ(fs::exists(imported / c.name / kUnrecordedMarkName), c.kept && !c.mark.empty() && !c.recorded);
  }
}

}  // namespace tvl::app::bodies::body_import_test
