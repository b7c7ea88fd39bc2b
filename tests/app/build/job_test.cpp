/*
 * Checks what a build job carries with it once it leaves the App. Small slider set files are
 * written to a temporary folder and loaded, and snapshot_build_body then copies the set, the
 * profile and the values that belong to one body. It looks for the set by the file stored with the
 * edits, then by the set's name, and returns an error if that leaves no set covering the body. The
 * last test moves a whole job and sends a status through it, which must arrive at the App's own
 * receiver.
 */
#include "app/build/job.h"

#include <gtest/gtest.h>

#include "app/base/app.h"
#include "app/bodies/slider_sets.h"
#include "red4/shared_types.h"
#include "testkit/lib/config_fixtures.h"

namespace tvl::app::build::job_test {

std::string game_path(size_t row) { return std::string(red4::GAME_BODIES[row].depot_path); }

// A set named `name` with one profile per depot path, each with the slider "lift".
std::string slider_set_text(std::string_view name, std::initializer_list<std::string_view> depot_paths) {
  std::string text = "[config]\nname = \"" + std::string(name) + "\"\nformat_version = 2\n";
  // Numbers the profiles p0, p1 and so on in the order of the paths, so a profile's index in the
  // loaded set equals the position of its path in the call.
  size_t n = 0;
  for (const std::string_view depot_path : depot_paths) {
    // The path stands in single quotes, which in TOML keep backslashes as they are; in double
    // quotes they would be read as escapes.
    text += "\n[[profile]]\nname = \"p" + std::to_string(n++) + "\"\ndepot_paths = ['" + std::string(depot_path) +
            "']\n\n[[profile.region]]\nid = \"all\"\nsubmesh = 0\nselect = \"all\"\n\n[[profile.slider]]\nid = "
            "\"lift\"\nlabel = \"Lift\"\nmin = 0\nmax = 1\ndefault = 0\n\n[[profile.slider.key]]\nat = 1\n\n"
            "[[profile.slider.key.op]]\nkind = \"transform\"\nregion = \"all\"\ntranslate = [0, 0, 0.01]\n";
  }
  return text;
}

// An App with three sets: "Shared" twice (two files) and "Other", which covers no NPC body.
struct SnapshotFixture {
  // Declared before the App, so the folder is created first and removed last, after the App is
  // gone.
  testkit::TempFolder scratch;
  App app;

  SnapshotFixture() {
    // Catalogue row 9 is covered by both sets named "Shared", so only the file path can tell which
    // of them a body was edited with.
    scratch.write("configs/a.corvs", slider_set_text("Shared", {game_path(0), game_path(9)}));
    scratch.write("configs/b.corvs", slider_set_text("Shared", {game_path(3), game_path(9)}));
    scratch.write("configs/c.corvs", slider_set_text("Other", {game_path(0)}));
    bodies::load_slider_sets_from(app, {scratch.path() / "configs"});
  }

  // The index of the set loaded from `file`.
  size_t set_from(std::string_view file) const {
    // Searches by file name because two of the sets share a name, and so that the tests do not
    // depend on the order of loading.
    for (size_t i = 0; i < app.shaping.slider_sets.size(); ++i) {
      if (app.shaping.slider_sets[i].path.filename() == file) return i;
    }
    // Records the failure without ending the test, so a value still has to be returned.
    ADD_FAILURE() << file << " was not loaded";
    return 0;
  }
};

TEST(SnapshotBuildBody, CopiesTheEntryTheSetItWasEditedWithAndItsValues) {
  SnapshotFixture fixture;
  // Without all three sets the later checks would mislead, so the test stops here and prints the
  // loading errors.
  ASSERT_EQ(fixture.app.shaping.slider_sets.size(), 3u) << fmt::format("{}", fmt::join(fixture.app.shaping.slider_set_errors, "\n"));
  // The path differs in case, slashes and a leading slash from the one in the set. The profile
  // must be found all the same, and the snapshot must keep this spelling.
  const BodyEntry npc{"NPC man (average)", "/Base/Characters/Common/Base_Bodies/Man_Average/T0_000_MA_BASE__FULL.mesh",
                      std::nullopt};
  // No set is called "Renamed", so finding b.corvs proves that the path was used.
  const bodies::BodyEdits by_file{"Renamed", fixture.scratch.path() / "configs" / "b.corvs", {{"lift", 0.5f}}};

  const auto body = snapshot_build_body(fixture.app, npc, by_file);
  ASSERT_TRUE(body) << body.error();
  const config::SliderConfig& set_b = fixture.app.shaping.slider_sets[fixture.set_from("b.corvs")];
  EXPECT_EQ(body->label, npc.label);
  EXPECT_EQ(body->depot_path, npc.depot_path);
  EXPECT_EQ(body->import_folder, std::nullopt);
  EXPECT_EQ(body->slider_set.config, set_b.config);
  EXPECT_EQ(body->slider_set.profile, set_b.profile);
  // In b.corvs the first profile is for row 3 and the second for row 9, which makes the index 1.
  EXPECT_EQ(body->profile, 1u) << "the profile that covers the body";
  EXPECT_EQ(body->values, by_file.values);
  EXPECT_TRUE(body->slider_set.path.empty()) << "the file it was loaded from is not copied";
  EXPECT_EQ(body->slider_set.folder, set_b.folder) << "delta files are read from the set's folder";
}

TEST(SnapshotBuildBody, FallsBackOnTheSetsNameAndKeepsTheImportFolder) {
  SnapshotFixture fixture;
  const BodyEntry imported{"My plain", game_path(0), std::filesystem::path("/imports/plain")};
  // No such file was loaded, so the name decides. a.corvs covers this body as well, so getting
  // "Other" shows that the set was not picked by coverage alone.
  const bodies::BodyEdits by_name{"Other", fixture.scratch.path() / "configs" / "gone.corvs", {}};
  const auto body = snapshot_build_body(fixture.app, imported, by_name);
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(body->slider_set.config.name, "Other");
  EXPECT_EQ(body->profile, 0u);
  EXPECT_EQ(body->import_folder, imported.imported);
  EXPECT_TRUE(body->values.empty()) << "no stored value: every slider at its default";
}

TEST(SnapshotBuildBody, NoSetCoversTheBody) {
  SnapshotFixture fixture;
  struct Case {
    const char* name;
    BodyEntry entry;
    bodies::BodyEdits stored;
  };
  // In the last two cases another loaded set does cover the body: both "Shared" sets have row 9,
  // and b.corvs has row 3. The error is still expected, because a body's values must not be
  // applied with a set it was not edited with.
  const Case cases[] = {
      {"no set has a profile for the body", {"NPC man (fat)", game_path(17), std::nullopt}, {"Shared", {}, {}}},
      {"the set it was edited with is gone", {"NPC man (average)", game_path(9), std::nullopt}, {"Gone", "/nowhere.corvs", {}}},
      {"the named set does not cover it", {"Player body (masculine)", game_path(3), std::nullopt}, {"Other", {}, {}}},
  };
  for (const Case& c : cases) {
    const auto body = snapshot_build_body(fixture.app, c.entry, c.stored);
    ASSERT_FALSE(body) << c.name;
    EXPECT_EQ(body.error(), c.entry.label + ": no slider set covers it") << c.name;
  }
}

TEST(BuildJob, HoldsTheDriversJobAfterTheSenderAndMovesWhole) {
  App app;  // for a sender of a live channel
  red4::BuildJob build;
  build.mod_name = "corvane-mod";
  // The plan owns its fit body through a unique_ptr, so the job can be moved but not copied.
  build.wardrobe.emplace_back(red4::VGroup::Female,
                              red4::WardrobePlan{red4::WardrobePlan::Refit{
                                  {red4::GarmentSource{red4::GarmentSource::Stored{std::vector<std::string>{"a.mesh"}, true}},
                                   {},
                                   std::make_unique<red4::FitBody>(red4::FitBody{red4::FitBody::Stored{}})}}});
  // Designated initializers must follow the declaration order: this is the field order.
  BuildJob job{
      .sender = app.tasks.job_sender,
      .build = std::move(build),
      .imported_garments = {{"Scarves", "/mods/scarves.archive", "/cache/imported_garments/scarves"}},
  };
  const BuildJob moved = std::move(job);
  EXPECT_EQ(moved.build.mod_name, "corvane-mod");
  ASSERT_EQ(moved.build.wardrobe.size(), 1u);
  // The fit body must have come along with the move; get() would throw if the plan were no longer
  // a refit.
  EXPECT_NE(std::get<red4::WardrobePlan::Refit>(moved.build.wardrobe[0].second.plan).request.target, nullptr);
  ASSERT_EQ(moved.imported_garments.size(), 1u);
  EXPECT_EQ(moved.imported_garments[0].name, "Scarves");
  // Sent through the moved job, so this also shows that the sender still works after the move.
  send_status(moved.sender, "Building mod...");
  JobMessage message;
  // try_recv does not wait, so the message must already be in the App's channel when send_status
  // returns.
  ASSERT_EQ(app.tasks.job_receiver.try_recv(message), RecvStatus::Value);
  EXPECT_EQ(std::get<job::Status>(message).text, "Building mod...") << "the job's sender is a clone of the App's";
}

}  // namespace tvl::app::build::job_test
