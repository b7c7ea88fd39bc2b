/*
 * Rounds vertex data to fixed steps: positions to a grid spanning their common bounding box,
 * directions to even steps between -1 and 1, texture coordinates to half floats, and skin weights
 * to whole steps that add up to one. Positions are handled as plain vectors: the box is measured
 * over all lists first, then each point is snapped with it. The other attributes can also be
 * rounded in place inside a glTF binary, where accessor views give the byte offsets and the same
 * rounding functions run on the floats read there. That pass leaves positions alone.
 */
#include "testkit/lib/sample_game_grid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include <fmt/format.h>
#include <glm/gtc/packing.hpp>

#include "red4/glb/accessors.h"

namespace tvl::testkit {

namespace {

// One axis: the grid index in double precision, where the step's float rounding cannot reach,
// and back; index -32,767 gives `lo` and 32,767 `hi`.
float snap_axis(float value, float lo, float hi) {
  const double half = (static_cast<double>(hi) - static_cast<double>(lo)) / 2.0;
  // A flat axis has no step to divide by, so its values stay as they are; the negated test also
  // catches a NaN extent.
  if (!(half > 0.0) || !std::isfinite(value)) return value;
  const double centre = (static_cast<double>(lo) + static_cast<double>(hi)) / 2.0;
  // a value outside the box (a mesh stored on another mesh's grid) lands on the grid extended
  const double index = std::round((static_cast<double>(value) - centre) / half * kMeshGridHalfSteps);
  // For a box from 0 to 2, centre and half are both 1: the value 1.5 gives 16383.5, rounds to
  // index 16384 and comes back as about 1.500015.
  return static_cast<float>(centre + index * half / kMeshGridHalfSteps);
}

// Clamps first, so a component slightly outside the unit range cannot get an index beyond the last
// step.
float quantise_component(float value) {
  if (!std::isfinite(value)) return value;
  const float index = std::round(std::clamp(value, -1.0f, 1.0f) * kDirectionSteps);
  return index / static_cast<float>(kDirectionSteps);
}

// The float elements of an attribute under `key`, when it is a float accessor of `components`.
std::expected<std::optional<red4::AccessorView>, std::string> float_attribute(const Json& attributes, const char* key,
                                                                              const red4::AccessorTables& tables,
                                                                              std::uint32_t components) {
  // The result has two levels: an error when the accessor cannot be resolved, and an empty
  // optional when there is nothing to round. Callers have to test both before using the view.
  if (!attributes.contains(key) || !attributes[key].is_number_unsigned()) return std::nullopt;
  const std::uint64_t accessor = attributes[key].get<std::uint64_t>();
  auto view = red4::resolve_accessor(tables, accessor, components);
  if (!view) return std::unexpected(fmt::format("{} (accessor {}): {}", key, accessor, view.error().text()));
  // Attributes stored as integers are passed over, since the rounding code reads and writes
  // four-byte floats.
  if (view->component_type != red4::kComponentFloat) return std::nullopt;
  return *view;
}

float read_float(const std::vector<std::uint8_t>& bin, std::uint64_t at) {
  // Copied byte by byte because an offset into a byte vector need not be aligned for a float. The
  // caller must pass an offset with four bytes left behind it.
  float value = 0.0f;
  std::memcpy(&value, bin.data() + at, sizeof(float));
  return value;
}

// Writes `value` at `at`; true when the bytes changed.
bool write_float(std::vector<std::uint8_t>& bin, std::uint64_t at, float value) {
  // Compares bits, not values: turning -0.0 into 0.0 counts as a change, while putting back the
  // same NaN does not.
  if (std::memcmp(bin.data() + at, &value, sizeof(float)) == 0) return false;
  std::memcpy(bin.data() + at, &value, sizeof(float));
  return true;
}

// Sets joint `slot` of element `element` of a JOINTS_n view to 0; true when it was not.
bool clear_joint(std::vector<std::uint8_t>& bin, const red4::AccessorView& view, std::uint32_t element, std::uint32_t slot) {
  const std::uint64_t size = view.component_type == red4::kComponentUnsignedByte ? 1 : 2;
  if (view.component_type != red4::kComponentUnsignedByte && view.component_type != red4::kComponentUnsignedShort) return false;
  std::uint8_t* at = bin.data() + view.offset + element * view.stride + slot * size;
  if (std::all_of(at, at + size, [](std::uint8_t b) { return b == 0; })) return false;
  std::fill(at, at + size, std::uint8_t{0});
  return true;
}

// Quantises the first `components` floats of each element with `quantise`.
template <typename Quantise>
bool quantise_elements(std::vector<std::uint8_t>& bin, const red4::AccessorView& view, std::uint32_t components,
                       Quantise quantise) {
  // Floats past `components` are neither read nor written, so a caller can round x, y and z of a
  // four-float element and keep the fourth. The local array limits `components` to 4.
  bool changed = false;
  for (std::uint32_t e = 0; e < view.count; ++e) {
    const std::uint64_t at = view.offset + e * view.stride;
    float values[4] = {};
    for (std::uint32_t c = 0; c < components; ++c) values[c] = read_float(bin, at + c * sizeof(float));
    quantise(std::span<float>(values, components));
    for (std::uint32_t c = 0; c < components; ++c) changed |= write_float(bin, at + c * sizeof(float), values[c]);
  }
  return changed;
}

// Sets an accessor's min and max to its values' bounds when it carries them.
void refresh_bounds(Json& accessor, const std::vector<std::uint8_t>& bin, const red4::AccessorView& view,
                    std::uint32_t components) {
  if (!accessor.contains("min") || !accessor.contains("max") || view.count == 0) return;
  Json lo = Json::array(), hi = Json::array();
  for (std::uint32_t c = 0; c < components; ++c) {
    // Element 0 seeds both bounds, which is why an empty view has to return earlier and the loop
    // starts at 1.
    float a = read_float(bin, view.offset + c * sizeof(float)), b = a;
    for (std::uint32_t e = 1; e < view.count; ++e) {
      const float value = read_float(bin, view.offset + e * view.stride + c * sizeof(float));
      a = std::min(a, value);
      b = std::max(b, value);
    }
    lo.push_back(json_f32(a));
    hi.push_back(json_f32(b));
  }
  accessor["min"] = std::move(lo);
  accessor["max"] = std::move(hi);
}

}  // namespace

// Gives no box when all lists are empty, so callers need no special extent for that case.
std::optional<MeshGridBox> mesh_grid_box(std::span<const std::vector<glm::vec3>> lists) {
  std::optional<MeshGridBox> box;
  for (const std::vector<glm::vec3>& list : lists)
    for (const glm::vec3& p : list) {
      if (!box) {
        box = MeshGridBox{p, p};
        continue;
      }
      for (int axis = 0; axis < 3; ++axis) {
        box->min[axis] = std::min(box->min[axis], p[axis]);
        box->max[axis] = std::max(box->max[axis], p[axis]);
      }
    }
  return box;
}

glm::vec3 snap_to_mesh_grid(glm::vec3 p, const MeshGridBox& box) {
  return {snap_axis(p.x, box.min.x, box.max.x), snap_axis(p.y, box.min.y, box.max.y),
          snap_axis(p.z, box.min.z, box.max.z)};
}

// The box is measured before any point moves and is shared by all lists, so equal points in
// different lists, such as two levels of detail, are still equal afterwards.
void snap_lists_to_mesh_grid(std::span<std::vector<glm::vec3>> lists) {
  const auto box = mesh_grid_box(lists);
  if (!box) return;
  for (std::vector<glm::vec3>& list : lists)
    for (glm::vec3& p : list) p = snap_to_mesh_grid(p, *box);
}

// Each component is rounded by itself and the result is not normalised again, so its length can
// differ slightly from 1.
glm::vec3 quantise_direction(glm::vec3 direction) {
  return {quantise_component(direction.x), quantise_component(direction.y), quantise_component(direction.z)};
}

glm::vec2 quantise_uv(glm::vec2 uv) {
  // The step grows with the value: between 0.5 and 1 it is 1/2048, between 8 and 16 it is 1/128.
  // 0.1 becomes about 0.099976.
  return {glm::unpackHalf1x16(glm::packHalf1x16(uv.x)), glm::unpackHalf1x16(glm::packHalf1x16(uv.y))};
}

void quantise_weights(std::span<float> weights) {
  double sum = 0.0;
  for (const float w : weights) sum += std::isfinite(w) ? static_cast<double>(w) : 0.0;
  // Weights that are all zero have no proportions to keep and are left untouched, which also
  // avoids dividing by zero.
  if (!(sum > 0.0)) return;
  std::vector<std::int32_t> parts(weights.size(), 0);
  std::size_t largest = 0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    const double w = std::isfinite(weights[i]) ? std::max(0.0, static_cast<double>(weights[i])) : 0.0;
    parts[i] = static_cast<std::int32_t>(std::lround(w / sum * kWeightSteps));
    if (weights[i] > weights[largest]) largest = i;
  }
  // Rounding each share separately can miss the total, so the largest weight takes the difference,
  // where it matters least. With 10 steps, three equal weights would round to 3, 3 and 3, and the
  // first would become 4.
  parts[largest] += kWeightSteps - std::accumulate(parts.begin(), parts.end(), 0);
  for (std::size_t i = 0; i < weights.size(); ++i)
    weights[i] = static_cast<float>(static_cast<double>(parts[i]) / kWeightSteps);
}

// Returns true when bytes of the binary buffer changed; rewritten bounds in the JSON do not count.
// An error can come after earlier attributes were already rounded, so the container may then be
// partly changed.
std::expected<bool, std::string> quantise_glb_attributes(red4::GlbContainer& glb) {
  if (!glb.json.contains("meshes") || !glb.json["meshes"].is_array()) return false;
  // bounds are set after every value is quantised, when the tables no longer borrow the document
  std::vector<std::pair<std::uint64_t, red4::AccessorView>> uv_accessors;
  bool changed = false;
  {
    const red4::AccessorTables tables = red4::accessor_tables(glb.json, glb.bin.size());
    for (const Json& mesh : glb.json["meshes"]) {
      if (!mesh.contains("primitives") || !mesh["primitives"].is_array()) continue;
      for (const Json& primitive : mesh["primitives"]) {
        if (!primitive.contains("attributes") || !primitive["attributes"].is_object()) continue;
        const Json& attributes = primitive["attributes"];
        // directions: a tangent's fourth component is its handedness, ±1 as stored
        for (const auto& [key, components] : {std::pair{"NORMAL", 3u}, std::pair{"TANGENT", 4u}}) {
          auto view = float_attribute(attributes, key, tables, components);
          if (!view) return std::unexpected(view.error());
          if (!*view) continue;
          changed |= quantise_elements(glb.bin, **view, 3, [](std::span<float> v) {
            const glm::vec3 q = quantise_direction({v[0], v[1], v[2]});
            v[0] = q.x, v[1] = q.y, v[2] = q.z;
          });
        }
        // texture coordinates
        for (const char* key : {"TEXCOORD_0", "TEXCOORD_1"}) {
          auto view = float_attribute(attributes, key, tables, 2);
          if (!view) return std::unexpected(view.error());
          if (!*view) continue;
          changed |= quantise_elements(glb.bin, **view, 2, [](std::span<float> v) {
            const glm::vec2 q = quantise_uv({v[0], v[1]});
            v[0] = q.x, v[1] = q.y;
          });
          // An accessor shared by several primitives is listed more than once, which only
          // recomputes the same bounds.
          uv_accessors.emplace_back(attributes[key].get<std::uint64_t>(), **view);
        }
        // weights: both sets of a vertex together
        auto set0 = float_attribute(attributes, "WEIGHTS_0", tables, 4);
        if (!set0) return std::unexpected(set0.error());
        auto set1 = float_attribute(attributes, "WEIGHTS_1", tables, 4);
        if (!set1) return std::unexpected(set1.error());
        if (!*set0) continue;
        // A second set of a different length cannot be paired vertex by vertex, so the first set
        // is then rounded alone.
        const bool both = *set1 && (*set1)->count == (*set0)->count;
        std::optional<red4::AccessorView> joints[2];
        for (std::uint32_t set = 0; set < (both ? 2u : 1u); ++set) {
          const std::string key = fmt::format("JOINTS_{}", set);
          if (!attributes.contains(key) || !attributes[key].is_number_unsigned()) continue;
          auto view = red4::resolve_accessor(tables, attributes[key].get<std::uint64_t>(), 4);
          if (!view) return std::unexpected(fmt::format("{}: {}", key, view.error().text()));
          // Joints are kept only when they match the weights one to one; otherwise the clearing
          // step below skips that set.
          if (view->count == (*set0)->count) joints[set] = *view;
        }
        for (std::uint32_t v = 0; v < (*set0)->count; ++v) {
          std::uint64_t at[8];
          float weights[8] = {};
          const std::uint32_t slots = both ? 8 : 4;
          for (std::uint32_t s = 0; s < slots; ++s) {
            const red4::AccessorView& view = s < 4 ? **set0 : **set1;
            // Slots 0 to 3 lie in the first set and 4 to 7 in the second: slot 6 is the third
            // float of WEIGHTS_1, 8 bytes into its element. The offset is kept for writing back.
            at[s] = view.offset + v * view.stride + (s % 4) * sizeof(float);
            weights[s] = read_float(glb.bin, at[s]);
          }
          // All slots share one sum. With 0.9 in the first set and 0.1 in the second, rounding the
          // sets separately would scale each up to 1.
          quantise_weights(std::span<float>(weights, slots));
          for (std::uint32_t s = 0; s < slots; ++s) {
            changed |= write_float(glb.bin, at[s], weights[s]);
            // a slot whose weight rounded away names no joint, as glTF asks of unused slots
            if (weights[s] == 0.0f && joints[s / 4]) changed |= clear_joint(glb.bin, *joints[s / 4], v, s % 4);
          }
        }
      }
    }
  }
  if (uv_accessors.empty() || !glb.json.contains("accessors") || !glb.json["accessors"].is_array()) return changed;
  Json& accessors = glb.json["accessors"];
  // Rounding can move the extreme coordinates, so the stored min and max would no longer match the
  // data: a max of 0.1 has to follow its value to about 0.099976.
  for (const auto& [index, view] : uv_accessors)
    if (index < accessors.size()) refresh_bounds(accessors[index], glb.bin, view, 2);
  return changed;
}

}  // namespace tvl::testkit
