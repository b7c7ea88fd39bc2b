// Body groups, include ticks and the Inspector on the real application state: a headless App on
// the sample game (with mods) and the WolvenKit stand-in loads bodies through the real
// body-load workers and job pump.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/base/app.h"
#include "app/bodies/body_load.h"
#include "app/bodies/body_values.h"
#include "app/bodies/groups_json.h"
#include "app/preview/body_upload.h"
#include "testkit/lib/headless_app.h"

namespace tvl::app::bodies::groups_app_test {

Json golden_groups() {
  std::ifstream file(std::string(CORVANE_SOURCE_DIR) + "/tests/app/bodies/golden/groups.json", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return Json::parse(text.str());
}

// The golden groups with `loaded` true for the group of that id only.
Json golden_with_loaded(std::string_view id) {
  Json groups = golden_groups();
  for (Json& group : groups) group["loaded"] = group["group"] == id;
  return groups;
}

Json groups_now(const App& app) {
  Json state = Json::object();
  add_body_group_keys(state, app);
  return state["groups"];
}

// Loads the body at `index` of the body list and plays the frames' job pump until it is applied.
void load_and_wait(testkit::HeadlessApp& fixture, size_t index) {
  App& app = fixture.app();
  load_body(app, app.body_list.entries.at(index));
  ASSERT_TRUE(fixture.pump_until_idle()) << "loading " << app.body_list.entries[index].label;
  ASSERT_TRUE(app.shaping.loaded) << app.tasks.status.text;
  ASSERT_EQ(app.shaping.loaded->entry, app.body_list.entries[index]) << app.tasks.status.text;
}

TEST(GroupsOnTheApp, LoadsSwitchTheLiveGroupAndClearTheInspector) {
  testkit::HeadlessApp fixture({.game = testkit::HeadlessGame::SampleWithMods});
  App& app = fixture.app();
  // the start body: female V
  ASSERT_TRUE(fixture.pump_until_idle());
  ASSERT_TRUE(app.shaping.loaded) << app.tasks.status.text;
  app.body_list.entries = collect_body_entries({}, true);
  EXPECT_EQ(app.shaping.loaded->entry, app.body_list.entries[0]);
  EXPECT_EQ(app.body_list.live_group, BodyGroup::female_v());
  EXPECT_EQ(app.wardrobe.wardrobe_body_kind, wardrobe::BodyKind::Feminine);
  EXPECT_EQ(app.wardrobe.scan_regex, wardrobe::GARMENT_SOURCES[0].regex);
  EXPECT_EQ(groups_now(app), golden_with_loaded("female_v"));

  const struct {
    size_t row;
    BodyGroup live;
    wardrobe::BodyKind kind;
    size_t scan_row;
    std::string_view loaded_id;
  } steps[] = {
      {3, BodyGroup::male_v(), wardrobe::BodyKind::Masculine, 1, "male_v"},
      {9, BodyGroup::male_v(), wardrobe::BodyKind::Masculine, 1, ""},
  };
  for (const auto& step : steps) {
    // a pick, a centre and a selection made before the load, and the tool's shape
    const std::vector<morph::Submesh>& parts = app.shaping.loaded->parts;
    ASSERT_FALSE(parts.empty());
    inspector_pick(app.body_list.inspector, VertexRef{0, 1}, false, parts);
    inspector_pick(app.body_list.inspector, VertexRef{0, 2}, true, parts);
    app.body_list.inspector.radius = 0.2f;
    app.body_list.inspector.shape = InspectorShape::Box;

    load_and_wait(fixture, step.row);
    EXPECT_EQ(app.body_list.live_group, step.live) << step.row;
    EXPECT_EQ(app.wardrobe.wardrobe_body_kind, step.kind) << step.row;
    EXPECT_EQ(app.wardrobe.scan_regex, wardrobe::GARMENT_SOURCES[step.scan_row].regex) << step.row;
    EXPECT_EQ(app.body_list.inspector.pick, std::nullopt);
    EXPECT_EQ(app.body_list.inspector.center, std::nullopt);
    EXPECT_TRUE(app.body_list.inspector.selection.empty());
    EXPECT_EQ(app.body_list.inspector.radius, 0.2f);
    EXPECT_EQ(app.body_list.inspector.shape, InspectorShape::Box);
    Json expected = golden_with_loaded(step.loaded_id);
    if (step.loaded_id.empty()) expected[7]["loaded"] = true;  // the NPC man (average) group
    EXPECT_EQ(groups_now(app), expected) << step.row;
  }

  set_body_included(app, app.body_list.entries[3], true);
  set_body_included(app, app.body_list.entries[2], true);
  EXPECT_EQ(included_body_groups_summary(app), "Female V (small), Male V");
}

TEST(GroupsOnTheApp, InspectorWeightsGoToThePickedPartOnly) {
  testkit::HeadlessApp fixture({.game = testkit::HeadlessGame::SampleWithMods});
  App& app = fixture.app();
  ASSERT_TRUE(fixture.pump_until_idle());
  ASSERT_TRUE(app.shaping.loaded) << app.tasks.status.text;
  const LoadedBody& body = *app.shaping.loaded;
  // the last first-LOD part with vertices holds the pick
  std::optional<size_t> picked;
  for (size_t i = 0; i < body.parts.size(); ++i) {
    if (i < body.first_lod.size() && body.first_lod[i] && !body.parts[i].positions.empty()) picked = i;
  }
  ASSERT_TRUE(picked);
  inspector_pick(app.body_list.inspector, VertexRef{*picked, 0}, false, body.parts);
  morph::MorphedPositions lists;
  for (const morph::Submesh& part : body.parts) lists.push_back(part.positions);

  EXPECT_EQ(preview_selection_weights(app), std::nullopt) << "the Body tab shows no weights";
  app.main_window.side_tab = SideTab::Inspector;
  const auto weights = preview_selection_weights(app);
  ASSERT_TRUE(weights);
  EXPECT_EQ(weights->first, *picked);
  const std::vector<preview::PreviewMesh> meshes = preview::preview_meshes_for_body(body, lists, weights);
  size_t with_weights = 0;
  for (const preview::PreviewMesh& mesh : meshes) {
    if (mesh.weights.empty()) continue;
    ++with_weights;
    EXPECT_EQ(mesh.positions.data(), lists[*picked].data());
    EXPECT_EQ(mesh.weights.size(), lists[*picked].size());
    EXPECT_EQ(mesh.weights[0], 1.0f) << "the picked vertex is the region's centre";
  }
  EXPECT_EQ(with_weights, 1u);
}

}  // namespace tvl::app::bodies::groups_app_test
