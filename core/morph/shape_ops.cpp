// Shape operations: explicit deltas (inline or from a delta file read once per compile), an
// affine transform R·S about a pivot, a push along the welded base normals, and a move onto
// a stretched sphere with an optional smooth-maximum band; all but deltas weighted by their
// selection, height profile and facing.
#include "core/morph/shape_ops.h"

#include "core/config/profile_match.h"
#include "core/morph/selection_weights.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace tvl::morph {
namespace {

using config::ConfigError;

constexpr float kRadiansPerDegree = 0.017453292f;
constexpr float kDegreesPerRadian = 57.29578f;
constexpr float kFacingBand = 30.0f;          // degrees over which a facing weight falls to 0
// Compared with `d` in apply_spherize, a distance in units of the semi-axes rather than metres:
// with a semi-axis of 0.1 the limit is 0.0000001 along it.
constexpr float kSpherizeCentre = 0.000001f;  // closer to the centre than this: left alone
// Records put in order by a sweep over all places once more than 1/16 of them are touched:
// sorting m places costs about m log m, the sweep one pass (16 is about log2 of a body's
// touched count, rounded down).
constexpr size_t kSweepShareDivisor = 16;

// An std::unexpected converts to an expected of whatever value type the caller returns, so one
// helper serves both the void and the ResolvedSelection functions.
std::unexpected<ConfigError> invalid_config(std::string message) {
  return std::unexpected(ConfigError{ConfigError::Invalid{std::move(message)}});
}

std::unexpected<ConfigError> missing_submesh(std::string_view slider_id, uint32_t submesh) {
  return invalid_config(fmt::format("slider `{}`: submesh {} does not exist", slider_id, submesh));
}

std::unexpected<ConfigError> vertex_out_of_range(std::string_view slider_id, uint32_t vertex, uint32_t submesh,
                                                 size_t count) {
  return invalid_config(
      fmt::format("slider `{}`: vertex {} out of range for submesh {} ({} vertices)", slider_id, vertex, submesh, count));
}

// The result points into the region or into `op` itself, so both must outlive it. An id that is
// not in `regions` fails even when the operation also has an inline selection.
template <class SelectingOp>
std::expected<ResolvedSelection, ConfigError> resolve(const SelectingOp& op, std::string_view kind_name,
                                                      std::string_view slider_id, const RegionMap& regions) {
  if (op.region) {
    const auto found = regions.find(*op.region);
    if (found == regions.end()) return invalid_config(fmt::format("slider `{}`: unknown region `{}`", slider_id, *op.region));
    // The region brings its own submesh; `op.submesh` counts only for an inline selection.
    return ResolvedSelection{found->second->submesh, &found->second->select};
  }
  if (op.selection) return ResolvedSelection{op.submesh, &*op.selection};
  return invalid_config(fmt::format("slider `{}`: {} needs a region or a selection", slider_id, kind_name));
}

// A 3x3 matrix of rows.
using Mat3 = std::array<Vec3, 3>;

// The product applied to a column vector acts as `b` first, then `a`; transform_matrix depends on
// that order.
Mat3 multiply(const Mat3& a, const Mat3& b) {
  Mat3 out;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out[r][c] = (a[r][0] * b[0][c] + a[r][1] * b[1][c]) + a[r][2] * b[2][c];
  }
  return out;
}

Vec3 transform_point(const Mat3& m, const Vec3& v) {
  return {(m[0].x * v.x + m[0].y * v.y) + m[0].z * v.z, (m[1].x * v.x + m[1].y * v.y) + m[1].z * v.z,
          (m[2].x * v.x + m[2].y * v.y) + m[2].z * v.z};
}

// Rx(x)·Ry(y)·Rz(z)·diag(scale): scale along the mesh axes, then turn about z, y, x (fixed axes).
Mat3 transform_matrix(const Vec3& rotate_deg, const Vec3& scale) {
  const Vec3 r = rotate_deg * kRadiansPerDegree;
  const float cx = std::cos(r.x), sx = std::sin(r.x);
  const float cy = std::cos(r.y), sy = std::sin(r.y);
  const float cz = std::cos(r.z), sz = std::sin(r.z);
  const Mat3 rx = {Vec3(1, 0, 0), Vec3(0, cx, -sx), Vec3(0, sx, cx)};
  const Mat3 ry = {Vec3(cy, 0, sy), Vec3(0, 1, 0), Vec3(-sy, 0, cy)};
  const Mat3 rz = {Vec3(cz, -sz, 0), Vec3(sz, cz, 0), Vec3(0, 0, 1)};
  const Mat3 diag = {Vec3(scale.x, 0, 0), Vec3(0, scale.y, 0), Vec3(0, 0, scale.z)};
  // The rightmost factor acts first, so the scale is taken along axes not yet turned. With scale
  // (2, 1, 1) and 90 degrees about z, (1, 0, 0) becomes (2, 0, 0) and then about (0, 2, 0).
  return multiply(multiply(multiply(rx, ry), rz), diag);
}

// Runs `contribute(submesh, vertex, weight, position)` for every selected vertex, after the
// submesh and vertex checks.
template <class SelectingOp, class Contribute>
std::expected<void, ConfigError> for_each_selected(const SelectingOp& op, std::string_view kind_name,
                                                   const OpContext& context, const Contribute& contribute) {
  const auto resolved = resolve(op, kind_name, context.slider_id, context.regions);
  if (!resolved) return std::unexpected(resolved.error());
  const uint32_t submesh = resolved->submesh;
  if (submesh >= context.mesh.size()) return missing_submesh(context.slider_id, submesh);
  const std::vector<Vec3>& base = context.mesh[submesh].positions;
  // The selection is measured on the base positions while `contribute` receives the position from
  // `op_positions`, so a relative key covers the same vertices as it would at rest.
  for (const VertexWeight& entry : selection_weights(*resolved->selection, base)) {
    // Only an index list can fail here, as the shapes and All take their vertices from `base`
    // itself. Entries before the bad one have already been contributed and stay in the map.
    if (entry.vertex >= base.size()) return vertex_out_of_range(context.slider_id, entry.vertex, submesh, base.size());
    contribute(submesh, entry.vertex, entry.weight, context.op_positions[submesh][entry.vertex]);
  }
  return {};
}

std::expected<void, ConfigError> apply_transform(const config::TransformOp& op, const OpContext& context,
                                                 OffsetMap& plain) {
  const Mat3 m = transform_matrix(to_vec3(op.rotate_deg), to_vec3(op.scale));
  const Vec3 pivot = to_vec3(op.pivot);
  const Vec3 translate = to_vec3(op.translate);
  return for_each_selected(op, "transform", context, [&](uint32_t s, uint32_t v, float w, const Vec3& p) {
    // The translation is added after the pivot is restored, so it is neither scaled nor turned.
    const Vec3 moved = (transform_point(m, p - pivot) + pivot) + translate;
    // What is stored is the displacement, faded by weight and height: scale 2 about a pivot at 0
    // takes x = 0.1 to 0.2, and weight 0.5 leaves an offset of 0.05. The profile is read at the
    // height before the move.
    plain.add(s, v, (moved - p) * w * along_z_factor(op.along_z, p.z));
  });
}

std::expected<void, ConfigError> apply_inflate(const config::InflateOp& op, const OpContext& context,
                                               OffsetMap& plain, OffsetMap& sharp) {
  OffsetMap& target = op.sharp ? sharp : plain;
  const Vec3 axes = to_vec3(op.axes);
  return for_each_selected(op, "inflate", context, [&](uint32_t s, uint32_t v, float w, const Vec3& p) {
    // A copy, since hold_center may change it below and the welded normal is shared by all
    // vertices with the same weld id.
    Vec3 n = context.welded.normals[context.welded.weld_ids[s][v]];
    // The sign of `h` separates a push outward from a pull inward; hold_center acts only on the
    // former. At p.x = 0.02 with n.x = -0.6 the product is negative, so a positive `h` moves the
    // vertex in y and z alone.
    const float h = w * op.distance * along_z_factor(op.along_z, p.z);
    // an outward push toward the middle plane x = 0 keeps only its y and z parts
    if (op.hold_center && h > 0.0f && p.x * n.x < 0.0f) n.x = 0.0f;
    const float fw = op.facing ? facing_weight(n, to_vec3(*op.facing), op.facing_angle) : 1.0f;
    target.add(s, v, Vec3(axes.x * n.x, axes.y * n.y, axes.z * n.z) * (h * fw));
  });
}

std::expected<void, ConfigError> apply_spherize(const config::SpherizeOp& op, const OpContext& context,
                                                OffsetMap& plain) {
  const Vec3 center = to_vec3(op.center);
  const Vec3 semi_axes = to_vec3(op.stretch) * op.radius;
  return for_each_selected(op, "spherize", context, [&](uint32_t s, uint32_t v, float w, const Vec3& p) {
    // Dividing by the semi-axes turns the stretched sphere into a unit sphere, so `d` is 1 on its
    // surface, below 1 inside and above 1 outside.
    const Vec3 q = (p - center) / semi_axes;
    const float d = std::sqrt((q.x * q.x + q.y * q.y) + q.z * q.z);
    float target_radius;
    if (op.pull) {
      // Points from inside and outside alike head for the surface; without `pull` they are only
      // pushed outward.
      target_radius = 1.0f;
    } else if (op.blend > 0.0f) {
      // a smooth maximum of 1 and d over a band `blend` wide
      const float t = std::clamp((d - 1.0f) * 0.5f / op.blend + 0.5f, 0.0f, 1.0f);
      // The band runs from d = 1 - blend, where the result is 1, to d = 1 + blend, where it is d.
      // With blend 0.2 and d = 1, t is 0.5 and the target is 0.5 * 0.1 + 1 = 1.05.
      target_radius = (1.0f - t) * (op.blend * t) + ((d - 1.0f) * t + 1.0f);
    } else {
      target_radius = std::max(d, 1.0f);
    }
    // Near the centre there is no usable direction and q / d would blow up. Without `pull`, a
    // point already at or beyond its target stays where it is.
    if (d < kSpherizeCentre || (!op.pull && d >= target_radius)) return;
    const Vec3 u = q / d;
    float fw = 1.0f;
    if (op.facing) {
      fw = facing_weight(u, to_vec3(*op.facing), op.facing_angle);
      if (!(fw > 0.0f)) return;
    }
    // The target is scaled back to mesh space before `p` is subtracted. With radius 0.1, stretch 1
    // and the centre at 0, a point at x = 0.05 has d = 0.5 and target 1, so its full offset is
    // 0.05; `amount` 0.5 goes half the way.
    plain.add(s, v, ((center + semi_axes * u * target_radius) - p) * w * fw * op.amount);
  });
}

// OffsetMap::add indexes without checks, so both numbers are tested here first.
std::expected<void, ConfigError> add_delta(std::string_view slider_id, const std::vector<Submesh>& mesh,
                                           uint32_t submesh, uint32_t vertex, const Vec3& offset, OffsetMap& plain) {
  if (submesh >= mesh.size()) return missing_submesh(slider_id, submesh);
  const size_t count = mesh[submesh].positions.size();
  if (vertex >= count) return vertex_out_of_range(slider_id, vertex, submesh, count);
  plain.add(submesh, vertex, offset);
  return {};
}

std::expected<void, ConfigError> apply_delta(const config::DeltaOp& op, const OpContext& context, OffsetMap& plain) {
  // The shorter list sets the count; indices or offsets without a partner are ignored.
  const size_t pairs = std::min(op.indices.size(), op.offsets.size());
  for (size_t i = 0; i < pairs; ++i) {
    auto added = add_delta(context.slider_id, context.mesh, op.submesh, op.indices[i], to_vec3(op.offsets[i]), plain);
    if (!added) return added;
  }
  if (!op.file) return {};
  // The cache outlives this call, so a second operation naming the same text reuses the records. A
  // failed read returns before anything is stored.
  auto cached = context.delta_cache.find(*op.file);
  if (cached == context.delta_cache.end()) {
    auto records = config::read_delta_file(config::slider_set_relative_path(context.slider_set, *op.file));
    if (!records) return std::unexpected(records.error());
    cached = context.delta_cache.emplace(*op.file, std::move(*records)).first;
  }
  // Each record names its own submesh, so `op.submesh` applies only to the inline pairs. Inline
  // and file offsets for the same vertex add up.
  for (const config::DeltaRecord& record : cached->second) {
    auto added = add_delta(context.slider_id, context.mesh, record.submesh, record.vertex, to_vec3(record.offset), plain);
    if (!added) return added;
  }
  return {};
}

}  // namespace

// Running totals give each vertex one place: submeshes of 3 and 5 vertices give starts {0, 3, 8},
// so vertex 2 of submesh 1 is at place 5. The extra last entry holds the total, and is 0 for an
// empty mesh. Places are 32-bit, so the total must fit.
OffsetMap::OffsetMap(const std::vector<Submesh>& mesh) {
  submesh_starts_.resize(mesh.size() + 1, 0);
  for (size_t s = 0; s < mesh.size(); ++s) {
    submesh_starts_[s + 1] = submesh_starts_[s] + static_cast<uint32_t>(mesh[s].positions.size());
  }
  sums_.assign(submesh_starts_.back(), Vec3(0.0f));
  touched_.assign(submesh_starts_.back(), 0);
}

void OffsetMap::add(uint32_t submesh, uint32_t vertex, const Vec3& offset) {
  const uint32_t place = submesh_starts_[submesh] + vertex;
  // The flag keeps each place in the list once, however many operations add to it. It stays set
  // even if the sum returns to zero; take_records drops such entries.
  if (!touched_[place]) {
    touched_[place] = 1;
    touched_places_.push_back(place);
  }
  sums_[place] += offset;
}

// `weights` must have the shape of the mesh the map was built from.
std::vector<config::DeltaRecord> OffsetMap::take_records(const std::vector<std::vector<float>>& weights) {
  // places ascend with (submesh, vertex), since submeshes are laid out in order; many places
  // are put in order by a sweep over the touched flags, few by a sort
  if (touched_places_.size() > touched_.size() / kSweepShareDivisor) {
    // Flags and list hold the same places, so the sweep overwrites the list exactly, without
    // resizing. Of 1600 places, 101 touched ones take this path and 100 are sorted.
    size_t next = 0;
    for (uint32_t place = 0; place < touched_.size(); ++place) {
      if (touched_[place]) touched_places_[next++] = place;
    }
  } else {
    std::sort(touched_places_.begin(), touched_places_.end());
  }
  std::vector<config::DeltaRecord> records;
  records.reserve(touched_places_.size());
  uint32_t submesh = 0;
  // Ascending places let `submesh` move only forward. The inner loop can take several steps, to
  // pass empty submeshes: with starts {0, 3, 3, 8}, place 3 is vertex 0 of submesh 2.
  for (uint32_t place : touched_places_) {
    while (place >= submesh_starts_[submesh + 1]) ++submesh;
    const uint32_t vertex = place - submesh_starts_[submesh];
    const Vec3 scaled = sums_[place] * weights[submesh][vertex];
    if (any_nonzero(scaled)) records.push_back({submesh, vertex, {scaled.x, scaled.y, scaled.z}});
    // Resetting just the touched places leaves the map ready for reuse without clearing the whole
    // array.
    sums_[place] = Vec3(0.0f);
    touched_[place] = 0;
  }
  touched_places_.clear();
  return records;
}

// These overloads make the file-local template callable from outside; each passes the same kind
// name as its apply function, so the messages agree.
std::expected<ResolvedSelection, ConfigError> resolve_op_selection(const config::TransformOp& op,
                                                                  std::string_view slider_id, const RegionMap& regions) {
  return resolve(op, "transform", slider_id, regions);
}

std::expected<ResolvedSelection, ConfigError> resolve_op_selection(const config::InflateOp& op,
                                                                  std::string_view slider_id, const RegionMap& regions) {
  return resolve(op, "inflate", slider_id, regions);
}

std::expected<ResolvedSelection, ConfigError> resolve_op_selection(const config::SpherizeOp& op,
                                                                  std::string_view slider_id, const RegionMap& regions) {
  return resolve(op, "spherize", slider_id, regions);
}

// The pairs must be in ascending order of height, for the end tests and the binary search alike.
float along_z_factor(std::span<const config::Float2> along_z, float z) {
  if (along_z.empty()) return 1.0f;
  if (z <= along_z.front()[0]) return along_z.front()[1];
  if (z >= along_z.back()[0]) return along_z.back()[1];
  // The two returns above leave z strictly between the end heights, so both neighbours exist and
  // `hi` lies above `lo`, which keeps the divisor above zero. For pairs (1.0, 0) and (1.5, 1), z =
  // 1.2 gives 0.2 * 1 / 0.5 = 0.4.
  const auto hi = std::upper_bound(along_z.begin(), along_z.end(), z,
                                   [](float height, const config::Float2& pair) { return height < pair[0]; });
  const auto lo = hi - 1;
  return (*lo)[1] + (z - (*lo)[0]) * ((*hi)[1] - (*lo)[1]) / ((*hi)[0] - (*lo)[0]);
}

float facing_weight(const Vec3& direction, const Vec3& facing, float facing_angle) {
  // Only `facing` is normalized here; `direction` is used at the length it comes with. The clamp
  // keeps rounding from pushing the cosine past 1, where acos gives NaN.
  const float c = std::clamp(dot(normalize_or_zero(facing), direction), -1.0f, 1.0f);
  const float angle = std::acos(c) * kDegreesPerRadian;
  // With facing_angle 45, an angle of 60 gives t = 15 / 30 = 0.5 and weight 0.5; 45 or less gives
  // 1, 75 or more gives 0.
  const float t = std::clamp((facing_angle + kFacingBand - angle) / kFacingBand, 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

std::expected<void, ConfigError> apply_op(const config::Op& op, const OpContext& context, OffsetMap& plain,
                                          OffsetMap& sharp) {
  if (const auto* delta = std::get_if<config::DeltaOp>(&op.kind)) return apply_delta(*delta, context, plain);
  if (const auto* transform = std::get_if<config::TransformOp>(&op.kind)) return apply_transform(*transform, context, plain);
  if (const auto* inflate = std::get_if<config::InflateOp>(&op.kind)) return apply_inflate(*inflate, context, plain, sharp);
  // The last kind is taken without a test: std::get throws if the variant holds anything else, so
  // a new kind needs its own branch above.
  return apply_spherize(std::get<config::SpherizeOp>(op.kind), context, plain);
}

}  // namespace tvl::morph
