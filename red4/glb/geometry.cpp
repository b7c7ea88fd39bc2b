// Geometry write-back in place, and normal transfer: authored normals follow the rotation of
// the welded face normal around their position (the shortest arc from old to new), so split
// normals at hard edges turn together and stay split.
#include "red4/glb/geometry.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include <glm/geometric.hpp>
#include <glm/gtc/constants.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "red4/glb/json_fields.h"

namespace tvl::red4 {

namespace {

constexpr float kWeldScale = 100000.0f;                 // metres to 0.01 mm cells
constexpr float kDirectionTolerance = 1e-6f;            // per component, between unit face normals
constexpr float kParallelDot = 1.0f - 2.0f * FLT_EPSILON;  // 0.99999976: closer counts as (anti)parallel

// Two positions weld only when all three cell numbers match, so closeness alone is not enough: x =
// 0.0000149 falls in cell 1 and x = 0.0000151 in cell 2, and the two stay apart.
struct WeldKey {
  std::int32_t x, y, z;
  bool operator==(const WeldKey&) const = default;
};

// A float outside the range of the integer type has no defined conversion, so NaN and both ends
// are settled before the cast. Infinities saturate like any other value that is too large.
std::int32_t weld_coordinate(float value) {
  const float cell = std::round(value * kWeldScale);  // half away from zero
  if (std::isnan(cell)) return 0;
  // 2^31 is exact as a float while the largest int32 is not; the next float below it is
  // 2147483520, so whatever passes both tests fits the cast.
  if (cell >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (cell <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(cell);
}

// Each coordinate goes through uint32 first, so a negative one is not sign-extended over the upper
// half. The closing shifts carry high bits down, because weld_ids keeps only the low bits as a
// slot number. Equal hashes cost extra probes but no wrong welds, since the keys themselves are
// compared.
std::uint64_t weld_hash(const WeldKey& key) {
  std::uint64_t h = static_cast<std::uint32_t>(key.x) * 0x9E3779B97F4A7C15ull;
  h ^= static_cast<std::uint32_t>(key.y) * 0xC2B2AE3D27D4EB4Full;
  h ^= static_cast<std::uint32_t>(key.z) * 0x165667B19E3779F9ull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 32);
}

// A non-zero finite vector scaled to unit length, else zero.
glm::vec3 normalize_or_zero(glm::vec3 v) {
  // A zero length gives an infinite reciprocal and an infinite length gives 0, so the two tests
  // turn both into the zero vector; NaN fails them as well. Callers can then compare with zero to
  // learn that there is no direction.
  const float reciprocal = 1.0f / glm::length(v);
  if (!std::isfinite(reciprocal) || !(reciprocal > 0.0f)) return glm::vec3(0.0f);
  return v * reciprocal;
}

// Some unit vector perpendicular to unit vector n (a branch-free orthonormal basis).
glm::vec3 any_perpendicular(glm::vec3 n) {
  // Taking the sign of n.z keeps the magnitude of sign + n.z at 1 or more, so the division below
  // cannot blow up. For n = (0, 0, 1), a is -0.5 and the result is (0, 1, 0).
  const float sign = std::copysign(1.0f, n.z);
  const float a = -1.0f / (sign + n.z);
  const float b = n.x * n.y * a;
  return {b, sign + n.y * n.y * a, -n.y};
}

// The shortest-arc rotation turning unit vector `from` into unit vector `to`.
glm::quat rotation_arc(glm::vec3 from, glm::vec3 to) {
  const float dot = glm::dot(from, to);
  // Near dot = -1 both the cross product and 1 + dot vanish, leaving nothing to normalise, so
  // opposite vectors get a half turn about some perpendicular axis instead. Nearly equal vectors
  // get the identity.
  if (dot > kParallelDot) return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  if (dot < -kParallelDot) return glm::angleAxis(glm::pi<float>(), any_perpendicular(from));
  const glm::vec3 axis = glm::cross(from, to);
  // Normalising (1 + dot, cross) yields the half-angle quaternion without any trigonometry. From
  // +x to +y, dot is 0 and the axis (0, 0, 1), so (1, 0, 0, 1) becomes (0.707, 0, 0, 0.707), a
  // quarter turn about z.
  return glm::normalize(glm::quat(1.0f + dot, axis.x, axis.y, axis.z));
}

bool directions_differ(glm::vec3 a, glm::vec3 b) {
  return std::abs(a.x - b.x) > kDirectionTolerance || std::abs(a.y - b.y) > kDirectionTolerance ||
         std::abs(a.z - b.z) > kDirectionTolerance;
}

// The caller must make sure that all `count` floats from byte `at` on lie inside `bin`. Copying
// bytes avoids any demand on the alignment of `at`.
void store_floats(std::vector<std::uint8_t>& bin, std::uint64_t at, const float* values, std::size_t count) {
  std::memcpy(bin.data() + at, values, count * sizeof(float));
}

// Per-component minimum and maximum of N-float vectors, NaN skipped, as JSON arrays.
template <int N, typename Vec>
std::pair<Json, Json> float_bounds(std::span<const Vec> values) {
  // The bounds start inverted, so the first ordinary value replaces both. A comparison with NaN is
  // false, which is how NaN gets skipped.
  float lo[N], hi[N];
  std::fill_n(lo, N, FLT_MAX);
  std::fill_n(hi, N, -FLT_MAX);
  for (const Vec& value : values)
    for (int c = 0; c < N; ++c) {
      if (value[c] < lo[c]) lo[c] = value[c];
      if (value[c] > hi[c]) hi[c] = value[c];
    }
  Json min = Json::array(), max = Json::array();
  for (int c = 0; c < N; ++c) {
    min.push_back(json_f32(lo[c]));
    max.push_back(json_f32(hi[c]));
  }
  return {std::move(min), std::move(max)};
}

Red4Error primitive_error(const GlbPrimitive& primitive, std::string_view what) {
  return Red4Error::format(fmt::format("{}: {}", primitive.name, what));
}

// New texture coordinates of one primitive written over set `uv_set`; bounds follow when the
// accessor already carries them.
Red4Result<void> write_uvs(const GlbPrimitive& primitive, std::uint32_t uv_set, std::span<const glm::vec2> uvs,
                           Json& accessors, std::vector<std::uint8_t>& bin) {
  // `uv_set` indexes without a check here; apply_geometry has already limited it to 0 or 1.
  const std::optional<UvSource>& source = primitive.uv_sources[uv_set];
  if (!source) return std::unexpected(primitive_error(primitive, "no float texture coordinates"));
  if (uvs.size() != primitive.vertex_count())
    return std::unexpected(primitive_error(
        primitive, fmt::format("expected {} texture coordinates, got {}", primitive.vertex_count(), uvs.size())));
  // Only the 8 bytes of each pair change, so attributes interleaved between them survive. With
  // offset 24 and stride 32, vertex 2 is written at byte 88.
  for (std::size_t k = 0; k < uvs.size(); ++k) store_floats(bin, source->offset + k * source->stride, glm::value_ptr(uvs[k]), 2);
  Json& accessor = accessors[source->accessor];
  // glTF requires bounds for POSITION but not for texture coordinates, so none are added. If
  // either one is present both are rewritten, or the old values would contradict the new data.
  if (accessor.contains("min") || accessor.contains("max")) {
    auto [min, max] = float_bounds<2>(uvs);
    accessor["min"] = std::move(min);
    accessor["max"] = std::move(max);
  }
  return {};
}

}  // namespace

std::vector<std::uint32_t> weld_ids(std::span<const glm::vec3> positions) {
  // open addressing over the cell keys; a slot holds group id + 1, 0 when empty
  const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(16, positions.size() * 2));
  // The capacity is a power of two, so the mask both picks a slot and wraps the probe. It is at
  // least twice the vertex count, which leaves empty slots for the probe to stop at: 5000
  // positions get 16384 slots.
  const std::size_t mask = capacity - 1;
  std::vector<std::uint32_t> slots(capacity, 0);
  std::vector<WeldKey> group_keys;
  std::vector<std::uint32_t> ids(positions.size());
  for (std::size_t v = 0; v < positions.size(); ++v) {
    const WeldKey key{weld_coordinate(positions[v].x), weld_coordinate(positions[v].y), weld_coordinate(positions[v].z)};
    std::size_t slot = weld_hash(key) & mask;
    while (slots[slot] != 0 && !(group_keys[slots[slot] - 1] == key)) slot = (slot + 1) & mask;
    if (slots[slot] == 0) {
      // Pushing the key first makes the new size equal to group id + 1, the value a slot holds.
      // Cells A, B, A thus get ids 0, 1, 0, without gaps, and transfer_normals counts on that when
      // it takes the largest id + 1 as the group count.
      group_keys.push_back(key);
      slots[slot] = static_cast<std::uint32_t>(group_keys.size());
    }
    ids[v] = slots[slot] - 1;
  }
  return ids;
}

// The sums are gathered per group and then handed out to the vertices. A cross product is as long
// as twice the triangle's area, so larger faces weigh more. Each id in `weld` must be below
// `group_count`.
std::vector<glm::vec3> welded_normal_sums(std::span<const glm::vec3> positions, std::span<const std::uint32_t> indices,
                                          std::span<const std::uint32_t> weld, std::size_t group_count) {
  assert(weld.size() == positions.size());
  std::vector<glm::vec3> group_sums(group_count, glm::vec3(0.0f));
  // Adding 3 on the left avoids an unsigned underflow for fewer than three indices; one or two
  // left over at the end are ignored.
  for (std::size_t t = 0; t + 3 <= indices.size(); t += 3) {
    const std::uint32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
    if (a >= positions.size() || b >= positions.size() || c >= positions.size()) continue;
    const glm::vec3 face = glm::cross(positions[b] - positions[a], positions[c] - positions[a]);
    group_sums[weld[a]] += face;
    group_sums[weld[b]] += face;
    group_sums[weld[c]] += face;
  }
  std::vector<glm::vec3> sums(positions.size());
  for (std::size_t v = 0; v < positions.size(); ++v) sums[v] = group_sums[weld[v]];
  return sums;
}

std::vector<glm::vec3> transfer_normals(std::span<const glm::vec3> old_positions,
                                        std::span<const glm::vec3> new_positions,
                                        std::span<const std::uint32_t> indices, std::span<const glm::vec3> normals) {
  assert(old_positions.size() == new_positions.size() && normals.size() == old_positions.size());
  // The groups come from the old positions and serve both sums. Vertices duplicated along a seam
  // therefore get the same rotation even if the move drives them into different cells.
  const std::vector<std::uint32_t> weld = weld_ids(old_positions);
  // An empty list has no largest element to dereference, hence the separate case.
  const std::size_t group_count = weld.empty() ? 0 : *std::max_element(weld.begin(), weld.end()) + 1;
  const std::vector<glm::vec3> old_sums = welded_normal_sums(old_positions, indices, weld, group_count);
  const std::vector<glm::vec3> new_sums = welded_normal_sums(new_positions, indices, weld, group_count);

  std::vector<glm::vec3> result(normals.begin(), normals.end());
  for (std::size_t k = 0; k < result.size(); ++k) {
    const glm::vec3 from = normalize_or_zero(old_sums[k]);
    const glm::vec3 to = normalize_or_zero(new_sums[k]);
    const glm::vec3 zero(0.0f);
    // A vertex without a usable face direction before or after, such as one that no triangle
    // touches, gives no rotation to apply. Here and where the direction stayed the same, the
    // copied authored normal is left untouched to the bit.
    if (from == zero || to == zero || !directions_differ(from, to)) continue;
    result[k] = normalize_or_zero(rotation_arc(from, to) * normals[k]);
  }
  return result;
}

Red4Result<GlbContainer> apply_geometry(const GlbMesh& mesh, const MorphedPositions& positions,
                                        const GlbWriteOptions& options) {
  const std::size_t count = mesh.primitives.size();
  if (positions.size() != count || (options.uvs && (options.uvs->size() != count || options.uv_set > 1)))
    return std::unexpected(Red4Error::format(fmt::format("expected {} submeshes, got {}", count, positions.size())));

  // Old values are read from mesh.bin and new ones written to this copy, so what one primitive
  // writes cannot disturb the comparison for the next. An error midway drops the copy along with
  // its partial edits.
  GlbContainer out{mesh.json, mesh.bin};
  for (std::size_t i = 0; i < count; ++i) {
    const GlbPrimitive& primitive = mesh.primitives[i];
    const std::vector<glm::vec3>& moved = positions[i];
    if (moved.size() != primitive.vertex_count())
      return std::unexpected(primitive_error(
          primitive, fmt::format("expected {} vertices, got {}", primitive.vertex_count(), moved.size())));
    // A primitive exists only when its POSITION accessor resolved, so `accessors` is an array
    // holding every index recorded below.
    Json& accessors = out.json["accessors"];

    // Texture coordinates come before the test for unmoved positions, whose `continue` would
    // otherwise skip them.
    if (options.uvs && (*options.uvs)[i]) {
      auto written = write_uvs(primitive, options.uv_set, *(*options.uvs)[i], accessors, out.bin);
      if (!written) return std::unexpected(written.error());
    }

    // positions, compared with the unchanged BIN
    const std::vector<glm::vec3> old_positions = read_vec3_values(primitive.position.view, mesh.bin);
    std::vector<glm::vec3> new_positions(moved.size());
    std::transform(moved.begin(), moved.end(), new_positions.begin(), gltf_from_game);
    // The comparison is exact and made in the file's axes. One differing component is enough to
    // rewrite the positions, bounds and normals of the whole primitive. A primitive without
    // vertices also leaves here, before bounds of nothing could be written.
    if (old_positions == new_positions) continue;

    const AccessorView& view = primitive.position.view;
    for (std::size_t k = 0; k < new_positions.size(); ++k)
      store_floats(out.bin, view.offset + k * view.stride, glm::value_ptr(new_positions[k]), 3);
    auto [min, max] = float_bounds<3>(std::span<const glm::vec3>(new_positions));
    Json& accessor = accessors[primitive.position.accessor];
    accessor["min"] = std::move(min);
    accessor["max"] = std::move(max);

    // normals turn with the surface around them
    if (primitive.normal) {
      // The normals stay in the file's axes, like both position lists, so no conversion is needed
      // on the way in or out.
      const std::vector<glm::vec3> old_normals = read_vec3_values(primitive.normal->view, mesh.bin);
      const std::vector<glm::vec3> new_normals =
          transfer_normals(old_positions, new_positions, primitive.indices, old_normals);
      const AccessorView& normal_view = primitive.normal->view;
      for (std::size_t k = 0; k < new_normals.size(); ++k)
        store_floats(out.bin, normal_view.offset + k * normal_view.stride, glm::value_ptr(new_normals[k]), 3);
    }
  }
  return out;
}

Red4Result<std::vector<std::uint8_t>> write_glb_geometry(const GlbMesh& mesh, const MorphedPositions& positions,
                                                         const GlbWriteOptions& options) {
  auto applied = apply_geometry(mesh, positions, options);
  if (!applied) return std::unexpected(applied.error());
  return write_glb_container(applied->json, applied->bin);
}

Red4Result<std::vector<std::uint8_t>> write_glb_positions(const GlbMesh& mesh, const MorphedPositions& positions) {
  // Default options hold no texture coordinates, so `uv_set` plays no part.
  return write_glb_geometry(mesh, positions, GlbWriteOptions{});
}

}  // namespace tvl::red4
