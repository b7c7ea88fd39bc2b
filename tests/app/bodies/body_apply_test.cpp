/*
 * Checks what a freshly loaded body changes in the App. apply_loaded_body takes the body over,
 * picks a slider set, restores stored edits and saves the last body, and its outcome goes through
 * show_outcome. Camera and renderer follow only in a second step, follow_loaded_body, which a
 * frame would run and which the tests call themselves after applying. Each fixture has its own
 * settings file and slider sets in a scratch folder, so the tests do not affect each other.
 */
#include "app/bodies/body_apply.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <variant>

#include <fmt/format.h>

#include "app/base/app.h"
#include "app/bodies/slider_sets.h"
#include "app/preview/body_follow.h"
#include "app/kit/settings/settings_file.h"
#include "app/base/status_row.h"
#include "app/wardrobe/garment_preview.h"
#include "testkit/lib/config_fixtures.h"
#include "testkit/lib/env_override.h"
#include "tests/app/bodies/body_fixtures.h"

namespace tvl::app::bodies::body_apply_test {

namespace fs = std::filesystem;

// The depot path ties a body to its slider sets: a set written for another path does not cover the
// body.
constexpr std::string_view kBodyPath = "base\\applied.mesh";

// A set named `name` for `depot_path` with "lift" (0 to 1) and "width" (-1 to 2, default 0.5).
std::string applied_set(std::string_view name, std::string_view depot_path = kBodyPath) {
  return testkit::lift_width_set(name, depot_path);
}

// A game body at kBodyPath: a closed tetrahedron in the unit box, then a part far away that
// is not shown.
LoadedBody applied_body(std::string label = "Applied") {
  LoadedBody body = body_fixtures::tetra_body({std::move(label), std::string(kBodyPath), std::nullopt});
  const morph::Submesh part = body.parts[0];
  morph::Submesh far = part;
  far.name = "body_LOD_2";
  // Moves the part out of the unit box, so that framing it by mistake would show: the box would
  // reach to 11 and its centre would be 5.5 instead of 0.5.
  for (glm::vec3& p : far.positions) p += glm::vec3(10.0f);
  // A fifth vertex, so that the two parts differ in size and lists made per part cannot be mixed
  // up unnoticed.
  far.positions.push_back({11, 11, 11});
  body.parts = {part, far};
  // Mask and uvs run parallel to the parts, so both are set anew for two parts. False hides the
  // far one.
  body.first_lod = {true, false};
  body.uvs = {std::nullopt, std::nullopt};
  return body;
}

// An App whose settings file lies in a scratch folder, with the sets of `files` loaded.
struct ApplyFixture {
  // The order of the members matters: the override needs the folder's path, and the App must be
  // built while the override is active. They are destroyed in reverse, so the App goes first and
  // the folder last.
  testkit::TempFolder scratch;
  testkit::EnvOverride settings_env{"TVL_SETTINGS", (scratch.path() / "settings.toml").c_str()};
  App app;

  explicit ApplyFixture(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [file, text] : files) scratch.write(fs::path("configs") / file, text);
    load_slider_sets_from(app, {scratch.path() / "configs"});
    // A set that fails to load is reported here, not later as a puzzling wrong selection.
    EXPECT_EQ(app.shaping.slider_set_errors, std::vector<std::string>{});
  }
  fs::path set_file(std::string_view file) const { return scratch.path() / "configs" / file; }
  fs::path settings_file() const { return scratch.path() / "settings.toml"; }
};

TEST(ApplyLoadedBody, BlurMaskCameraStatusAndInstall) {
  ApplyFixture fixture({});
  App& app = fixture.app;
  // Starts above zero, so that model_revision has to move past the current revision and cannot
  // pass by counting from zero.
  app.shaping.revision = 4;
  show_outcome(app, apply_loaded_body(app, applied_body()));
  preview::follow_loaded_body(app);  // the frame's preview step
  ASSERT_TRUE(app.shaping.loaded);
  EXPECT_EQ(app.tasks.status, (StatusMessage{StatusKind::Info, "Loaded Applied"}));
  EXPECT_GT(app.shaping.model_revision, 4u);
  ASSERT_EQ(app.shaping.loaded->blur_weights.size(), 2u) << "one list per part";
  // One weight per vertex: four for the tetrahedron and five for the far part. The hidden part
  // gets its weights too.
  EXPECT_EQ(app.shaping.loaded->blur_weights[0].size(), 4u);
  EXPECT_EQ(app.shaping.loaded->blur_weights[1].size(), 5u);

  // only the shown part is framed: the unit box
  const preview::OrbitCamera& camera = app.preview.view.camera;
  EXPECT_EQ(camera.home.target, glm::vec3(0.5f));
  EXPECT_FLOAT_EQ(camera.home.distance, 2.0f);
  EXPECT_TRUE(camera.at_home());
  EXPECT_EQ(camera.bounds_max, glm::vec3(1.0f));

  // no shown part: the empty box frames the origin
  LoadedBody hidden = applied_body("Hidden");
  hidden.first_lod = {false};  // the far part lies past the mask: ignored too
  // Moves the live camera away from home, so that at_home below proves that a new body resets the
  // view.
  app.preview.view.camera.live.distance = 7.0f;
  show_outcome(app, apply_loaded_body(app, std::move(hidden)));
  preview::follow_loaded_body(app);  // the frame's preview step
  EXPECT_EQ(app.preview.view.camera.home.target, glm::vec3(0.0f));
  // A box without any size still gets a distance above zero.
  EXPECT_FLOAT_EQ(app.preview.view.camera.home.distance, 0.2f);
  EXPECT_TRUE(app.preview.view.camera.at_home());
  EXPECT_EQ(app.shaping.loaded->entry.label, "Hidden");
}

TEST(ApplyLoadedBody, QueuesTheSkinOrItsRemovalAndEmptiesTheHeadAndOverlaySlots) {
  ApplyFixture fixture({});
  App& app = fixture.app;
  // Nothing is drawn in this test, so whatever follow_loaded_body queues stays in the slots and
  // can be read there.
  app.preview.renderer = std::make_shared<preview::SharedPreviewRenderer>(preview::PreviewRenderer{});
  preview::PreviewRenderer& renderer = app.preview.renderer->renderer;

  show_outcome(app, apply_loaded_body(app, applied_body()));
  preview::follow_loaded_body(app);  // the frame's preview step
  ASSERT_TRUE(renderer.queued_skin);
  // A body without a skin queues a removal and does not leave the slot empty; the skin of the body
  // before it has to go.
  EXPECT_TRUE(std::holds_alternative<preview::Removal>(*renderer.queued_skin));
  ASSERT_TRUE(renderer.queued_head);
  EXPECT_TRUE(std::holds_alternative<preview::Removal>(*renderer.queued_head));
  ASSERT_TRUE(renderer.queued_nipple_overlay);
  EXPECT_TRUE(std::holds_alternative<preview::Removal>(*renderer.queued_nipple_overlay));
  EXPECT_TRUE(renderer.queued_body) << "the preview mesh is built";

  LoadedBody skinned = applied_body();
  // A single RGBA pixel with four different bytes, enough to see that the image arrives unchanged.
  skinned.skin = preview::SkinImage{1, 1, {1, 2, 3, 4}};
  show_outcome(app, apply_loaded_body(app, std::move(skinned)));
  preview::follow_loaded_body(app);  // the frame's preview step
  ASSERT_TRUE(renderer.queued_skin);
  ASSERT_TRUE(std::holds_alternative<preview::SkinImage>(*renderer.queued_skin));
  EXPECT_EQ(std::get<preview::SkinImage>(*renderer.queued_skin).rgba, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_TRUE(app.shaping.loaded->skin) << "the body keeps its own copy";
}

TEST(ApplyLoadedBody, SavesTheLastBodyOnlyWhenItChanges) {
  ApplyFixture fixture({});
  App& app = fixture.app;
  show_outcome(app, apply_loaded_body(app, applied_body()));
  EXPECT_EQ(app.settings.last_body, std::string(kBodyPath));
  ASSERT_TRUE(fs::exists(fixture.settings_file()));
  // Read back from the file, because the value in memory alone would not show that it was saved.
  EXPECT_EQ(settings::load_settings_from(fixture.settings_file()).settings.last_body, std::string(kBodyPath));

  // With the file gone, any further save would create it again and so become visible.
  fs::remove(fixture.settings_file());
  show_outcome(app, apply_loaded_body(app, applied_body()));
  EXPECT_FALSE(fs::exists(fixture.settings_file())) << "the same body again: no save";

  LoadedBody imported = applied_body("Imported");
  // The depot path is the same as before, but the folder gives the body another key, so this
  // counts as a change and is saved.
  imported.entry.imported = fixture.scratch.path() / "imports" / "body";
  show_outcome(app, apply_loaded_body(app, std::move(imported)));
  ASSERT_TRUE(fs::exists(fixture.settings_file()));
  EXPECT_EQ(app.settings.last_body, (fixture.scratch.path() / "imports" / "body").string())
      << "an imported body is kept by its folder";
}

TEST(ApplyLoadedBody, PreparesTheFirstCoveringSet) {
  ApplyFixture fixture({{"a.corvs", applied_set("Elsewhere", "base\\other.mesh")},
                        {"b.corvs", applied_set("B")},
                        {"c.corvs", applied_set("C")}});
  App& app = fixture.app;
  // Selects C, which also covers the body. The choice starts afresh all the same and takes B at
  // index 1, the first set for this path; index 0 is for another mesh.
  app.shaping.selected_slider_set = 2;
  show_outcome(app, apply_loaded_body(app, applied_body()));
  EXPECT_EQ(app.shaping.selected_slider_set, 1u);
  EXPECT_TRUE(app.shaping.morph);
  // A new set starts at the defaults of its sliders, 0 for "lift" and 0.5 for "width".
  EXPECT_EQ(app.shaping.slider_values, (morph::SliderValues{{"lift", 0.0f}, {"width", 0.5f}}));
  EXPECT_TRUE(tvl::app::wardrobe::garment_refit_due(app));
  EXPECT_EQ(app.tasks.status.text, "Loaded Applied");

  LoadedBody uncovered = applied_body("Uncovered");
  uncovered.entry.depot_path = "base\\nothing.mesh";
  show_outcome(app, apply_loaded_body(app, std::move(uncovered)));
  // With no covering set the selection, the morph and the values of the previous body are all
  // cleared, so none of them is applied to a mesh it was not made for.
  EXPECT_EQ(app.shaping.selected_slider_set, std::nullopt);
  EXPECT_FALSE(app.shaping.morph);
  EXPECT_TRUE(app.shaping.slider_values.empty());
}

TEST(ApplyLoadedBody, RestoresStoredEdits) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* rule;
    std::string config_name;
    std::string config_file;  // in the configs folder
    morph::SliderValues stored;
    std::string selected;     // the set selected afterwards
    morph::SliderValues values;
  };
  // Each slider starts at its default and takes the stored value if there is a usable one: 5
  // becomes 1, the maximum of "lift", and -4 becomes -1, the minimum of "width". The file is tried
  // before the name, so c.corvs selects C although no set is called "Renamed". In the last case
  // file and name both fit, but the set is for another path, so B stays at its defaults.
  const Case cases[] = {
      {"clamped to the range, NaN skipped, unknown ids ignored", "B", "b.corvs",
       {{"lift", 5.0f}, {"width", nan}, {"ghost", 1.0f}}, "B", {{"lift", 1.0f}, {"width", 0.5f}}},
      {"below the minimum", "B", "b.corvs", {{"width", -4.0f}}, "B", {{"lift", 0.0f}, {"width", -1.0f}}},
      {"the stored set's file selects it", "Renamed", "c.corvs", {{"lift", 0.25f}}, "C",
       {{"lift", 0.25f}, {"width", 0.5f}}},
      {"a gone file: the name decides", "C", "gone.corvs", {{"lift", 0.5f}}, "C", {{"lift", 0.5f}, {"width", 0.5f}}},
      {"neither file nor name: nothing restored", "Gone", "gone.corvs", {{"lift", 0.5f}}, "B",
       {{"lift", 0.0f}, {"width", 0.5f}}},
      {"a set for another body is never taken", "Elsewhere", "a.corvs", {{"lift", 0.5f}}, "B",
       {{"lift", 0.0f}, {"width", 0.5f}}},
  };
  for (const Case& c : cases) {
    // Built anew for each case, since applying a body changes the selection, the values and the
    // settings.
    ApplyFixture fixture({{"a.corvs", applied_set("Elsewhere", "base\\other.mesh")},
                          {"b.corvs", applied_set("B")},
                          {"c.corvs", applied_set("C")}});
    App& app = fixture.app;
    const BodyEdits edits{c.config_name, fixture.set_file(c.config_file), c.stored};
    // Edits are kept under the body's key, here its depot path, and must be stored before the body
    // is applied, as that is when they are looked up.
    app.body_list.other_bodies[std::string(kBodyPath)] = edits;
    show_outcome(app, apply_loaded_body(app, applied_body()));
    ASSERT_TRUE(app.shaping.selected_slider_set) << c.rule;
    EXPECT_EQ(app.shaping.slider_sets[*app.shaping.selected_slider_set].config.name, c.selected) << c.rule;
    EXPECT_EQ(app.shaping.slider_values, c.values) << c.rule;
    ASSERT_TRUE(app.body_list.other_bodies.contains(std::string(kBodyPath))) << c.rule << ": the entry stays";
    // The stored name is not rewritten either: "Renamed" stays although C was selected, and so
    // does "Gone" although nothing was restored.
    EXPECT_EQ(app.body_list.other_bodies.at(std::string(kBodyPath)).config_name, c.config_name) << c.rule;
  }
}

}  // namespace tvl::app::bodies::body_apply_test
