// Synthetic body: every part is a tube lofted along z with an elliptical cross-section whose
// half-widths follow control points, plus smooth bulges (breasts, glutes). Each ring repeats
// its first vertex at the end, as a texture seam does, so the mesh needs welding.
#include "testkit/lib/body_fixture.h"

#include <cmath>
#include <functional>
#include <numbers>

namespace tvl::testkit {
namespace {

using refit::Vec3;

struct Control {
  double z, rx, ry;
};

// Half-widths at height z, linear between control points (held beyond the ends).
std::pair<double, double> profile_at(const std::vector<Control>& controls, double z) {
  if (z <= controls.front().z) return {controls.front().rx, controls.front().ry};
  for (size_t i = 1; i < controls.size(); ++i) {
    if (z <= controls[i].z) {
      const Control& a = controls[i - 1];
      const Control& b = controls[i];
      const double t = (z - a.z) / (b.z - a.z);
      const double s = t * t * (3 - 2 * t);  // smooth between controls
      return {a.rx + (b.rx - a.rx) * s, a.ry + (b.ry - a.ry) * s};
    }
  }
  return {controls.back().rx, controls.back().ry};
}

double bump(double x, double width) { return std::exp(-(x * x) / (width * width)); }

// A point of a tube's surface, and of the skin at an angle and height.
using Surface = std::function<Vec3(double angle, double z)>;

// Rings of `columns` + 1 vertices (the last repeats the first) at `rows` heights from z0 to z1,
// triangles facing out. Appends to `mesh`.
void loft(morph::Submesh& mesh, const Surface& surface, double z0, double z1, uint32_t columns, uint32_t rows) {
  const auto base = static_cast<uint32_t>(mesh.positions.size());
  for (uint32_t r = 0; r < rows; ++r) {
    const double z = r + 1 == rows ? z1 : z0 + (z1 - z0) * r / (rows - 1);  // ends exact: rings meet
    for (uint32_t c = 0; c <= columns; ++c) {
      const double angle = 2 * std::numbers::pi * (c == columns ? 0 : c) / columns;
      mesh.positions.push_back(surface(angle, z));
    }
  }
  const uint32_t stride = columns + 1;
  for (uint32_t r = 0; r + 1 < rows; ++r) {
    for (uint32_t c = 0; c < columns; ++c) {
      const uint32_t v00 = base + r * stride + c;
      const uint32_t v01 = v00 + 1;
      const uint32_t v10 = v00 + stride;
      const uint32_t v11 = v10 + 1;
      mesh.indices.insert(mesh.indices.end(), {v00, v01, v10, v01, v11, v10});
    }
  }
}

const std::vector<Control> kTorso = {
    {0.85, 0.165, 0.110}, {0.95, 0.170, 0.112}, {1.08, 0.130, 0.090}, {1.25, 0.150, 0.105},
    {1.38, 0.185, 0.100}, {1.46, 0.090, 0.070}, {1.50, 0.055, 0.055},
};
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

struct Density {
  uint32_t torso_columns, torso_rows, head_rows, leg_columns, leg_rows, arm_columns, arm_rows;
  uint32_t garment_columns, garment_rows;
};

Density density(FixtureDetail detail) {
  if (detail == FixtureDetail::full) return {200, 90, 24, 80, 120, 40, 90, 160, 62};
  return {40, 24, 8, 16, 24, 10, 18, 32, 16};
}

// The torso's and head's skin; the front is -y, x runs across the body.
Vec3 trunk_point(const std::vector<Control>& controls, const BodyShape& shape, double angle, double z) {
  auto [rx, ry] = profile_at(controls, z);
  const double waist = bump(z - 1.08, 0.10);
  const double hips = bump(z - 0.90, 0.10);
  rx += (shape.waist * waist + shape.hips * hips);
  ry += (shape.waist * waist + shape.hips * hips);
  const double front = std::sin(angle) < 0 ? 1.0 : 0.0;
  // breasts: two bulges on the front at chest height; glutes: two at the back of the hips
  const double breast = (0.035 + shape.chest) * bump(z - 1.27, 0.07) * front *
                        (bump(angle - 1.5 * std::numbers::pi - 0.45, 0.35) + bump(angle - 1.5 * std::numbers::pi + 0.45, 0.35));
  const double glute = 0.025 * bump(z - 0.92, 0.07) * (1 - front) *
                       (bump(angle - 0.5 * std::numbers::pi - 0.5, 0.4) + bump(angle - 0.5 * std::numbers::pi + 0.5, 0.4));
  const double bulge = breast + glute;
  return {static_cast<float>((rx + bulge) * std::cos(angle)), static_cast<float>((ry + bulge) * std::sin(angle)),
          static_cast<float>(z)};
}

Vec3 limb_point(const std::vector<Control>& controls, double cx, double angle, double z) {
  const auto [rx, ry] = profile_at(controls, z);
  return {static_cast<float>(cx + rx * std::cos(angle)), static_cast<float>(ry * std::sin(angle)), static_cast<float>(z)};
}

}  // namespace

std::vector<morph::Submesh> make_body_fixture(FixtureDetail detail, const BodyShape& shape) {
  const Density d = density(detail);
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
  for (const double side : {-1.0, 1.0}) {
    loft(body[kLegsSubmesh], [&](double a, double z) { return limb_point(kLeg, side * 0.095, a, z); }, 0.06, 0.93,
         d.leg_columns, d.leg_rows);
    loft(body[kArmsSubmesh], [&](double a, double z) { return limb_point(kArm, side * 0.235, a, z); }, 0.80, 1.40,
         d.arm_columns, d.arm_rows);
  }
  return body;
}

morph::Submesh make_garment_fixture(FixtureDetail detail, float offset, const BodyShape& shape) {
  const Density d = density(detail);
  morph::Submesh shirt;
  shirt.name = "shirt";
  loft(
      shirt,
      [&](double a, double z) {
        const Vec3 skin = trunk_point(kTorso, shape, a, z);
        const Vec3 out = refit::normalize_or_zero(Vec3(skin.x, skin.y, 0.0f));
        return skin + out * offset;
      },
      0.95, 1.40, d.garment_columns, d.garment_rows);
  return shirt;
}

JoinedMesh join_submeshes(const std::vector<morph::Submesh>& submeshes) {
  JoinedMesh joined;
  for (const morph::Submesh& submesh : submeshes) {
    const auto base = static_cast<uint32_t>(joined.positions.size());
    joined.positions.insert(joined.positions.end(), submesh.positions.begin(), submesh.positions.end());
    const size_t full = submesh.indices.size() / 3 * 3;
    for (size_t i = 0; i < full; ++i) joined.indices.push_back(submesh.indices[i] + base);
  }
  return joined;
}

JoinedMesh make_plane_fixture(uint32_t cells, float spacing, float z) {
  JoinedMesh plane;
  const uint32_t stride = cells + 1;
  const float half = 0.5f * static_cast<float>(cells) * spacing;
  for (uint32_t row = 0; row <= cells; ++row) {
    for (uint32_t col = 0; col <= cells; ++col) {
      plane.positions.push_back({static_cast<float>(col) * spacing - half, static_cast<float>(row) * spacing - half, z});
    }
  }
  for (uint32_t row = 0; row < cells; ++row) {
    for (uint32_t col = 0; col < cells; ++col) {
      const uint32_t v00 = row * stride + col;
      const uint32_t v01 = v00 + 1;
      const uint32_t v10 = v00 + stride;
      const uint32_t v11 = v10 + 1;
      plane.indices.insert(plane.indices.end(), {v00, v01, v10, v01, v11, v10});
    }
  }
  return plane;
}

}  // namespace tvl::testkit
