// Sample slider sets: measure each player body (vertex counts per submesh, each breast's apex and
// buttock, the waist and hips by the width of 1 cm slabs, the arms' axes), then write rounded
// regions around those places (a ball around each breast and buttock, a capsule along each arm,
// height profiles that fade as a cosine for the waist, hips and lower legs) as regions of every
// submesh they reach (and of the arms joined after them), and eight sliders over them. The
// unfitting set keeps the plain boxes it was first written with: it exists to fit no body.
#include "testkit/lib/sample_slider_sets.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include "core/base/atomic_file.h"
#include "core/config/region_text.h"
#include "red4/glb/mesh.h"
#include "red4/bodies/arms.h"
#include "red4/shared_types.h"
#include "testkit/lib/resource_format.h"

namespace tvl::testkit {

namespace {

using config::format_toml_number;
using config::format_toml_vec3;

constexpr float kSlab = 0.01f;            // metres: the height step of the width profile
constexpr float kFixedTopFraction = 0.12f;  // submeshes wholly below this share of the height are the feet

// The player bodies a profile covers, the first being the one measured.
struct ProfileBodies {
  std::string_view name;
  std::vector<std::string_view> depot_paths;
};

std::vector<ProfileBodies> player_profiles() {
  return {{"female", {red4::GAME_BODIES[0].depot_path, red4::GAME_BODIES[1].depot_path, red4::GAME_BODIES[2].depot_path}},
          {"male", {red4::GAME_BODIES[3].depot_path}}};
}

struct Box {
  glm::vec3 min{std::numeric_limits<float>::max()};
  glm::vec3 max{-std::numeric_limits<float>::max()};
  void add(const glm::vec3& p) {
    min = glm::min(min, p);
    max = glm::max(max, p);
  }
  bool reaches(const Box& other, float margin) const {
    for (int a = 0; a < 3; ++a) {
      if (max[a] < other.min[a] - margin || min[a] > other.max[a] + margin) return false;
    }
    return true;
  }
};

// What the set needs to know of one body.
struct BodyMeasure {
  std::vector<uint32_t> vertex_counts;  // every submesh, glTF primitive order
  std::vector<Box> submesh_boxes;
  std::vector<uint32_t> fixed_submeshes;  // the feet
  Box first_lod;                          // of the first level of detail
  glm::vec3 apex{0.0f};                   // the most forward point of the chest
  float waist_z = 0.0f;
  float hips_z = 0.0f;
  std::vector<Box> arm_boxes;  // per submesh of the body's full arms, joined after its own submeshes
  // the fitting set's places
  // the figure's right side (+x) first
  std::array<glm::vec3, 2> breast_apex{};  // the most forward point of each side's chest
  std::array<glm::vec3, 2> glute{};        // the most backward point of each side's seat
  float waist_center_y = 0.0f;             // the middle of the figure's depth at waist_z
  float hips_center_y = 0.0f;              // ... and at hips_z
  // per full-arms submesh and side (+x first): the arm's shoulder end and the farthest point
  // from it (the finger tips); none for a side the submesh does not hold
  std::vector<std::array<std::optional<std::pair<glm::vec3, glm::vec3>>, 2>> arm_axes;
};

std::expected<std::vector<morph::Submesh>, std::string> body_parts(const SampleGame& game, std::string_view depot_path,
                                                                  std::vector<bool>& first_lod) {
  const SampleFile* file = game.find(depot_path);
  if (file == nullptr) return std::unexpected(fmt::format("the sample game has no {}", depot_path));
  auto document = parse_resource(file->bytes);
  if (!document) return std::unexpected(fmt::format("{}: {}", depot_path, document.error()));
  auto glb = mesh_glb(*document);
  if (!glb) return std::unexpected(fmt::format("{}: {}", depot_path, glb.error()));
  auto mesh = red4::read_glb_mesh(*glb);
  if (!mesh) return std::unexpected(fmt::format("{}: {}", depot_path, mesh.error().display()));
  first_lod = red4::top_lod_mask(*mesh);
  return red4::glb_submeshes(*mesh);
}

// The half-width (largest |x|) of the first level of detail per 1 cm slab from z = 0.
std::vector<float> half_widths(const std::vector<morph::Submesh>& parts, const std::vector<bool>& first_lod, float height) {
  std::vector<float> widths(static_cast<size_t>(height / kSlab) + 1, 0.0f);
  for (size_t s = 0; s < parts.size(); ++s) {
    if (!first_lod[s]) continue;
    for (const glm::vec3& p : parts[s].positions) {
      const auto slab = static_cast<size_t>(std::clamp(p.z / kSlab, 0.0f, static_cast<float>(widths.size() - 1)));
      widths[slab] = std::max(widths[slab], std::abs(p.x));
    }
  }
  return widths;
}

// The middle between the most forward and the most backward first-LOD point within half a slab of `z`.
float depth_center(const std::vector<morph::Submesh>& parts, const std::vector<bool>& first_lod, float z) {
  float low = std::numeric_limits<float>::max(), high = -std::numeric_limits<float>::max();
  for (size_t s = 0; s < parts.size(); ++s) {
    if (!first_lod[s]) continue;
    for (const glm::vec3& p : parts[s].positions) {
      if (std::abs(p.z - z) > kSlab / 2) continue;
      low = std::min(low, p.y);
      high = std::max(high, p.y);
    }
  }
  return low <= high ? (low + high) / 2 : 0.0f;
}

// The first-LOD point of the `side` half (x beyond 3 cm on that side) between heights `low` and
// `high` reaching farthest along `forward` (+1: the front, -1: the back); none when the band is empty.
std::optional<glm::vec3> extreme_point(const std::vector<morph::Submesh>& parts, const std::vector<bool>& first_lod,
                                       float side, float low, float high, float forward) {
  std::optional<glm::vec3> best;
  for (size_t s = 0; s < parts.size(); ++s) {
    if (!first_lod[s]) continue;
    for (const glm::vec3& p : parts[s].positions) {
      if (p.z <= low || p.z >= high || side * p.x < 0.03f) continue;
      if (!best || forward * p.y > forward * best->y) best = p;
    }
  }
  return best;
}

// One side's arm in a full-arms submesh: the middle of its innermost vertices (the shoulder
// end, closing the body's arm hole) and the vertex farthest from it.
std::optional<std::pair<glm::vec3, glm::vec3>> arm_axis(const morph::Submesh& part, float side) {
  std::vector<glm::vec3> points;
  for (const glm::vec3& p : part.positions)
    if (side * p.x > 0.0f) points.push_back(p);
  if (points.size() < 8) return std::nullopt;
  std::sort(points.begin(), points.end(), [side](const glm::vec3& a, const glm::vec3& b) { return side * a.x < side * b.x; });
  const size_t inner = std::max<size_t>(points.size() / 20, 1);
  glm::vec3 shoulder(0.0f);
  for (size_t i = 0; i < inner; ++i) shoulder += points[i];
  shoulder /= static_cast<float>(inner);
  glm::vec3 tip = shoulder;
  for (const glm::vec3& p : points)
    if (glm::length(p - shoulder) > glm::length(tip - shoulder)) tip = p;
  return std::pair{shoulder, tip};
}

// The slab of [low, high) (heights in metres) with the widest (or narrowest) half-width.
float extreme_slab(const std::vector<float>& widths, float low, float high, bool widest) {
  std::optional<size_t> best;
  const auto first = static_cast<size_t>(std::max(low, 0.0f) / kSlab);
  const auto last = std::min(static_cast<size_t>(std::max(high, 0.0f) / kSlab), widths.size());
  for (size_t i = first; i < last; ++i) {
    if (widths[i] <= 0.0f) continue;
    if (!best || (widest ? widths[i] > widths[*best] : widths[i] < widths[*best])) best = i;
  }
  return best ? (static_cast<float>(*best) + 0.5f) * kSlab : (low + high) / 2;
}

std::expected<BodyMeasure, std::string> measure_body(const SampleGame& game, std::string_view depot_path) {
  std::vector<bool> first_lod;
  auto parts = body_parts(game, depot_path, first_lod);
  if (!parts) return std::unexpected(parts.error());
  BodyMeasure m;
  for (size_t s = 0; s < parts->size(); ++s) {
    const morph::Submesh& part = (*parts)[s];
    m.vertex_counts.push_back(static_cast<uint32_t>(part.positions.size()));
    Box box;
    for (const glm::vec3& p : part.positions) box.add(p);
    m.submesh_boxes.push_back(box);
    if (first_lod[s]) {
      m.first_lod.add(box.min);
      m.first_lod.add(box.max);
    }
  }
  const float height = m.first_lod.max.z;
  if (!(height > 0.5f)) return std::unexpected(fmt::format("{}: no standing figure in its first level of detail", depot_path));
  for (size_t s = 0; s < parts->size(); ++s) {
    if (!(*parts)[s].positions.empty() && m.submesh_boxes[s].max.z < kFixedTopFraction * height)
      m.fixed_submeshes.push_back(static_cast<uint32_t>(s));
  }
  // the chest's apex: the most forward point (the figure faces +y) between 68 % and 85 % (below
  // it, a belly may stand further forward than a flat chest)
  m.apex = glm::vec3(0.0f, -std::numeric_limits<float>::max(), 0.0f);
  for (size_t s = 0; s < parts->size(); ++s) {
    if (!first_lod[s]) continue;
    for (const glm::vec3& p : (*parts)[s].positions) {
      if (p.z > 0.68f * height && p.z < 0.85f * height && p.y > m.apex.y) m.apex = p;
    }
  }
  if (m.apex.y == -std::numeric_limits<float>::max()) return std::unexpected(fmt::format("{}: no chest found", depot_path));
  const std::vector<float> widths = half_widths(*parts, first_lod, height);
  m.hips_z = extreme_slab(widths, 0.42f * height, 0.6f * height, true);
  m.waist_z = extreme_slab(widths, m.hips_z + 0.04f, m.apex.z - 0.06f, false);
  m.waist_center_y = depth_center(*parts, first_lod, m.waist_z);
  m.hips_center_y = depth_center(*parts, first_lod, m.hips_z);
  for (size_t side = 0; side < 2; ++side) {
    const float sign = side == 0 ? 1.0f : -1.0f;
    const auto apex = extreme_point(*parts, first_lod, sign, 0.68f * height, 0.85f * height, 1.0f);
    // the seat: from the hips up to the waist, behind
    const auto glute = extreme_point(*parts, first_lod, sign, m.hips_z - 0.08f, m.waist_z, -1.0f);
    if (!apex || !glute) return std::unexpected(fmt::format("{}: no breast or buttock found on both sides", depot_path));
    m.breast_apex[side] = *apex;
    m.glute[side] = *glute;
  }

  // the full arms the application joins to V's bodies
  if (const auto arms = red4::arms_for_body(depot_path)) {
    std::vector<bool> arm_lods;
    auto arm_parts = body_parts(game, arms->full, arm_lods);
    if (!arm_parts) return std::unexpected(arm_parts.error());
    for (const morph::Submesh& part : *arm_parts) {
      Box box;
      for (const glm::vec3& p : part.positions) box.add(p);
      m.arm_boxes.push_back(box);
      m.arm_axes.push_back({arm_axis(part, 1.0f), arm_axis(part, -1.0f)});
    }
  }
  return m;
}

// One slider-set region kind: a box with its soft band, written as one region per submesh
// it reaches ("{name}_{submesh}").
struct BoxRegion {
  std::string name;
  Box box;
  float falloff = 0.0f;
};

// The regions' TOML tables and, per region name, the ids written for it.
std::string region_tables(const BodyMeasure& m, const std::vector<BoxRegion>& regions,
                          std::vector<std::vector<std::string>>& ids) {
  std::string out;
  ids.assign(regions.size(), {});
  for (size_t r = 0; r < regions.size(); ++r) {
    for (size_t s = 0; s < m.submesh_boxes.size(); ++s) {
      if (m.vertex_counts[s] == 0 || !m.submesh_boxes[s].reaches(regions[r].box, regions[r].falloff)) continue;
      config::Region region;
      region.id = fmt::format("{}_{}", regions[r].name, s);
      region.submesh = static_cast<uint32_t>(s);
      const Box& b = regions[r].box;
      region.select.kind = config::SelectBox{{b.min.x, b.min.y, b.min.z}, {b.max.x, b.max.y, b.max.z}, regions[r].falloff};
      out += "\n" + config::region_to_toml(region);
      ids[r].push_back(region.id);
    }
  }
  return out;
}

// A keyframe at `at` whose operations are `op_lines` (one op's keys after `kind`/`region`)
// applied to every region id of `ids`.
std::string keyframe(float at, const std::vector<std::string>& ids, std::string_view kind, std::string_view op_lines) {
  std::string out = fmt::format("\n[[profile.slider.key]]\nat = {}\n", format_toml_number(at));
  for (const std::string& id : ids)
    out += fmt::format("\n[[profile.slider.key.op]]\nkind = \"{}\"\nregion = \"{}\"\n{}", kind, id, op_lines);
  return out;
}

std::string slider_head(std::string_view id, std::string_view label, std::string_view group, float min, float max,
                        std::string_view extra = "") {
  return fmt::format("\n[[profile.slider]]\nid = \"{}\"\nlabel = \"{}\"\ngroup = \"{}\"\nmin = {}\nmax = {}\ndefault = 0.0\n{}",
                     id, label, group, format_toml_number(min), format_toml_number(max), extra);
}

std::string quoted_list(const std::vector<std::string_view>& items) {
  std::string out;
  for (std::string_view item : items) out += fmt::format("{}'{}'", out.empty() ? "" : ", ", item);
  return "[" + out + "]";
}

std::string number_list(const std::vector<uint32_t>& numbers) { return fmt::format("[{}]", fmt::join(numbers, ", ")); }

// The unfitting set's profile: its header, boxes around the places measured on `m`, the eight
// sliders; `count_offset` is added to every vertex count.
std::string unfitting_profile_text(const ProfileBodies& bodies, const BodyMeasure& m, uint32_t count_offset) {
  std::vector<uint32_t> counts = m.vertex_counts;
  for (uint32_t& count : counts) count += count_offset;
  std::string out = fmt::format("\n[[profile]]\nname = \"{}\"\ndepot_paths = {}\nvertex_counts = {}\nseam_falloff = 0.02\n",
                                bodies.name, quoted_list(bodies.depot_paths), number_list(counts));
  if (!m.fixed_submeshes.empty()) out += fmt::format("fixed_submeshes = {}\n", number_list(m.fixed_submeshes));

  const float center_y = (m.first_lod.min.y + m.first_lod.max.y) / 2;
  const float height = m.first_lod.max.z;
  const glm::vec3 lo = m.first_lod.min - glm::vec3(0.05f), hi = m.first_lod.max + glm::vec3(0.05f);
  const std::vector<BoxRegion> regions = {
      // the front of the chest around the apex, both sides, from below the breasts to above them
      {"chest", {{lo.x, m.apex.y - 0.07f, m.apex.z - 0.14f}, {hi.x, hi.y, m.apex.z + 0.1f}}, 0.03f},
      {"waist", {{lo.x, lo.y, m.waist_z - 0.04f}, {hi.x, hi.y, m.waist_z + 0.04f}}, 0.05f},
      // a narrow core with a wide band, so the widening fades into waist and thighs
      {"hips", {{lo.x, lo.y, m.hips_z - 0.03f}, {hi.x, hi.y, m.hips_z + 0.03f}}, 0.12f},
      // from the floor to the knees: the feet (fixed submeshes) included
      {"lower_legs", {{lo.x, lo.y, lo.z}, {hi.x, hi.y, 0.28f * height}}, 0.05f},
  };
  std::vector<std::vector<std::string>> ids;
  out += region_tables(m, regions, ids);
  // the arms: one region per arm submesh, numbered after the body's own (the set is written for
  // the body alone; the application widens it to the joined arms)
  std::vector<std::string> arm_ids;
  for (size_t a = 0; a < m.arm_boxes.size(); ++a) {
    if (!(m.arm_boxes[a].min.x <= m.arm_boxes[a].max.x)) continue;
    config::Region region;
    region.id = fmt::format("arms_{}", a);
    region.submesh = static_cast<uint32_t>(m.vertex_counts.size() + a);
    const Box& b = m.arm_boxes[a];
    region.select.kind = config::SelectBox{{b.min.x - 0.01f, b.min.y - 0.01f, b.min.z - 0.01f},
                                           {b.max.x + 0.01f, b.max.y + 0.01f, b.max.z + 0.01f}, 0.01f};
    out += "\n" + config::region_to_toml(region);
    arm_ids.push_back(region.id);
  }

  out += slider_head(kSampleChestSlider, "Breast size", "Chest", -1.0f, 1.0f, "description = \"Fuller or flatter chest\"\n");
  out += keyframe(1.0f, ids[0], "inflate", "distance = 0.025\n");
  out += keyframe(-1.0f, ids[0], "inflate", "distance = -0.012\n");

  const std::string waist_pivot = format_toml_vec3(0.0f, center_y, m.waist_z);
  out += slider_head(kSampleWaistSlider, "Waist", "Torso", -1.0f, 1.0f);
  out += keyframe(1.0f, ids[1], "transform", fmt::format("pivot = {}\nscale = [0.85, 0.88, 1.0]\n", waist_pivot));
  out += keyframe(-1.0f, ids[1], "transform", fmt::format("pivot = {}\nscale = [1.12, 1.1, 1.0]\n", waist_pivot));

  const std::string hips_pivot = format_toml_vec3(0.0f, center_y, m.hips_z);
  out += slider_head(kSampleHipsSlider, "Hip width", "Hips", -1.0f, 1.0f);
  out += keyframe(1.0f, ids[2], "transform", fmt::format("pivot = {}\nscale = [1.18, 1.08, 1.0]\n", hips_pivot));
  out += keyframe(-1.0f, ids[2], "transform", fmt::format("pivot = {}\nscale = [0.9, 0.95, 1.0]\n", hips_pivot));

  out += slider_head(kSampleLowerLegsSlider, "Lower legs", "Legs", 0.0f, 1.0f, "moves_fixed = true\n");
  out += keyframe(1.0f, ids[3], "inflate", "distance = 0.012\n");

  out += slider_head(kSampleSmoothSlider, "Smooth torso", "Torso", 0.0f, 1.0f, "smooth = [6, \"taubin\"]\n");

  if (!arm_ids.empty()) {
    out += slider_head(kSampleArmsSlider, "Arm size", "Arms", 0.0f, 1.0f, "moves_fixed = true\n");
    out += keyframe(1.0f, arm_ids, "inflate", "distance = 0.006\n");
  }

  out += slider_head(kSampleNippleSizeSlider, "Nipple Size", "Nipples", -1.0f, 2.0f, "effect = \"nipple_size\"\n");
  out += slider_head(kSampleNippleProtrusionSlider, "Nipple Protrusion", "Nipples", 0.0f, 2.0f,
                     "effect = \"nipple_protrusion\"\n");
  return out;
}

// [SECTION] The fitting set's rounded regions

constexpr float kHalfTurnRadians = 3.14159265358979f;

// A region of the fitting set: its selection and the box it reaches, for finding the submeshes.
struct RoundRegion {
  std::string name;
  config::Selection select;
  Box reach;
};

RoundRegion ball(std::string name, const glm::vec3& center, float radius, float falloff) {
  RoundRegion region{std::move(name), {config::SelectSphere{{center.x, center.y, center.z}, radius, falloff}}, {}};
  region.reach.add(center - glm::vec3(radius));
  region.reach.add(center + glm::vec3(radius));
  return region;
}

// Every vertex of the submeshes reaching heights [low, high] (a height profile shapes them).
RoundRegion height_band(std::string name, const BodyMeasure& m, float low, float high) {
  RoundRegion region{std::move(name), {config::SelectAll{}}, {}};
  region.reach.add({m.first_lod.min.x, m.first_lod.min.y, low});
  region.reach.add({m.first_lod.max.x, m.first_lod.max.y, high});
  return region;
}

// The regions' TOML tables, one per body submesh each region reaches ("{name}_{submesh}"), and
// per region the ids written for it.
std::string round_region_tables(const BodyMeasure& m, const std::vector<RoundRegion>& regions,
                                std::vector<std::vector<std::string>>& ids) {
  std::string out;
  ids.assign(regions.size(), {});
  for (size_t r = 0; r < regions.size(); ++r) {
    for (size_t s = 0; s < m.submesh_boxes.size(); ++s) {
      if (m.vertex_counts[s] == 0 || !m.submesh_boxes[s].reaches(regions[r].reach, 0.0f)) continue;
      config::Region region;
      region.id = fmt::format("{}_{}", regions[r].name, s);
      region.submesh = static_cast<uint32_t>(s);
      region.select = regions[r].select;
      out += "\n" + config::region_to_toml(region);
      ids[r].push_back(region.id);
    }
  }
  return out;
}

// `along_z = [...]` of a raised cosine: 1 at `center`, falling smoothly to 0 at `half_width`
// above and below it, in 16 steps.
std::string bell_along_z(float center, float half_width) {
  std::vector<std::string> points;
  for (int i = -8; i <= 8; ++i) {
    const float t = static_cast<float>(i) / 8.0f;
    points.push_back(fmt::format("[{}, {}]", format_toml_number(center + t * half_width),
                                 format_toml_number(0.5f + 0.5f * std::cos(kHalfTurnRadians * t))));
  }
  return fmt::format("along_z = [{}]\n", fmt::join(points, ", "));
}

// `along_z = [...]` of 1 up to `full` and a half cosine down to 0 at `none`, in 8 steps.
std::string plateau_along_z(float full, float none) {
  std::vector<std::string> points = {fmt::format("[0.0, 1.0]")};
  for (int i = 0; i <= 8; ++i) {
    const float t = static_cast<float>(i) / 8.0f;
    points.push_back(fmt::format("[{}, {}]", format_toml_number(full + t * (none - full)),
                                 format_toml_number(0.5f + 0.5f * std::cos(kHalfTurnRadians * t))));
  }
  return fmt::format("along_z = [{}]\n", fmt::join(points, ", "));
}

// The operations of one keyframe: `op_lines` (one op's keys after `kind`/`region`) on every
// region id of `ids`.
std::string key_ops(const std::vector<std::string>& ids, std::string_view kind, std::string_view op_lines) {
  std::string out;
  for (const std::string& id : ids)
    out += fmt::format("\n[[profile.slider.key.op]]\nkind = \"{}\"\nregion = \"{}\"\n{}", kind, id, op_lines);
  return out;
}

std::string key_head(float at) { return fmt::format("\n[[profile.slider.key]]\nat = {}\n", format_toml_number(at)); }

// The fitting set's profile: its header, rounded regions around the places measured on `m`, the
// eight sliders.
std::string fitting_profile_text(const ProfileBodies& bodies, const BodyMeasure& m) {
  std::string out = fmt::format("\n[[profile]]\nname = \"{}\"\ndepot_paths = {}\nvertex_counts = {}\nseam_falloff = 0.02\n",
                                bodies.name, quoted_list(bodies.depot_paths), number_list(m.vertex_counts));
  if (!m.fixed_submeshes.empty()) out += fmt::format("fixed_submeshes = {}\n", number_list(m.fixed_submeshes));

  const float height = m.first_lod.max.z;
  // a breast's ball sits 5 cm behind its apex, a buttock's 5 cm before it: the surface nearest
  // the centre moves most, and the weight fades to nothing 12 cm out
  const float kBall = 0.12f, kBallFalloff = 0.10f, kInside = 0.05f;
  const float waist_half = 0.10f, hips_half = 0.13f;
  const float legs_full = 0.2f * height, legs_none = 0.31f * height;
  const std::vector<RoundRegion> regions = {
      ball("breast_right", m.breast_apex[0] - glm::vec3(0.0f, kInside, 0.01f), kBall, kBallFalloff),
      ball("breast_left", m.breast_apex[1] - glm::vec3(0.0f, kInside, 0.01f), kBall, kBallFalloff),
      height_band("waist", m, m.waist_z - waist_half, m.waist_z + waist_half),
      height_band("hips", m, m.hips_z - hips_half, m.hips_z + hips_half),
      ball("glute_right", m.glute[0] + glm::vec3(0.0f, kInside, 0.0f), kBall, kBallFalloff),
      ball("glute_left", m.glute[1] + glm::vec3(0.0f, kInside, 0.0f), kBall, kBallFalloff),
      height_band("lower_legs", m, m.first_lod.min.z - 0.05f, legs_none),
  };
  std::vector<std::vector<std::string>> ids;
  out += round_region_tables(m, regions, ids);
  std::vector<std::string> breasts = ids[0], glutes = ids[4];
  breasts.insert(breasts.end(), ids[1].begin(), ids[1].end());
  glutes.insert(glutes.end(), ids[5].begin(), ids[5].end());

  // the arms: a capsule along each arm from below the shoulder to the forearm, fading out
  // before the hand; numbered after the body's own submeshes (the set is written for the body
  // alone; the application widens it to the joined arms)
  std::vector<std::string> arm_ids;
  for (size_t a = 0; a < m.arm_axes.size(); ++a) {
    for (size_t side = 0; side < 2; ++side) {
      if (!m.arm_axes[a][side]) continue;
      const auto& [shoulder, tip] = *m.arm_axes[a][side];
      const glm::vec3 from = shoulder + 0.12f * (tip - shoulder), to = shoulder + 0.6f * (tip - shoulder);
      config::Region region;
      region.id = fmt::format("arm_{}_{}", side == 0 ? "right" : "left", a);
      region.submesh = static_cast<uint32_t>(m.vertex_counts.size() + a);
      region.select.kind = config::SelectCapsule{{from.x, from.y, from.z}, {to.x, to.y, to.z}, 0.1f, 0.1f};
      out += "\n" + config::region_to_toml(region);
      arm_ids.push_back(region.id);
    }
  }

  out += slider_head(kSampleChestSlider, "Breast size", "Chest", -1.0f, 1.0f, "description = \"Fuller or flatter chest\"\n");
  out += key_head(1.0f) + key_ops(breasts, "inflate", "distance = 0.035\n");
  out += key_head(-1.0f) + key_ops(breasts, "inflate", "distance = -0.015\n");

  const std::string waist_pivot = fmt::format("pivot = {}\n", format_toml_vec3(0.0f, m.waist_center_y, m.waist_z));
  const std::string waist_profile = bell_along_z(m.waist_z, waist_half);
  out += slider_head(kSampleWaistSlider, "Waist", "Torso", -1.0f, 1.0f);
  out += key_head(1.0f) + key_ops(ids[2], "transform", waist_pivot + "scale = [0.84, 0.9, 1.0]\n" + waist_profile);
  out += key_head(-1.0f) + key_ops(ids[2], "transform", waist_pivot + "scale = [1.12, 1.08, 1.0]\n" + waist_profile);

  const std::string hips_pivot = fmt::format("pivot = {}\n", format_toml_vec3(0.0f, m.hips_center_y, m.hips_z));
  const std::string hips_profile = bell_along_z(m.hips_z, hips_half);
  out += slider_head(kSampleHipsSlider, "Hip width", "Hips", -1.0f, 1.0f);
  out += key_head(1.0f) + key_ops(ids[3], "transform", hips_pivot + "scale = [1.14, 1.06, 1.0]\n" + hips_profile) +
         key_ops(glutes, "inflate", "distance = 0.02\n");
  out += key_head(-1.0f) + key_ops(ids[3], "transform", hips_pivot + "scale = [0.92, 0.96, 1.0]\n" + hips_profile) +
         key_ops(glutes, "inflate", "distance = -0.01\n");

  out += slider_head(kSampleLowerLegsSlider, "Lower legs", "Legs", 0.0f, 1.0f, "moves_fixed = true\n");
  out += key_head(1.0f) + key_ops(ids[6], "inflate", "distance = 0.012\n" + plateau_along_z(legs_full, legs_none));

  out += slider_head(kSampleSmoothSlider, "Smooth torso", "Torso", 0.0f, 1.0f, "smooth = [6, \"taubin\"]\n");

  if (!arm_ids.empty()) {
    out += slider_head(kSampleArmsSlider, "Arm size", "Arms", 0.0f, 1.0f, "moves_fixed = true\n");
    out += key_head(1.0f) + key_ops(arm_ids, "inflate", "distance = 0.012\n");
  }

  out += slider_head(kSampleNippleSizeSlider, "Nipple Size", "Nipples", -1.0f, 2.0f, "effect = \"nipple_size\"\n");
  out += slider_head(kSampleNippleProtrusionSlider, "Nipple Protrusion", "Nipples", 0.0f, 2.0f,
                     "effect = \"nipple_protrusion\"\n");
  return out;
}

// [SECTION] Sets

std::string set_text(std::string_view name, std::string_view description, const std::vector<ProfileBodies>& profiles,
                     const std::vector<BodyMeasure>& measures, bool fitting) {
  std::string out = fmt::format(
      "# written by corvane-sample-game for the sample game's player bodies\n"
      "[config]\nname = \"{}\"\nformat_version = 2\nauthor = \"Corvane test kit\"\ndescription = \"{}\"\n",
      name, description);
  for (size_t p = 0; p < profiles.size(); ++p)
    out += fitting ? fitting_profile_text(profiles[p], measures[p]) : unfitting_profile_text(profiles[p], measures[p], 1);
  return out;
}

}  // namespace

std::expected<SampleSliderSetTexts, std::string> sample_slider_sets(const SampleGame& game) {
  const std::vector<ProfileBodies> profiles = player_profiles();
  std::vector<BodyMeasure> measures;
  for (const ProfileBodies& profile : profiles) {
    auto measured = measure_body(game, profile.depot_paths.front());
    if (!measured) return std::unexpected(measured.error());
    // the variants share the topology of the body measured; one that does not is no sample body
    for (std::string_view other : profile.depot_paths) {
      auto variant = measure_body(game, other);
      if (!variant) return std::unexpected(variant.error());
      if (variant->vertex_counts != measured->vertex_counts)
        return std::unexpected(fmt::format("{} does not share the vertex counts of {}", other, profile.depot_paths.front()));
    }
    measures.push_back(std::move(*measured));
  }
  SampleSliderSetTexts texts;
  texts.fitting = set_text(kSampleSliderSetName, "Eight sliders for female and male V", profiles, measures, true);
  // one more vertex in every submesh: no body of the game has these counts
  texts.unfitting = set_text(kUnfittingSliderSetName, "Made for meshes that are not in the game", profiles, measures, false);
  return texts;
}

std::expected<void, std::string> write_sample_slider_sets(const std::filesystem::path& folder, const SampleGame& game) {
  auto texts = sample_slider_sets(game);
  if (!texts) return std::unexpected(texts.error());
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(fmt::format("{}: {}", folder.string(), error.message()));
  for (const auto& [file, text] : {std::pair{kSampleSliderSetFile, &texts->fitting}, std::pair{kUnfittingSliderSetFile, &texts->unfitting}}) {
    if (auto written = write_file_atomically(folder / file, *text, "corvs.tmp"); !written) return std::unexpected(written.error());
  }
  return {};
}

}  // namespace tvl::testkit
