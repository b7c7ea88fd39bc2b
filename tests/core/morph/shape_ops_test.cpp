/*
 * Applies single shape ops to a few loose vertices and compares the offsets they add with values
 * worked out by hand. Loose holds what an op needs; its run method hands that to apply_op, which
 * adds into a plain and a sharp map, and reads both back as records. Most tests look up one vertex
 * through offset, while others compare the whole record lists. The height profile, the facing
 * weight and the choice between region and submesh are also tested by direct calls.
 */
#include "core/morph/shape_ops.h"

#include "morph_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tvl::morph {
namespace {

using config::DeltaRecord;
using config::Selection;

// One submesh of loose vertices (no faces) with the given welded normals.
struct Loose {
  std::vector<Submesh> mesh;
  WeldedMesh welded;
  config::SliderConfig set;
  // Holds pointers to regions owned by the test, which must outlive the runs that use them.
  RegionMap regions;
  DeltaCache cache;

  Loose(std::vector<Vec3> positions, std::vector<Vec3> normals = {}) {
    mesh = {{"loose", positions, {}}};
    welded.weld_ids = {{}};
    // Each vertex is its own welded vertex with the same number, so vertices at one position can
    // still have different normals, as the inflate test needs.
    for (uint32_t i = 0; i < positions.size(); ++i) welded.weld_ids[0].push_back(i);
    welded.normals = normals.empty() ? std::vector<Vec3>(positions.size(), Vec3(0, 0, 1)) : normals;
  }

  // The offsets `op` adds: (plain, sharp), unweighted.
  std::pair<std::vector<DeltaRecord>, std::vector<DeltaRecord>> run(const config::Op& op) {
    // A fresh copy of the base positions, so offsets from an earlier run do not carry over.
    std::vector<std::vector<Vec3>> positions = {mesh[0].positions};
    const OpContext context{set, "s", mesh, positions, welded, regions, cache};
    OffsetMap plain(mesh), sharp(mesh);
    const auto applied = apply_op(op, context, plain, sharp);
    EXPECT_TRUE(applied) << (applied ? "" : config::fmt_config_error(applied.error()));
    // Weights of 1 leave the offsets as the op made them.
    const std::vector<std::vector<float>> ones = {std::vector<float>(mesh[0].positions.size(), 1.0f)};
    return {plain.take_records(ones), sharp.take_records(ones)};
  }

  // The plain offset of vertex v, or zero when `op` gives it none.
  Vec3 offset(const config::Op& op, uint32_t v) {
    // The submesh number is ignored because Loose has just one. A skipped vertex and one with a
    // zero offset look alike to the caller.
    for (const DeltaRecord& r : run(op).first) {
      if (r.vertex == v) return to_vec3(r.offset);
    }
    return Vec3(0.0f);
  }
};

void expect_near(const Vec3& got, const Vec3& want, float tolerance, const std::string& name) {
  EXPECT_NEAR(got.x, want.x, tolerance) << name;
  EXPECT_NEAR(got.y, want.y, tolerance) << name;
  EXPECT_NEAR(got.z, want.z, tolerance) << name;
}

config::Op transform(config::Float3 rotate, config::Float3 scale, config::Float3 pivot, std::vector<config::Float2> along_z = {}) {
  config::TransformOp op;
  op.rotate_deg = rotate;
  op.scale = scale;
  op.pivot = pivot;
  op.along_z = std::move(along_z);
  op.selection = Selection{Selection::All{}};
  return {op};
}

TEST(ShapeOps, Transform) {
  Loose loose({{0, 1, 0}, {2, 0, 0}, {1, 0, 0}, {0, 0, 1}});
  // The expected values are offsets, not positions: (0, 1, 0) turns to (0, 0, 1), which is a move
  // of (0, -1, 1).
  expect_near(loose.offset(transform({90, 0, 0}, {1, 1, 1}, {0, 0, 0}), 0), {0, -1, 1}, 1e-6f, "x turns +y to +z");
  expect_near(loose.offset(transform({0, 90, 0}, {1, 1, 1}, {0, 0, 0}), 3), {1, 0, -1}, 1e-6f, "y turns +z to +x");
  expect_near(loose.offset(transform({0, 0, 90}, {1, 1, 1}, {0, 0, 0}), 1), {-2, 2, 0}, 1e-6f, "z turns +x to +y");
  // scale first, then turn: (2, 0, 0) scaled by 2 along x about the origin, then turned to +y
  expect_near(loose.offset(transform({0, 0, 90}, {2, 1, 1}, {0, 0, 0}), 1), {-2, 4, 0}, 1e-6f, "scale then turn");
  // Scaling is measured from the pivot: x = 2 goes to 1 + (2 - 1) * 2 = 3.
  const config::Op scaled = transform({0, 0, 0}, {2, 1, 1}, {1, 0, 0});
  EXPECT_EQ(loose.offset(scaled, 1), Vec3(1, 0, 0));  // (2, 0, 0) to (3, 0, 0)
  EXPECT_EQ(loose.offset(scaled, 2), Vec3(0.0f));     // the pivot stays
  // the height profile scales the offset: one pair applies everywhere
  EXPECT_EQ(loose.offset(transform({0, 0, 0}, {2, 1, 1}, {1, 0, 0}, {{5, 0.5f}}), 1), Vec3(0.5f, 0, 0));
}

TEST(ShapeOps, AlongZFactor) {
  const std::vector<config::Float2> one = {{1, 3}};
  // Between two pairs the factor is interpolated, so z = 1.75 gives 3 + 0.75 * (-1 - 3) = 0. Below
  // the first pair and above the last, the end value holds.
  const std::vector<config::Float2> three = {{0, 1}, {1, 3}, {2, -1}};
  struct Case {
    const std::vector<config::Float2>* profile;
    float z, factor;
  };
  const std::vector<config::Float2> none;
  for (const Case c : {Case{&none, 7, 1}, Case{&one, -5, 3}, Case{&one, 5, 3}, Case{&three, -1, 1}, Case{&three, 0.5f, 2},
                       Case{&three, 1, 3}, Case{&three, 1.75f, 0}, Case{&three, 9, -1}}) {
    EXPECT_FLOAT_EQ(along_z_factor(*c.profile, c.z), c.factor) << c.z;
  }
}

TEST(ShapeOps, FacingWeight) {
  const auto at_degrees = [](float degrees) {
    const float r = degrees * 0.017453292f;
    // The direction has length 2 on purpose: the weights below come out right only if its length
    // has no effect. With a limit of 60 degrees the weight stays 1 up to 60 and reaches 0 at 90,
    // so 75 gives one half.
    return facing_weight({std::sin(r), 0, std::cos(r)}, {0, 0, 2}, 60);
  };
  EXPECT_NEAR(at_degrees(0), 1.0f, 1e-6f);
  EXPECT_NEAR(at_degrees(60), 1.0f, 1e-4f);
  EXPECT_NEAR(at_degrees(75), 0.5f, 1e-4f);
  EXPECT_NEAR(at_degrees(90), 0.0f, 1e-4f);
  EXPECT_EQ(at_degrees(150), 0.0f);
}

TEST(ShapeOps, Inflate) {
  // p.x = 0.1 with a normal leaning toward -x
  Loose loose({{0.1f, 0, 0}, {0.1f, 0, 0}}, {{-0.6f, 0, 0.8f}, {0, 0, -1}});
  const auto inflate = [](float distance, bool hold_center) {
    config::InflateOp op;
    op.distance = distance;
    op.hold_center = hold_center;
    op.selection = Selection{Selection::Indices{{0}, {}}};
    return config::Op{op};
  };
  // The full push is 0.01 * (-0.6, 0, 0.8). At x = 0.1 its x part points toward x = 0, so
  // hold_center drops it; the pull below reverses the sign and moves x away from the centre, so
  // that part stays.
  expect_near(loose.offset(inflate(0.01f, true), 0), {0, 0, 0.008f}, 1e-7f, "outward push drops x");
  expect_near(loose.offset(inflate(-0.01f, true), 0), {0.006f, 0, -0.008f}, 1e-7f, "inward pull keeps x");
  expect_near(loose.offset(inflate(0.01f, false), 0), {-0.006f, 0, 0.008f}, 1e-7f, "without hold_center");

  // axes, sharp, and a facing that excludes the vertex
  config::InflateOp op;
  op.distance = 0.01f;
  // Each axis scales its part of the push: z gets 0.01 * 0.8 * 0.5 = 0.004.
  op.axes = {1, 1, 0.5f};
  op.sharp = true;
  op.selection = Selection{Selection::All{}};
  op.facing = config::Float3{0, 0, 1};
  const auto [plain, sharp] = loose.run({op});
  // A sharp op puts its offsets in the second map and leaves the plain one untouched.
  EXPECT_TRUE(plain.empty());
  ASSERT_EQ(sharp.size(), 1u);  // vertex 1 faces away (180 degrees): weight 0, nothing added
  EXPECT_EQ(sharp[0].vertex, 0u);
  EXPECT_NEAR(sharp[0].offset[2], 0.004f, 1e-7f);
}

TEST(ShapeOps, Spherize) {
  // a unit sphere at the origin; vertices inside, at the centre, just outside, far outside
  Loose loose({{0.5f, 0, 0}, {0, 0, 0}, {1.05f, 0, 0}, {2, 0, 0}, {0, 0, -0.5f}});
  const auto spherize = [](bool pull, float blend, float amount = 1) {
    config::SpherizeOp op;
    op.radius = 1;
    // Without pull, vertices inside are pushed out to the surface and far ones stay; with it,
    // those outside are drawn in as well.
    op.pull = pull;
    op.blend = blend;
    op.amount = amount;
    op.selection = Selection{Selection::All{}};
    return op;
  };
  struct Case {
    const char* name;
    config::SpherizeOp op;
    uint32_t vertex;
    Vec3 offset;
  };
  // In the blend case the distance becomes 0.046875 + 1.03125 = 1.078125, so the vertex at 1.05
  // moves out by 0.028125.
  const std::vector<Case> cases = {
      {"inside is pushed to the surface", spherize(false, 0), 0, {0.5f, 0, 0}},
      {"half the amount", spherize(false, 0, 0.5f), 0, {0.25f, 0, 0}},
      {"the centre stays", spherize(false, 0), 1, {0, 0, 0}},
      {"outside stays", spherize(false, 0), 3, {0, 0, 0}},
      {"outside, beyond the band, stays", spherize(false, 0.05f), 3, {0, 0, 0}},
      // t = (0.05 * 0.5 / 0.2 + 0.5) = 0.625; d1 = 0.375 * 0.125 + (0.05 * 0.625 + 1)
      {"just outside, within the band, moves out a little", spherize(false, 0.2f), 2,
       {0.375f * 0.125f + (0.05f * 0.625f + 1.0f) - 1.05f, 0, 0}},
      {"pulled in from twice the radius", spherize(true, 0), 3, {-1, 0, 0}},
      {"pulled out from inside", spherize(true, 0), 0, {0.5f, 0, 0}},
  };
  for (const Case& c : cases) expect_near(loose.offset({c.op}, c.vertex), c.offset, 1e-6f, c.name);

  // a stretched sphere, facing: a vertex below the centre faces away from +z and is skipped
  config::SpherizeOp stretched = spherize(false, 0);
  // The surface now crosses the x axis at 2, so the vertex at 0.5 moves by 1.5.
  stretched.stretch = {2, 1, 1};
  expect_near(loose.offset({stretched}, 0), {1.5f, 0, 0}, 1e-6f, "stretched along x");
  stretched.facing = config::Float3{0, 0, 1};
  // Loose gives this vertex a +z normal, so the zero shows that facing is judged here by the
  // direction from the centre, not by the normal.
  EXPECT_EQ(loose.offset({stretched}, 4), Vec3(0.0f));
}

TEST(ShapeOps, DeltaUsesOnlyCompletePairs) {
  Loose loose({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  config::DeltaOp op;
  // Three indices meet two offsets: vertex 1 has no partner and gets no record.
  op.indices = {0, 2, 1};
  op.offsets = {{0, 0, 1}, {0, 2, 0}};
  const auto [plain, sharp] = loose.run({op});
  EXPECT_EQ(plain, (std::vector<DeltaRecord>{{0, 0, {0, 0, 1}}, {0, 2, {0, 2, 0}}}));
  EXPECT_TRUE(sharp.empty());
}

TEST(ShapeOps, RegionWinsOverItsOwnSubmesh) {
  Loose loose({{0, 0, 0}, {1, 0, 0}});
  const config::Region region{"r", 0, Selection{Selection::Indices{{1}, {}}}};
  loose.regions["r"] = &region;
  config::TransformOp op;
  // Loose has no submesh 4, so the offset expected at the end can come only from the region's own
  // submesh 0.
  op.submesh = 4;  // not used with a region
  op.region = "r";
  op.translate = {0, 0, 1};
  const auto resolved = resolve_op_selection(op, "s", loose.regions);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->submesh, 0u);
  // Compares addresses: the result points at the region's selection instead of holding a copy, so
  // the region must outlive it.
  EXPECT_EQ(resolved->selection, &region.select);
  EXPECT_EQ(loose.run({op}).first, (std::vector<DeltaRecord>{{0, 1, {0, 0, 1}}}));
}

}  // namespace
}  // namespace tvl::morph
