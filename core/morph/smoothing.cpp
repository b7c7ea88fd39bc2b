// Group smoothing (Laplacian, or Taubin's λ|μ pair to avoid shrinking) of welded offsets split
// into a normal and a tangent part, on the moved vertices and as many neighbour rings as
// passes; and triangle repair, which relaxes the offsets of inverted faces' corners and two
// rings around them, sweep by sweep, testing only the faces around what it just moved. Its
// first sweep tests every face, or, when the caller knows which welded vertices moved, only
// the faces around them and those turned over at rest: a face whose corners have no offset
// is where it was at rest.
#include "core/morph/smoothing.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace tvl::morph {
namespace {

constexpr float kLambda = 0.5f;       // smoothing step
constexpr float kMu = -0.53f;         // Taubin's inflating step
constexpr float kInvertedCos = -0.5f; // a face turned past 120 degrees is inverted
constexpr float kRelaxFactor = 0.5f;
constexpr int kRepairSweeps = 120;
constexpr int kRepairRings = 2;
constexpr uint32_t kUnvisited = std::numeric_limits<uint32_t>::max();

// Per-vertex offsets averaged onto welded vertices (a welded vertex without any counts as 1).
std::vector<Vec3> welded_average(const WeldedMesh& welded, size_t n, const auto& offset_of) {
  std::vector<Vec3> sums(n, Vec3(0.0f));
  std::vector<uint32_t> counts(n, 0);
  for (size_t k = 0; k < welded.weld_ids.size(); ++k) {
    const std::vector<uint32_t>& ids = welded.weld_ids[k];
    for (size_t j = 0; j < ids.size(); ++j) {
      sums[ids[j]] += offset_of(k, j);
      ++counts[ids[j]];
    }
  }
  for (size_t i = 0; i < n; ++i) sums[i] /= static_cast<float>(std::max<uint32_t>(counts[i], 1));
  return sums;
}

template <class Value>
Value neighbor_mean(const WeldedMesh& welded, std::span<const Value> values, uint32_t v) {
  const uint32_t begin = welded.neighbor_offsets[v];
  const uint32_t end = welded.neighbor_offsets[v + 1];
  Value sum{0.0f};
  for (uint32_t at = begin; at < end; ++at) sum += values[welded.neighbors[at]];
  return sum / static_cast<float>(end - begin);
}

template <class Value>
std::vector<Value> step(const WeldedMesh& welded, std::span<const Value> current, std::span<const Value> reference,
                        std::span<const uint32_t> active, float lambda) {
  std::vector<Value> out(active.size());
  for (size_t a = 0; a < active.size(); ++a) {
    const uint32_t v = active[a];
    const float w = welded.vertex_weights[v];
    if (w == 0.0f) {
      out[a] = reference[v];
      continue;
    }
    Value m = current[v];
    if (welded.neighbor_offsets[v] != welded.neighbor_offsets[v + 1]) {
      m = current[v] + (neighbor_mean(welded, current, v) - current[v]) * lambda;
    }
    out[a] = reference[v] * (1.0f - w) + m * w;
  }
  return out;
}

// Runs the passes on one part (normal or tangent) of the active vertices' offsets.
template <class Value>
void smooth_part(const WeldedMesh& welded, std::vector<Value>& values, std::span<const uint32_t> active,
                 uint32_t whole, float fraction, uint32_t passes, bool taubin) {
  const std::vector<Value> reference = values;
  std::vector<Value> snapshot(active.size());
  for (uint32_t pass = 0; pass < passes; ++pass) {
    const bool last_partial = pass == whole;
    if (last_partial) {
      for (size_t a = 0; a < active.size(); ++a) snapshot[a] = values[active[a]];
    }
    const auto write = [&](const std::vector<Value>& next) {
      for (size_t a = 0; a < active.size(); ++a) values[active[a]] = next[a];
    };
    write(step<Value>(welded, values, reference, active, kLambda));
    if (taubin) write(step<Value>(welded, values, reference, active, kMu));
    if (last_partial) {
      // the last pass counts only by the fraction that is left
      for (size_t a = 0; a < active.size(); ++a) {
        Value& value = values[active[a]];
        value = snapshot[a] + (value - snapshot[a]) * fraction;
      }
    }
  }
}

}  // namespace

void smooth_group_offsets(const WeldedMesh& welded, const SmoothingJob& job, MorphedPositions& result,
                          std::vector<uint32_t>* written) {
  const size_t n = welded.vertex_weights.size();
  std::vector<Vec3> a = welded_average(welded, n, [&](size_t k, size_t j) { return job.accumulator[k][j]; });

  // normal and tangent parts
  const size_t with_normal = std::min(n, welded.normals.size());
  std::vector<float> normal_part(n, 0.0f);
  std::vector<Vec3> tangent_part = a;
  for (size_t i = 0; i < with_normal; ++i) {
    normal_part[i] = dot(a[i], welded.normals[i]);
    tangent_part[i] = a[i] - welded.normals[i] * normal_part[i];
  }

  // passes: whole ones, then one more for a fraction
  const float amount = job.amount;
  uint32_t whole = 0;
  if (amount >= static_cast<float>(std::numeric_limits<uint32_t>::max())) {
    whole = std::numeric_limits<uint32_t>::max();
  } else if (amount > 0.0f) {
    whole = static_cast<uint32_t>(std::floor(amount));
  }
  const float fraction = amount - static_cast<float>(whole);
  const uint32_t passes = fraction > 0.0f ? whole + 1 : whole;
  const bool taubin = job.method == config::SmoothMethod::taubin;

  // active region: the moved vertices and as many rings around them as the passes reach
  uint32_t rings = amount > static_cast<float>(whole) ? whole + 1 : whole;
  if (taubin) rings *= 2;
  std::vector<uint32_t> layer(n, kUnvisited);
  std::vector<uint32_t> active;
  for (uint32_t i = 0; i < n; ++i) {
    if (any_nonzero(a[i])) {
      layer[i] = 0;
      active.push_back(i);
    }
  }
  if (active.empty()) return;
  size_t layer_begin = 0;
  for (uint32_t ring = 1; ring <= rings; ++ring) {
    const size_t layer_end = active.size();
    for (size_t at = layer_begin; at < layer_end; ++at) {
      const uint32_t v = active[at];
      for (uint32_t e = welded.neighbor_offsets[v]; e < welded.neighbor_offsets[v + 1]; ++e) {
        const uint32_t u = welded.neighbors[e];
        if (layer[u] != kUnvisited) continue;
        layer[u] = ring;
        active.push_back(u);
      }
    }
    if (active.size() == layer_end) break;
    layer_begin = layer_end;
  }
  std::sort(active.begin(), active.end());

  smooth_part(welded, normal_part, active, whole, fraction, passes, taubin);
  smooth_part(welded, tangent_part, active, whole, fraction, passes, taubin);
  for (uint32_t i : active) {
    a[i] = i < with_normal ? tangent_part[i] + welded.normals[i] * normal_part[i] : tangent_part[i];
  }

  // coincident vertices receive the same offset; vertices outside the region receive nothing
  if (written != nullptr) written->insert(written->end(), active.begin(), active.end());
  for (size_t k = 0; k < welded.weld_ids.size(); ++k) {
    const std::vector<uint32_t>& ids = welded.weld_ids[k];
    for (size_t j = 0; j < ids.size(); ++j) {
      if (layer[ids[j]] != kUnvisited) result[k][j] += a[ids[j]];
    }
  }
}

std::vector<std::pair<uint32_t, Vec3>> relax_offsets(const WeldedMesh& welded, std::span<const Vec3> offsets,
                                                     std::span<const uint32_t> region) {
  std::vector<std::pair<uint32_t, Vec3>> relaxed;
  relaxed.reserve(region.size());
  for (uint32_t v : region) {
    const float w = welded.vertex_weights[v];
    if (!(w > 0.0f) || welded.neighbor_offsets[v] == welded.neighbor_offsets[v + 1]) continue;
    relaxed.emplace_back(v, offsets[v] + (neighbor_mean(welded, offsets, v) - offsets[v]) * kRelaxFactor * w);
  }
  return relaxed;
}

namespace {

// True when the face with shaped corners (p0, p1, p2) has turned by more than 120 degrees.
[[gnu::always_inline]] inline bool turned_over(const WeldedTriangle& triangle, const Vec3& p0, const Vec3& p1,
                                               const Vec3& p2) {
  const Vec3 normal = cross(p1 - p0, p2 - p0);
  const float along = dot(normal, triangle.normal);
  // a face not turned past 90 degrees needs no square root (the bound is never positive)
  if (!(along < 0.0f)) return false;
  return along < kInvertedCos * std::sqrt(length_sq(normal));
}

// The offset of welded vertex v: its members' offsets summed in member order, divided by
// their number (as a welded average of the offsets sums them).
Vec3 member_average(const MorphModel& model, const MorphedPositions& result, uint32_t v) {
  const WeldedMesh& welded = *model.welded;
  Vec3 sum(0.0f);
  for (uint32_t m = welded.member_offsets[v]; m < welded.member_offsets[v + 1]; ++m) {
    const VertexRef& member = welded.members[m];
    sum += result[member.submesh][member.vertex] - model.base[member.submesh].positions[member.vertex];
  }
  return sum / static_cast<float>(std::max<uint32_t>(welded.member_offsets[v + 1] - welded.member_offsets[v], 1));
}

// The sweeps of the repair, the first over `candidates` (every turned-over face among them;
// no other face turned over), with `off` the welded offsets; writes the relaxed vertices into
// `result` and returns them.
std::vector<uint32_t> relax_sweeps(const MorphModel& model, MorphedPositions& result, std::span<Vec3> off,
                                   std::vector<uint32_t> candidates) {
  const WeldedMesh& welded = *model.welded;
  const size_t n = welded.vertex_weights.size();
  const auto inverted = [&](uint32_t t) {
    const WeldedTriangle& triangle = welded.triangles[t];
    const auto& [c0, c1, c2] = triangle.corners;
    return turned_over(triangle, welded.positions[c0] + off[c0], welded.positions[c1] + off[c1],
                       welded.positions[c2] + off[c2]);
  };

  std::vector<uint8_t> changed(n, 0);
  std::vector<uint32_t> changed_list;
  std::vector<uint8_t> in_region(n, 0);
  std::vector<uint32_t> region;
  std::vector<uint32_t> ring_mark(n, kUnvisited);  // the sweep that last put a vertex in L
  std::vector<uint32_t> candidate_mark(welded.triangles.size(), kUnvisited);  // the sweep that last listed a face
  std::vector<uint32_t> grown;
  for (int sweep = 0; sweep < kRepairSweeps; ++sweep) {
    // L: the corners of the inverted faces and two rings of neighbours around them
    grown.clear();
    const auto mark = [&](uint32_t v) {
      if (ring_mark[v] == static_cast<uint32_t>(sweep)) return;
      ring_mark[v] = static_cast<uint32_t>(sweep);
      grown.push_back(v);
    };
    for (uint32_t t : candidates) {
      if (!inverted(t)) continue;
      for (uint32_t corner : welded.triangles[t].corners) mark(corner);
    }
    if (grown.empty()) break;
    size_t ring_begin = 0;
    for (int ring = 0; ring < kRepairRings; ++ring) {
      const size_t ring_end = grown.size();
      for (size_t at = ring_begin; at < ring_end; ++at) {
        const uint32_t v = grown[at];
        for (uint32_t e = welded.neighbor_offsets[v]; e < welded.neighbor_offsets[v + 1]; ++e) mark(welded.neighbors[e]);
      }
      ring_begin = ring_end;
    }

    // the region only grows
    bool region_grew = false;
    for (uint32_t v : grown) {
      if (in_region[v]) continue;
      in_region[v] = 1;
      region.push_back(v);
      region_grew = true;
    }
    if (region_grew) std::sort(region.begin(), region.end());

    // the next candidates: the faces around every written vertex, each once (their order
    // does not matter: each face is tested on its own)
    const std::vector<std::pair<uint32_t, Vec3>> relaxed = relax_offsets(welded, std::span<const Vec3>(off), region);
    candidates.clear();
    for (const auto& [v, value] : relaxed) {
      off[v] = value;
      if (!changed[v]) changed_list.push_back(v);
      changed[v] = 1;
      for (uint32_t e = welded.triangle_offsets[v]; e < welded.triangle_offsets[v + 1]; ++e) {
        const uint32_t t = welded.vertex_triangles[e];
        if (candidate_mark[t] == static_cast<uint32_t>(sweep)) continue;
        candidate_mark[t] = static_cast<uint32_t>(sweep);
        candidates.push_back(t);
      }
    }
  }

  for (uint32_t v : changed_list) {
    for (uint32_t m = welded.member_offsets[v]; m < welded.member_offsets[v + 1]; ++m) {
      const VertexRef& member = welded.members[m];
      result[member.submesh][member.vertex] = model.base[member.submesh].positions[member.vertex] + off[v];
    }
  }
  return changed_list;
}

}  // namespace

std::vector<uint32_t> faces_inverted_at_rest(const WeldedMesh& welded) {
  std::vector<uint32_t> faces;
  const Vec3 none(0.0f);
  for (size_t t = 0; t < welded.triangles.size(); ++t) {
    const WeldedTriangle& triangle = welded.triangles[t];
    const auto& [c0, c1, c2] = triangle.corners;
    if (turned_over(triangle, welded.positions[c0] + none, welded.positions[c1] + none, welded.positions[c2] + none)) {
      faces.push_back(static_cast<uint32_t>(t));
    }
  }
  return faces;
}

void repair_inverted_triangles(const MorphModel& model, MorphedPositions& result) {
  const WeldedMesh& welded = *model.welded;
  const size_t n = welded.vertex_weights.size();
  // the welded average of the offsets, members summed in order, in one sweep over the body
  std::vector<Vec3> off(n, Vec3(0.0f));
  for (size_t k = 0; k < welded.weld_ids.size(); ++k) {
    const std::vector<uint32_t>& ids = welded.weld_ids[k];
    const Vec3* shaped_part = result[k].data();
    const Vec3* base_part = model.base[k].positions.data();
    for (size_t j = 0; j < ids.size(); ++j) off[ids[j]] += shaped_part[j] - base_part[j];
  }
  std::vector<Vec3> shaped(n);  // each corner shaped once for every face
  for (uint32_t v = 0; v < n; ++v) {
    off[v] /= static_cast<float>(std::max<uint32_t>(welded.member_offsets[v + 1] - welded.member_offsets[v], 1));
    shaped[v] = welded.positions[v] + off[v];
  }
  std::vector<uint32_t> inverted;
  for (size_t t = 0; t < welded.triangles.size(); ++t) {
    const WeldedTriangle& triangle = welded.triangles[t];
    const auto& [c0, c1, c2] = triangle.corners;
    if (turned_over(triangle, shaped[c0], shaped[c1], shaped[c2])) inverted.push_back(static_cast<uint32_t>(t));
  }
  if (inverted.empty()) return;
  relax_sweeps(model, result, off, std::move(inverted));
}

std::vector<uint32_t> repair_inverted_triangles(const MorphModel& model, MorphedPositions& result,
                                                std::span<const uint32_t> moved) {
  const WeldedMesh& welded = *model.welded;
  const size_t n = welded.vertex_weights.size();

  // the offsets of the moved vertices (the same sums as a welded average); every other
  // offset is exactly +0, since x - x is +0 for every finite x, and is filled in only when
  // the sweeps need them all
  std::vector<uint8_t> is_moved(n, 0);
  const std::unique_ptr<Vec3[]> off = std::make_unique_for_overwrite<Vec3[]>(n);
  for (const uint32_t v : moved) {
    is_moved[v] = 1;
    off[v] = member_average(model, result, v);
  }
  const auto shaped = [&](uint32_t v) { return welded.positions[v] + (is_moved[v] ? off[v] : Vec3(0.0f)); };

  // the faces around the moved vertices, each tested from its least moved corner, and those
  // turned over at rest
  std::vector<uint32_t> inverted = welded.rest_inverted;
  for (const uint32_t v : moved) {
    for (uint32_t e = welded.triangle_offsets[v]; e < welded.triangle_offsets[v + 1]; ++e) {
      const uint32_t t = welded.vertex_triangles[e];
      const WeldedTriangle& triangle = welded.triangles[t];
      const auto& [c0, c1, c2] = triangle.corners;
      if ((c0 < v && is_moved[c0]) || (c1 < v && is_moved[c1]) || (c2 < v && is_moved[c2])) continue;
      if (turned_over(triangle, shaped(c0), shaped(c1), shaped(c2))) inverted.push_back(t);
    }
  }
  if (inverted.empty()) return {};
  for (size_t v = 0; v < n; ++v) {
    if (!is_moved[v]) off[v] = Vec3(0.0f);
  }
  return relax_sweeps(model, result, std::span(off.get(), n), std::move(inverted));
}

}  // namespace tvl::morph
