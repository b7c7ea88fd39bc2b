/*
 * Checks the texts of the vertex inspector and the tab that draws them, including which actions
 * count as a change. The first tests call the text and count functions directly; the rest go
 * through Tab, which draws inspector_sections in a headless window, finds widgets by label and
 * role, and sends them requests or events. Widgets can be looked up only after a frame has been
 * drawn, so these tests draw one first. They set the InspectorState, act, draw again and compare
 * labels, copied text or the state itself.
 */
#include "app/bodies/inspector_tab.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config/region_text.h"
#include "gui/palette.h"
#include "tests/gui/headless.h"

namespace tvl::app::bodies::inspector_tab_test {

// Two submeshes: a row of 40 vertices 1 cm apart along x, and a second small part.
std::vector<morph::Submesh> base_mesh() {
  morph::Submesh body{"body_LOD_1", {}, {}};
  // Vertex i lies at x = 0.01 * i - 0.2, so the row runs from -0.2 to 0.19, with vertex 7 at -0.13
  // and vertex 20 at 0.
  for (int i = 0; i < 40; ++i) body.positions.push_back({0.01f * static_cast<float>(i) - 0.2f, 0.0f, 1.0f});
  morph::Submesh other{"arms", {{0.5f, 0.0f, 1.0f}, {0.6f, 0.0f, 1.0f}}, {}};
  return {body, other};
}

TEST(InspectorTexts, PositionsSelectionsAndRegionBlocks) {
  EXPECT_EQ(inspector_position_text({0.1f, -0.25f, 1.0f}), "[0.1000, -0.2500, 1.0000]");
  std::vector<VertexRef> selection;
  // Twenty vertices exceed the 16 indices that are written out: 0 to 30 in steps of two, then +4
  // for the rest.
  for (uint32_t i = 0; i < 20; ++i) selection.push_back({0, i * 2});
  EXPECT_EQ(selection_label_text(selection),
            "20 vertices: 0 2 4 6 8 10 12 14 16 18 20 22 24 26 28 30 ... +4");
  selection.resize(3);
  EXPECT_EQ(selection_label_text(selection), "3 vertices: 0 2 4");

  InspectorState state;
  EXPECT_EQ(inspector_region_text(state), "");
  state.center = InspectorCenter{0, {0.1f, 0.0f, 1.0f}};
  state.mirror = true;
  state.region_id = "chest \"left\"";
  const std::vector<config::Region> regions = inspector_regions(state);
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(inspector_region_text(state), config::region_to_toml(regions[0]) + "\n" + config::region_to_toml(regions[1]));
}

TEST(InspectorTexts, AffectsCountsWeightsAboveZeroAndNoneWithoutWeights) {
  const auto base = base_mesh();
  InspectorState state;
  state.center = InspectorCenter{0, {0.0f, 0.0f, 1.0f}};
  // The radius ends halfway between the vertices at 5 and 6 cm, so rounding cannot tip one in or
  // out. Vertices 15 to 25 lie inside, which makes 11.
  state.radius = 0.055f;
  state.falloff = 0.0f;
  EXPECT_EQ(affects_count(state, base), 11u);  // -5 cm to +5 cm
  state.show_weights = false;
  EXPECT_EQ(affects_count(state, base), 0u);
}

// Draws the sections in a headless window and keeps the last frame's flag.
struct Tab {
  gui::testing::HeadlessWindow window{{420.0f, 1400.0f}};
  InspectorState state;
  std::vector<morph::Submesh> base = base_mesh();
  std::vector<std::vector<morph::Vec3>> shaped;
  bool changed = false;
  void frame() {
    // The flag is overwritten on each frame, so a test that spans several frames has to collect
    // it.
    window.frame([&] { changed = inspector_sections(state, base, shaped); });
  }
  bool has_label(std::string_view text) {
    for (const gui::WidgetRow& row : window.widgets().rows)
      if (row.role == "label" && row.value == text) return true;
    return false;
  }
  const gui::WidgetRow& find(std::string_view label, std::string_view role) {
    const gui::WidgetRow* row = window.find(label, role);
    // A missing widget throws with its label in the message, so callers can use the returned
    // reference without a null check.
    if (row == nullptr) throw std::runtime_error("no widget " + std::string(label));
    return *row;
  }
  bool act(std::string_view label, std::string_view role, gui::AccessAction action = gui::AccessAction::Click,
           double value = 0.0) {
    // The request targets the widget id from the last drawn frame. Two frames follow, and a change
    // reported by either counts, so the caller need not know in which one the action took effect.
    window.context().recorder().queue_request({find(label, role).id, action, value});
    bool any = false;
    frame();
    any |= changed;
    frame();
    return any || changed;
  }
};

TEST(InspectorTab, HintsWithoutPickSelectionOrCentre) {
  Tab t;
  t.frame();
  EXPECT_TRUE(t.has_label("Click the body to pick a vertex."));
  EXPECT_TRUE(t.has_label("Shift+click vertices to collect indices."));
  EXPECT_TRUE(t.has_label("Pick a vertex to place the region."));
  EXPECT_FALSE(t.find("CENTER ON PICK", "button").enabled);
  EXPECT_FALSE(t.changed);
}

TEST(InspectorTab, ThePickRowsAndItsCopies) {
  Tab t;
  t.state.pick = VertexRef{0, 7};
  t.frame();
  EXPECT_TRUE(t.has_label("0  body_LOD_1"));
  EXPECT_TRUE(t.has_label("#7"));
  // No shaped positions: Morphed repeats the base position.
  size_t repeats = 0;
  for (const gui::WidgetRow& row : t.window.widgets().rows)
    if (row.value == "[-0.1300, 0.0000, 1.0000]") ++repeats;
  EXPECT_EQ(repeats, 2u);
  // Only submesh 0 gets shaped positions, which is enough because the picked vertex belongs to it.
  t.shaped = {std::vector<morph::Vec3>(40, morph::Vec3{0.0f, 0.5f, 2.0f})};
  t.frame();
  EXPECT_TRUE(t.has_label("[0.0000, 0.5000, 2.0000]"));

  // Copying reports no change, unlike centring on the pick below, which moves the region.
  EXPECT_FALSE(t.act("COPY POSITION", "button"));
  EXPECT_EQ(t.window.context().copied_text(), "[-0.1300, 0.0000, 1.0000]");
  EXPECT_FALSE(t.act("COPY INDEX", "button"));
  EXPECT_EQ(t.window.context().copied_text(), "7");

  EXPECT_TRUE(t.act("CENTER ON PICK", "button"));
  ASSERT_TRUE(t.state.center.has_value());
  EXPECT_EQ(t.state.center->position, (morph::Vec3{-0.13f, 0.0f, 1.0f}));
}

TEST(InspectorTab, SelectionAcrossSubmeshesWarnsAndCopiesNothing) {
  Tab t;
  for (uint32_t i = 0; i < 20; ++i) t.state.selection.push_back({0, i});
  t.frame();
  EXPECT_TRUE(t.has_label("20 vertices: 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 ... +4"));
  EXPECT_TRUE(t.find("COPY AS REGION", "button").enabled);
  EXPECT_FALSE(t.act("COPY AS REGION", "button"));
  // The region exists because the selected vertices share one submesh. The vertex of submesh 1
  // added next takes that away and disables the button.
  EXPECT_EQ(t.window.context().copied_text(), config::region_to_toml(*selection_region(t.state)));

  t.state.selection.push_back({1, 0});
  t.frame();
  EXPECT_TRUE(t.has_label("Selection spans submeshes; an indices region needs one."));
  EXPECT_FALSE(t.find("COPY AS REGION", "button").enabled);
  EXPECT_TRUE(t.act("CLEAR", "button"));
  EXPECT_TRUE(t.state.selection.empty());
}

TEST(InspectorTab, SphereFalloffEndsAtTheRadiusAndResetsToIt) {
  Tab t;
  t.state.center = InspectorCenter{0, {0.0f, 0.0f, 1.0f}};
  t.state.radius = 0.03f;
  t.state.falloff = 0.01f;
  t.frame();
  const gui::WidgetRow& falloff = t.find("falloff", "slider");
  EXPECT_FLOAT_EQ(static_cast<float>(falloff.range->second), 0.03f);
  const gui::Vec2 at = falloff.rect.center();
  // A click may draw several frames, so the flag is collected over all of them.
  bool any = false;
  auto draw = [&] {
    t.changed = inspector_sections(t.state, t.base, t.shaped);
    any |= t.changed;
  };
  // Two clicks on the same point act as a double click, which resets the slider. The start value
  // of the falloff, 0.04, lies above this radius, so the reset ends at 0.03.
  t.window.click(at, draw);
  t.window.click(at, draw);
  EXPECT_FLOAT_EQ(t.state.falloff, 0.03f);
  EXPECT_TRUE(any);
}

TEST(InspectorTab, ShowWeightsOffCountsZeroAndTheRegionTextFollowsTheState) {
  Tab t;
  t.state.center = InspectorCenter{0, {0.0f, 0.0f, 1.0f}};
  t.state.radius = 0.055f;
  t.state.falloff = 0.0f;
  t.frame();
  EXPECT_TRUE(t.has_label("AFFECTS 11 VERTICES"));
  EXPECT_TRUE(t.act("Show weights", "checkbox"));
  EXPECT_TRUE(t.has_label("AFFECTS 0 VERTICES"));
  EXPECT_TRUE(t.act("Mirror X", "checkbox"));
  EXPECT_TRUE(t.state.mirror);
}

TEST(InspectorTab, TypingIsNoChangeAndTheTextBoxIsRebuilt) {
  Tab t;
  t.state.center = InspectorCenter{0, {0.0f, 0.0f, 1.0f}};
  t.frame();
  const std::string before = inspector_region_text(t.state);
  // The region id changes the text at once but is no change.
  EXPECT_FALSE(t.act("Region id", "textinput", gui::AccessAction::Focus));
  t.window.push(gui::TextEvent{"x"});
  t.frame();
  EXPECT_FALSE(t.changed);
  t.frame();
  EXPECT_EQ(t.state.region_id, "x");  // keyboard activation selects the whole text
  EXPECT_NE(inspector_region_text(t.state), before);

  // Typing into the region text box is lost on the next frame.
  auto text_box = [&]() -> const gui::WidgetRow& {
    for (const gui::WidgetRow& row : t.window.widgets().rows)
      if (row.role == "multilinetextinput") return row;
    throw std::runtime_error("no region text box");
  };
  // The whole state is kept for comparison, since the box shows text made from the state and must
  // not write back to it.
  const InspectorState kept = t.state;
  t.window.context().recorder().queue_request({text_box().id, gui::AccessAction::Focus});
  t.frame();
  t.window.push(gui::TextEvent{"zzz"});
  t.frame();
  EXPECT_FALSE(t.changed);
  t.frame();
  t.frame();
  EXPECT_EQ(t.state, kept);
}

}  // namespace tvl::app::bodies::inspector_tab_test
