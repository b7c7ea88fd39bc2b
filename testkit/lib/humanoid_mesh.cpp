// Humanoid body geometry: cross-section lofting (monotone cubic profiles over height, a
// superellipse section with compact bumps for breasts, buttocks and belly), a section that
// blends into the two legs' rings at the crotch so torso and legs share their seam ring, arms
// lofted from the torso's arm holes, skin weights by distance to bone segments.
#include "testkit/lib/humanoid_mesh.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <numbers>
#include <unordered_map>

#include <fmt/format.h>
#include <glm/geometric.hpp>

namespace tvl::testkit {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kTau = 2.0f * std::numbers::pi_v<float>;
// Superellipse exponent of the torso section: rounder than a box, fuller than an ellipse.
constexpr float kSectionExponent = 2.4f;

// [SECTION] Profiles

// A monotone cubic through (key, value) pairs with ascending keys (Fritsch-Carlson tangents),
// so profiles never overshoot between keys; constant beyond the ends.
class Profile {
 public:
  // Keys have to ascend strictly, since their differences are divisors; only the sizes are
  // asserted. Inner tangents start as the mean of the two neighbouring slopes, or 0 where the
  // slope changes sign. The second loop then shortens pairs that would overshoot. With slopes 1
  // and 9 the middle tangent starts at 5; in the first interval a = 1, b = 5 and a * a + b * b =
  // 26, so both are scaled by 3 / 5.1 to about 0.59 and 2.94.
  Profile(std::vector<float> keys, std::vector<float> values) : keys_(std::move(keys)), values_(std::move(values)) {
    assert(keys_.size() == values_.size() && keys_.size() >= 2);
    const std::size_t n = keys_.size();
    std::vector<float> slopes(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) slopes[i] = (values_[i + 1] - values_[i]) / (keys_[i + 1] - keys_[i]);
    tangents_.assign(n, 0.0f);
    tangents_[0] = slopes[0];
    tangents_[n - 1] = slopes[n - 2];
    for (std::size_t i = 1; i + 1 < n; ++i)
      tangents_[i] = slopes[i - 1] * slopes[i] <= 0.0f ? 0.0f : (slopes[i - 1] + slopes[i]) * 0.5f;
    for (std::size_t i = 0; i + 1 < n; ++i) {
      // Two equal values get zero tangents at both ends, which keeps the stretch between them flat
      // and avoids dividing by a zero slope below.
      if (slopes[i] == 0.0f) {
        tangents_[i] = tangents_[i + 1] = 0.0f;
        continue;
      }
      const float a = tangents_[i] / slopes[i], b = tangents_[i + 1] / slopes[i];
      const float length = a * a + b * b;
      if (length > 9.0f) {
        const float scale = 3.0f / std::sqrt(length);
        tangents_[i] = scale * a * slopes[i];
        tangents_[i + 1] = scale * b * slopes[i];
      }
    }
  }

  float at(float key) const {
    if (key <= keys_.front()) return values_.front();
    if (key >= keys_.back()) return values_.back();
    // The two returns above leave a key strictly between the ends, so upper_bound finds neither
    // the first key nor the end, and i + 1 is a valid index. A key equal to an inner entry starts
    // that entry's interval with t = 0. What follows is the cubic Hermite form, whose tangents are
    // multiplied by the span because t runs from 0 to 1.
    const std::size_t i = static_cast<std::size_t>(std::upper_bound(keys_.begin(), keys_.end(), key) - keys_.begin()) - 1;
    const float span = keys_[i + 1] - keys_[i];
    const float t = (key - keys_[i]) / span;
    const float t2 = t * t, t3 = t2 * t;
    return values_[i] * (2 * t3 - 3 * t2 + 1) + tangents_[i] * span * (t3 - 2 * t2 + t) +
           values_[i + 1] * (-2 * t3 + 3 * t2) + tangents_[i + 1] * span * (t3 - t2);
  }

 private:
  std::vector<float> keys_, values_, tangents_;
};

// Clamps, then eases with zero slope at both ends: 0.25 gives 0.156 and 0.5 gives 0.5. The flat
// ends let blended shapes join without a crease.
float smoothstep01(float x) {
  x = std::clamp(x, 0.0f, 1.0f);
  return x * x * (3.0f - 2.0f * x);
}

// A compact bump: 1 at 0, falling smoothly to 0 at |x| = 1 and staying 0 beyond.
float biweight(float x) {
  // At x = 0.5 q is 0.75 and the result 0.5625. Squaring q brings the slope to zero at the edge as
  // well, so a bump leaves no visible rim on the surface.
  const float q = 1.0f - x * x;
  return q > 0.0f ? q * q : 0.0f;
}

// Brings an angle into the range from -pi up to pi, so that differences across the seam at 0 and 2
// pi come out small: 3.5 becomes about -2.78. The extra turn is added because fmod keeps the sign
// of a negative argument.
float wrap_angle(float angle) {
  angle = std::fmod(angle + kPi, kTau);
  if (angle < 0.0f) angle += kTau;
  return angle - kPi;
}

// Applied to a sine and a cosine, this yields a point of the unit superellipse. For 0.707 the
// result is about 0.749, which pushes the diagonals outwards. The sign is taken off and put back
// because pow of a negative base with a fractional exponent is not a number.
float superellipse(float s) { return std::copysign(std::pow(std::abs(s), 2.0f / kSectionExponent), s); }

// +0 for -0, so that positions meeting at x = 0 compare and hash alike.
glm::vec3 positive_zero(glm::vec3 p) { return p + glm::vec3(0.0f); }

// The figure is modelled facing -y, left side at +x; what leaves this file is turned half a
// turn about z, so it faces +y with its left side at -x, as the game's bodies stand.
glm::vec3 turned(glm::vec3 p) { return positive_zero({-p.x, -p.y, p.z}); }

// Leg profile heights (unit body), crotch last.
constexpr std::array<float, 10> kLegKeys = {0.085f, 0.14f, 0.22f, 0.32f, 0.40f, 0.47f, 0.52f, 0.62f, 0.72f, 0.80f};

// Functions of height in the modelled frame, before `turned`. center_x is the positive distance
// from the middle plane, which the callers multiply by the side.
struct LegProfiles {
  Profile radius, center_x, center_y;
};

// The keys are scaled by the height, so lookups take real heights. The radii grow with girth but
// not with height.
LegProfiles leg_profiles(const HumanoidShape& s) {
  std::vector<float> keys(kLegKeys.begin(), kLegKeys.end());
  for (float& key : keys) key *= s.height;
  const float g = s.girth;
  std::vector<float> radius = {0.031f * g,      0.035f * g,      s.calf * 0.78f * g, s.calf * g,      s.calf * 0.93f * g,
                               s.thigh * 0.6f * g, s.thigh * 0.64f * g, s.thigh * 0.8f * g, s.thigh * 0.92f * g, s.thigh * g};
  std::vector<float> center_x = {0.100f, 0.100f, 0.098f, 0.096f, 0.095f, 0.094f, 0.095f, 0.097f, 0.094f, 0.0f};
  // Keeps the inner point of the leg, center_x - radius, at least 4 mm from the middle plane, so
  // that thick legs move apart instead of crossing. With girth 1 and a thigh of 0.10 the ninth
  // radius is 0.092, and the centre moves from 0.094 to 0.096. The last entry is left out because
  // it is set from the radius below.
  for (std::size_t i = 0; i + 1 < center_x.size(); ++i)
    center_x[i] = std::max(center_x[i] * (0.5f + 0.5f * g), radius[i] + 0.004f);
  // the legs' rings touch at the crotch: their inner points lie on x = 0
  center_x.back() = radius.back();
  std::vector<float> center_y = {0.010f, 0.008f, 0.012f, 0.014f, 0.008f, -0.004f, -0.004f, 0.0f, 0.0f, 0.0f};
  return {Profile(keys, std::move(radius)), Profile(keys, std::move(center_x)), Profile(keys, std::move(center_y))};
}

// Torso profile heights (unit body), crotch first.
constexpr std::array<float, 13> kTorsoKeys = {0.80f, 0.86f, 0.92f, 0.98f, 1.05f,  1.12f, 1.18f,
                                              1.24f, 1.30f, 1.36f, 1.385f, 1.42f, 1.46f};

struct TorsoProfiles {
  Profile half_width, half_depth, center_y;
};

// Builds the half sizes of the section against real height. Entries are matched to kTorsoKeys by
// position, so a key added there needs a value in width, depth and center_y too.
TorsoProfiles torso_profiles(const HumanoidShape& s) {
  std::vector<float> keys(kTorsoKeys.begin(), kTorsoKeys.end());
  for (float& key : keys) key *= s.height;
  const float g = s.girth;
  std::vector<float> width = {s.hips,           s.hips,           s.hips * 0.97f, s.waist + 0.45f * (s.hips - s.waist),
                              s.waist,          s.waist * 1.06f,  s.chest * 0.98f, s.chest,
                              s.chest * 1.03f,  s.shoulders,      s.shoulders * 0.78f, s.neck * 1.12f, s.neck};
  std::vector<float> depth = {s.depth * 1.10f, s.depth * 1.12f, s.depth * 1.08f, s.depth * 0.95f, s.depth * 0.90f,
                              s.depth * 0.93f, s.depth,         s.depth,         s.depth * 0.96f, s.depth * 0.90f,
                              s.depth * 0.80f, s.neck,          s.neck * 0.95f};
  // Girth leaves out the last two entries, which belong to the neck: a heavier figure keeps the
  // neck ring of the shape.
  for (std::size_t i = 0; i + 2 < width.size(); ++i) {
    width[i] *= g;
    depth[i] *= g;
  }
  std::vector<float> center_y = {0, 0, 0, 0, 0, 0, 0, 0, 0.005f, 0.010f, 0.012f, 0.012f, 0.012f};
  return {Profile(keys, std::move(width)), Profile(keys, std::move(depth)), Profile(keys, std::move(center_y))};
}

// Height above the crotch over which the torso section turns into the legs' rings.
constexpr float kLegBlend = 0.13f;
// Samples of the torso's length table.
constexpr std::uint32_t kArcSamples = 1024;

}  // namespace

// [SECTION] Shapes and names

HumanoidShape feminine_humanoid() { return HumanoidShape{}; }

// Fields not set here, girth and head among them, keep the defaults of HumanoidShape.
HumanoidShape masculine_humanoid() {
  HumanoidShape s;
  s.height = 1.07f;
  s.neck = 0.062f;
  s.shoulders = 0.195f;
  s.chest = 0.165f;
  s.waist = 0.138f;
  s.hips = 0.165f;
  s.depth = 0.108f;
  s.breast = 0.010f;
  s.glute = 0.018f;
  s.belly = 0.006f;
  s.thigh = 0.083f;
  s.calf = 0.058f;
  s.arm = 0.050f;
  return s;
}

// The callers here pass level numbers counted from 1, so index 3 at the first level becomes
// "submesh_03_LOD_1".
std::string submesh_name(std::uint32_t index, std::uint32_t lod) { return fmt::format("submesh_{:02}_LOD_{}", index, lod); }

// Numbers the submeshes by kind first and level second, with feet at the first two levels only.
// Three levels give torsos 0, 1, 2, feet 3, 4 and legs 5, 6, 7. humanoid_body uses these numbers
// both as positions in its part list and in the part names.
BodyLayout body_layout(std::uint32_t lods) {
  BodyLayout layout;
  std::uint32_t next = 0;
  for (std::uint32_t lod = 0; lod < lods; ++lod) layout.torso.push_back(next++);
  for (std::uint32_t lod = 0; lod < std::min(lods, 2u); ++lod) layout.feet.push_back(next++);
  for (std::uint32_t lod = 0; lod < lods; ++lod) layout.legs.push_back(next++);
  return layout;
}

// [SECTION] Surfaces

struct HumanoidSurface::Profiles {
  TorsoProfiles torso;
  LegProfiles legs;
};

// Fills arc_z_ in two passes: the first adds up a running length at evenly spaced heights, the
// second turns that table round so that even steps of length lead to heights. The profiles have to
// exist before the body runs, because torso_section reads them.
HumanoidSurface::HumanoidSurface(const HumanoidShape& shape)
    : shape_(shape), profiles_(std::make_shared<const Profiles>(Profiles{torso_profiles(shape), leg_profiles(shape)})) {
  // length table: the section's mean half-size against height, sampled from the neck down
  const float top = neck_z(), bottom = crotch_z();
  std::vector<float> z(kArcSamples + 1), length(kArcSamples + 1, 0.0f);
  auto size_at = [&](float height) {
    return 0.5f * (glm::length(torso_section(height, kPi * 0.5f)) + glm::length(torso_section(height, 0.0f) -
                                                                                 glm::vec3(0, 0, height)));
  };
  float previous = size_at(top);
  z[0] = top;
  for (std::uint32_t i = 1; i <= kArcSamples; ++i) {
    z[i] = top + (bottom - top) * static_cast<float>(i) / kArcSamples;
    const float size = size_at(z[i]);
    length[i] = length[i - 1] + std::hypot(size - previous, z[i] - z[i - 1]);
    previous = size;
  }
  arc_z_.resize(kArcSamples + 1);
  // Finds, for each of the even shares of the total length, the height where that share is
  // reached; entry 256 stands for a quarter of the length. Both the wanted length and the table
  // grow, so j only moves forwards and one pass is enough. The resulting heights descend from neck
  // to crotch, which torso_uv relies on.
  std::size_t j = 0;
  for (std::uint32_t i = 0; i <= kArcSamples; ++i) {
    const float wanted = length.back() * static_cast<float>(i) / kArcSamples;
    while (j + 1 < kArcSamples && length[j + 1] < wanted) ++j;
    const float span = length[j + 1] - length[j];
    const float f = span > 0.0f ? std::clamp((wanted - length[j]) / span, 0.0f, 1.0f) : 0.0f;
    arc_z_[i] = z[j] + (z[j + 1] - z[j]) * f;
  }
  // The ends are set outright, so that rounding in the interpolation cannot shift the neck or the
  // crotch height.
  arc_z_.front() = top;
  arc_z_.back() = bottom;
}

float HumanoidSurface::neck_z() const { return 1.46f * shape_.height; }
float HumanoidSurface::crotch_z() const { return 0.80f * shape_.height; }
float HumanoidSurface::ankle_z() const { return 0.085f * shape_.height; }

// Values of t outside 0 to 1 are clamped. The index stops at kArcSamples - 1, so t = 1 reads the
// last interval with f = 1 and does not run past the table.
float HumanoidSurface::torso_z(float t) const {
  const float x = std::clamp(t, 0.0f, 1.0f) * kArcSamples;
  const std::uint32_t i = std::min(static_cast<std::uint32_t>(x), kArcSamples - 1);
  const float f = x - static_cast<float>(i);
  return arc_z_[i] + (arc_z_[i + 1] - arc_z_[i]) * f;
}

// Side is 1 for left and -1 for right. The result is already turned, so a left leg modelled at x =
// 0.1 comes out at x = -0.1.
glm::vec3 HumanoidSurface::leg_center(int side, float z) const {
  const LegProfiles& legs = profiles_->legs;
  return turned({legs.center_x.at(z) * static_cast<float>(side), legs.center_y.at(z), z});
}

float HumanoidSurface::leg_radius(float z) const { return profiles_->legs.radius.at(z); }

// Still in the modelled frame. Angle 0 is the point facing the other leg, pi / 2 the back and pi
// the outside, and this holds for both sides because x is mirrored as a whole. At the crotch the
// centre distance equals the radius, so both legs' inner points fall on x = 0; without
// positive_zero the right one would be -0.
glm::vec3 HumanoidSurface::leg_ring(int side, float z, float psi) const {
  const LegProfiles& legs = profiles_->legs;
  const float r = legs.radius.at(z);
  const float x = legs.center_x.at(z) - r * std::cos(psi);
  const float y = legs.center_y.at(z) + 0.94f * r * std::sin(psi);
  return positive_zero({static_cast<float>(side) * x, y, z});
}

glm::vec3 HumanoidSurface::leg_point(int side, float z, float psi) const { return turned(leg_ring(side, z, psi)); }

// Also in the modelled frame: theta 0 is the back, pi / 2 the left side and pi the front. The
// bumps are summed first and then moved out along one direction, taken from a plain ellipse with
// the same half sizes. The returned z can lie below the z asked for, since the breast bump also
// sinks by a fifth of its height.
glm::vec3 HumanoidSurface::torso_section(float z, float theta) const {
  const TorsoProfiles& torso = profiles_->torso;
  const float a = torso.half_width.at(z), b = torso.half_depth.at(z), yc = torso.center_y.at(z);
  const float sx = std::sin(theta), cy = std::cos(theta);
  glm::vec3 point(a * superellipse(sx), yc + b * superellipse(cy), z);
  // outward direction of the section at theta, for the bumps
  glm::vec2 normal(point.x / (a * a), (point.y - yc) / (b * b));
  const float normal_length = glm::length(normal);
  normal = normal_length > 0.0f ? normal / normal_length : glm::vec2(sx, cy);

  const float h = shape_.height;
  float outward = 0.0f, down = 0.0f;
  for (int side : {1, -1}) {
    // breasts: compact bumps, fuller below the apex
    const glm::vec2 apex = breast_apex(side);
    // breast_apex returns a height in x and an angle in y. The bump ends 0.075 h above the apex
    // but 0.10 h below it.
    const float dz = z - apex.x;
    const float breast = biweight(wrap_angle(theta - apex.y) / 0.55f) * biweight(dz / (dz > 0 ? 0.075f * h : 0.10f * h));
    outward += shape_.breast * breast;
    down += 0.2f * shape_.breast * breast;
    // buttocks
    const float gz = z - 0.875f * h;
    // The last factor fades the bump out towards the crotch, where the section has to become the
    // legs' rings. For height 1 it is 0 at 0.80, 0.4 at 0.82 and 1 from 0.85 upwards. The centre
    // at 0.875 h and angle 0.45 is repeated in humanoid_skeleton for the buttock joints.
    const float glute = biweight(wrap_angle(theta - static_cast<float>(side) * 0.45f) / 0.6f) *
                        biweight(gz / (gz > 0 ? 0.09f * h : 0.07f * h)) *
                        std::clamp((z - crotch_z()) / (0.05f * h), 0.0f, 1.0f);
    outward += shape_.glute * glute;
  }
  // The belly bump is centred on the front, reaches 0.9 radians to either side and 0.08 h up and
  // down from height h, and is zero beyond.
  outward += shape_.belly * biweight(wrap_angle(theta - kPi) / 0.9f) * biweight((z - 1.0f * h) / (0.08f * h));
  return {point.x + normal.x * outward, point.y + normal.y * outward, z - down};
}

// Above the blend zone this is the plain section. Inside it the section is mixed with the legs'
// rings by a weight that rises from 0 at the top to 1 at the crotch, so one closed loop narrows
// into two touching rings. The result is in the turned frame.
glm::vec3 HumanoidSurface::torso_point(float z, float theta) const {
  const float blend_top = crotch_z() + kLegBlend * shape_.height;
  if (z >= blend_top) return turned(torso_section(z, theta));
  // the legs' rings at this height, with the crotch's radius: left half (theta in 0..pi) on
  // the left leg, right half on the right leg, both starting at the inner point
  const float angle = std::fmod(std::fmod(theta, kTau) + kTau, kTau);
  // Each half turn of theta becomes a full turn around one leg. Theta pi / 2 gives psi pi on the
  // left leg and 3 pi / 2 gives psi pi on the right, the outer points. Theta 0 and pi both reach
  // the inner point, where front and back of the torso meet between the legs. The two fmod calls
  // above also accept negative angles, which torso_normal passes.
  const bool left = angle <= kPi;
  const float psi = left ? 2.0f * angle : 2.0f * kTau - 2.0f * angle;
  const float crotch = crotch_z();
  glm::vec3 ring = leg_ring(left ? 1 : -1, crotch, psi);
  ring.z = z;
  const float s = smoothstep01((blend_top - z) / (blend_top - crotch));
  const glm::vec3 section = torso_section(z, theta);
  return turned(section * (1.0f - s) + ring * s);
}

// Takes central differences of torso_point, 2 mm in height and 0.004 radians in angle. Heights are
// held between crotch and neck, so at either end the difference becomes one-sided instead of
// leaving the modelled range. A zero cross product falls back to straight up.
glm::vec3 HumanoidSurface::torso_normal(float z, float theta) const {
  const float dz = 0.002f, dt = 0.004f;
  const glm::vec3 along_z = torso_point(std::min(z + dz, neck_z()), theta) - torso_point(std::max(z - dz, crotch_z()), theta);
  const glm::vec3 around = torso_point(z, theta + dt) - torso_point(z, theta - dt);
  // theta runs from the back over the left side to the front: up x around points out
  glm::vec3 normal = glm::cross(along_z, around);
  const float length = glm::length(normal);
  return length > 0.0f ? normal / length : glm::vec3(0, 0, 1);
}

// Gives the same layout as the torso grid: u covers 0 to 0.5 once around, v runs from 0 at the
// neck to 0.40 at the crotch. Heights outside the torso take the nearest end. The angle is wrapped
// first, so theta 2 pi gives u = 0, whereas the grid's last column has 0.5.
glm::vec2 HumanoidSurface::torso_uv(float z, float theta) const {
  // invert the length table: the fraction of the surface length at this height
  const auto it = std::lower_bound(arc_z_.begin(), arc_z_.end(), z, std::greater<float>());
  float t = 1.0f;
  if (it == arc_z_.begin()) {
    t = 0.0f;
  } else if (it != arc_z_.end()) {
    const std::size_t i = static_cast<std::size_t>(it - arc_z_.begin());
    const float span = arc_z_[i - 1] - arc_z_[i];
    const float f = span > 0.0f ? (arc_z_[i - 1] - z) / span : 0.0f;
    t = (static_cast<float>(i - 1) + f) / kArcSamples;
  }
  const float angle = std::fmod(std::fmod(theta, kTau) + kTau, kTau);
  return {0.5f * angle / kTau, 0.40f * t};
}

// Returns a height and a theta, not a point. The left apex lies at pi - 0.42, a little from the
// front towards the left side.
glm::vec2 HumanoidSurface::breast_apex(int side) const {
  return {1.215f * shape_.height, kPi - static_cast<float>(side) * 0.42f};
}

// [SECTION] Skeleton

std::vector<HumanoidJoint> humanoid_skeleton(const HumanoidShape& shape) {
  const HumanoidSurface surface(shape);
  const float h = shape.height;
  std::vector<HumanoidJoint> joints;
  // Returns the index of the new joint, which its children then pass as their parent. Parents
  // therefore stand before their children in the list, with -1 for the root.
  auto add = [&](std::string name, int parent, glm::vec3 position) {
    joints.push_back({std::move(name), parent, position});
    return static_cast<int>(joints.size() - 1);
  };
  // modelled positions are turned on the way in; the surface's points are turned already
  auto add_modelled = [&](std::string name, int parent, glm::vec3 position) { return add(std::move(name), parent, turned(position)); };
  const int root = add_modelled("Root", -1, {0, 0, 0});
  const int hips = add_modelled("Hips", root, {0, 0.005f, 0.93f * h});
  const int spine = add_modelled("Spine", hips, {0, 0.005f, 1.00f * h});
  const int spine1 = add_modelled("Spine1", spine, {0, 0.008f, 1.08f * h});
  const int spine2 = add_modelled("Spine2", spine1, {0, 0.010f, 1.16f * h});
  const int spine3 = add_modelled("Spine3", spine2, {0, 0.012f, 1.26f * h});
  const int neck = add_modelled("Neck", spine3, {0, 0.012f, 1.42f * h});
  add_modelled("Head", neck, {0, 0.005f, 1.52f * h});
  // A unit vector already, about 53 degrees below the horizontal. For height 1 the elbow lies
  // 0.168 further out and 0.224 lower than the arm joint. The x part is mirrored by side below.
  const glm::vec3 arm_direction = glm::normalize(glm::vec3(0.60f, 0.0f, -0.80f));
  for (int side : {1, -1}) {
    const float sx = static_cast<float>(side);
    const std::string prefix = side > 0 ? "Left" : "Right";
    const int shoulder = add_modelled(prefix + "Shoulder", spine3, {0.035f * sx, 0.012f, 1.37f * h});
    const glm::vec3 arm_position{shape.shoulders * shape.girth * 0.96f * sx, 0.012f, 1.31f * h};
    const int arm = add_modelled(prefix + "Arm", shoulder, arm_position);
    const glm::vec3 direction{arm_direction.x * sx, 0.0f, arm_direction.z};
    const glm::vec3 elbow = arm_position + direction * (0.28f * h);
    const int forearm = add_modelled(prefix + "ForeArm", arm, elbow);
    add_modelled(prefix + "Hand", forearm, elbow + direction * (0.25f * h));
  }
  // Remembers the upper leg joints, left at 0 and right at 1, as parents for the buttock joints
  // added at the end.
  int up_legs[2] = {0, 0};
  for (int side : {1, -1}) {
    const float sx = static_cast<float>(side);
    const std::string prefix = side > 0 ? "Left" : "Right";
    const float knee = 0.47f * h;
    const int up_leg = add_modelled(prefix + "UpLeg", hips, {0.09f * shape.girth * sx, 0.0f, 0.88f * h});
    up_legs[side > 0 ? 0 : 1] = up_leg;
    const int leg = add(prefix + "Leg", up_leg, surface.leg_center(side, knee));
    glm::vec3 ankle_center = surface.leg_center(side, surface.ankle_z());
    // Puts the foot joint a little below the last ring of the leg, which lies at 0.085 h, while x
    // and y stay on the leg's axis.
    ankle_center.z = 0.075f * h;
    const int foot = add(prefix + "Foot", leg, ankle_center);
    add(prefix + "ToeBase", foot, ankle_center + turned({0.008f * sx, -0.12f * h, -0.055f * h}));
  }
  for (int side : {1, -1}) {
    const char* s = side > 0 ? "l" : "r";
    const glm::vec2 apex_at = surface.breast_apex(side);
    // the chest joints sit inside the breast, around a point 3 cm below its surface
    const glm::vec3 apex = surface.torso_point(apex_at.x, apex_at.y) - surface.torso_normal(apex_at.x, apex_at.y) * 0.03f;
    const float sx = static_cast<float>(side);
    const std::pair<const char*, glm::vec3> parts[] = {
        {"A_bot", {0.0f, 0.0f, -0.035f}}, {"B_top", {0.02f * sx, 0.0f, 0.02f}}, {"B_bot", {0.02f * sx, 0.0f, -0.02f}},
        {"C_top", {-0.02f * sx, 0.0f, 0.02f}}, {"C_bot", {-0.02f * sx, 0.0f, -0.02f}}};
    // skin_influences recognises these joints by "chest_front" in the name and the side by the
    // leading "l_", so a renamed joint would lose its soft-tissue weights. The offset is turned on
    // its own because the apex is already in the turned frame.
    for (const auto& [part, offset] : parts) add(fmt::format("{}_chest_front_{}_out_JNT", s, part), spine3, apex + turned(offset));
  }
  for (int side : {1, -1}) {
    // The centre of the buttock bump in torso_section. If the two drift apart, the joint no longer
    // sits under the flesh it is meant to move.
    const float z = 0.875f * h, theta = static_cast<float>(side) * 0.45f;
    const glm::vec3 glute = surface.torso_point(z, theta) - surface.torso_normal(z, theta) * 0.045f;
    add(fmt::format("{}_leg_buttock_mscl_JNT", side > 0 ? "l" : "r"), up_legs[side > 0 ? 0 : 1], glute);
  }
  return joints;
}

// [SECTION] Skin

red4::InfluenceLists skin_influences(std::span<const HumanoidJoint> skeleton, std::span<const glm::vec3> positions,
                                     std::size_t most) {
  // The upper limit is the size of the weights array below. Weights depend on nothing but the
  // position and the skeleton, so vertices at the same position in torso, legs and feet get equal
  // weights and the seams stay closed in a pose.
  assert(most >= 2 && most <= 8);
  // bone segments: each joint to the joint its bone points at (leaves get a short extension);
  // chest and buttock joints are points with a reach
  struct Bone {
    std::uint16_t joint;
    glm::vec3 start, end;
    float reach;  // 0: an ordinary bone
    int side;     // soft-tissue joints: +1 left, -1 right
  };
  auto index_of = [&](std::string_view name) -> int {
    for (std::size_t i = 0; i < skeleton.size(); ++i)
      if (skeleton[i].name == name) return static_cast<int>(i);
    return -1;
  };
  // The weight goes to the first joint of a pair: flesh between LeftArm and LeftForeArm follows
  // LeftArm. Root has no segment and so receives no weight.
  const std::pair<const char*, const char*> chain[] = {
      {"Hips", "Spine"},           {"Spine", "Spine1"},         {"Spine1", "Spine2"},     {"Spine2", "Spine3"},
      {"Spine3", "Neck"},          {"Neck", "Head"},            {"LeftShoulder", "LeftArm"}, {"LeftArm", "LeftForeArm"},
      {"LeftForeArm", "LeftHand"}, {"RightShoulder", "RightArm"}, {"RightArm", "RightForeArm"},
      {"RightForeArm", "RightHand"}, {"LeftUpLeg", "LeftLeg"},  {"LeftLeg", "LeftFoot"}, {"LeftFoot", "LeftToeBase"},
      {"RightUpLeg", "RightLeg"},  {"RightLeg", "RightFoot"},   {"RightFoot", "RightToeBase"}};
  std::vector<Bone> bones;
  for (const auto& [from, to] : chain) {
    const int a = index_of(from), b = index_of(to);
    // Pairs with a joint missing from the skeleton are skipped, so a partial skeleton still works
    // with the bones it has.
    if (a < 0 || b < 0) continue;
    bones.push_back({static_cast<std::uint16_t>(a), skeleton[a].position, skeleton[b].position, 0.0f, 0});
  }
  const std::pair<const char*, const char*> leaves[] = {
      {"Head", "Neck"}, {"LeftHand", "LeftForeArm"}, {"RightHand", "RightForeArm"},
      {"LeftToeBase", "LeftFoot"}, {"RightToeBase", "RightFoot"}};
  // A leaf has no child to point at, so its segment continues 12 cm in the direction from its
  // parent.
  for (const auto& [leaf, parent] : leaves) {
    const int a = index_of(leaf), p = index_of(parent);
    if (a < 0 || p < 0) continue;
    const glm::vec3 direction = glm::normalize(skeleton[a].position - skeleton[p].position);
    bones.push_back({static_cast<std::uint16_t>(a), skeleton[a].position, skeleton[a].position + direction * 0.12f, 0.0f, 0});
  }
  for (std::size_t i = 0; i < skeleton.size(); ++i) {
    const std::string& name = skeleton[i].name;
    // The side matters for the two soft-tissue kinds below only. Their start and end are the same
    // point, and the nonzero reach is what tells them from ordinary bones.
    const int side = name.starts_with("l_") ? 1 : -1;
    if (name.find("chest_front") != std::string::npos)
      bones.push_back({static_cast<std::uint16_t>(i), skeleton[i].position, skeleton[i].position, 0.11f, side});
    else if (name.find("buttock") != std::string::npos)
      bones.push_back({static_cast<std::uint16_t>(i), skeleton[i].position, skeleton[i].position, 0.13f, side});
  }

  // Projects the point on the segment and holds the foot point between the ends. A segment of no
  // length, as the soft-tissue joints have, would divide by zero and is treated as its start
  // point.
  auto segment_distance = [](glm::vec3 p, glm::vec3 a, glm::vec3 b) {
    const glm::vec3 ab = b - a;
    const float length2 = glm::dot(ab, ab);
    const float t = length2 > 1e-12f ? std::clamp(glm::dot(p - a, ab) / length2, 0.0f, 1.0f) : 0.0f;
    return glm::length(p - (a + ab * t));
  };

  red4::InfluenceLists lists;
  lists.reserve(positions.size(), positions.size() * most);
  std::vector<std::pair<float, std::uint16_t>> ordinary, soft;
  std::vector<red4::Influence> influences;
  ordinary.reserve(bones.size());
  for (const glm::vec3& p : positions) {
    ordinary.clear();
    soft.clear();
    influences.clear();
    // the soft-tissue joints near this point, with their share
    float soft_share = 0.0f;
    // Ordinary bones are collected at whatever distance, soft-tissue joints only within their
    // reach and on their own side, so a left chest joint does not pull on the right breast. A
    // vertex at x = 0 gets neither side.
    for (const Bone& bone : bones) {
      const float d = segment_distance(p, bone.start, bone.end);
      if (bone.reach == 0.0f) {
        ordinary.emplace_back(d, bone.joint);
      } else if (d < bone.reach && static_cast<float>(bone.side) * p.x < 0.0f) {  // the left side lies at -x
        soft.emplace_back(d, bone.joint);
      }
    }
    // Pairs sort by distance and then by joint number, so equal distances give the same choice
    // each time.
    std::sort(ordinary.begin(), ordinary.end());
    std::sort(soft.begin(), soft.end());
    std::size_t soft_count = 0;
    if (!soft.empty()) {
      // the nearest joint's reach decides how much the soft tissue moves this point
      const Bone* nearest = nullptr;
      for (const Bone& bone : bones)
        if (bone.joint == soft[0].second) nearest = &bone;
      // The share is 0.8 at the joint, 0.45 at half its reach and 0 at the edge, so the influence
      // fades in without a step. At most the two nearest soft joints take part, and none when the
      // share is negligible.
      soft_share = 0.8f * biweight(soft[0].first / nearest->reach);
      soft_count = soft_share > 1e-4f ? std::min<std::size_t>(soft.size(), 2) : 0;
    }
    float soft_sum = 0.0f;
    // Divides the share by inverse distance; the added centimetre prevents a division by zero at
    // the joint itself. Distances of 1 cm and 3 cm give 50 and 25, hence two thirds and one third
    // of the share.
    for (std::size_t i = 0; i < soft_count; ++i) soft_sum += 1.0f / (soft[i].first + 0.01f);
    for (std::size_t i = 0; i < soft_count; ++i)
      influences.push_back({soft[i].second, soft_share * (1.0f / (soft[i].first + 0.01f)) / soft_sum});
    // The soft joints use up slots first, and the nearest ordinary bones fill the rest. The
    // nearest bone's weight is exp(0) = 1, so the sum cannot be zero when there is a bone; one
    // that is 2 cm further away gets 0.37 before scaling.
    const std::size_t bone_count = std::min<std::size_t>(ordinary.size(), most - soft_count);
    float sum = 0.0f;
    std::array<float, 8> weights{};
    for (std::size_t i = 0; i < bone_count; ++i) {
      // sharper than inverse distance: weights fall by e every 2 cm beyond the nearest bone
      weights[i] = std::exp(-(ordinary[i].first - ordinary[0].first) / 0.02f);
      sum += weights[i];
    }
    for (std::size_t i = 0; i < bone_count; ++i)
      influences.push_back({ordinary[i].second, (1.0f - (soft_count > 0 ? soft_share : 0.0f)) * weights[i] / sum});
    // drop the negligible ones and make the rest sum to one again
    std::erase_if(influences, [](const red4::Influence& influence) { return influence.weight < 1e-4f; });
    float total = 0.0f;
    for (const red4::Influence& influence : influences) total += influence.weight;
    for (red4::Influence& influence : influences) influence.weight /= total;
    lists.push_vertex(influences);
  }
  return lists;
}

// [SECTION] Grids and normals

MeshPart grid_part(std::uint32_t rows, std::uint32_t columns,
                   const std::function<GridVertex(std::uint32_t, std::uint32_t)>& vertex,
                   const std::function<bool(std::uint32_t, std::uint32_t)>& hole,
                   const std::function<glm::vec3(glm::vec3)>& outward_direction) {
  // A grid of rows by columns quads has one more vertex in each direction. Closed shapes repeat
  // their first column at the end, with the same position but another u, so that the texture has a
  // seam and does not run backwards across the last quad.
  const std::uint32_t stride = columns + 1;
  std::vector<GridVertex> grid;
  grid.reserve(static_cast<std::size_t>(rows + 1) * stride);
  for (std::uint32_t r = 0; r <= rows; ++r)
    for (std::uint32_t c = 0; c <= columns; ++c) grid.push_back(vertex(r, c));

  // quads, then keep only the vertices they use
  std::vector<std::uint32_t> corners;
  corners.reserve(static_cast<std::size_t>(rows) * columns * 6);
  float facing = 0.0f;
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c < columns; ++c) {
      if (hole && hole(r, c)) continue;
      const std::uint32_t v00 = r * stride + c, v01 = v00 + 1, v10 = v00 + stride, v11 = v10 + 1;
      // Both triangles share the diagonal from v00 to v11. The winding is provisional until the
      // vote below has been counted.
      corners.insert(corners.end(), {v00, v10, v11, v00, v11, v01});
      const glm::vec3 p00 = grid[v00].position, p11 = grid[v11].position;
      const glm::vec3 normal = glm::cross(grid[v10].position - p00, p11 - p00) +
                               glm::cross(p11 - p00, grid[v01].position - p00);
      // Each quad casts one vote on whether its winding faces outwards, regardless of its size,
      // and a negative total flips the whole grid. Callers can thus build mirrored left and right
      // shapes from one formula. The direction needs to be right for most quads only, but the grid
      // has to be one consistently wound surface.
      facing += glm::dot(normal, outward_direction((p00 + p11) * 0.5f)) >= 0.0f ? 1.0f : -1.0f;
    }
  }
  if (facing < 0.0f)
    for (std::size_t i = 0; i < corners.size(); i += 3) std::swap(corners[i + 1], corners[i + 2]);

  // keep the vertices the quads use, in grid order so that rows stay rows
  std::vector<std::uint32_t> renumber(grid.size(), UINT32_MAX);
  // Marks the corners in use; UINT32_MAX stays on vertices inside a hole, which are then dropped.
  // Vertices on the border of a hole belong to outer quads and remain.
  for (std::uint32_t corner : corners) renumber[corner] = 0;
  MeshPart part;
  // Without a hole nothing is dropped, and vertex (r, c) keeps the number r * (columns + 1) + c.
  // The head, the legs, the feet and the arms compute the indices of their last row from this.
  for (std::uint32_t i = 0; i < grid.size(); ++i) {
    if (renumber[i] == UINT32_MAX) continue;
    renumber[i] = static_cast<std::uint32_t>(part.positions.size());
    part.positions.push_back(grid[i].position);
    part.uv0.push_back(grid[i].uv);
  }
  part.indices.reserve(corners.size());
  for (std::uint32_t corner : corners) part.indices.push_back(renumber[corner]);
  return part;
}

namespace {

// Appends a fan closing `ring` (indices into the part) at a new pole vertex, facing away
// from the ring's centre like `outward`.
void close_with_pole(MeshPart& part, std::span<const std::uint32_t> ring, glm::vec3 pole, glm::vec2 pole_uv) {
  // The ring lists its closing vertex as well, at the position of the first, so joining neighbours
  // is enough to go all the way round. The centre serves only to decide which way is outwards.
  glm::vec3 center(0.0f);
  for (std::uint32_t v : ring) center += part.positions[v];
  center /= static_cast<float>(ring.size());
  // The tip's index is taken before the vertex is added. Only positions and uv0 are extended here,
  // so this has to run before normals and influences are computed for the part.
  const std::uint32_t tip = static_cast<std::uint32_t>(part.positions.size());
  part.positions.push_back(pole);
  part.uv0.push_back(pole_uv);
  float facing = 0.0f;
  std::vector<std::uint32_t> triangles;
  for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
    const glm::vec3 a = part.positions[ring[i]], b = part.positions[ring[i + 1]];
    triangles.insert(triangles.end(), {ring[i], ring[i + 1], tip});
    facing += glm::dot(glm::cross(b - a, pole - a), pole - center) >= 0.0f ? 1.0f : -1.0f;
  }
  // The same vote as in grid_part, counted per triangle: a fan that faces the ring's centre is
  // turned over as a whole.
  if (facing < 0.0f)
    for (std::size_t i = 0; i < triangles.size(); i += 3) std::swap(triangles[i + 1], triangles[i + 2]);
  part.indices.insert(part.indices.end(), triangles.begin(), triangles.end());
}


// Holds the bit patterns of a position, so only exactly equal coordinates match. Shared rings must
// therefore be computed by the same expression from the same inputs; a difference in the last bit
// leaves a shading seam.
struct PositionKey {
  std::uint32_t x, y, z;
  bool operator==(const PositionKey&) const = default;
};
struct PositionKeyHash {
  std::size_t operator()(const PositionKey& k) const {
    return (static_cast<std::size_t>(k.x) * 0x9E3779B97F4A7C15ull) ^ (static_cast<std::size_t>(k.y) * 0xC2B2AE3D27D4EB4Full) ^
           (static_cast<std::size_t>(k.z) * 0x165667B19E3779F9ull);
  }
};
// Zero and minus zero are equal as numbers but differ in their bits, so the sign is removed before
// the copy.
PositionKey key_of(glm::vec3 p) {
  p = positive_zero(p);
  PositionKey key;
  std::memcpy(&key.x, &p.x, 4);
  std::memcpy(&key.y, &p.y, 4);
  std::memcpy(&key.z, &p.z, 4);
  return key;
}

}  // namespace

// Vertices at the same position share one sum across all the parts passed in, which makes the
// shading continuous over texture seams and from torso to leg to foot. Detail levels have to be
// passed separately: their vertices coincide, and their triangles would be mixed.
void smooth_normals(std::span<MeshPart> parts) {
  std::unordered_map<PositionKey, std::uint32_t, PositionKeyHash> groups;
  std::vector<glm::vec3> sums;
  std::vector<std::vector<std::uint32_t>> group_of(parts.size());
  for (std::size_t p = 0; p < parts.size(); ++p) {
    group_of[p].resize(parts[p].positions.size());
    for (std::size_t v = 0; v < parts[p].positions.size(); ++v) {
      // The current number of sums is the index a new group would get; a position seen before
      // keeps its old one.
      const auto [it, added] = groups.try_emplace(key_of(parts[p].positions[v]), static_cast<std::uint32_t>(sums.size()));
      if (added) sums.emplace_back(0.0f);
      group_of[p][v] = it->second;
    }
  }
  for (std::size_t p = 0; p < parts.size(); ++p) {
    const MeshPart& part = parts[p];
    for (std::size_t i = 0; i + 2 < part.indices.size(); i += 3) {
      const std::uint32_t a = part.indices[i], b = part.indices[i + 1], c = part.indices[i + 2];
      // The cross product is left at its length, twice the triangle's area, so large triangles
      // count for more in the average.
      const glm::vec3 n = glm::cross(part.positions[b] - part.positions[a], part.positions[c] - part.positions[a]);
      sums[group_of[p][a]] += n;
      sums[group_of[p][b]] += n;
      sums[group_of[p][c]] += n;
    }
  }
  for (std::size_t p = 0; p < parts.size(); ++p) {
    parts[p].normals.resize(parts[p].positions.size());
    for (std::size_t v = 0; v < parts[p].positions.size(); ++v) {
      const glm::vec3 sum = sums[group_of[p][v]];
      const float length = glm::length(sum);
      parts[p].normals[v] = length > 0.0f ? sum / length : glm::vec3(0, 0, 1);
    }
  }
}

// Needs finished normals and uv0. The fourth component is the sign for rebuilding the second
// texture direction as cross(normal, tangent) times that sign; it is -1 where the texture is
// mirrored.
void compute_tangents(MeshPart& part) {
  assert(part.normals.size() == part.positions.size() && part.uv0.size() == part.positions.size());
  // Lengyel's per-triangle directions of growing u (s) and v (t), summed per vertex
  std::vector<glm::vec3> along_u(part.positions.size(), glm::vec3(0.0f)), along_v(part.positions.size(), glm::vec3(0.0f));
  for (std::size_t i = 0; i + 2 < part.indices.size(); i += 3) {
    const std::uint32_t a = part.indices[i], b = part.indices[i + 1], c = part.indices[i + 2];
    const glm::vec3 e1 = part.positions[b] - part.positions[a], e2 = part.positions[c] - part.positions[a];
    const glm::vec2 d1 = part.uv0[b] - part.uv0[a], d2 = part.uv0[c] - part.uv0[a];
    // Twice the signed area of the triangle in the texture, and the divisor of the two directions.
    // For edges along x and y mapped to u and v it is 1, and s and t come out as the x and y axes.
    const float det = d1.x * d2.y - d2.x * d1.y;
    if (std::abs(det) < 1e-12f) continue;  // a triangle of no texture area (a pole) says nothing
    const glm::vec3 s = (e1 * d2.y - e2 * d1.y) / det, t = (e2 * d1.x - e1 * d2.x) / det;
    for (std::uint32_t v : {a, b, c}) along_u[v] += s, along_v[v] += t;
  }
  part.tangents.resize(part.positions.size());
  for (std::size_t v = 0; v < part.positions.size(); ++v) {
    const glm::vec3 n = part.normals[v];
    // Removes the part along the normal, so that the tangent lies in the surface. What is left can
    // be almost nothing, for example where no triangle contributed, and is then replaced below.
    glm::vec3 tangent = along_u[v] - n * glm::dot(n, along_u[v]);
    if (glm::length(tangent) < 1e-9f) {
      // any direction at right angles to the normal
      const glm::vec3 helper = std::abs(n.x) < 0.9f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
      tangent = glm::cross(n, helper);
    }
    tangent = glm::normalize(tangent);
    const float handedness = glm::dot(glm::cross(n, tangent), along_v[v]) < 0.0f ? -1.0f : 1.0f;
    part.tangents[v] = glm::vec4(tangent, handedness);
  }
}

void append_part(MeshPart& part, const MeshPart& other) {
  // The old vertex count decides which attributes are complete and shifts the new indices, so it
  // is read before the positions grow. An attribute is extended only when both sides have it for
  // each vertex; otherwise it stays as it is and no longer matches the positions. An empty part
  // takes over whatever the other has. Tangents are not joined, so compute them afterwards.
  const std::size_t base = part.positions.size();
  auto extend = [&](auto& mine, const auto& theirs) {
    if (mine.size() == base && theirs.size() == other.positions.size()) mine.insert(mine.end(), theirs.begin(), theirs.end());
  };
  extend(part.normals, other.normals);
  extend(part.uv0, other.uv0);
  extend(part.uv1, other.uv1);
  if (part.influences.size() == base && other.influences.size() == other.positions.size())
    for (std::size_t v = 0; v < other.positions.size(); ++v) part.influences.push_vertex(other.influences[v]);
  part.positions.insert(part.positions.end(), other.positions.begin(), other.positions.end());
  for (std::uint32_t index : other.indices) part.indices.push_back(static_cast<std::uint32_t>(base) + index);
}

// Keeps a triangle only if all three corners pass, so the cut follows existing edges inside the
// region. Normals are copied and not recomputed, which keeps the shading of the whole surface
// along the cut. Influences and tangents are not carried over.
MeshPart crop_part(const MeshPart& part, const std::function<bool(glm::vec3)>& keep) {
  std::vector<std::uint32_t> renumber(part.positions.size(), UINT32_MAX);
  std::vector<std::uint32_t> kept;
  for (std::size_t i = 0; i + 2 < part.indices.size(); i += 3) {
    const std::uint32_t a = part.indices[i], b = part.indices[i + 1], c = part.indices[i + 2];
    if (!keep(part.positions[a]) || !keep(part.positions[b]) || !keep(part.positions[c])) continue;
    kept.insert(kept.end(), {a, b, c});
    renumber[a] = renumber[b] = renumber[c] = 0;
  }
  MeshPart out;
  out.name = part.name;
  for (std::size_t v = 0; v < part.positions.size(); ++v) {
    if (renumber[v] == UINT32_MAX) continue;
    renumber[v] = static_cast<std::uint32_t>(out.positions.size());
    out.positions.push_back(part.positions[v]);
    if (part.normals.size() == part.positions.size()) out.normals.push_back(part.normals[v]);
    if (part.uv0.size() == part.positions.size()) out.uv0.push_back(part.uv0[v]);
    if (part.uv1.size() == part.positions.size()) out.uv1.push_back(part.uv1[v]);
  }
  for (std::uint32_t index : kept) out.indices.push_back(renumber[index]);
  return out;
}

// Moves vertices along their normals and leaves the normals unchanged; a negative distance moves
// them inwards. Seams stay closed only where the vertices on both sides have equal normals, as
// smooth_normals gives them.
void offset_part(MeshPart& part, float distance) {
  assert(part.normals.size() == part.positions.size());
  for (std::size_t v = 0; v < part.positions.size(); ++v) part.positions[v] += part.normals[v] * distance;
}

// [SECTION] Body

ArmHole arm_hole(const HumanoidSurface& surface, const HumanoidDetail& detail) {
  const float h = surface.shape().height;
  // Rounds the nearest row to a multiple of 4, so 13 becomes 12 and 14 becomes 16. The coarsest
  // level takes every fourth row, and the border of the hole must fall on vertices there too.
  auto row_at = [&](float z) {
    // the torso rows run from the neck down: find the row nearest to height z
    std::uint32_t best = 0;
    float best_distance = INFINITY;
    for (std::uint32_t r = 0; r <= detail.torso_rows; ++r) {
      const float d = std::abs(surface.torso_z(static_cast<float>(r) / detail.torso_rows) - z);
      if (d < best_distance) best_distance = d, best = r;
    }
    return (best + 2) / 4 * 4;
  };
  ArmHole hole;
  hole.row_top = row_at(1.352f * h);
  // Rows count downwards from the neck, so the bottom has the larger number. At least 4 rows keep
  // the hole one quad high at the coarsest level.
  hole.row_bottom = std::max(row_at(1.255f * h), hole.row_top + 4);
  const std::uint32_t half = detail.columns / 2;  // columns of one side
  const float step = kTau / static_cast<float>(detail.columns);
  // Half the hole's width in columns: about 0.5 radians, rounded to a multiple of 4 and at least
  // 4. With 128 columns this is 12, and the left hole runs from column 20 to 44 around column 32,
  // the side of the body. The right hole is the same range moved on by half the columns.
  const std::uint32_t reach = std::max(4u, static_cast<std::uint32_t>(std::lround(0.5f / step / 4.0f)) * 4);
  hole.column_first = half / 2 - reach;
  hole.column_last = half / 2 + reach;
  return hole;
}

namespace {

// Computes grid points from first-level row and column numbers; coarser levels multiply theirs by
// the step and so reuse a subset of the same points. It holds references, so the surface and the
// detail must outlive it.
struct BodyGrids {
  const HumanoidSurface& surface;
  const HumanoidDetail& detail;

  std::uint32_t half() const { return detail.columns / 2; }
  // The remainder gives the last column exactly the angle of the first. Their positions then agree
  // to the bit, which smooth_normals needs to close the seam; psi does the same for the legs.
  float theta(std::uint32_t column) const {
    return kTau * static_cast<float>(column % detail.columns) / static_cast<float>(detail.columns);
  }
  float psi(std::uint32_t column) const {
    return kTau * static_cast<float>(column % half()) / static_cast<float>(half());
  }
  float leg_z(std::uint32_t row) const {
    const float top = surface.crotch_z(), bottom = surface.ankle_z();
    return top - (top - bottom) * (static_cast<float>(row) / static_cast<float>(detail.leg_rows));
  }
  // Torso vertex at first-level row r and column j; the last row is the legs' top ring.
  glm::vec3 torso(std::uint32_t r, std::uint32_t j) const {
    // The last row calls leg_point with the same arguments as the legs' first row instead of using
    // the blend in torso_point, which could differ by rounding. With 32 columns, column 8 is the
    // outer point of the left leg and column 24 that of the right, both at psi(8).
    if (r == detail.torso_rows) {
      const std::uint32_t m = half();
      return j <= m ? surface.leg_point(1, leg_z(0), psi(j)) : surface.leg_point(-1, leg_z(0), psi(2 * m - j));
    }
    return surface.torso_point(surface.torso_z(static_cast<float>(r) / detail.torso_rows), theta(j));
  }
  // Foot vertex at first-level row r (0: the leg's last ring) and column k.
  glm::vec3 foot(int side, std::uint32_t r, std::uint32_t k) const {
    const glm::vec3 ankle_ring = surface.leg_point(side, leg_z(detail.leg_rows), psi(k));
    // The first row is the leg's last ring itself and not the swept ellipse, so foot and leg join
    // exactly.
    if (r == 0) return ankle_ring;
    const FootPath path = foot_path(side);
    const float s = static_cast<float>(r) / static_cast<float>(detail.foot_rows);
    const glm::vec3 center = path.at(s);
    const glm::vec3 tangent = glm::normalize(path.tangent(s));
    const glm::vec3 lateral = turned({1.0f, 0.0f, 0.0f});
    // At the ankle this points backwards, and as the path bends towards the toes it swings round
    // to point down. The columns behind the ankle therefore run over the heel and become the sole.
    const glm::vec3 up_back = glm::cross(lateral, tangent);
    const float ps = psi(k);
    const float sx = static_cast<float>(side);
    const float g = surface.shape().girth;
    // Both profiles begin with the size of the ankle ring, including the 0.94 that leg_ring
    // applies from front to back, so the foot continues the leg without a step. Towards the toes
    // the height shrinks much more than the width.
    const Profile width({0.0f, 0.5f, 1.0f}, {path.radius, 0.043f * g, 0.037f * g});
    const Profile height({0.0f, 0.4f, 1.0f}, {path.radius * 0.94f, 0.036f * g, 0.014f * g});
    return positive_zero(center + lateral * (-std::cos(ps) * width.at(s) * sx) + up_back * (std::sin(ps) * height.at(s)));
  }

  // A quadratic Bezier curve from the ankle to the toes, bent by p1; `tangent` is its derivative
  // and is not normalised.
  struct FootPath {
    glm::vec3 p0, p1, p2;
    float radius;
    glm::vec3 at(float s) const { return p0 * ((1 - s) * (1 - s)) + p1 * (2 * s * (1 - s)) + p2 * (s * s); }
    glm::vec3 tangent(float s) const { return (p1 - p0) * (2 * (1 - s)) + (p2 - p1) * (2 * s); }
  };
  FootPath foot_path(int side) const {
    const float z = leg_z(detail.leg_rows), h = surface.shape().height;
    const float sx = static_cast<float>(side);
    const glm::vec3 ankle = surface.leg_center(side, z);
    // In the modelled frame the middle point lies below the ankle and slightly behind it, which
    // forms the heel, and the last one lies 0.17 h in front.
    return {ankle, ankle + turned({0.0f, 0.015f, -0.05f * h}), ankle + turned({0.012f * sx, -0.17f * h, -0.057f * h}),
            surface.leg_radius(z)};
  }
};

glm::vec3 horizontal_from(glm::vec3 p, glm::vec3 center) { return {p.x - center.x, p.y - center.y, 0.0f}; }

MeshPart torso_part(const BodyGrids& grids, std::uint32_t step, const ArmHole& hole) {
  const HumanoidDetail& d = grids.detail;
  const std::uint32_t columns = d.columns / step, rows = d.torso_rows / step;
  const std::uint32_t m = d.columns / 2;
  // Takes first-level numbers of a quad's upper corner. The upper bounds are excluded, so the last
  // quads removed end exactly on row_bottom and column_last.
  auto in_hole = [&](std::uint32_t r1, std::uint32_t j1) {
    if (r1 < hole.row_top || r1 >= hole.row_bottom) return false;
    const bool left = j1 >= hole.column_first && j1 < hole.column_last;
    const bool right = j1 >= m + hole.column_first && j1 < m + hole.column_last;
    return left || right;
  };
  MeshPart part = grid_part(
      rows, columns,
      [&](std::uint32_t r, std::uint32_t j) {
        const std::uint32_t r1 = r * step, j1 = j * step;
        return GridVertex{grids.torso(r1, j1), {0.5f * static_cast<float>(j1) / d.columns, 0.40f * static_cast<float>(r1) / d.torso_rows}};
      },
      [&](std::uint32_t r, std::uint32_t j) { return in_hole(r * step, j * step); },
      [&](glm::vec3 p) { return horizontal_from(p, {0, 0, 0}); });
  if (grids.surface.shape().head) {
    // a head above the neck ring: an ellipsoid from below the jaw to the crown
    const HumanoidSurface& surface = grids.surface;
    const float h = surface.shape().height;
    // One row fewer than this is gridded; the last stretch up to the crown is the fan added below.
    // The steps 1, 2 and 4 give 24, 12 and 6.
    const std::uint32_t head_rows = std::max(4u, 24 / step);
    const glm::vec3 center = turned({0.0f, -0.01f, surface.neck_z() + 0.11f * h});
    const glm::vec3 radii = glm::vec3(0.078f, 0.095f, 0.115f) * h;
    MeshPart head = grid_part(
        head_rows - 1, columns,
        [&](std::uint32_t r, std::uint32_t j) {
          const std::uint32_t j1 = j * step;
          const glm::vec2 uv{0.5f * static_cast<float>(j1) / d.columns, 0.0f};
          // Repeats the neck ring, so that smooth_normals joins head and neck. The whole head has
          // v = 0 and thus no area in the texture.
          if (r == 0) return GridVertex{grids.torso(0, j1), uv};
          // Runs from 55 degrees below the head's equator to 88 above, a value the grid does not
          // reach: with 24 rows the first is at about -49 degrees and the last, row 23, at about
          // 82.
          const float latitude = (-55.0f + 143.0f * static_cast<float>(r) / static_cast<float>(head_rows)) * kPi / 180.0f;
          const float theta = grids.theta(j1);
          const glm::vec3 p = center + turned({radii.x * std::cos(latitude) * std::sin(theta),
                                               radii.y * std::cos(latitude) * std::cos(theta), radii.z * std::sin(latitude)});
          return GridVertex{p, uv};
        },
        nullptr, [&](glm::vec3 p) { return p - center; });
    std::vector<std::uint32_t> ring;
    // Taken before the append, as the head's vertices start here. The ring is the head's last row,
    // whose numbers can be computed because the head has no hole.
    const std::uint32_t base = static_cast<std::uint32_t>(part.positions.size());
    append_part(part, head);
    for (std::uint32_t j = 0; j <= columns; ++j) ring.push_back(base + (head_rows - 1) * (columns + 1) + j);
    close_with_pole(part, ring, center + glm::vec3(0.0f, 0.0f, radii.z), {0.25f, 0.0f});
  }
  return part;
}

// The legs; without feet at this level (`closed`), each ends in a cap at the ankle.
MeshPart legs_part(const BodyGrids& grids, std::uint32_t step, bool closed) {
  const HumanoidDetail& d = grids.detail;
  const std::uint32_t columns = grids.half() / step, rows = d.leg_rows / step;
  MeshPart part;
  // Each leg is its own grid, because mirroring reverses the winding and the vote in grid_part
  // holds for a whole grid.
  for (int side : {1, -1}) {
    MeshPart leg = grid_part(
        rows, columns,
        [&](std::uint32_t r, std::uint32_t k) {
          const std::uint32_t r1 = r * step, k1 = k * step;
          const float z = grids.leg_z(r1);
          // In the texture the left leg takes u from 0.50 to 0.75 and the right one from 0.75 to
          // 1, beside the torso's half.
          const glm::vec2 uv = {(side > 0 ? 0.50f : 0.75f) + 0.25f * static_cast<float>(k1) / grids.half(),
                                0.62f * static_cast<float>(r1) / d.leg_rows};
          return GridVertex{grids.surface.leg_point(side, z, grids.psi(k1)), uv};
        },
        nullptr,
        [&](glm::vec3 p) { return horizontal_from(p, grids.surface.leg_center(side, p.z)); });
    const std::uint32_t base = static_cast<std::uint32_t>(part.positions.size());
    append_part(part, leg);
    if (closed) {
      std::vector<std::uint32_t> ring;
      for (std::uint32_t k = 0; k <= columns; ++k) ring.push_back(base + rows * (columns + 1) + k);
      const float z = grids.leg_z(d.leg_rows);
      close_with_pole(part, ring, grids.surface.leg_center(side, z) - glm::vec3(0.0f, 0.0f, 0.02f),
                      {(side > 0 ? 0.50f : 0.75f) + 0.125f, 0.63f});
    }
  }
  return part;
}

// The first row of a foot repeats the leg's last ring, so both parts have vertices there and
// smooth_normals can weld them. Each foot ends in a fan whose tip lies 12 mm beyond the end of the
// path.
MeshPart feet_part(const BodyGrids& grids, std::uint32_t step) {
  const HumanoidDetail& d = grids.detail;
  const std::uint32_t columns = grids.half() / step, rows = d.foot_rows / step;
  MeshPart part;
  for (int side : {1, -1}) {
    const auto path = grids.foot_path(side);
    const float u0 = side > 0 ? 0.50f : 0.75f;
    MeshPart foot = grid_part(
        rows, columns,
        [&](std::uint32_t r, std::uint32_t k) {
          const std::uint32_t r1 = r * step, k1 = k * step;
          const glm::vec2 uv = {u0 + 0.25f * static_cast<float>(k1) / grids.half(),
                                0.64f + 0.15f * static_cast<float>(r1) / d.foot_rows};
          return GridVertex{grids.foot(side, r1, k1), uv};
        },
        nullptr,
        [&](glm::vec3 p) {
          // nearest point of the path, by sampling
          glm::vec3 best = path.at(0);
          // The foot bends, so no single centre is inside it throughout; the closest of 17 points
          // on its path gives a good enough outward direction for the vote.
          for (int i = 1; i <= 16; ++i) {
            const glm::vec3 c = path.at(static_cast<float>(i) / 16.0f);
            if (glm::length(p - c) < glm::length(p - best)) best = c;
          }
          return p - best;
        });
    const std::uint32_t base = static_cast<std::uint32_t>(part.positions.size());
    append_part(part, foot);
    std::vector<std::uint32_t> ring;
    for (std::uint32_t k = 0; k <= columns; ++k) ring.push_back(base + rows * (columns + 1) + k);
    const glm::vec3 tip = path.at(1.0f) + glm::normalize(path.tangent(1.0f)) * 0.012f;
    close_with_pole(part, ring, tip, {u0 + 0.125f, 0.80f});
  }
  return part;
}

}  // namespace

HumanoidBody humanoid_body(const HumanoidShape& shape, const HumanoidDetail& detail) {
  // The coarsest level has step 4, so rows have to divide by 4. Columns need 16 because a quarter
  // of them, the middle of the arm hole, has to be a multiple of 4 as well.
  assert(detail.columns % 16 == 0 && detail.torso_rows % 4 == 0 && detail.leg_rows % 4 == 0 &&
         detail.foot_rows % 4 == 0 && detail.lods >= 1 && detail.lods <= 3);
  const HumanoidSurface surface(shape);
  const BodyGrids grids{surface, detail};
  const ArmHole hole = arm_hole(surface, detail);
  HumanoidBody body;
  body.skeleton = humanoid_skeleton(shape);
  const BodyLayout layout = body_layout(detail.lods);
  // Parts are stored under their layout number and not in the order they are made, so the list
  // needs its full size before the first is moved in.
  body.parts.resize(layout.torso.size() + layout.feet.size() + layout.legs.size());
  for (std::uint32_t lod = 0; lod < detail.lods; ++lod) {
    const std::uint32_t step = 1u << lod;
    std::vector<MeshPart> level;
    level.push_back(torso_part(grids, step, hole));
    // Levels beyond the feet list get legs closed at the ankle, which at three levels is the last
    // one.
    level.push_back(legs_part(grids, step, lod >= layout.feet.size()));
    if (lod < layout.feet.size()) level.push_back(feet_part(grids, step));
    // Runs on one level's parts together, and before they are moved out of the vector, so that
    // torso, legs and feet agree on the normals of the rings they share.
    smooth_normals(level);
    level[0].name = submesh_name(layout.torso[lod], lod + 1);
    level[1].name = submesh_name(layout.legs[lod], lod + 1);
    body.parts[layout.torso[lod]] = std::move(level[0]);
    body.parts[layout.legs[lod]] = std::move(level[1]);
    if (level.size() > 2) {
      level[2].name = submesh_name(layout.feet[lod], lod + 1);
      body.parts[layout.feet[lod]] = std::move(level[2]);
    }
  }
  for (MeshPart& part : body.parts) part.influences = skin_influences(body.skeleton, part.positions);
  return body;
}

// [SECTION] Arms

namespace {

// A polyline addressed by the share of its length. It needs at least two points, with lengths
// starting at 0. The tangent is that of the segment and changes abruptly at a corner; a null
// pointer skips it.
struct ArmPath {
  std::vector<glm::vec3> points;
  std::vector<float> lengths;  // running length at each point

  glm::vec3 at(float s, glm::vec3* tangent) const {
    const float wanted = s * lengths.back();
    std::size_t i = 0;
    while (i + 2 < points.size() && lengths[i + 1] < wanted) ++i;
    const float span = lengths[i + 1] - lengths[i];
    const float f = span > 0.0f ? std::clamp((wanted - lengths[i]) / span, 0.0f, 1.0f) : 0.0f;
    if (tangent) *tangent = glm::normalize(points[i + 1] - points[i]);
    return points[i] + (points[i + 1] - points[i]) * f;
  }
};

MeshPart arm_part(const HumanoidShape& shape, const HumanoidDetail& detail, const std::vector<HumanoidJoint>& skeleton,
                  int side, std::uint32_t step) {
  // Surface and hole are rebuilt from the same shape and detail as in humanoid_body, so the arm's
  // first ring lies exactly on the border of the torso's hole. With another detail the two would
  // not meet.
  const HumanoidSurface surface(shape);
  const BodyGrids grids{surface, detail};
  const ArmHole hole = arm_hole(surface, detail);
  const std::uint32_t m = detail.columns / 2;
  const std::uint32_t offset = side > 0 ? 0 : m;

  // the hole's border at this level, walked once around: top, outer column, bottom, inner column
  std::vector<glm::vec3> loop;
  const std::uint32_t first = hole.column_first + offset, last = hole.column_last + offset;
  // Each corner is taken once. A hole 8 rows high and 8 columns wide gives 9 + 8 + 8 + 7 = 32
  // points at step 1.
  for (std::uint32_t j = first; j <= last; j += step) loop.push_back(grids.torso(hole.row_top, j));
  for (std::uint32_t r = hole.row_top + step; r <= hole.row_bottom; r += step) loop.push_back(grids.torso(r, last));
  // The counter is unsigned: if it went below zero it would wrap to a huge number, which j <= last
  // catches. The break ends the walk at the first column.
  for (std::uint32_t j = last - step; j >= first && j <= last; j -= step) {
    loop.push_back(grids.torso(hole.row_bottom, j));
    if (j == first) break;
  }
  for (std::uint32_t r = hole.row_bottom - step; r > hole.row_top; r -= step) loop.push_back(grids.torso(r, first));
  const std::uint32_t count = static_cast<std::uint32_t>(loop.size());

  glm::vec3 start(0.0f);
  for (const glm::vec3& p : loop) start += p;
  start /= static_cast<float>(count);
  auto joint = [&](const char* suffix) {
    const std::string name = std::string(side > 0 ? "Left" : "Right") + suffix;
    for (const HumanoidJoint& j : skeleton)
      if (j.name == name) return j.position;
    assert(false);
    return glm::vec3(0.0f);
  };
  const glm::vec3 elbow = joint("ForeArm"), wrist = joint("Hand");
  const glm::vec3 direction = glm::normalize(wrist - elbow);
  ArmPath path;
  // The hole's centre, a point 3 cm on towards the elbow, the elbow, the wrist and the end of the
  // hand. The order matters: entries 2 and 3 of the lengths are read below as elbow and wrist.
  path.points = {start, start + glm::normalize(elbow - start) * 0.03f, elbow, wrist, wrist + direction * (0.17f * shape.height)};
  path.lengths.assign(1, 0.0f);
  for (std::size_t i = 1; i < path.points.size(); ++i)
    path.lengths.push_back(path.lengths.back() + glm::length(path.points[i] - path.points[i - 1]));
  const float elbow_s = path.lengths[2] / path.lengths.back(), wrist_s = path.lengths[3] / path.lengths.back();

  const float arm = shape.arm * shape.girth;
  // The keys have to ascend, so elbow_s must exceed 0.12, the forearm must cover more than 0.12 of
  // the length and wrist_s must stay below 0.88. Beyond the wrist the width returns to the full
  // arm size while the thickness falls to 0.36 of it, which flattens the hand.
  const Profile width({0.0f, 0.08f, elbow_s - 0.04f, elbow_s, elbow_s + 0.12f, wrist_s, wrist_s + 0.09f, 0.97f, 1.0f},
                      {arm * 1.05f, arm, arm * 0.92f, arm * 0.74f, arm * 0.84f, arm * 0.58f, arm * 1.0f, arm * 0.8f, arm * 0.5f});
  const Profile thickness({0.0f, 0.08f, elbow_s - 0.04f, elbow_s, elbow_s + 0.12f, wrist_s, wrist_s + 0.09f, 0.97f, 1.0f},
                          {arm * 1.05f, arm, arm * 0.92f, arm * 0.74f, arm * 0.80f, arm * 0.50f, arm * 0.36f, arm * 0.3f, arm * 0.2f});

  // angles of the loop's points around the arm's first direction, unwrapped
  glm::vec3 tangent0;
  path.at(0.0f, &tangent0);
  // Builds two axes at right angles to the arm. `along` lies close to front and back and carries
  // the width; `across` carries the thickness.
  const glm::vec3 across0 = glm::normalize(glm::cross(tangent0, turned({0, 1, 0})));
  const glm::vec3 along0 = glm::cross(across0, tangent0);
  std::vector<float> angles(count);
  for (std::uint32_t c = 0; c < count; ++c) {
    const glm::vec3 d = loop[c] - start;
    angles[c] = std::atan2(glm::dot(d, across0), glm::dot(d, along0));
    // Adds the short way round from the previous angle, so the list has no jump: after 3.1 an
    // angle of -3.1 becomes about 3.18. Blending between angles below would otherwise swing
    // through a full turn.
    if (c > 0) angles[c] = angles[c - 1] + wrap_angle(angles[c] - angles[c - 1]);
  }
  // Closing the loop gives a total of about plus or minus one full turn, and its sign is the
  // direction in which the border was walked.
  const float turn = angles[count - 1] + wrap_angle(angles[0] - angles[count - 1]) - angles[0] > 0.0f ? 1.0f : -1.0f;

  const std::uint32_t rows = detail.arm_rows / step;
  const float u0 = side > 0 ? 0.0f : 0.25f;
  MeshPart part = grid_part(
      rows, count,
      [&](std::uint32_t r, std::uint32_t c) {
        const std::uint32_t ci = c % count;
        const glm::vec2 uv{u0 + 0.25f * static_cast<float>(c) / count, 0.42f + 0.56f * static_cast<float>(r) / rows};
        // The first ring is the hole's border point for point, so arm and torso leave no gap.
        if (r == 0) return GridVertex{loop[ci], uv};
        const float s = static_cast<float>(r * step) / static_cast<float>(detail.arm_rows);
        glm::vec3 tangent;
        const glm::vec3 center = path.at(s, &tangent);
        const glm::vec3 across = glm::normalize(glm::cross(tangent, turned({0, 1, 0})));
        const glm::vec3 along = glm::cross(across, tangent);
        // Over the first tenth of the length the ring changes from the shape of the hole, carried
        // along the path, to the arm's ellipse. At s = 0.05 both count for half. The angles move
        // from those of the border to even spacing by the same weight.
        const float w = smoothstep01(s / 0.10f);
        const float uniform = angles[0] + turn * kTau * static_cast<float>(ci) / static_cast<float>(count);
        const float angle = angles[ci] + (uniform - angles[ci]) * w;
        const glm::vec3 ring = center + along * (std::cos(angle) * width.at(s)) + across * (std::sin(angle) * thickness.at(s));
        const glm::vec3 carried = loop[ci] + (center - start);
        return GridVertex{carried * (1.0f - w) + ring * w, uv};
      },
      nullptr,
      [&](glm::vec3 p) {
        glm::vec3 best = path.points[0];
        for (int i = 0; i <= 64; ++i) {
          const glm::vec3 c = path.at(static_cast<float>(i) / 64.0f, nullptr);
          if (glm::length(p - c) < glm::length(p - best)) best = c;
        }
        return p - best;
      });
  std::vector<std::uint32_t> ring;
  // No base is added, unlike in the legs and feet, because the grid is the part itself and its
  // numbers start at 0.
  for (std::uint32_t c = 0; c <= count; ++c) ring.push_back(rows * (count + 1) + c);
  const glm::vec3 tip = path.points.back() + direction * 0.006f;
  close_with_pole(part, ring, tip, {u0 + 0.125f, 0.985f});
  return part;
}

}  // namespace

// `sides` is 0 for both arms, 1 for the left and -1 for the right. There are at most two levels,
// however many the detail asks for. Shape and detail have to be those of the body the arms are to
// fit.
std::vector<MeshPart> humanoid_arms(const HumanoidShape& shape, const HumanoidDetail& detail, int sides) {
  const std::vector<HumanoidJoint> skeleton = humanoid_skeleton(shape);
  std::vector<MeshPart> parts;
  for (std::uint32_t lod = 0; lod < std::min(detail.lods, 2u); ++lod) {
    const std::uint32_t step = 1u << lod;
    MeshPart part;
    std::vector<MeshPart> arms;
    for (int side : {1, -1})
      if (sides == 0 || sides == side) arms.push_back(arm_part(shape, detail, skeleton, side, step));
    // Normals are computed before the arms are joined, and append_part carries them over. They
    // come from the arms alone, so the torso's triangles do not influence them at the shoulder
    // ring.
    smooth_normals(arms);
    for (const MeshPart& arm : arms) append_part(part, arm);
    part.name = submesh_name(0, lod + 1);
    part.influences = skin_influences(skeleton, part.positions);
    parts.push_back(std::move(part));
  }
  return parts;
}

}  // namespace tvl::testkit
