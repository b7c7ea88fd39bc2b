/*
 * Checks how an imported body is edited, re-imported, removed and listed. An edit starts as a form
 * filled from the record and is then sorted into unchanged, another replaced body or a new source;
 * a rename is stored directly, while a rebuild goes through reimport_worker. The worker builds the
 * new folder in a staging folder, moves the old one aside and renames the new one into place, and
 * FolderOps lets the tests fail or stop it between those steps. Several tests end by checking that
 * imported_folder() holds no leftover work folder.
 */
#include "app/bodies/imported_bodies.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/base/app.h"
#include "app/bodies/body_import.h"
#include "app/bodies/body_load.h"
#include "app/model/bodies/edit_body.h"
#include "app/base/jobs.h"
#include "app/base/status_row.h"
#include "core/base/atomic_file.h"
#include "red4/error.h"
#include "red4/game/depot_path.h"
#include "red4/pipeline/files.h"
#include "red4/pipeline/skin.h"
#include "red4/shared_types.h"
#include "testkit/lib/game_tree.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/sample_game.h"

namespace tvl::app::bodies::imported_bodies_test {

namespace fs = std::filesystem;

constexpr std::string_view kFemaleDepot =
    "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh";
// Indices into red4::GAME_BODIES, which are also the values of EditBodyForm::replaces. Row 0 is
// the body at kFemaleDepot, so these two stand for a change of the replaced body.
constexpr size_t kMaleRow = 3;
constexpr size_t kBigBreastsRow = 1;

// The work folders in the imported folder: every entry but the bodies' folders and the lock.
std::vector<std::string> work_folders() {
  // Counts staging folders, .old- folders and a folder such as .edit alike, since their names
  // start with a dot. The lock also does, so it is left out by name.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(imported_folder())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".") && name != kImportLockName) names.push_back(name);
  }
  // Directory iteration has no fixed order, so the names are sorted to keep comparisons stable.
  std::sort(names.begin(), names.end());
  return names;
}

// Leaves source, source_depot and skin unset, as for a body whose origin is not known; tests that
// need them fill them in.
settings::ImportedBody record_at(const fs::path& root, std::string label = "Curvy") {
  return settings::ImportedBody{.label = std::move(label), .depot_path = std::string(kFemaleDepot), .root = root,
                                .source = {}, .source_depot = {}, .skin = {}};
}

TEST(EditBodyForm, FilledFromTheRecordAndItsSkinNote) {
  testkit::GameTree tree(false);
  const fs::path root = tree.folder("imported/curvy");
  settings::ImportedBody record = record_at(root);
  // Upper case on purpose: the form must still find row 3, so the lookup in GAME_BODIES ignores
  // case.
  record.depot_path = "BASE\\CHARACTERS\\COMMON\\PLAYER_BASE_BODIES\\PLAYER_MAN_AVERAGE\\T0_000_PMA_BASE__FULL.MESH";

  // no source, no skin, no note
  EditBodyForm form = edit_body_form(record);
  EXPECT_EQ(form.name, "Curvy");
  EXPECT_EQ(form.source, "");
  EXPECT_EQ(form.skin, "");
  EXPECT_EQ(form.auto_skin, std::nullopt);
  EXPECT_EQ(form.replaces, kMaleRow);
  EXPECT_EQ(form.record, record);

  // the lookup's note, trimmed, is the skin shown
  const fs::path note = red4::skin_source_note_path(red4::depot_to_local_path(root, record.depot_path));
  tree.write(note, "  /data/mods/body.archive/base/skin.xbm \n");
  record.source = "/data/mods/body.archive";
  form = edit_body_form(record);
  EXPECT_EQ(form.source, "/data/mods/body.archive");
  EXPECT_EQ(form.auto_skin, "/data/mods/body.archive/base/skin.xbm");
  EXPECT_EQ(form.skin, "/data/mods/body.archive/base/skin.xbm");

  // the record's own skin wins; a blank note is none
  record.skin = "/home/u/skin.png";
  EXPECT_EQ(edit_body_form(record).skin, "/home/u/skin.png");
  // A file with nothing but white space gives no auto_skin rather than an empty one, which keeps
  // an empty text from being treated as a noted skin.
  tree.write(note, " \t\n");
  EXPECT_EQ(edit_body_form(record).auto_skin, std::nullopt);
}

TEST(ApplyEditBody, SourceFirstThenTheReplacedBody) {
  EditBodyForm form;
  // The folder need not exist: apply_edit_body compares the form's fields with the record it
  // carries.
  form.record = record_at("/cache/imported/curvy");
  form.record.source = "/data/mods/x.archive";
  form.source = "/data/mods/x.archive";
  form.replaces = 0;
  struct Case {
    const char* name;
    std::string source;
    size_t replaces;
    EditBodyChange change;
  };
  // The source is trimmed and compared before the replaced body is looked at. In the last case the
  // text trims to /data/mods/x.archive, equal to the record's source, so the result falls through
  // to replaces, 1 against the record's row 0, and is ReplacesChanged. With y.archive the new
  // source is reported even though replaces differs too.
  const Case cases[] = {
      {"nothing changed", "/data/mods/x.archive", 0, edit_body_change::Unchanged{}},
      {"blank source never asks for an import", "   ", 0, edit_body_change::Unchanged{}},
      {"blank source, other body", "", kMaleRow, edit_body_change::ReplacesChanged{}},
      {"new source wins over a new body", " /data/mods/y.archive ", kMaleRow,
       edit_body_change::NewSource{"/data/mods/y.archive"}},
      {"the same source trimmed", " /data/mods/x.archive\t", kBigBreastsRow, edit_body_change::ReplacesChanged{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    form.source = c.source;
    form.replaces = c.replaces;
    EXPECT_EQ(apply_edit_body(form), c.change);
  }
  // the depot path compared ignoring ASCII case
  form.source = "";
  // Row 0 has the lower-case path and the record the upper-case one; an exact comparison would
  // report a changed body and cause a needless rebuild.
  form.replaces = 0;
  form.record.depot_path = "BASE\\CHARACTERS\\COMMON\\PLAYER_BASE_BODIES\\PLAYER_FEMALE_AVERAGE\\T0_000_PWA_BASE__FULL.MESH";
  EXPECT_EQ(apply_edit_body(form), EditBodyChange{edit_body_change::Unchanged{}});
  // a record without a source: any typed source is new
  form.record.source.reset();
  form.source = "/data/body.mesh";
  EXPECT_EQ(apply_edit_body(form), EditBodyChange{edit_body_change::NewSource{"/data/body.mesh"}});
}

// Text equal to the note gives nullopt, so the record gets no skin of its own and the form goes on
// showing what the note says.
TEST(EditBodySkin, TheTrimmedTextUnlessBlankOrTheNotedOne) {
  EditBodyForm form;
  form.auto_skin = "/data/skin.xbm";
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", std::nullopt}, {"  ", std::nullopt}, {" /data/skin.xbm ", std::nullopt}, {" /data/mine.png", "/data/mine.png"}};
  for (const auto& [skin, stored] : cases) {
    form.skin = skin;
    EXPECT_EQ(edit_body_skin(form), stored) << skin;
  }
  // The same path that gave nullopt above is now stored, because no note supplies it any more.
  form.auto_skin.reset();
  form.skin = "/data/skin.xbm";
  EXPECT_EQ(edit_body_skin(form), "/data/skin.xbm");
}

// A body folder under imported/ with the fixture's mesh and glTF, its record stored and the
// body list rebuilt; returns the folder.
struct ImportedFixture {
  testkit::HeadlessApp headless{testkit::quiet_start_options()};
  testkit::GameTree tree{false};
  fs::path sources = tree.root() / "sources";
  fs::path root;

  // Leaves the body unloaded; tests that need it in app.shaping.loaded call load() themselves. The
  // list must be rebuilt after the record is added, as index() searches the list and not the
  // settings.
  explicit ImportedFixture(std::string_view name = "curvy") {
    auto written = testkit::write_skin_fixtures(sources, 7);
    if (!written) throw std::runtime_error(written.error());
    root = imported_folder() / name;
    fs::create_directories(root.parent_path());
    fs::copy(sources / testkit::kSkinFixtureBody, root, fs::copy_options::recursive);
    App& app = headless.app();
    app.settings.imported_bodies.push_back(record_at(root));
    rebuild_body_list(app);
  }
  App& app() { return headless.app(); }
  // Looks the entry up by its folder at each call, because a rebuild can move it and a rename
  // changes its label. Game bodies have no imported folder and are passed over. Throws once the
  // body has been removed.
  size_t index() {
    const std::vector<BodyEntry>& bodies = app().body_list.entries;
    for (size_t i = 0; i < bodies.size(); ++i)
      if (bodies[i].imported && *bodies[i].imported == root) return i;
    throw std::runtime_error("no entry");
  }
  // Pumps until idle so that the load is finished, and busy is clear, when the test goes on.
  void load() {
    show_outcome(app(), load_body(app(), app().body_list.entries[index()]));
    if (!headless.pump_until_idle()) throw std::runtime_error("still busy");
  }
  // Where the mesh lies while the body replaces row 0. After a change of the replaced body the
  // mesh is under another path, and tests use this one to check that the old file is gone.
  fs::path mesh() const { return red4::depot_to_local_path(root, kFemaleDepot); }
};

TEST(StartBodyUpdate, ARenameIsStoredInPlaceWithoutAWorker) {
  ImportedFixture fixture;
  App& app = fixture.app();
  fixture.load();
  ASSERT_TRUE(app.shaping.loaded);
  open_edit_body(app);
  ASSERT_TRUE(app.windows.edit_body);
  // The form is moved out and the window closed before the update starts, so the update works on a
  // form of its own and not on the window's.
  EditBodyForm form = std::move(*app.windows.edit_body);
  app.windows.edit_body.reset();
  form.name = "  Renamed ";
  show_outcome(app, start_body_update(app, std::move(form)));
  // Read before any pumping: the finished status is already there, so no job was needed. The
  // surrounding spaces of the typed name are gone.
  EXPECT_EQ(app.tasks.status, status_info("Updated Renamed"));
  // The label is held in three places, the loaded body, the settings record and the list entry,
  // and a rename has to reach them all or they show different names.
  EXPECT_EQ(app.shaping.loaded->entry.label, "Renamed");
  EXPECT_EQ(app.settings.imported_bodies.at(0).label, "Renamed");
  EXPECT_EQ(app.body_list.entries[fixture.index()].label, "Renamed");
  EXPECT_TRUE(fixture.headless.pump_until_idle());
  EXPECT_TRUE(fs::exists(fixture.mesh()));  // nothing imported again
}

TEST(StartBodyUpdate, RefusalsChangeNothing) {
  ImportedFixture fixture;
  App& app = fixture.app();
  fixture.load();
  struct Case {
    const char* name;
    std::string source;
    std::optional<std::string> busy;
    std::string status;
  };
  // The source must be a regular file, so an existing folder is reported with the same text as a
  // missing path.
  const fs::path folder = fixture.tree.folder("a-folder");
  const Case cases[] = {
      {"a folder as source", folder.string(), std::nullopt, folder.string() + " does not exist"},
      {"a missing source", "/nowhere/x.archive", std::nullopt, "/nowhere/x.archive does not exist"},
      {"busy", "", "Building...", "Wait for \"Building...\" to finish first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditBodyForm form = edit_body_form(*loaded_imported_body(app));
    form.source = c.source;
    // Another replaced body is asked for in each case, so without the refusal a rebuild would
    // follow and the depot path checked below would change.
    form.replaces = kMaleRow;
    app.tasks.busy = c.busy;
    show_outcome(app, start_body_update(app, std::move(form)));
    EXPECT_EQ(app.tasks.status, (StatusMessage{StatusKind::Error, c.status}));
    // A refused update neither starts a job nor clears the text of the one that is running.
    EXPECT_EQ(app.tasks.busy, c.busy);
    EXPECT_EQ(app.settings.imported_bodies.at(0).depot_path, kFemaleDepot);
  }
  // The busy text was set by hand, so no job will ever clear it.
  app.tasks.busy.reset();
}

TEST(StartBodyUpdate, AnotherReplacedBodyRebuildsTheFolderFromTheStoredMesh) {
  ImportedFixture fixture;
  App& app = fixture.app();
  fixture.load();
  settings::ImportedBody& stored = app.settings.imported_bodies.at(0);
  // The source is stored before the form is built, so the form's source equals the record's and
  // the change is ReplacesChanged. The body must then come from the mesh already in the folder,
  // not from this archive.
  stored.source = fixture.sources / testkit::kSkinFixtureArchive;
  stored.source_depot = std::string(kFemaleDepot);
  EditBodyForm form = edit_body_form(stored);
  form.replaces = kMaleRow;
  show_outcome(app, start_body_update(app, std::move(form)));
  EXPECT_EQ(app.tasks.busy, "Updating Curvy...");
  ASSERT_TRUE(fixture.headless.pump_until_idle());
  EXPECT_EQ(app.tasks.status.kind, StatusKind::Info) << app.tasks.status.text;
  const settings::ImportedBody& record = app.settings.imported_bodies.at(0);
  const std::string male(red4::GAME_BODIES[kMaleRow].depot_path);
  EXPECT_EQ(record.depot_path, male);
  // The rebuild read the stored mesh, yet the record must go on naming the archive and the path
  // inside it, or the body's real origin would be lost.
  EXPECT_EQ(record.source, fixture.sources / testkit::kSkinFixtureArchive);  // kept
  EXPECT_EQ(record.source_depot, std::string(kFemaleDepot));
  EXPECT_TRUE(fs::is_regular_file(red4::depot_to_local_path(fixture.root, male)));
  // The whole folder is exchanged, so the mesh under the former depot path does not survive beside
  // the new one.
  EXPECT_FALSE(fs::exists(fixture.mesh()));
  EXPECT_FALSE(fs::exists(fixture.root / kUnrecordedMarkName));  // the record is saved
  EXPECT_EQ(work_folders(), std::vector<std::string>{});
  ASSERT_TRUE(app.shaping.loaded);
  EXPECT_EQ(app.shaping.loaded->entry.depot_path, male);
}

// A re-import request for the fixture's body from its own stored mesh.
ReimportRequest stored_mesh_request(ImportedFixture& fixture, settings::ImportedBody record) {
  App& app = fixture.app();
  return ReimportRequest{*app.env.game, app.env.wolvenkit_cli, fixture.mesh(), std::move(record), true, imported_folder()};
}

TEST(ReimportWorker, AFailedMoveIntoPlaceKeepsTheOldFolder) {
  ImportedFixture fixture;
  App& app = fixture.app();
  settings::ImportedBody record = record_at(fixture.root);
  record.depot_path = std::string(red4::GAME_BODIES[kMaleRow].depot_path);
  FolderOps ops;
  // Fails a single step, the move of the staging folder to root. Moving root aside and moving it
  // back have other source names and go through to the real rename, so the worker can still undo
  // the first step.
  ops.rename = [&](const fs::path& from, const fs::path& to, std::error_code& ec) {
    if (to == fixture.root && from.filename().string().starts_with(red4::kStagingFolderPrefix)) {
      ec = std::make_error_code(std::errc::device_or_resource_busy);
      return;
    }
    fs::rename(from, to, ec);
  };
  auto result = reimport_worker(stored_mesh_request(fixture, record), app.tasks.job_sender, ops);
  ASSERT_FALSE(result);
  // The caller gets the rename's own error code as text, not an error from the restoring that
  // followed.
  EXPECT_EQ(result.error(), fmt::format("{}", red4::Red4Error::io(std::make_error_code(std::errc::device_or_resource_busy))));
  EXPECT_TRUE(fs::is_regular_file(fixture.mesh()));  // the old body is back in place
  EXPECT_EQ(work_folders(), std::vector<std::string>{});
}

TEST(ReimportWorker, TheWorkFolderIsItsOwnAndAKilledOneIsSweptAtStart) {
  ImportedFixture fixture;
  App& app = fixture.app();
  // Taken from the fixtures and not from root, so the same request can run twice although the
  // first run replaces the folder.
  const fs::path source = red4::depot_to_local_path(fixture.sources / testkit::kSkinFixtureBody, kFemaleDepot);
  settings::ImportedBody record = record_at(fixture.root);
  record.depot_path = std::string(red4::GAME_BODIES[kMaleRow].depot_path);
  const ReimportRequest request{*app.env.game, app.env.wolvenkit_cli, source, record, true, imported_folder()};
  // a folder of the old fixed work name, as another process's re-import holds it: never touched
  const fs::path other = fixture.tree.write(imported_folder() / ".edit" / "body.mesh", "another re-import's body");
  auto updated = reimport_worker(request, app.tasks.job_sender);
  ASSERT_TRUE(updated) << updated.error();
  const fs::path male_mesh = red4::depot_to_local_path(fixture.root, record.depot_path);
  EXPECT_TRUE(fs::is_regular_file(male_mesh));
  EXPECT_EQ(read_file_bytes(other).value_or("<unreadable>"), "another re-import's body");
  // Removed by the test itself, since work_folders() would count it and the check for a single
  // leftover would fail.
  fs::remove_all(imported_folder() / ".edit");

  // a re-import stopped dead at the swap (the worker thrown out of, as a kill ends it): its
  // work folder, a staging folder of this process, is left, and the next start clears it
  FolderOps killed;
  // Throws at the first rename, before root has been moved, so the body stays in place and just
  // the staging folder is left behind.
  killed.rename = [](const fs::path&, const fs::path&, std::error_code&) { throw std::runtime_error("killed"); };
  EXPECT_THROW((void)reimport_worker(request, app.tasks.job_sender, killed), std::runtime_error);
  const std::vector<std::string> left = work_folders();
  ASSERT_EQ(left.size(), 1u);
  // The name holds the process id after the prefix. It belongs to this still running process, and
  // the sweep below clears it all the same.
  EXPECT_TRUE(left[0].starts_with(fmt::format("{}{}-", red4::kStagingFolderPrefix, ::getpid()))) << left[0];
  EXPECT_EQ(clear_stale_import_staging(imported_folder(), app.settings.imported_bodies), 1u);
  EXPECT_EQ(work_folders(), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_regular_file(male_mesh));  // the body in place stays
}

// A kill between the swap's two renames leaves the body only in its old folder: no later
// re-import of another body deletes it, a re-import of the body itself and the next start each
// put it back in place first.
TEST(ReimportWorker, AKillBetweenTheRenamesLosesNoBody) {
  ImportedFixture fixture;
  App& app = fixture.app();
  settings::ImportedBody record = record_at(fixture.root);
  record.depot_path = std::string(red4::GAME_BODIES[kMaleRow].depot_path);
  const fs::path old = reimport_old_folder(fixture.root);
  EXPECT_EQ(old, imported_folder() / ".old-curvy");
  // A root with a trailing separator has an empty filename(); used as it is, it would give a bare
  // .old- shared by such roots, so the name must still come from curvy.
  EXPECT_EQ(reimport_old_folder(fixture.root / ""), old);
  FolderOps killed;
  // The first rename, root to the old folder, really happens; the second comes from a staging
  // folder and throws. That leaves no folder at root, the body under .old-curvy and the new one in
  // staging.
  killed.rename = [&](const fs::path& from, const fs::path& to, std::error_code& ec) {
    if (from.filename().string().starts_with(red4::kStagingFolderPrefix)) throw std::runtime_error("killed");
    fs::rename(from, to, ec);
  };
  // An ASSERT_ in a lambda returns from the lambda alone, so the test goes on after a failure
  // here.
  const auto kill_mid_swap = [&] {
    EXPECT_THROW((void)reimport_worker(stored_mesh_request(fixture, record), app.tasks.job_sender, killed), std::runtime_error);
    ASSERT_FALSE(fs::exists(fixture.root));
    ASSERT_TRUE(fs::is_directory(old));
  };
  kill_mid_swap();

  // another body's re-import runs to its end and leaves this body's old folder alone
  const fs::path source = red4::depot_to_local_path(fixture.sources / testkit::kSkinFixtureBody, kFemaleDepot);
  // The other body gets its own folder and record. The source for its re-import is the fixtures'
  // mesh, because fixture.mesh() does not exist while the first body is stuck in its old folder.
  const fs::path other_root = imported_folder() / "other";
  fs::copy(fixture.sources / testkit::kSkinFixtureBody, other_root, fs::copy_options::recursive);
  settings::ImportedBody other = record_at(other_root, "Other");
  other.depot_path = record.depot_path;
  app.settings.imported_bodies.push_back(other);
  auto updated = reimport_worker(ReimportRequest{*app.env.game, app.env.wolvenkit_cli, source, other, true, imported_folder()},
                                 app.tasks.job_sender);
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_TRUE(fs::is_directory(old));

  // the next start moves it back
  EXPECT_EQ(clear_stale_import_staging(imported_folder(), app.settings.imported_bodies), 1u);  // the killed run's work folder
  // The sweep reported 1 although it also moved this folder back: a restored body is not counted
  // as cleared.
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::is_regular_file(fixture.mesh()));

  // a re-import of the body itself puts it back before it swaps, and then leaves no old folder
  kill_mid_swap();
  (void)clear_stale_import_staging(imported_folder(), app.settings.imported_bodies);
  // The sweep has just restored the body and cleared the staging folder; moving root aside by hand
  // leaves the old folder as the one trace of the kill, so the re-import has to recover it without
  // help from a start.
  fs::rename(fixture.root, old);
  updated = reimport_worker(ReimportRequest{*app.env.game, app.env.wolvenkit_cli, source, record, true, imported_folder()},
                            app.tasks.job_sender);
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_TRUE(fs::is_regular_file(red4::depot_to_local_path(fixture.root, record.depot_path)));
  EXPECT_EQ(work_folders(), std::vector<std::string>{});
}

TEST(ReimportWorker, ARootOutsideImportedIsRefusedTouchingNothing) {
  ImportedFixture fixture;
  App& app = fixture.app();
  const fs::path outside = fixture.sources / testkit::kSkinFixtureBody;
  // Three ways to be outside: a folder elsewhere, imported_folder() itself, whose replacement
  // would take the other bodies with it, and a path that begins with imported_folder() but
  // resolves to elsewhere beside it. The last shows that comparing the start of the text is not
  // enough.
  const fs::path roots[] = {outside, imported_folder(), imported_folder() / "curvy/../../elsewhere"};
  for (const fs::path& root : roots) {
    SCOPED_TRACE(root);
    ImportedFixture& f = fixture;
    ReimportRequest request = stored_mesh_request(f, record_at(root));
    auto result = reimport_worker(request, app.tasks.job_sender);
    ASSERT_FALSE(result);
    // The message gives the root as it stands in the record, with its .. parts unresolved.
    EXPECT_EQ(result.error(), fmt::format("import folder {} is not inside {}", root.string(), imported_folder().string()));
  }
  EXPECT_TRUE(fs::is_regular_file(red4::depot_to_local_path(outside, kFemaleDepot)));
  EXPECT_TRUE(fs::is_regular_file(fixture.mesh()));
  EXPECT_EQ(work_folders(), std::vector<std::string>{});
}

TEST(ReimportWorker, NewSourceArchives) {
  ImportedFixture fixture;
  App& app = fixture.app();
  // one body for another game body: taken and stored under the chosen one
  const fs::path one = fixture.sources / testkit::kSkinFixtureArchive;
  settings::ImportedBody record = record_at(fixture.root);
  record.depot_path = std::string(red4::GAME_BODIES[kMaleRow].depot_path);
  ReimportRequest request{*app.env.game, app.env.wolvenkit_cli, one, record, false, imported_folder()};
  auto updated = reimport_worker(request, app.tasks.job_sender);
  ASSERT_TRUE(updated) << updated.error();
  // The archive holds one body, so it is taken although its depot path is not the chosen one.
  // source_depot keeps the path it has in the archive, while the mesh is stored under the record's
  // depot_path.
  EXPECT_EQ(updated->source, one);
  EXPECT_EQ(updated->source_depot, std::string(kFemaleDepot));
  EXPECT_TRUE(fs::is_regular_file(red4::depot_to_local_path(fixture.root, record.depot_path)));

  // two bodies, none for the chosen one; none at all
  const fs::path two = fixture.tree.archive("two.archive", {std::string(kFemaleDepot),
                                                            std::string(red4::GAME_BODIES[kBigBreastsRow].depot_path)});
  const fs::path none = fixture.tree.archive("none.archive", {"base\\garment.mesh"});
  // With rows 0 and 1 in the archive and row 3 chosen, nothing tells which body is meant, so the
  // worker gives an error instead of picking one.
  request.source = two;
  EXPECT_EQ(reimport_worker(request, app.tasks.job_sender).error(),
            two.string() + " has several bodies; pick the one it replaces under Replaces");
  request.source = none;
  EXPECT_EQ(reimport_worker(request, app.tasks.job_sender).error(), "no known body in " + none.string());
  // Both failures came before the swap, so the body from the first, successful run is still in
  // place.
  EXPECT_TRUE(fs::is_regular_file(red4::depot_to_local_path(fixture.root, record.depot_path)));
}

TEST(RemoveImportedBodies, TheLoadedBodyGoesAndTheStartBodyLoads) {
  ImportedFixture fixture;
  App& app = fixture.app();
  fixture.load();
  const std::string key = fixture.root.string();
  // Set so that its removal can be seen; a key left behind would apply again to a later body
  // imported into the same folder.
  app.body_list.include_map[key] = true;
  const size_t index = fixture.index();
  const size_t indices[] = {index, 0, 999};  // a game body and an index past the end are skipped
  show_outcome(app, remove_imported_bodies(app, indices));
  // the status first, then the start body's load (a game body's load runs on a worker)
  EXPECT_EQ(app.tasks.status, status_info("Removed Curvy"));
  EXPECT_EQ(app.tasks.busy, "Loading " + std::string(red4::GAME_BODIES[0].label) + "...");
  EXPECT_TRUE(app.settings.imported_bodies.empty());
  EXPECT_FALSE(app.body_list.include_map.contains(key));
  EXPECT_FALSE(fs::exists(fixture.root));
  EXPECT_FALSE(std::any_of(app.body_list.entries.begin(), app.body_list.entries.end(), [](const BodyEntry& e) { return e.imported; }));
  // the start body is on its way (a game body loads on a worker)
  ASSERT_TRUE(fixture.headless.pump_until_idle());
  // The loaded body was the one removed, so a game body has to take its place.
  ASSERT_TRUE(app.shaping.loaded);
  EXPECT_FALSE(app.shaping.loaded->entry.imported);
}

TEST(RemoveImportedBodies, FoldersOutsideImportedStayWhileTheirRecordsGo) {
  ImportedFixture fixture;
  App& app = fixture.app();
  const fs::path outside = fixture.sources / testkit::kSkinFixtureBody;
  const fs::path target = fixture.tree.folder("target");
  fixture.tree.write("target/keep.txt", "keep");
  // A link directly inside imported_folder(): the link is the body's root, so removing it must not
  // reach through to target.
  const fs::path linked = imported_folder() / "linked";
  fs::create_directory_symlink(target, linked);
  fs::create_directories(imported_folder() / "via");
  // This root reads as if it were inside imported_folder(), but via/link leads to target, so
  // deleting by the written path would work on a folder outside.
  fs::create_directory_symlink(target, imported_folder() / "via/link");
  for (const fs::path& root : {outside, imported_folder(), linked, imported_folder() / "via/link/keep"})
    app.settings.imported_bodies.push_back(record_at(root, "R " + root.filename().string()));
  rebuild_body_list(app);
  std::vector<size_t> all;
  // Passes the game bodies' indices along with the imported ones, which is allowed because they
  // are skipped.
  for (size_t i = 0; i < app.body_list.entries.size(); ++i) all.push_back(i);
  show_outcome(app, remove_imported_bodies(app, all));
  EXPECT_TRUE(app.settings.imported_bodies.empty());
  // Folders that were kept do not turn the result into an error: the records are gone, and the
  // status lists the removed labels.
  EXPECT_EQ(app.tasks.status.kind, StatusKind::Info);
  EXPECT_TRUE(app.tasks.status.text.starts_with("Removed Curvy, ")) << app.tasks.status.text;
  EXPECT_TRUE(fs::is_regular_file(red4::depot_to_local_path(outside, kFemaleDepot)));  // outside: kept
  EXPECT_TRUE(fs::exists(imported_folder()));                                           // imported itself: kept
  // symlink_status looks at the link itself. A plain fs::exists follows it and would also give
  // false for a link that stayed behind with its target deleted.
  EXPECT_FALSE(fs::exists(fs::symlink_status(linked)));  // a linked root: the link goes
  EXPECT_TRUE(fs::exists(target / "keep.txt"));          // ... its target stays
  EXPECT_FALSE(fs::exists(fixture.root));
  (void)fixture.headless.pump_until_idle();
}

TEST(RemoveImportedBodies, BusyChangesNothing) {
  ImportedFixture fixture;
  App& app = fixture.app();
  app.tasks.busy = "Updating Curvy...";
  // A copy of the whole list, so a changed label or order is noticed as well as a missing entry.
  const std::vector<BodyEntry> before = app.body_list.entries;
  const size_t indices[] = {fixture.index()};
  show_outcome(app, remove_imported_bodies(app, indices));
  EXPECT_EQ(app.tasks.status, (StatusMessage{StatusKind::Error, "Wait for \"Updating Curvy...\" to finish first"}));
  EXPECT_EQ(app.body_list.entries, before);
  EXPECT_EQ(app.settings.imported_bodies.size(), 1u);
  EXPECT_TRUE(fs::exists(fixture.mesh()));
  // No job stands behind this text, so the test takes it back itself.
  app.tasks.busy.reset();
}

TEST(BodyListRows, OneRowPerEntry) {
  ImportedFixture fixture;
  App& app = fixture.app();
  fixture.load();
  // The include map is keyed by the body's folder as text, and the row's included flag is read
  // through that key.
  app.body_list.include_map[fixture.root.string()] = true;
  const std::vector<BodyListRow> rows = body_list_rows(app);
  ASSERT_EQ(rows.size(), app.body_list.entries.size());
  // A game body has an empty replaces text, and its flags are false here because the imported body
  // is the loaded one.
  EXPECT_EQ(rows[0], (BodyListRow{std::string(red4::GAME_BODIES[0].label), "", false, false, false, false}));
  const BodyListRow& imported = rows[fixture.index()];
  EXPECT_EQ(imported.label, "Curvy");
  // The record stores a depot path; the row shows the label of the game body at that path.
  EXPECT_EQ(imported.replaces, red4::GAME_BODIES[0].label);
  EXPECT_TRUE(imported.imported);
  EXPECT_TRUE(imported.loaded);
  EXPECT_TRUE(imported.included);
  (void)fixture.headless.pump_until_idle();
}

}  // namespace tvl::app::bodies::imported_bodies_test
