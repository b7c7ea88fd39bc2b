/*
 * Checks how the skin texture of an imported body is found, delivered and applied. The helpers put
 * the body into app.shaping.loaded and its record into the settings; the tests then send a
 * finished result through the job channel or call start_skin_texture_search. A result finds its
 * body again by the import folder, so a late answer must not repaint a different body. Skins are
 * single pixels told apart by red: 9 is the skin from before, 50 the one read from disk. The last
 * test runs a real worker on fixture files.
 */
#include "app/bodies/imports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/base/app.h"
#include "app/shell/job_pump.h"
#include "app/base/jobs.h"
#include "app/bodies/skin.h"
#include "app/base/status_row.h"
#include "core/base/atomic_file.h"
#include "gui/image.h"
#include "testkit/lib/game_tree.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/sample_game.h"

namespace tvl::app::bodies::imports_test {

namespace fs = std::filesystem;

// Names the game file that the import replaces. kMeshInFolder below is the same path with forward
// slashes and without .mesh, because the tests append endings such as .diffuse.png to it; change
// both together.
constexpr const char* kBodyDepot = "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh";
constexpr const char* kMeshInFolder = "base/characters/common/player_base_bodies/player_female_average/t0_000_pwa_base__full";

std::string one_pixel_png(uint8_t red) {
  const auto png = gui::encode_png(gui::Image{1, 1, {red, 2, 3, 255}});
  return png ? std::string(png->begin(), png->end()) : std::string();
}

preview::SkinImage one_pixel(uint8_t red) { return preview::SkinImage{1, 1, {red, 2, 3, 255}}; }

// An App with the imported body of `folder` loaded and its record in the settings.
void load_imported(App& app, const fs::path& folder, std::optional<fs::path> skin = std::nullopt) {
  app.shaping.loaded.emplace();
  app.shaping.loaded->entry = {"Imported", kBodyDepot, folder};
  settings::ImportedBody record;
  record.label = "Imported";
  record.depot_path = kBodyDepot;
  // The root must equal the folder of the loaded entry. The search pairs the two, and the test
  // with imported/other shows that it applies nothing when they differ.
  record.root = folder;
  record.skin = std::move(skin);
  app.settings.imported_bodies.push_back(record);
}

// One nullopt covers three states: no loaded body, no skin, and a skin without pixels. The checks
// run in that order so that nothing is dereferenced before it is known to exist.
std::optional<uint8_t> loaded_red(const App& app) {
  if (!app.shaping.loaded || !app.shaping.loaded->skin || app.shaping.loaded->skin->rgba.empty()) return std::nullopt;
  return app.shaping.loaded->skin->rgba[0];
}

TEST(SkinTextureLoaded, AppliedOnlyToTheSameImportedBodyAndAlwaysEndsTheBusyState) {
  struct Case {
    const char* name;
    const char* folder;         // the message's folder; the loaded body's is /cache/imported/a
    SkinTextureOutcome outcome;
    std::optional<uint8_t> red;  // the loaded body's skin afterwards (it starts with 9)
    const char* status;          // the error status, or ""
  };
  // Only the folder decides whether the skin changes, and /cache/imported/./a/ counts as
  // /cache/imported/a, so comparing the paths as plain text would fail the second case. For the
  // loaded body, no texture and a failure both clear the old skin; a failure for folder b reports
  // its error yet leaves red at 9.
  const Case cases[] = {
      {"same folder", "/cache/imported/a", one_pixel(200), 200, ""},
      {"same folder, spelled otherwise", "/cache/imported/./a/", one_pixel(201), 201, ""},
      {"another folder", "/cache/imported/b", one_pixel(202), 9, ""},
      {"no texture", "/cache/imported/a", skin_outcome::NoTexture{}, std::nullopt, ""},
      {"error for this body", "/cache/imported/a", skin_outcome::Failed{"bad: worse"}, std::nullopt,
       "Could not load the skin texture: bad: worse"},
      {"error for another body", "/cache/imported/b", skin_outcome::Failed{"gone"}, 9,
       "Could not load the skin texture: gone"},
  };
  for (const Case& c : cases) {
    App app;
    load_imported(app, "/cache/imported/a");
    app.shaping.loaded->skin = one_pixel(9);
    // No search runs here, so busy is set by hand; otherwise the check that the message ends the
    // busy state would pass for nothing.
    app.tasks.busy = "Finding the skin texture...";
    ASSERT_TRUE(app.tasks.job_sender.send(job::SkinTextureLoaded{c.folder, c.outcome}));
    pump_job_messages(app);
    EXPECT_FALSE(app.tasks.busy) << c.name;
    EXPECT_EQ(loaded_red(app), c.red) << c.name;
    if (*c.status) {
      EXPECT_EQ(app.tasks.status, (StatusMessage{StatusKind::Error, c.status})) << c.name;
    } else {
      EXPECT_NE(app.tasks.status.kind, StatusKind::Error) << c.name;
    }
  }

  // a game body loaded meanwhile keeps its own skin
  App app;
  app.shaping.loaded.emplace();
  app.shaping.loaded->entry = {"Game", kBodyDepot, std::nullopt};
  app.shaping.loaded->skin = one_pixel(9);
  apply_skin_texture_result(app, "/cache/imported/a", one_pixel(1));
  EXPECT_EQ(loaded_red(app), 9);
}

TEST(StartSkinTextureSearch, FilesOnDiskAreAppliedAtOnce) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // below the body folder; "<png>" a 1-pixel PNG of red 50
    std::optional<std::string> skin;                         // the skin source, relative to the body folder
    std::optional<uint8_t> red;
    const char* status;
    std::vector<std::string> gone;  // files the lookup deletes
  };
  const std::string mesh = kMeshInFolder;
  // The marker beside the PNG decides its fate: with .diffuse.from it is used, with .diffuse.none
  // it is deleted and no skin is shown. An explicit PNG source is read directly, even with its
  // ending in capitals, while an xbm source uses skin/skin.png when skin/source.txt names that
  // same source.
  const Case cases[] = {
      {"found before", {{mesh + ".diffuse.png", "<png>"}, {mesh + ".diffuse.from", "base\\a.xbm"}}, {}, 50, "", {}},
      {"unfinished png", {{mesh + ".diffuse.png", "<png>"}, {mesh + ".diffuse.none", ""}}, {}, {}, "",
       {mesh + ".diffuse.png"}},
      {"none found before", {{mesh + ".diffuse.none", ""}}, {}, {}, "", {}},
      {"png with a note that does not decode", {{mesh + ".diffuse.png", "JUNK"}, {mesh + ".diffuse.from", "x"}}, {}, {},
       "Could not load the skin texture: not a PNG image: ", {}},
      {"png skin source in place", {{"my skin.PNG", "<png>"}}, "my skin.PNG", 50, "", {}},
      {"missing png skin source", {}, "gone.png", {}, "Could not load the skin texture: ", {}},
      {"imported before", {{"skin/skin.png", "<png>"}, {"skin/source.txt", "<source>"}}, "mod.archive\\base\\a.xbm", 50,
       "", {}},
  };
  for (const Case& c : cases) {
    testkit::GameTree tree(false);
    const fs::path folder = tree.folder("imported/body");
    std::optional<fs::path> skin;
    if (c.skin) skin = folder / *c.skin;
    for (const auto& [file, bytes] : c.files) {
      // The <source> placeholder becomes the full path of the skin source. That dereferences skin,
      // so a case using it must also set its skin field.
      const std::string content = bytes == "<png>" ? one_pixel_png(50) : bytes == "<source>" ? skin->string() : bytes;
      tree.write(fs::path("imported/body") / file, content);
    }
    App app;  // no game folder or CLI: a search that must run starts nothing
    load_imported(app, folder, skin);
    // An old skin is in place first, so an expected empty red proves that the search cleared it.
    app.shaping.loaded->skin = one_pixel(9);
    show_outcome(app, start_skin_texture_search(app));
    EXPECT_FALSE(app.tasks.busy) << c.name;
    EXPECT_EQ(loaded_red(app), c.red) << c.name;
    if (*c.status) {
      EXPECT_EQ(app.tasks.status.kind, StatusKind::Error) << c.name;
      EXPECT_TRUE(app.tasks.status.text.starts_with(c.status)) << c.name << ": " << app.tasks.status.text;
    } else {
      EXPECT_NE(app.tasks.status.kind, StatusKind::Error) << c.name << ": " << app.tasks.status.text;
    }
    for (const std::string& file : c.gone) EXPECT_FALSE(fs::exists(folder / file)) << c.name << ": " << file;
  }
}

TEST(StartSkinTextureSearch, NothingForAGameBodyOrABodyWithoutItsRecord) {
  testkit::GameTree tree(false);
  tree.write(fs::path("imported/body") / (std::string(kMeshInFolder) + ".diffuse.png"), one_pixel_png(50));
  tree.write(fs::path("imported/body") / (std::string(kMeshInFolder) + ".diffuse.from"), "x");
  App app;
  load_imported(app, tree.root() / "imported/body");
  // The files on disk would give red 50, so the mismatch between record and loaded folder alone
  // holds the skin back. The second half restores the record and drops the import folder from the
  // loaded entry, which tests the other condition by itself.
  app.settings.imported_bodies[0].root = tree.root() / "imported/other";
  show_outcome(app, start_skin_texture_search(app));
  EXPECT_FALSE(app.shaping.loaded->skin);
  app.settings.imported_bodies[0].root = tree.root() / "imported/body";
  app.shaping.loaded->entry.imported.reset();
  show_outcome(app, start_skin_texture_search(app));
  EXPECT_FALSE(app.shaping.loaded->skin);
}

TEST(StartSkinTextureSearch, TheWorkerRunsOnlyWhenNoTaskIsBusyAndHoldsTheBusyState) {
  testkit::HeadlessApp headless(testkit::quiet_start_options());
  App& app = headless.app();
  testkit::GameTree tree(false);
  const fs::path fixtures = tree.root() / "fixtures";
  ASSERT_TRUE(testkit::write_skin_fixtures(fixtures, 1));
  const fs::path folder = tree.root() / "imported" / "body";
  // A recursive fs::copy creates the target folder but not its missing parents, so imported has to
  // exist first.
  fs::create_directories(folder.parent_path());
  fs::copy(fixtures / testkit::kSkinFixtureBody, folder, fs::copy_options::recursive);
  load_imported(app, folder, fixtures / testkit::kSkinFixtureXbm);

  // another task holds the busy state: no search, its busy text stays
  app.tasks.busy = "Building...";
  show_outcome(app, start_skin_texture_search(app));
  EXPECT_EQ(app.tasks.busy, "Building...");
  EXPECT_FALSE(fs::exists(folder / "skin"));

  app.tasks.busy.reset();
  show_outcome(app, start_skin_texture_search(app));
  EXPECT_EQ(app.tasks.busy, "Finding the skin texture...");
  // Busy ends and the skin arrives only once the job messages are pumped, so the checks below must
  // come after this line.
  ASSERT_TRUE(headless.pump_until_idle());
  EXPECT_NE(app.tasks.status.kind, StatusKind::Error) << app.tasks.status.text;
  const auto fixture = load_skin_texture(fixtures / testkit::kSkinFixturePng);
  ASSERT_TRUE(fixture.has_value());
  ASSERT_TRUE(app.shaping.loaded->skin.has_value());
  EXPECT_EQ(app.shaping.loaded->skin->rgba, fixture->rgba);
  EXPECT_TRUE(find_skin_texture_file(folder, fixtures / testkit::kSkinFixtureXbm));
}

}  // namespace tvl::app::bodies::imports_test
