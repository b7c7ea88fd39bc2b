#include "core/morph/evaluate.h"

#include "morph_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tvl::morph {
namespace {

// Vertex 12 is the middle of a 4 x 4 plane of 1 cm cells (25 vertices).
constexpr uint32_t kMiddle = 12;

bool same_bytes(const MorphedPositions& a, const MorphedPositions& b) {
  if (a.size() != b.size()) return false;
  for (size_t s = 0; s < a.size(); ++s) {
    if (a[s].size() != b[s].size() || std::memcmp(a[s].data(), b[s].data(), a[s].size() * sizeof(Vec3)) != 0) return false;
  }
  return true;
}

// The middle vertex's offset from its base position.
Vec3 middle_offset(const MorphModel& model, const SliderValues& values) {
  return evaluate_morph(model, values)[0][kMiddle] - model.base[0].positions[kMiddle];
}

// A plain slider "s" from -1 to 2 with rest 0.5, keys at -1 (z -1 cm) and 1 (z +2 cm), and
// a default of 1 that evaluation does not use.
constexpr std::string_view kKeys = R"(seam_falloff = 0
[[profile.slider]]
id = "s"
label = "S"
min = -1
max = 2
rest = 0.5
default = 1
key = [
  { at = -1, op = [{ kind = "delta", indices = [12], offsets = [[0, 0, -0.01]] }] },
  { at = 1, op = [{ kind = "delta", indices = [12], offsets = [[0, 0, 0.02]] }] },
]
)";

TEST(EvaluateMorph, KeysBlendWithinTheRange) {
  const MorphModel model = compiled(slider_set(kKeys), {plane_submesh(4)});
  struct Case {
    const char* name;
    SliderValues values;
    float z;
  };
  const std::vector<Case> cases = {
      {"no value: rest, whatever the default", {}, 0},
      {"NaN counts as no value", {{"s", NAN}}, 0},
      {"unknown ids are ignored", {{"other", 1}}, 0},
      {"at rest", {{"s", 0.5f}}, 0},
      {"at a key: that key alone", {{"s", 1}}, 0.02f},
      {"between rest and a key", {{"s", 0.75f}}, 0.01f},
      {"between a key and rest", {{"s", -0.25f}}, -0.005f},
      {"beyond the last key: held", {{"s", 2}}, 0.02f},
      {"above max: as max", {{"s", 50}}, 0.02f},
      {"infinity clamps", {{"s", INFINITY}}, 0.02f},
      {"below min: as min", {{"s", -7}}, -0.01f},
  };
  for (const Case& c : cases) {
    const Vec3 offset = middle_offset(model, c.values);
    EXPECT_NEAR(offset.z, c.z, 1e-7f) << c.name;
    EXPECT_EQ(offset.x, 0.0f) << c.name;
  }
}

TEST(EvaluateMorph, EmptyValuesGiveTheBaseBitForBit) {
  const auto body = testkit::make_body_fixture(testkit::FixtureDetail::small);
  const MorphModel model = compiled(slider_set(R"(keep_sides = true
[[profile.slider]]
id = "chest"
label = "Chest"
group = "g"
key = [{ at = 1, op = [{ kind = "inflate", distance = 0.02, select = "sphere", center = [0.08, -0.14, 1.27], radius = 0.12, falloff = 0.06 }] }]
[[profile.slider]]
id = "smooth"
label = "Smooth"
group = "g"
smooth = { iterations = 3 }
)"),
                                    body);
  const MorphedPositions result = evaluate_morph(model, {});
  EXPECT_TRUE(same_bytes(result, base_of(model)));
  // the result always has the base's shape
  const MorphedPositions moved = evaluate_morph(model, {{"chest", 1}, {"smooth", 1}});
  ASSERT_EQ(moved.size(), body.size());
  for (size_t s = 0; s < body.size(); ++s) EXPECT_EQ(moved[s].size(), body[s].positions.size());
  // and the same values give the same bytes every time
  EXPECT_TRUE(same_bytes(moved, evaluate_morph(model, {{"chest", 1}, {"smooth", 1}})));
  EXPECT_FALSE(same_bytes(moved, result));
}

TEST(EvaluateMorph, TwoSliderBilinearBlend) {
  // "b" with partner "a": at b = 1 the middle moves +y 1 cm at a = 0 and +z 1 cm at a = 1.
  const MorphModel model = compiled(slider_set(R"(seam_falloff = 0
[[profile.slider]]
id = "a"
label = "A"
key = [{ at = 1, op = [{ kind = "delta", indices = [12], offsets = [[0.01, 0, 0]] }] }]
[[profile.slider]]
id = "b"
label = "B"
with = "a"
key = [
  { at = 1, with_at = 0, op = [{ kind = "delta", indices = [12], offsets = [[0, 0.01, 0]] }] },
  { at = 1, with_at = 1, op = [{ kind = "delta", indices = [12], offsets = [[0, 0, 0.01]] }] },
]
)"),
                                    {plane_submesh(4)});
  struct Case {
    const char* name;
    SliderValues values;
    Vec3 offset;
  };
  const std::vector<Case> cases = {
      {"both halfway", {{"a", 0.5f}, {"b", 0.5f}}, {0.005f, 0.0025f, 0.0025f}},
      {"partner without a value: at its rest", {{"b", 1}}, {0, 0.01f, 0}},
      {"partner NaN: at its rest", {{"a", NAN}, {"b", 1}}, {0, 0.01f, 0}},
      {"partner at the far key", {{"a", 1}, {"b", 1}}, {0.01f, 0, 0.01f}},
      {"partner above its range", {{"a", 3}, {"b", 0.25f}}, {0.01f, 0, 0.0025f}},
      {"b at its rest row", {{"a", 1}, {"b", 0}}, {0.01f, 0, 0}},
  };
  for (const Case& c : cases) {
    const Vec3 offset = middle_offset(model, c.values);
    EXPECT_NEAR(offset.x, c.offset.x, 1e-7f) << c.name;
    EXPECT_NEAR(offset.y, c.offset.y, 1e-7f) << c.name;
    EXPECT_NEAR(offset.z, c.offset.z, 1e-7f) << c.name;
  }
}

// Group "g": "plain" lifts the middle 1 mm, "pointy" lifts it 1 mm as a sharp inflate, and
// "smooth" smooths the group.
constexpr std::string_view kGroup = R"(seam_falloff = 0
[[profile.slider]]
id = "plain"
label = "Plain"
group = "g"
key = [{ at = 1, op = [{ kind = "delta", indices = [12], offsets = [[0, 0, 0.001]] }] }]
[[profile.slider]]
id = "pointy"
label = "Pointy"
group = "g"
key = [{ at = 1, op = [{ kind = "inflate", distance = 0.001, sharp = true, select = "indices", indices = [12] }] }]
[[profile.slider]]
id = "smooth"
label = "Smooth"
group = "g"
smooth = { iterations = 2 }
)";

TEST(EvaluateMorph, GroupSmoothingLeavesSharpOffsetsAlone) {
  const MorphModel model = compiled(slider_set(kGroup), {plane_submesh(4)});
  const float left = model.base[0].positions[kMiddle - 1].z;
  // without smoothing (slider at min, or absent) the lift stays on the middle vertex
  for (const SliderValues& values : {SliderValues{{"plain", 1}}, SliderValues{{"plain", 1}, {"smooth", 0}}}) {
    const MorphedPositions r = evaluate_morph(model, values);
    EXPECT_NEAR(r[0][kMiddle].z, 0.001f, 1e-9f);
    EXPECT_EQ(r[0][kMiddle - 1].z, left);
  }
  // smoothed: the plain lift spreads to the neighbours and drops at the middle
  const MorphedPositions smoothed = evaluate_morph(model, {{"plain", 1}, {"smooth", 1}});
  EXPECT_LT(smoothed[0][kMiddle].z, 0.001f);
  EXPECT_GT(smoothed[0][kMiddle - 1].z, left);
  // the sharp lift is added after the smoothing, unchanged
  const MorphedPositions sharp = evaluate_morph(model, {{"pointy", 1}, {"smooth", 1}});
  EXPECT_NEAR(sharp[0][kMiddle].z, 0.001f, 1e-9f);
  EXPECT_EQ(sharp[0][kMiddle - 1].z, left);
  const MorphedPositions both = evaluate_morph(model, {{"plain", 1}, {"pointy", 1}, {"smooth", 1}});
  EXPECT_NEAR(both[0][kMiddle].z, smoothed[0][kMiddle].z + 0.001f, 1e-9f);
}

TEST(EvaluateMorph, SmoothingSlidersOwnKeysNeverMoveAnything) {
  config::SliderConfig set = slider_set(kGroup);
  // validation refuses keyframes on a smoothing slider; a model given some ignores them
  set.profile[0].slider[2].key = set.profile[0].slider[0].key;
  const MorphModel model = compiled(set, {plane_submesh(4)});
  ASSERT_FALSE(model.sliders[2].keys[1].deltas.empty());
  EXPECT_TRUE(same_bytes(evaluate_morph(model, {{"smooth", 1}}), base_of(model)));
}

TEST(EvaluateMorph, KeepSidesHoldsVerticesOnTheirSide) {
  // vertex 0 at x = 0.01 pushed to -0.02; vertex 1 at x = 0.002 pushed to -0.02; vertex 2
  // at x = -0.01 pushed to +0.005
  const std::vector<Submesh> mesh = {{"loose", {{0.01f, 0, 0}, {0.002f, 0, 0}, {-0.01f, 0, 0}}, {}}};
  const MorphModel model = compiled(slider_set(R"(seam_falloff = 0
keep_sides = true
[[profile.slider]]
id = "s"
label = "S"
key = [{ at = 1, op = [{ kind = "delta", indices = [0, 1, 2], offsets = [[-0.03, 0, 0], [-0.022, 0, 0], [0.015, 0, 0]] }] }]
)"),
                                    mesh);
  const MorphedPositions r = evaluate_morph(model, {{"s", 1}});
  EXPECT_EQ(r[0][0].x, 0.0015f);
  EXPECT_NEAR(r[0][1].x, -0.02f, 1e-7f);
  EXPECT_EQ(r[0][2].x, -0.0015f);
}

TEST(ValuesWithDefaults, FillsUnsetSlidersWithTheirDefaults) {
  const config::SliderConfig set = slider_set(std::string(kKeys) + R"([[profile.slider]]
id = "t"
label = "T"
default = 0.25
key = [{ at = 1, op = [{ kind = "delta", indices = [0], offsets = [[0, 0, 1]] }] }]
)");
  const SliderValues filled = values_with_defaults(set.profile[0], {{"s", NAN}, {"other", 3}});
  EXPECT_EQ(filled, (SliderValues{{"s", 1}, {"t", 0.25f}, {"other", 3}}));
  EXPECT_EQ(values_with_defaults(set.profile[0], {{"s", 2}, {"t", 0}}), (SliderValues{{"s", 2}, {"t", 0}}));
}

}  // namespace
}  // namespace tvl::morph

namespace tvl::morph {
namespace {

TEST(EvaluateMorph, FixtureSetShapesTheFixtureBody) {
  const auto body = testkit::make_body_fixture(testkit::FixtureDetail::small);
  const config::SliderConfig set = testkit::make_body_slider_set();
  ASSERT_EQ(set.profile[0].slider.size(), 31u);
  auto model = compile_morph_for_authored_mesh(set, 0, body);
  ASSERT_TRUE(model) << config::fmt_config_error(model.error());
  SliderValues values;
  for (const config::Slider& slider : set.profile[0].slider) values[slider.id] = 0.9f;
  const MorphedPositions shaped = evaluate_morph(*model, values);
  // the fixed head stays; its bottom ring, welded to the torso's open top ring (seam weight
  // about 0, not exactly: seam points lie on the 0.1 mm grid), may share a trace of its offset
  const std::vector<Vec3>& head = body[testkit::kHeadSubmesh].positions;
  for (size_t v = 0; v < head.size(); ++v) {
    if (head[v].z > 1.5f) {
      EXPECT_EQ(shaped[testkit::kHeadSubmesh][v], head[v]) << v;
    } else {
      EXPECT_LT(std::sqrt(length_sq(shaped[testkit::kHeadSubmesh][v] - head[v])), 1e-6f) << v;
    }
  }
  for (uint32_t s : {testkit::kTorsoSubmesh, testkit::kLegsSubmesh, testkit::kArmsSubmesh}) {
    EXPECT_NE(shaped[s], body[s].positions) << s;
    for (const Vec3& p : shaped[s]) ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
  }
  EXPECT_EQ(evaluate_morph(*model, values), shaped);
  // the torso's top ring is welded to the fixed head: weight 0 for smoothing and repair
  EXPECT_EQ(model->welded->vertex_weights[model->welded->weld_ids[testkit::kTorsoSubmesh].back()], 0.0f);
}

}  // namespace
}  // namespace tvl::morph
