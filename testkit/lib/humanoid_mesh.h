// Realistic humanoid geometry for the sample game: a body lofted from cross-sections (a torso
// from the neck opening down to the crotch, where it splits into two legs, and feet closed at
// the toes), arm holes at the shoulders that the separate arm meshes close, a skeleton with
// the game's joint names (the 23 preview-rig bones, five chest joints and one buttock joint
// per side) and skin weights by distance to the bones. Levels of detail are the same surface
// sampled at every second or fourth row and column, so their seams meet exactly.
//
// Axes are the game's: metres, z up, feet on z = 0, the figure faces +y and its left side
// lies at -x, as the game's bodies stand. Everything is a pure function of its inputs.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "red4/glb/accessors.h"

namespace tvl::testkit {

// Proportions of a figure, metres.
struct HumanoidShape {
  float height = 1.0f;          // scale of every height and length
  float girth = 1.0f;           // scale of every cross-section
  float neck = 0.055f;          // half-width of the neck opening
  float shoulders = 0.165f;     // half-width across the shoulders
  float chest = 0.145f;         // half-width under the arms
  float waist = 0.118f;         // half-width at the waist
  float hips = 0.172f;          // half-width at the hips
  float depth = 0.095f;         // half-depth of the chest
  float breast = 0.045f;        // forward bulge of each breast
  float glute = 0.028f;         // backward bulge of each buttock
  float belly = 0.004f;         // forward bulge below the navel
  float thigh = 0.086f;         // thigh radius at the crotch
  float calf = 0.054f;          // largest calf radius
  float arm = 0.042f;           // upper-arm radius
  bool head = false;            // close the neck with a head instead of leaving it open
};

// Female V's proportions, and male V's.
HumanoidShape feminine_humanoid();
HumanoidShape masculine_humanoid();

// How finely the first level of detail is meshed; level k takes every 2^(k-1)-th row and
// column of it.
struct HumanoidDetail {
  std::uint32_t columns = 96;     // around the torso; each leg and foot takes half (multiple of 8)
  std::uint32_t torso_rows = 96;  // neck to crotch (multiple of 4)
  std::uint32_t leg_rows = 128;   // crotch to ankle (multiple of 4)
  std::uint32_t foot_rows = 24;   // ankle to toes (multiple of 4)
  std::uint32_t arm_rows = 80;    // shoulder to finger tips (multiple of 4)
  std::uint32_t lods = 3;         // 1 to 3
};

// The benchmarks' body: about 50,000 first-LOD vertices in one level, the size of the game's.
inline constexpr HumanoidDetail kFineHumanoidDetail{
    .columns = 136, .torso_rows = 136, .leg_rows = 180, .foot_rows = 32, .arm_rows = 80, .lods = 1};

// One joint of the skeleton: its name, parent (an earlier joint, -1 for the root) and rest
// position in model space.
struct HumanoidJoint {
  std::string name;
  int parent = -1;
  glm::vec3 position{0.0f};
};

// A triangle primitive in game axes.
struct MeshPart {
  std::string name;
  std::vector<glm::vec3> positions;
  std::vector<glm::vec3> normals;   // unit, one per position
  std::vector<glm::vec2> uv0;       // one per position
  std::vector<glm::vec2> uv1;       // empty, or one per position
  std::vector<std::uint32_t> indices;
  red4::InfluenceLists influences;  // empty: unskinned
  // What the game's own meshes carry beside their geometry (each empty when the part has none):
  std::vector<glm::vec4> tangents;                    // unit xyz along the first texture set's u, w the handedness (±1)
  std::vector<glm::vec4> colors;                      // a vertex colour set, each channel 0..1
  std::vector<std::vector<glm::vec3>> morph_targets;  // per target, an offset per position
  std::string material;                               // the material the part names (empty: none)
};

// The primitive name a mesh gets for its n-th submesh at a level of detail, as the game's
// exports spell it: "submesh_00_LOD_1".
std::string submesh_name(std::uint32_t index, std::uint32_t lod);

// Where the body's primitives lie: per level of detail the torso, then the feet (at most two
// levels), then the legs. With three levels: torso 0-2, feet 3-4, legs 5-7.
struct BodyLayout {
  std::vector<std::uint32_t> torso, feet, legs;
};
BodyLayout body_layout(std::uint32_t lods);

// The skeleton: "Root", the preview-rig bones (Hips, Spine..Spine3, Neck, Head, Left/Right
// Shoulder, Arm, ForeArm, Hand, UpLeg, Leg, Foot, ToeBase), "{l,r}_chest_front_{A_bot, B_top,
// B_bot, C_top, C_bot}_out_JNT" and "{l,r}_leg_buttock_mscl_JNT". Parents come first.
std::vector<HumanoidJoint> humanoid_skeleton(const HumanoidShape& shape);

// The continuous surfaces the body is sampled from; garments, overlays and companions are
// built on them too.
class HumanoidSurface {
 public:
  explicit HumanoidSurface(const HumanoidShape& shape);

  const HumanoidShape& shape() const { return shape_; }
  // Heights of the torso's ends and of the legs' ends.
  float neck_z() const;
  float crotch_z() const;
  float ankle_z() const;

  // A point of the torso at height z (crotch_z() to neck_z()) and angle theta around it
  // (0 at the back, pi/2 at the left side, pi at the front); near the crotch the section turns
  // into the two legs' rings.
  glm::vec3 torso_point(float z, float theta) const;
  // The torso's outward normal there (from neighbouring points).
  glm::vec3 torso_normal(float z, float theta) const;
  // The torso's texture coordinates there.
  glm::vec2 torso_uv(float z, float theta) const;
  // The torso height at which a fraction t (0 neck, 1 crotch) of the surface length lies.
  float torso_z(float t) const;

  // A point of a leg (side +1 left, -1 right) at height z (ankle_z() to crotch_z()) and angle
  // psi around it (0 at the inner side, pi/2 at the back, pi at the outer side).
  glm::vec3 leg_point(int side, float z, float psi) const;
  // A leg's centre line and radius at height z.
  glm::vec3 leg_center(int side, float z) const;
  float leg_radius(float z) const;

  // Height and angle of a breast's apex (side +1 left, -1 right).
  glm::vec2 breast_apex(int side) const;

 private:
  glm::vec3 torso_section(float z, float theta) const;
  glm::vec3 leg_ring(int side, float z, float psi) const;

  struct Profiles;
  HumanoidShape shape_;
  std::shared_ptr<const Profiles> profiles_;
  std::vector<float> arc_z_;  // torso height at equal steps of surface length, neck first
};

// The arm-hole rectangle of the torso grid at the first level of detail, as row and column
// bounds (rows [row_top, row_bottom], columns [column_first, column_last] of the left hole;
// the right one is mirrored). Every bound is a multiple of 4.
struct ArmHole {
  std::uint32_t row_top = 0, row_bottom = 0, column_first = 0, column_last = 0;
};
ArmHole arm_hole(const HumanoidSurface& surface, const HumanoidDetail& detail);

// The body: the primitives of body_layout, named by submesh_name, with normals, texture
// coordinates (torso, legs, feet and arms share one texture) and skin influences.
struct HumanoidBody {
  std::vector<HumanoidJoint> skeleton;
  std::vector<MeshPart> parts;
};
HumanoidBody humanoid_body(const HumanoidShape& shape, const HumanoidDetail& detail);

// The arms, one primitive per level of detail (at most two): both arms (`sides` = 0), the left
// alone (+1) or the right alone (-1). Each arm starts at the torso's arm hole of that level,
// vertex for vertex, and ends in a closed hand.
std::vector<MeshPart> humanoid_arms(const HumanoidShape& shape, const HumanoidDetail& detail, int sides);

// Skin influences of points near the body: up to `most` joints each (4, or 8 for meshes with a
// second joint and weight set), by distance to the bones (chest and buttock joints by distance
// to their points), weights summing to 1.
red4::InfluenceLists skin_influences(std::span<const HumanoidJoint> skeleton, std::span<const glm::vec3> positions,
                                     std::size_t most = 4);

// Area-weighted normals over every part together: vertices at the same position share one
// normal, so texture seams and the seams between parts do not show.
void smooth_normals(std::span<MeshPart> parts);

// Tangents from the first texture set: per vertex the sum of its triangles' directions of
// growing u, made unit and at right angles to the normal, w -1 where the texture is mirrored
// (normals and texture coordinates must be set; a vertex whose triangles give no direction gets
// one at right angles to its normal).
void compute_tangents(MeshPart& part);

// A grid surface: (rows + 1) x (columns + 1) vertices from `vertex(row, column)` giving a
// position and texture coordinates; the quad (row, column) is left out when `hole(row, column)`
// says so. Triangles face the side `outward(position)` points to.
struct GridVertex {
  glm::vec3 position;
  glm::vec2 uv;
};
MeshPart grid_part(std::uint32_t rows, std::uint32_t columns, const std::function<GridVertex(std::uint32_t, std::uint32_t)>& vertex,
                   const std::function<bool(std::uint32_t, std::uint32_t)>& hole,
                   const std::function<glm::vec3(glm::vec3)>& outward_direction);

// Moves every vertex along its normal by `distance` metres (normals must be set).
void offset_part(MeshPart& part, float distance);

// The triangles of `part` whose three corners pass `keep`, with only the vertices they use
// (positions, normals, texture coordinates; no influences).
MeshPart crop_part(const MeshPart& part, const std::function<bool(glm::vec3)>& keep);

// Appends `other` to `part`: positions, normals, texture coordinates and influences where
// both have them, indices shifted.
void append_part(MeshPart& part, const MeshPart& other);

}  // namespace tvl::testkit
