/*
 * Checks the inspector model without a window. A pick moves the centre; the centre with its shape,
 * sizes and mirror gives one or two regions, and these give the weights on the centre's submesh,
 * which the JSON counts as affects. The separate vertex selection makes an indices region of its
 * own. Picking and applying arguments return a change flag that is not a plain comparison of
 * before and after. Several tests reuse one state, so their later steps depend on the earlier
 * ones.
 */
#include "app/model/bodies/inspector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tvl::app::bodies::inspector_test {

// Two submeshes: five vertices along x (0, 0.05, ... 0.2) at y = z = 0, and three more.
std::vector<morph::Submesh> base_mesh() {
  morph::Submesh row{"row", {}, {}};
  for (int i = 0; i < 5; ++i) row.positions.push_back({0.05f * static_cast<float>(i), 0.0f, 0.0f});
  morph::Submesh other{"other", {{-0.1f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}}, {}};
  return {row, other};
}

TEST(InspectorState, StartValues) {
  const InspectorState state;
  EXPECT_EQ(state.pick, std::nullopt);
  EXPECT_EQ(state.center, std::nullopt);
  EXPECT_TRUE(state.selection.empty());
  EXPECT_EQ(state.region_id, "region");
  // Other tests expect these sizes wherever they leave a field unset, so a new start value means
  // new numbers there too.
  EXPECT_EQ(state.radius, 0.08f);
  EXPECT_EQ(state.half, (std::array<float, 3>{0.1f, 0.1f, 0.1f}));
  EXPECT_EQ(state.falloff, 0.04f);
  EXPECT_EQ(state.shape, InspectorShape::Sphere);
  EXPECT_FALSE(state.mirror);
  EXPECT_TRUE(state.show_weights);
}

TEST(InspectorPick, ShiftTogglesPlainClickPicksEmptyClickDropsThePick) {
  const auto base = base_mesh();
  InspectorState state;
  EXPECT_TRUE(inspector_pick(state, VertexRef{0, 1}, true, base));
  EXPECT_TRUE(inspector_pick(state, VertexRef{0, 3}, true, base));
  EXPECT_TRUE(inspector_pick(state, VertexRef{1, 0}, true, base));
  // The second shift+click on vertex 3 of submesh 0 removes it again, which leaves the other two
  // in the order of their clicks.
  EXPECT_TRUE(inspector_pick(state, VertexRef{0, 3}, true, base));
  EXPECT_EQ(state.selection, (std::vector<VertexRef>{{0, 1}, {1, 0}}));
  EXPECT_FALSE(inspector_pick(state, std::nullopt, true, base));

  EXPECT_TRUE(inspector_pick(state, VertexRef{0, 2}, false, base));
  EXPECT_EQ(state.pick, (VertexRef{0, 2}));
  EXPECT_EQ(state.center, (InspectorCenter{0, {0.1f, 0.0f, 0.0f}}));
  EXPECT_TRUE(inspector_pick(state, std::nullopt, false, base));
  EXPECT_EQ(state.pick, std::nullopt);
  EXPECT_TRUE(state.center) << "the centre stays, so the region text stays";
  // With no pick left there is nothing to drop, so the same click now reports no change.
  EXPECT_FALSE(inspector_pick(state, std::nullopt, false, base));
}

TEST(ApplyInspectorArgs, ClampsAndReportsChanges) {
  const auto base = base_mesh();
  // Radius 5 is cut to 0.6 and radius 0 raised to 0.005. Half sizes are limited per axis, so {0,
  // 2, 0.5} gives {0.005, 1, 0.5}, and a negative falloff ends at 0.
  const struct {
    InspectorArgs args;
    float radius;
    std::array<float, 3> half;
    float falloff;
  } cases[] = {
      {{.radius = 5.0f}, 0.6f, {0.1f, 0.1f, 0.1f}, 0.04f},
      {{.radius = 0.0f}, 0.005f, {0.1f, 0.1f, 0.1f}, 0.04f},
      {{.half = std::array<float, 3>{0.0f, 2.0f, 0.5f}}, 0.08f, {0.005f, 1.0f, 0.5f}, 0.04f},
      {{.falloff = -1.0f}, 0.08f, {0.1f, 0.1f, 0.1f}, 0.0f},
  };
  for (const auto& c : cases) {
    InspectorState state;
    EXPECT_EQ(apply_inspector_args(state, c.args, base), true);
    EXPECT_EQ(state.radius, c.radius);
    EXPECT_EQ(state.half, c.half);
    EXPECT_EQ(state.falloff, c.falloff);
  }

  InspectorState state;
  // A new id is stored but reported as no change. Setting shape, mirror and weights to their
  // current values is no change either, whereas giving a size counts by itself.
  EXPECT_EQ(apply_inspector_args(state, {.region_id = "chest"}, base), false);
  EXPECT_EQ(state.region_id, "chest");
  EXPECT_EQ(apply_inspector_args(state, {.shape = InspectorShape::Sphere, .mirror = false, .show_weights = true}, base),
            false);
  EXPECT_EQ(apply_inspector_args(state, {.radius = 0.08f}, base), true) << "a size counts even when unchanged";
  EXPECT_EQ(apply_inspector_args(state, {.clear_selection = true}, base), false);
}

TEST(ApplyInspectorArgs, RefusalsStopWithEarlierStepsApplied) {
  const auto base = base_mesh();
  InspectorState state;
  // The radius is applied before the centre step is refused, and nothing is rolled back, so 0.2
  // stays.
  EXPECT_EQ(apply_inspector_args(state, {.radius = 0.2f, .center_on_pick = true}, base),
            std::unexpected(std::string("no vertex is picked")));
  EXPECT_EQ(state.radius, 0.2f);

  // Submesh 0 has vertices 0 to 4, so 5 is one past the end. In the next call the pick succeeds
  // before the selection is refused, and it stays.
  EXPECT_EQ(apply_inspector_args(state, {.pick = VertexRef{0, 5}}, base),
            std::unexpected(std::string("no vertex 5 in submesh 0")));
  EXPECT_EQ(apply_inspector_args(state, {.pick = VertexRef{0, 1}, .select = VertexRef{2, 0}}, base),
            std::unexpected(std::string("no vertex 0 in submesh 2")));
  EXPECT_EQ(state.pick, (VertexRef{0, 1}));
  EXPECT_TRUE(state.selection.empty());

  // A far centre makes the move visible. The pick left by the refused call is vertex 1, at x =
  // 0.05.
  state.center = InspectorCenter{1, {9.0f, 9.0f, 9.0f}};
  EXPECT_EQ(apply_inspector_args(state, {.center_on_pick = true}, base), true);
  EXPECT_EQ(state.center, (InspectorCenter{0, {0.05f, 0.0f, 0.0f}}));
}

TEST(InspectorRegions, SphereFalloffAtMostTheRadiusAndMirroredBox) {
  InspectorState state;
  EXPECT_TRUE(inspector_regions(state).empty());
  state.center = InspectorCenter{1, {0.1f, 0.2f, 0.3f}};
  state.radius = 0.08f;
  state.falloff = 0.1f;
  const std::vector<config::Region> sphere = inspector_regions(state);
  ASSERT_EQ(sphere.size(), 1u);
  EXPECT_EQ(sphere[0].select.kind,
            (decltype(sphere[0].select.kind)(config::Selection::Sphere{{0.1f, 0.2f, 0.3f}, 0.08f, 0.08f})));

  state.shape = InspectorShape::Box;
  state.half = {0.05f, 0.1f, 0.1f};
  state.mirror = true;
  state.region_id = "  hip ";
  const std::vector<config::Region> boxes = inspector_regions(state);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].id, "hip");
  EXPECT_EQ(boxes[1].id, "hip_mirror");
  EXPECT_EQ(boxes[1].submesh, 1u);
  const auto& mirrored = std::get<config::Selection::Box>(boxes[1].select.kind);
  // The box spans x from 0.1 - 0.05 to 0.1 + 0.05. Mirroring negates both ends, which must then
  // swap to keep min below max: 0.05 to 0.15 becomes -0.15 to -0.05, while y stays as it is.
  EXPECT_FLOAT_EQ(mirrored.min[0], -0.15f);
  EXPECT_FLOAT_EQ(mirrored.max[0], -0.05f);
  EXPECT_EQ(mirrored.min[1], std::get<config::Selection::Box>(boxes[0].select.kind).min[1]);
}

TEST(InspectorRegions, BlankIdGivesRegionRegionMirrorAndVerts) {
  InspectorState state;
  // A blank id falls back to region for the shapes, but the region of the selection just appends
  // _verts to what is left after trimming.
  state.region_id = " \t ";
  state.mirror = true;
  state.center = InspectorCenter{0, {0.0f, 0.0f, 0.0f}};
  state.selection = {{0, 4}, {0, 1}};
  const std::vector<config::Region> regions = inspector_regions(state);
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[0].id, "region");
  EXPECT_EQ(regions[1].id, "region_mirror");
  const std::optional<config::Region> verts = selection_region(state);
  ASSERT_TRUE(verts);
  EXPECT_EQ(verts->id, "_verts");
  EXPECT_EQ(std::get<config::Selection::Indices>(verts->select.kind).indices, (std::vector<uint32_t>{1, 4}));
  state.selection.push_back({1, 0});
  EXPECT_EQ(selection_region(state), std::nullopt) << "a selection across submeshes makes no region";
}

TEST(RegionWeights, LargerWeightOfBothRegionsOnTheCentreSubmesh) {
  const auto base = base_mesh();
  InspectorState state;
  EXPECT_EQ(region_weights(state, base), std::nullopt);
  state.center = InspectorCenter{0, {0.2f, 0.0f, 0.0f}};
  // Only vertex 4, at the centre itself, is within 0.03, as its neighbour is 0.05 away. With no
  // falloff it gets the full weight of 1.
  state.radius = 0.03f;
  state.falloff = 0.0f;
  state.mirror = true;
  // the mirror sits at x = -0.2, which no vertex of submesh 0 reaches
  auto weights = region_weights(state, base);
  ASSERT_TRUE(weights);
  EXPECT_EQ(weights->first, 0u);
  EXPECT_EQ(weights->second, (std::vector<float>{0, 0, 0, 0, 1}));
  state.center = InspectorCenter{1, {0.1f, 0.0f, 0.0f}};
  weights = region_weights(state, base);
  ASSERT_TRUE(weights);
  EXPECT_EQ(weights->second, (std::vector<float>{1, 0, 0})) << "the mirrored sphere covers (-0.1, 0, 0)";
  state.show_weights = false;
  EXPECT_EQ(region_weights(state, base), std::nullopt);
  state.show_weights = true;
  state.center = InspectorCenter{2, {0.0f, 0.0f, 0.0f}};
  EXPECT_EQ(region_weights(state, base), std::nullopt);
}

TEST(InspectorMarkers, SelectionThenPickLeavingOutMissingVertices) {
  InspectorState state;
  // The shaped positions cover two submeshes, so the entry for submesh 3 is left out. The flag is
  // true for selected vertices, and the pick comes last with false.
  state.selection = {{0, 1}, {3, 0}, {1, 0}};
  state.pick = VertexRef{0, 0};
  const std::vector<std::vector<morph::Vec3>> shaped = {{{1, 1, 1}, {2, 2, 2}}, {{3, 3, 3}}};
  EXPECT_EQ(inspector_markers(state, shaped),
            (std::vector<InspectorMarker>{{{2, 2, 2}, true}, {{3, 3, 3}, true}, {{1, 1, 1}, false}}));
  EXPECT_TRUE(inspector_markers(state, {}).empty());
}

TEST(InspectorStateJson, StartValuesKeyOrderAndWidenedFloats) {
  InspectorState state;
  // Each float is written as the double it widens to, so 0.08 appears as 0.07999999821186066. No
  // mesh is passed here, and affects is null.
  EXPECT_EQ(dump_compact(inspector_state_json(state, std::nullopt)),
            R"({"pick":null,"selection":[],"shape":"sphere","center":null,"radius":0.07999999821186066,)"
            R"("half":[0.10000000149011612,0.10000000149011612,0.10000000149011612],"falloff":0.03999999910593033,)"
            R"("mirror":false,"show_weights":true,"region_id":"region","affects":null,"region_toml":""})");

  const auto base = base_mesh();
  state.pick = VertexRef{0, 4};
  // JSON has no infinity, so this z value is written as null. The weights still exist but none is
  // above zero, which gives an affects of 0 rather than null.
  state.center = InspectorCenter{0, {0.2f, 0.0f, std::numeric_limits<float>::infinity()}};
  state.selection = {{0, 2}};
  state.region_id = "a\"b";
  state.mirror = true;
  const Json json = inspector_state_json(state, base);
  EXPECT_EQ(json["pick"], Json::array({0, 4}));
  EXPECT_EQ(json["selection"], Json::parse("[[0,2]]"));
  EXPECT_EQ(dump_compact(json["center"]), R"({"submesh":0,"pos":[0.20000000298023224,0.0,null]})");
  EXPECT_EQ(json["affects"], 0u) << "no vertex lies near an infinite centre";
  const std::string toml = json["region_toml"];
  EXPECT_EQ(toml.find("[[profile.region]]"), 0u);
  EXPECT_NE(toml.find("\n\n[[profile.region]]"), std::string::npos) << "two blocks joined by a line feed";
  EXPECT_NE(toml.find(R"(id = "a\"b_mirror")"), std::string::npos) << toml;
  state.show_weights = false;
  EXPECT_TRUE(inspector_state_json(state, base)["affects"].is_null());
}

}  // namespace tvl::app::bodies::inspector_test
