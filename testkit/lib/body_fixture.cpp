// Synthetic body: every part is a tube lofted along z with an elliptical cross-section whose
// half-widths follow control points, plus smooth bulges (breasts, glutes). Each ring repeats
// its first vertex at the end, as a texture seam does, so the mesh needs welding.
#include "testkit/lib/body_fixture.h"

#include "core/config/config_error.h"
#include "core/config/loader.h"

#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

namespace tvl::testkit {
namespace {

using refit::Vec3;

// One cross-section of a tube: its height z and its half-widths along x (rx) and y (ry). Lists of
// these must be in ascending z, because profile_at takes the first entry that is not below the
// height asked for.
struct Control {
  double z, rx, ry;
};

// Half-widths at height z, linear between control points (held beyond the ends).
std::pair<double, double> profile_at(const std::vector<Control>& controls, double z) {
  // Besides holding the shape below the first control, this early return guarantees that the loop,
  // which starts at 1, has a control below z to its left.
  if (z <= controls.front().z) return {controls.front().rx, controls.front().ry};
  for (size_t i = 1; i < controls.size(); ++i) {
    // The first control at or above z ends the search, so the one before it lies strictly below z.
    // The difference b.z - a.z is therefore above zero and the division needs no check of its own.
    if (z <= controls[i].z) {
      const Control& a = controls[i - 1];
      const Control& b = controls[i];
      const double t = (z - a.z) / (b.z - a.z);
      // The easing has zero slope at both ends, so the outline has no kink where two segments
      // meet. Example: kLeg at z 0.1625 lies a quarter of the way from 0.10 to 0.35, so t is 0.25,
      // s is 0.0625 * 2.5 = 0.15625, and rx is 0.035 + 0.015 * 0.15625, about 0.0373.
      const double s = t * t * (3 - 2 * t);  // smooth between controls
      return {a.rx + (b.rx - a.rx) * s, a.ry + (b.ry - a.ry) * s};
    }
  }
  return {controls.back().rx, controls.back().ry};
}

// A bell curve: 1 at x = 0, about 0.37 at a distance of `width` and about 0.02 at twice that.
// Angles passed in are not wrapped at a full turn, so a bump has to be centred well inside 0 to 2
// pi for its tail to have faded at the seam.
double bump(double x, double width) { return std::exp(-(x * x) / (width * width)); }

// A point of a tube's surface, and of the skin at an angle and height.
using Surface = std::function<Vec3(double angle, double z)>;

// Rings of `columns` + 1 vertices (the last repeats the first) at `rows` heights from z0 to z1,
// triangles facing out. Appends to `mesh`.
void loft(morph::Submesh& mesh, const Surface& surface, double z0, double z1, uint32_t columns, uint32_t rows) {
  // Taken before anything is appended, so that a second tube in the same submesh indexes its own
  // vertices. The legs and the arms rely on this, as each of those submeshes receives two tubes.
  const auto base = static_cast<uint32_t>(mesh.positions.size());
  for (uint32_t r = 0; r < rows; ++r) {
    // Without the special case the last height could miss z1 by a rounding error, and the torso's
    // top ring would no longer match the head's first ring bit for bit. With a single row this
    // case also avoids the division by rows - 1.
    const double z = r + 1 == rows ? z1 : z0 + (z1 - z0) * r / (rows - 1);  // ends exact: rings meet
    for (uint32_t c = 0; c <= columns; ++c) {
      // The closing column uses angle 0 instead of 2 pi so that it repeats the first vertex
      // exactly. The sine of 2 pi in double comes out near -2.4e-16 rather than 0, which
      // trunk_point would take for the front of the body, giving the two seam vertices different
      // bulges.
      const double angle = 2 * std::numbers::pi * (c == columns ? 0 : c) / columns;
      mesh.positions.push_back(surface(angle, z));
    }
  }
  const uint32_t stride = columns + 1;
  // Written as r + 1 < rows because rows - 1 would wrap around for an unsigned 0. One row gives
  // vertices but no triangles.
  for (uint32_t r = 0; r + 1 < rows; ++r) {
    for (uint32_t c = 0; c < columns; ++c) {
      const uint32_t v00 = base + r * stride + c;
      const uint32_t v01 = v00 + 1;
      const uint32_t v10 = v00 + stride;
      const uint32_t v11 = v10 + 1;
      // Going round by angle and then up makes the normals point away from the axis, which holds
      // as long as z0 is below z1. With 10 columns the stride is 11, so the first quad of an empty
      // mesh becomes the triangles 0 1 11 and 1 12 11.
      mesh.indices.insert(mesh.indices.end(), {v00, v01, v10, v01, v11, v10});
    }
  }
}

// The last control equals kHead's first, so the outline runs on across the neck. The first and
// last heights are repeated as literals in body_with_density: moving an end here without changing
// them there either cuts the profile short or stretches it at constant width.
const std::vector<Control> kTorso = {
    {0.85, 0.165, 0.110}, {0.95, 0.170, 0.112}, {1.08, 0.130, 0.090}, {1.25, 0.150, 0.105},
    {1.38, 0.185, 0.100}, {1.46, 0.090, 0.070}, {1.50, 0.055, 0.055},
};
// The zero half-widths at 1.78 draw the top ring together into practically one point. It still has
// all its vertices, so the second triangle of each quad in the top row has next to no area.
const std::vector<Control> kHead = {
    {1.50, 0.055, 0.055}, {1.55, 0.060, 0.062}, {1.62, 0.080, 0.095}, {1.70, 0.078, 0.090},
    {1.76, 0.045, 0.050}, {1.78, 0.0, 0.0},
};
const std::vector<Control> kLeg = {
    {0.06, 0.030, 0.040}, {0.10, 0.035, 0.040}, {0.35, 0.050, 0.055}, {0.50, 0.045, 0.048},
    {0.80, 0.072, 0.075}, {0.93, 0.075, 0.080},
};
const std::vector<Control> kArm = {
    {0.80, 0.025, 0.022}, {0.86, 0.027, 0.025}, {1.08, 0.035, 0.035}, {1.25, 0.042, 0.044}, {1.40, 0.048, 0.050},
};

// There is no column count for the head, because it uses the torso's: the neck rings coincide
// vertex by vertex only when both have the same number of columns. The fields are filled by
// position in density() and scaled_density(), so a new or moved field must be changed in both.
struct Density {
  uint32_t torso_columns, torso_rows, head_rows, leg_columns, leg_rows, arm_columns, arm_rows;
  uint32_t garment_columns, garment_rows;
};

Density density(FixtureDetail detail) {
  // A tube has (columns + 1) * rows vertices, and there are two legs and two arms. Full gives 201
  // * 90 + 201 * 24 + 2 * 81 * 120 + 2 * 41 * 90 = 49,734 for the body and 161 * 62 = 9,982 for
  // the garment; small gives 2,524 and 528.
  if (detail == FixtureDetail::full) return {200, 90, 24, 80, 120, 40, 90, 160, 62};
  return {40, 24, 8, 16, 24, 10, 18, 32, 16};
}

// The full density with every count times `scale` (at least 3 columns and 2 rows).
Density scaled_density(double scale) {
  const Density full = density(FixtureDetail::full);
  // Rounds to the nearest count and then applies the floor: three columns are the fewest that
  // enclose a volume, and two rows the fewest that make triangles. At scale 0.01 the torso's 200
  // columns become 2 and are raised to 3, and the head's 24 rows become 0 and are raised to 2.
  const auto times = [scale](uint32_t count, uint32_t least) {
    return std::max(least, static_cast<uint32_t>(std::lround(count * scale)));
  };
  return {times(full.torso_columns, 3), times(full.torso_rows, 2),   times(full.head_rows, 2),
          times(full.leg_columns, 3),   times(full.leg_rows, 2),     times(full.arm_columns, 3),
          times(full.arm_rows, 2),      times(full.garment_columns, 3), times(full.garment_rows, 2)};
}

// The torso's and head's skin; the front is -y, x runs across the body.
Vec3 trunk_point(const std::vector<Control>& controls, const BodyShape& shape, double angle, double z) {
  auto [rx, ry] = profile_at(controls, z);
  // The waist and hip changes fade with height and are added equally to both half-widths, so the
  // girth grows on all sides. With shape.waist at 0.02, rx at z 1.08 goes from 0.130 to 0.150,
  // while at z 1.18 only about 0.007 is added. Zero shape values leave the base body as it is.
  const double waist = bump(z - 1.08, 0.10);
  const double hips = bump(z - 0.90, 0.10);
  rx += (shape.waist * waist + shape.hips * hips);
  ry += (shape.waist * waist + shape.hips * hips);
  // A hard switch between the front and back halves, with y = 0 at angle 0 counted as back. It
  // leaves no visible step, because the bulges are centred about 26 and 29 degrees from the middle
  // of their half and have faded to 0.02 mm or less at the sides.
  const double front = std::sin(angle) < 0 ? 1.0 : 0.0;
  // breasts: two bulges on the front at chest height; glutes: two at the back of the hips
  const double breast = (0.035 + shape.chest) * bump(z - 1.27, 0.07) * front *
                        (bump(angle - 1.5 * std::numbers::pi - 0.45, 0.35) + bump(angle - 1.5 * std::numbers::pi + 0.45, 0.35));
  // No BodyShape field enters here: the hips value widens the whole ring above, and this bulge
  // sits on top of it unchanged. The chest value, by contrast, is added to the height of the
  // breast bulge itself.
  const double glute = 0.025 * bump(z - 0.92, 0.07) * (1 - front) *
                       (bump(angle - 0.5 * std::numbers::pi - 0.5, 0.4) + bump(angle - 0.5 * std::numbers::pi + 0.5, 0.4));
  // The bulge is added to both half-widths before the cosine and sine, so it moves a point
  // straight away from the z axis and not along the surface normal. The height is never touched,
  // which keeps each ring flat.
  const double bulge = breast + glute;
  return {static_cast<float>((rx + bulge) * std::cos(angle)), static_cast<float>((ry + bulge) * std::sin(angle)),
          static_cast<float>(z)};
}

// An upright elliptical tube whose axis stands at x = cx. It takes no BodyShape, so legs and arms
// are identical for every shape and only the torso and head submeshes change.
Vec3 limb_point(const std::vector<Control>& controls, double cx, double angle, double z) {
  const auto [rx, ry] = profile_at(controls, z);
  return {static_cast<float>(cx + rx * std::cos(angle)), static_cast<float>(ry * std::sin(angle)), static_cast<float>(z)};
}

std::vector<morph::Submesh> body_with_density(const Density& d, const BodyShape& shape) {
  // Sized for the four submesh constants of the header, which index it directly; a further submesh
  // needs a larger size here as well as its own constant.
  std::vector<morph::Submesh> body(4);
  body[kTorsoSubmesh].name = "torso";
  body[kHeadSubmesh].name = "head";
  body[kLegsSubmesh].name = "legs";
  body[kArmsSubmesh].name = "arms";
  loft(body[kTorsoSubmesh], [&](double a, double z) { return trunk_point(kTorso, shape, a, z); }, 0.85, 1.50,
       d.torso_columns, d.torso_rows);
  // The head starts at the torso's top ring (z 1.5, the same function there) and closes in a pole.
  loft(body[kHeadSubmesh], [&](double a, double z) { return trunk_point(z <= 1.50 ? kTorso : kHead, shape, a, z); },
       1.50, 1.78, d.torso_columns, d.head_rows);
  // The tube at negative x goes in first, so it fills the lower half of the vertex numbers: in the
  // small fixture, leg vertices 0 to 407 are at -x and 408 to 815 at +x. The offsets 0.095 and
  // 0.235 are repeated in the slider set's limb regions.
  for (const double side : {-1.0, 1.0}) {
    loft(body[kLegsSubmesh], [&](double a, double z) { return limb_point(kLeg, side * 0.095, a, z); }, 0.06, 0.93,
         d.leg_columns, d.leg_rows);
    loft(body[kArmsSubmesh], [&](double a, double z) { return limb_point(kArm, side * 0.235, a, z); }, 0.80, 1.40,
         d.arm_columns, d.arm_rows);
  }
  return body;
}

}  // namespace

// The index lists depend on the detail alone and the shape only moves positions, so two bodies of
// the same detail match vertex for vertex and can be compared or morphed directly.
std::vector<morph::Submesh> make_body_fixture(FixtureDetail detail, const BodyShape& shape) {
  return body_with_density(density(detail), shape);
}

// A scale of 1 gives the same mesh as the full detail. Rows and columns are both scaled, so the
// vertex count and the memory grow with the square of the scale.
std::vector<morph::Submesh> make_scaled_body_fixture(double scale, const BodyShape& shape) {
  return body_with_density(scaled_density(scale), shape);
}

// The shirt is lofted from the same skin function as the torso, so it follows whatever shape is
// passed; a garment meant for a shaped body needs that same shape. Its column and row counts
// differ from the torso's, so its vertices do not in general sit over body vertices.
morph::Submesh make_garment_fixture(FixtureDetail detail, float offset, const BodyShape& shape) {
  const Density d = density(detail);
  morph::Submesh shirt;
  shirt.name = "shirt";
  loft(
      shirt,
      [&](double a, double z) {
        const Vec3 skin = trunk_point(kTorso, shape, a, z);
        // Dropping z makes the direction level, so the offset is measured horizontally away from
        // the body's axis and each ring stays at its height. At angle 0 and z 1.25 the skin is at
        // about x = 0.150, and an offset of 0.006 puts the cloth at about 0.156.
        const Vec3 out = refit::normalize_or_zero(Vec3(skin.x, skin.y, 0.0f));
        return skin + out * offset;
      },
      0.95, 1.40, d.garment_columns, d.garment_rows);
  return shirt;
}

JoinedMesh join_submeshes(const std::vector<morph::Submesh>& submeshes) {
  JoinedMesh joined;
  for (const morph::Submesh& submesh : submeshes) {
    // The number of vertices joined so far is the shift for this submesh, so it has to be read
    // before the insert. For the small body the shifts are 0, 984, 1312 and 2128. Nothing is
    // welded: seam and neck duplicates stay separate vertices.
    const auto base = static_cast<uint32_t>(joined.positions.size());
    joined.positions.insert(joined.positions.end(), submesh.positions.begin(), submesh.positions.end());
    // Rounds down to whole triangles, so 8 indices count as 6. A leftover index copied into the
    // joined list would shift the grouping into threes for all the submeshes after it.
    const size_t full = submesh.indices.size() / 3 * 3;
    for (size_t i = 0; i < full; ++i) joined.indices.push_back(submesh.indices[i] + base);
  }
  return joined;
}

// The regions are tied by hand to the geometry above: submesh 0 to 3 are the header's constants,
// fixed submesh 1 is the head, and the centres repeat the bulge heights 1.27 and 0.92, the waist
// height 1.08 and the limb offsets. Moving the body's features means moving these too. Ops refer
// to regions by id, and some ids, such as "waist" and "hips", name both a region and a slider.
std::string body_slider_set_text() {
  // A raw string, so the backslashes in the depot path reach the parser as written, and the text
  // starts right after the opening bracket without a blank line.
  return R"toml([config]
name = "Fixture body"
format_version = 2

[[profile]]
name = "fixture"
depot_paths = ['base\fixture\body.mesh']
seam_falloff = 0.05
fixed_submeshes = [1]
keep_sides = true

[[profile.region]]
id = "breast_l"
submesh = 0
select = "sphere"
center = [0.08, -0.14, 1.27]
radius = 0.11
falloff = 0.06

[[profile.region]]
id = "breast_r"
submesh = 0
select = "sphere"
center = [-0.08, -0.14, 1.27]
radius = 0.11
falloff = 0.06

[[profile.region]]
id = "waist"
submesh = 0
select = "capsule"
a = [0, 0, 0.98]
b = [0, 0, 1.18]
radius = 0.25
falloff = 0.08

[[profile.region]]
id = "belly"
submesh = 0
select = "sphere"
center = [0, -0.1, 1.04]
radius = 0.12
falloff = 0.07

[[profile.region]]
id = "glute_l"
submesh = 0
select = "sphere"
center = [0.08, 0.12, 0.92]
radius = 0.11
falloff = 0.06

[[profile.region]]
id = "glute_r"
submesh = 0
select = "sphere"
center = [-0.08, 0.12, 0.92]
radius = 0.11
falloff = 0.06

[[profile.region]]
id = "hips"
submesh = 0
select = "box"
min = [-0.2, -0.15, 0.84]
max = [0.2, 0.15, 1.0]
falloff = 0.05

[[profile.region]]
id = "shoulders"
submesh = 0
select = "box"
min = [-0.2, -0.12, 1.32]
max = [0.2, 0.12, 1.46]
falloff = 0.04

[[profile.region]]
id = "torso"
submesh = 0
select = "all"

[[profile.region]]
id = "legs"
submesh = 2
select = "all"

[[profile.region]]
id = "thigh_l"
submesh = 2
select = "capsule"
a = [0.095, 0, 0.6]
b = [0.095, 0, 0.93]
radius = 0.1
falloff = 0.05

[[profile.region]]
id = "thigh_r"
submesh = 2
select = "capsule"
a = [-0.095, 0, 0.6]
b = [-0.095, 0, 0.93]
radius = 0.1
falloff = 0.05

[[profile.region]]
id = "calf_l"
submesh = 2
select = "capsule"
a = [0.095, 0, 0.15]
b = [0.095, 0, 0.45]
radius = 0.07
falloff = 0.03

[[profile.region]]
id = "calf_r"
submesh = 2
select = "capsule"
a = [-0.095, 0, 0.15]
b = [-0.095, 0, 0.45]
radius = 0.07
falloff = 0.03

[[profile.region]]
id = "leg_l"
submesh = 2
select = "box"
min = [0.0, -0.2, 0.0]
max = [0.3, 0.2, 1.0]

[[profile.region]]
id = "leg_r"
submesh = 2
select = "box"
min = [-0.3, -0.2, 0.0]
max = [0.0, 0.2, 1.0]

[[profile.region]]
id = "arms"
submesh = 3
select = "all"

[[profile.region]]
id = "upper_arm_l"
submesh = 3
select = "capsule"
a = [0.235, 0, 1.1]
b = [0.235, 0, 1.4]
radius = 0.08
falloff = 0.04

[[profile.region]]
id = "upper_arm_r"
submesh = 3
select = "capsule"
a = [-0.235, 0, 1.1]
b = [-0.235, 0, 1.4]
radius = 0.08
falloff = 0.04

[[profile.region]]
id = "forearm_l"
submesh = 3
select = "capsule"
a = [0.235, 0, 0.8]
b = [0.235, 0, 1.08]
radius = 0.06
falloff = 0.03

[[profile.region]]
id = "forearm_r"
submesh = 3
select = "capsule"
a = [-0.235, 0, 0.8]
b = [-0.235, 0, 1.08]
radius = 0.06
falloff = 0.03

# breasts
[[profile.slider]]
id = "breast_size"
label = "Breast Size"
group = "Breasts"
min = -1
key = [
  { at = -1, op = [{ kind = "inflate", region = "breast_l", distance = -0.015 }, { kind = "inflate", region = "breast_r", distance = -0.015 }] },
  { at = 1, op = [{ kind = "inflate", region = "breast_l", distance = 0.03 }, { kind = "inflate", region = "breast_r", distance = 0.03 }] },
]

[[profile.slider]]
id = "breast_lift"
label = "Breast Lift"
group = "Breasts"
key = [{ at = 1, op = [{ kind = "transform", region = "breast_l", translate = [0, 0, 0.02] }, { kind = "transform", region = "breast_r", translate = [0, 0, 0.02] }] }]

[[profile.slider]]
id = "breast_spread"
label = "Breast Spread"
group = "Breasts"
min = -1
key = [
  { at = -1, op = [{ kind = "transform", region = "breast_l", translate = [-0.01, 0, 0] }, { kind = "transform", region = "breast_r", translate = [0.01, 0, 0] }] },
  { at = 1, op = [{ kind = "transform", region = "breast_l", translate = [0.015, 0, 0] }, { kind = "transform", region = "breast_r", translate = [-0.015, 0, 0] }] },
]

[[profile.slider]]
id = "breast_round"
label = "Breast Roundness"
group = "Breasts"
key = [{ at = 1, op = [
  { kind = "spherize", region = "breast_l", center = [0.08, -0.09, 1.26], radius = 0.08, blend = 0.01, amount = 0.6 },
  { kind = "spherize", region = "breast_r", center = [-0.08, -0.09, 1.26], radius = 0.08, blend = 0.01, amount = 0.6 },
] }]

[[profile.slider]]
id = "breast_perk"
label = "Breast Perkiness"
group = "Breasts"
key = [{ at = 1, op = [
  { kind = "inflate", region = "breast_l", distance = 0.01, facing = [0, -1, 0.4], facing_angle = 40 },
  { kind = "inflate", region = "breast_r", distance = 0.01, facing = [0, -1, 0.4], facing_angle = 40 },
] }]

[[profile.slider]]
id = "breast_point"
label = "Breast Point"
group = "Breasts"
key = [{ at = 1, op = [
  { kind = "inflate", region = "breast_l", distance = 0.006, sharp = true, facing = [0, -1, 0], facing_angle = 20 },
  { kind = "inflate", region = "breast_r", distance = 0.006, sharp = true, facing = [0, -1, 0], facing_angle = 20 },
] }]

[[profile.slider]]
id = "breast_smooth"
label = "Breast Smoothness"
group = "Breasts"
smooth = { iterations = 6 }

[[profile.slider]]
id = "nipple_size"
label = "Nipple Size"
group = "Breasts"
effect = "nipple_size"
default = 0.5

[[profile.slider]]
id = "nipple_protrusion"
label = "Nipple Protrusion"
group = "Breasts"
effect = "nipple_protrusion"

# torso
[[profile.slider]]
id = "waist"
label = "Waist"
group = "Torso"
min = -1
key = [
  { at = -1, op = [{ kind = "transform", region = "waist", scale = [0.9, 0.92, 1], pivot = [0, 0, 1.08], along_z = [[0.98, 0.2], [1.08, 1], [1.18, 0.2]] }] },
  { at = 1, op = [{ kind = "transform", region = "waist", scale = [1.1, 1.06, 1], pivot = [0, 0, 1.08], along_z = [[0.98, 0.2], [1.08, 1], [1.18, 0.2]] }] },
]

[[profile.slider]]
id = "belly"
label = "Belly"
group = "Torso"
key = [{ at = 1, op = [{ kind = "inflate", region = "belly", distance = 0.03, axes = [0.5, 1, 0.3] }] }]

[[profile.slider]]
id = "ribcage"
label = "Ribcage"
group = "Torso"
min = -1
key = [
  { at = -1, op = [{ kind = "transform", region = "torso", scale = [0.95, 0.97, 1], pivot = [0, 0, 1.22], along_z = [[1.1, 0], [1.22, 1], [1.34, 0]] }] },
  { at = 1, op = [{ kind = "transform", region = "torso", scale = [1.06, 1.03, 1], pivot = [0, 0, 1.22], along_z = [[1.1, 0], [1.22, 1], [1.34, 0]] }] },
]

[[profile.slider]]
id = "shoulders"
label = "Shoulder Width"
group = "Torso"
min = -1
key = [
  { at = -1, op = [{ kind = "transform", region = "shoulders", scale = [0.94, 1, 1], pivot = [0, 0, 1.4] }] },
  { at = 1, op = [{ kind = "transform", region = "shoulders", scale = [1.08, 1, 1], pivot = [0, 0, 1.4] }] },
]

[[profile.slider]]
id = "back_arch"
label = "Back Arch"
group = "Torso"
key = [{ at = 1, op = [{ kind = "transform", region = "torso", rotate_deg = [4, 0, 0], pivot = [0, 0, 1.0], along_z = [[0.9, 0], [1.3, 1]] }] }]

[[profile.slider]]
id = "torso_smooth"
label = "Torso Smoothness"
group = "Torso"
smooth = { iterations = 4, method = "taubin" }

# hips
[[profile.slider]]
id = "hips"
label = "Hip Width"
group = "Hips"
min = -1
key = [
  { at = -1, op = [{ kind = "transform", region = "hips", scale = [0.93, 0.97, 1], pivot = [0, 0, 0.92] }] },
  { at = 1, op = [{ kind = "transform", region = "hips", scale = [1.1, 1.03, 1], pivot = [0, 0, 0.92] }] },
]

[[profile.slider]]
id = "glutes"
label = "Glute Size"
group = "Hips"
min = -1
key = [
  { at = -1, op = [{ kind = "inflate", region = "glute_l", distance = -0.012 }, { kind = "inflate", region = "glute_r", distance = -0.012 }] },
  { at = 1, op = [{ kind = "inflate", region = "glute_l", distance = 0.025 }, { kind = "inflate", region = "glute_r", distance = 0.025 }] },
]

[[profile.slider]]
id = "glute_lift"
label = "Glute Lift"
group = "Hips"
key = [{ at = 1, op = [{ kind = "transform", region = "glute_l", translate = [0, 0, 0.015] }, { kind = "transform", region = "glute_r", translate = [0, 0, 0.015] }] }]

[[profile.slider]]
id = "hip_dips"
label = "Hip Dips"
group = "Hips"
key = [{ at = 1, op = [{ kind = "inflate", region = "hips", distance = -0.006, hold_center = true, facing = [1, 0, 0], facing_angle = 35 }, { kind = "inflate", region = "hips", distance = -0.006, hold_center = true, facing = [-1, 0, 0], facing_angle = 35 }] }]

[[profile.slider]]
id = "hips_smooth"
label = "Hip Smoothness"
group = "Hips"
smooth = { iterations = 3 }

# legs
[[profile.slider]]
id = "thighs"
label = "Thigh Size"
group = "Legs"
min = -1
key = [
  { at = -1, op = [{ kind = "inflate", region = "thigh_l", distance = -0.01 }, { kind = "inflate", region = "thigh_r", distance = -0.01 }] },
  { at = 1, op = [{ kind = "inflate", region = "thigh_l", distance = 0.02 }, { kind = "inflate", region = "thigh_r", distance = 0.02 }] },
]

[[profile.slider]]
id = "calves"
label = "Calf Size"
group = "Legs"
key = [{ at = 1, op = [{ kind = "inflate", region = "calf_l", distance = 0.012 }, { kind = "inflate", region = "calf_r", distance = 0.012 }] }]

[[profile.slider]]
id = "thigh_gap"
label = "Thigh Gap"
group = "Legs"
key = [{ at = 1, op = [{ kind = "transform", region = "leg_l", translate = [0.01, 0, 0], along_z = [[0.1, 0], [0.93, 1]] }, { kind = "transform", region = "leg_r", translate = [-0.01, 0, 0], along_z = [[0.1, 0], [0.93, 1]] }] }]

[[profile.slider]]
id = "leg_length"
label = "Leg Length"
group = "Legs"
min = -1
key = [
  { at = -1, op = [{ kind = "transform", region = "legs", scale = [1, 1, 0.985], pivot = [0, 0, 0.5] }] },
  { at = 1, op = [{ kind = "transform", region = "legs", scale = [1, 1, 1.02], pivot = [0, 0, 0.5] }] },
]

# arms
[[profile.slider]]
id = "arm_size"
label = "Arm Size"
group = "Arms"
min = -1
key = [
  { at = -1, op = [{ kind = "inflate", region = "arms", distance = -0.006 }] },
  { at = 1, op = [{ kind = "inflate", region = "arms", distance = 0.012 }] },
]

[[profile.slider]]
id = "biceps"
label = "Biceps"
group = "Arms"
key = [{ at = 1, op = [{ kind = "inflate", region = "upper_arm_l", distance = 0.01, facing = [0, -1, 0] }, { kind = "inflate", region = "upper_arm_r", distance = 0.01, facing = [0, -1, 0] }] }]

[[profile.slider]]
id = "forearms"
label = "Forearms"
group = "Arms"
key = [{ at = 1, op = [{ kind = "inflate", region = "forearm_l", distance = 0.006 }, { kind = "inflate", region = "forearm_r", distance = 0.006 }] }]

# whole body
[[profile.slider]]
id = "weight"
label = "Weight"
min = -1
key = [
  { at = -1, op = [{ kind = "inflate", region = "torso", distance = -0.008 }, { kind = "inflate", region = "legs", distance = -0.006 }, { kind = "inflate", region = "arms", distance = -0.004 }] },
  { at = 1, op = [{ kind = "inflate", region = "torso", distance = 0.015 }, { kind = "inflate", region = "legs", distance = 0.012 }, { kind = "inflate", region = "arms", distance = 0.008 }] },
]

[[profile.slider]]
id = "belly_shape"
label = "Belly Shape"
with = "weight"
relative = true
min = -1
key = [
  { at = 1, with_at = -1, op = [{ kind = "inflate", region = "belly", distance = 0.01 }] },
  { at = 1, with_at = 1, op = [{ kind = "inflate", region = "belly", distance = 0.025 }] },
  { at = -1, with_at = 1, op = [{ kind = "inflate", region = "belly", distance = -0.01 }] },
]

[[profile.slider]]
id = "muscle"
label = "Muscle Tone"
key = [{ at = 1, op = [{ kind = "inflate", region = "upper_arm_l", distance = 0.004, sharp = true }, { kind = "inflate", region = "upper_arm_r", distance = 0.004, sharp = true }, { kind = "inflate", region = "thigh_l", distance = 0.003, sharp = true }, { kind = "inflate", region = "thigh_r", distance = 0.003, sharp = true }] }]

[[profile.slider]]
id = "height"
label = "Height"
min = -1
key = [
  { at = -1, op = [{ kind = "transform", region = "torso", scale = [1, 1, 0.99], pivot = [0, 0, 0.9] }, { kind = "transform", region = "legs", scale = [1, 1, 0.99], pivot = [0, 0, 0.9] }, { kind = "transform", region = "arms", scale = [1, 1, 0.99], pivot = [0, 0, 0.9] }] },
  { at = 1, op = [{ kind = "transform", region = "torso", scale = [1, 1, 1.01], pivot = [0, 0, 0.9] }, { kind = "transform", region = "legs", scale = [1, 1, 1.01], pivot = [0, 0, 0.9] }, { kind = "transform", region = "arms", scale = [1, 1, 1.01], pivot = [0, 0, 0.9] }] },
]
)toml";
}

// The text is a constant, so a failure means that it and the parser no longer agree. There is
// nothing for a caller to handle, so the error is printed and the process aborted, and callers get
// a plain value instead of a result to check.
config::SliderConfig make_body_slider_set() {
  auto set = config::parse_slider_set(body_slider_set_text());
  if (!set) {
    std::fprintf(stderr, "fixture slider set does not load: %s\n", config::fmt_config_error(set.error()).c_str());
    std::abort();
  }
  // Returning *set alone would copy the whole configuration, since the dereferenced value is not a
  // local variable that the compiler may move by itself.
  return std::move(*set);
}

// With 2 cells of spacing 0.5, half is 0.5 and the coordinates run -0.5, 0, 0.5, giving 9 vertices
// and 8 triangles. Zero cells give one vertex at the centre and no triangles. Unlike the lofted
// tubes, this mesh has no duplicate vertices.
JoinedMesh make_plane_fixture(uint32_t cells, float spacing, float z) {
  JoinedMesh plane;
  const uint32_t stride = cells + 1;
  const float half = 0.5f * static_cast<float>(cells) * spacing;
  for (uint32_t row = 0; row <= cells; ++row) {
    for (uint32_t col = 0; col <= cells; ++col) {
      // Columns run along x and rows along y, and vertices are stored row by row, which is what
      // makes row * stride + col the right index below.
      plane.positions.push_back({static_cast<float>(col) * spacing - half, static_cast<float>(row) * spacing - half, z});
    }
  }
  for (uint32_t row = 0; row < cells; ++row) {
    for (uint32_t col = 0; col < cells; ++col) {
      const uint32_t v00 = row * stride + col;
      const uint32_t v01 = v00 + 1;
      const uint32_t v10 = v00 + stride;
      const uint32_t v11 = v10 + 1;
      // The first edge goes along +x and the next corner lies towards +y, so the normal points to
      // +z; swapping two corners would turn the face over. With 2 cells the first quad becomes the
      // triangles 0 1 3 and 1 4 3.
      plane.indices.insert(plane.indices.end(), {v00, v01, v10, v01, v11, v10});
    }
  }
  return plane;
}

}  // namespace tvl::testkit
