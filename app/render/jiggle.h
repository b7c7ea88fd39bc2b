// Springs that ride on the walking body: four soft points (left and right chest, left and right
// glute), each a damped spring following a rig bone and moving a weighted set of body
// vertices, the previewed garment following those points, and one spring per garment vertex
// that lets its loose parts sway. Springs sub-step at 1/120 s with semi-implicit Euler.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

#include "app/render/rig.h"
#include "core/config/slider_config.h"
#include "core/morph/submesh.h"
#include "red4/glb/mesh.h"

namespace tvl::app::preview {

// One body vertex a soft point moves, with its weight.
struct PointWeight {
  uint32_t submesh = 0;
  uint32_t vertex = 0;
  float weight = 0.0f;

  bool operator==(const PointWeight&) const = default;
};

enum class JiggleRegion : uint8_t { Chest = 0, Glute = 1 };

// One soft point of the body.
struct JigglePoint {
  std::vector<PointWeight> weights;   // sorted by submesh, then vertex
  std::optional<glm::vec3> spring;    // the spring's position; none until its first step
  float omega = 0.0f;                 // angular frequency, rad/s
  float zeta = 0.0f;                  // damping ratio
  glm::vec3 velocity{0.0f};
  glm::vec3 rest{0.0f};               // weighted centroid of its vertices at rest
  glm::vec3 offset{0.0f};             // the offset last applied to its vertices
  JiggleRegion region = JiggleRegion::Chest;
};

// The fixed spring of a region.
struct SpringConstants {
  float omega;   // rad/s
  float zeta;
  uint8_t bone;  // the rig bone the point follows
  float cap;     // metres, the longest offset per unit of multiplier
};
inline constexpr SpringConstants kChestSpring{20.106194f, 0.22f, bone::kSpine3, 0.035f};  // 3.2 Hz
inline constexpr SpringConstants kGluteSpring{28.274334f, 0.3f, bone::kHips, 0.025f};     // 4.5 Hz

// The springs' sub-step, seconds.
inline constexpr float kJiggleSubStep = 1.0f / 120.0f;

// How far the soft points move the posed body: not at all while physics is off, else by the
// region's multiplier (a body group's physics settings, copied in by the walk).
struct JiggleAmounts {
  bool enabled = false;
  float breasts = 1.0f;  // the chest points' multiplier
  float glutes = 1.0f;   // the glute points' multiplier
};

// A garment vertex's share of one soft point.
struct PointInfluence {
  uint32_t point = 0;
  float weight = 0.0f;

  bool operator==(const PointInfluence&) const = default;
};

// Per garment vertex (submeshes flattened in order), the soft points it follows: vertex v's are
// items[offsets[v]] up to items[offsets[v + 1]]; with the key it was built for.
struct GarmentInfluences {
  std::vector<uint32_t> offsets{0};
  std::vector<PointInfluence> items;
  uint64_t model_revision = 0;  // the points' model_revision (JiggleState::model_revision)
  uint64_t shape_revision = 0;  // the shaping revision of the shaped body they were bound on
};

// The previewed garment's sway, per vertex flattened in submesh order.
struct GarmentSway {
  std::vector<float> looseness;         // 0 on the skin .. 1 from 0.12 m away
  std::vector<float> distance;          // metres to the nearest body vertex
  std::vector<glm::vec3> direction;     // unit, from that body vertex to the garment vertex; 0 when undefined
  std::vector<glm::vec3> simulated;     // spring positions
  std::vector<glm::vec3> velocity;
  std::vector<size_t> counts;           // vertices per garment submesh
  bool started = false;
};

// The springs of the loaded body, kept beside its walk.
struct JiggleState {
  std::optional<std::vector<JigglePoint>> points;
  uint64_t model_revision = 0;  // the shaping's model_revision the points were built for
  std::optional<GarmentInfluences> garment_influences;
  std::optional<GarmentSway> garment_sway;
};

// The body's soft points (chest_l, chest_r, glute_l, glute_r, each when found) from the
// profile's regions named after them on first-LOD submeshes, else from spheres around the
// skeleton's chest and buttock joints. `parts` are the body as read from the game.
std::vector<JigglePoint> build_jiggle_points(std::span<const morph::Submesh> parts, const std::vector<bool>& first_lod,
                                             const config::Profile* profile, const RigBinding& binding);

// The weights of a sphere over every first-LOD submesh (submeshes beyond the mask skipped).
std::vector<PointWeight> sphere_weights_over_parts(std::span<const morph::Submesh> parts,
                                                   const std::vector<bool>& first_lod, const glm::vec3& center,
                                                   float radius, float falloff);

// The rest positions of the side's chest joints that the binding holds ('l' or 'r').
std::vector<glm::vec3> chest_joint_positions(const RigBinding& binding, char side);

// Advances every point's spring toward its bone and, with `amounts` enabled, moves the posed
// body's weighted vertices by the scaled and capped offsets.
void step_preview_jiggle(std::vector<JigglePoint>& points, const BoneMatrices& bones, float dt,
                         const JiggleAmounts& amounts, red4::MorphedPositions& posed);

// Per garment vertex, the soft points of the nearest shaped first-LOD body vertex.
GarmentInfluences bind_garments_to_jiggle(std::span<const JigglePoint> points,
                                          std::span<const std::vector<glm::vec3>> body,
                                          const std::vector<bool>& first_lod,
                                          std::span<const std::vector<glm::vec3>> garment);

// Adds the points' stored offsets to the garment; out-of-range entries are skipped.
void apply_jiggle_to_garments(std::span<const JigglePoint> points, const GarmentInfluences& influences,
                              red4::MorphedPositions& garment);

// The garment's sway from its rest positions and the body's first-LOD positions (flat).
GarmentSway build_jiggle_weights(std::span<const std::vector<glm::vec3>> garment, std::span<const glm::vec3> body);

// The garment swayed, in parallel over its vertices; unchanged when its vertex count is not
// the sway's.
red4::MorphedPositions deform_with_jiggle(GarmentSway& sway, std::span<const std::vector<glm::vec3>> garment,
                                          float dt, float intensity);

// A flat list cut into consecutive lists of the given lengths.
red4::MorphedPositions split_by_counts(std::span<const glm::vec3> flat, std::span<const size_t> counts);

}  // namespace tvl::app::preview
