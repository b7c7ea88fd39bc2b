// Garment refit: displacement transfer by inverse squared distance over the k nearest
// base-body vertices with a smoothstep fade, Laplacian smoothing on the welded garment,
// then push-out passes whose per-vertex and per-triangle pushes are merged, maximised per
// weld id, smoothed without shortening any vertex's own push and scaled back where they would
// turn a triangle over; a garment a reshaped body's change does not reach is not pushed.
#include "core/refit/garment_refit.h"

#include "core/refit/pool_loop.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <fmt/format.h>

namespace tvl::refit {
namespace {

// Added to squared distances before inverting, so a garment vertex on a body vertex
// (distance 0) gets a large finite weight: (5 mm)².
constexpr float kDistanceBias = 0.000025f;
constexpr float kGapFloor = 0.0005f;
// Items per task of the parallel loops: a k-nearest or closest-point query is a few
// microseconds, so 64 of them amortise the scheduling.
constexpr size_t kGrain = 64;
// Push-out samples asked side by side.
constexpr size_t kAskedTogether = kSeedReachLanes;
// Floats of one garment vertex's seeds laid out: x, y, z of each of kAskedTogether.
constexpr size_t kLaidFloats = 3 * kAskedTogether;

std::expected<void, std::string> check_garment_indices(const std::vector<Vec3>& positions,
                                                       const std::vector<uint32_t>& indices) {
  const size_t full = indices.size() / 3 * 3;
  for (size_t i = 0; i < full; ++i) {
    if (indices[i] >= positions.size()) {
      return std::unexpected(fmt::format("garment triangle {} names vertex {}, but the garment has {} vertices", i / 3,
                                         indices[i], positions.size()));
    }
  }
  return {};
}

// Sum of the neighbours' vectors in list order, divided by their number.
Vec3 neighbor_mean(const std::vector<Vec3>& values, const WeldedNeighbors& neighbors, uint32_t id) {
  const uint32_t begin = neighbors.offsets[id];
  const uint32_t end = neighbors.offsets[id + 1];
  Vec3 sum(0.0f);
  for (uint32_t at = begin; at < end; ++at) sum += values[neighbors.ids[at]];
  return sum / static_cast<float>(end - begin);
}

// Seeds of the searches around garment vertex i: its nearest base vertices found so far (the
// same vertices of the shaped body lie near it too, as it moved with them), the first `most`
// (all of them, at most kMostSiteSeeds, unless asked for fewer).
constexpr size_t kMostSiteSeeds = 32;
struct SiteSeeds {
  std::array<uint32_t, kMostSiteSeeds> indices;
  size_t count = 0;

  SiteSeeds() = default;  // none
  SiteSeeds(const PreparedGarment& garment, size_t i, size_t most = kMostSiteSeeds) {
    const size_t stride = garment.nearest_stride;
    count = std::min({size_t(garment.nearest_counts[i]), most, kMostSiteSeeds});
    for (size_t j = 0; j < count; ++j) indices[j] = garment.nearest[i * stride + j].index;
  }
  std::span<const uint32_t> span() const { return std::span<const uint32_t>(indices.data(), count); }
};

// Working lists of the smoothing, kept between calls.
struct SmoothScratch {
  std::vector<Vec3> current, next, own;
  std::vector<uint32_t> counts;
};

// Lists a refit works in. A refit takes one from its thread's free workspaces and gives it back
// when it ends, so in the steady state a refit allocates nothing but the positions it returns;
// a refit that starts on a thread while another waits there (a pool thread picking up work
// inside a parallel loop) takes a second one.
struct Workspace {
  PreparedGarment garment;  // refit_garment's and transfer_garment's own reading of the garment
  FirstSeenIds<int32_t> weld_table{0};
  FirstSeenIds<int64_t> edge_table{0};
  NeighborScratch neighbor_scratch;
  std::vector<uint32_t> triangle_ids;
  SmoothScratch smooth;
  std::vector<Vec3> displacements;
  std::vector<uint8_t> moved, stale;
  std::vector<Push> vertex_pushes, pushes, welded_best;
  std::vector<float> welded_best_length;
  std::vector<std::optional<SurfaceHit>> centre_hits, edge_hits;
  std::vector<std::optional<std::array<CornerPush, 3>>> corner_pushes;
  std::vector<Vec3> normal_parts, bump_parts;
  std::vector<uint8_t> body_unchanged, answers_stand, samples_asked;
  std::vector<Vec3> body_moved;
  std::vector<uint8_t> worn_as_before;
  std::vector<Vec3> moves;
  std::vector<float> seed_points;
  std::vector<uint32_t> seed_indices;
};

// Workspaces a thread keeps for its next refits; one more only while refits nest on it.
constexpr size_t kKeptWorkspaces = 2;

// One workspace of this thread's free list (a new one when it is empty), returned on destruction
// (dropped when the list is full).
class WorkspaceLease {
 public:
  WorkspaceLease() {
    std::vector<std::unique_ptr<Workspace>>& free = free_list();
    if (free.empty()) {
      workspace_ = std::make_unique<Workspace>();
    } else {
      workspace_ = std::move(free.back());
      free.pop_back();
    }
  }
  ~WorkspaceLease() {
    std::vector<std::unique_ptr<Workspace>>& free = free_list();
    if (free.size() < kKeptWorkspaces) free.push_back(std::move(workspace_));
  }
  WorkspaceLease(const WorkspaceLease&) = delete;
  WorkspaceLease& operator=(const WorkspaceLease&) = delete;

  Workspace& operator*() const { return *workspace_; }

 private:
  static std::vector<std::unique_ptr<Workspace>>& free_list() {
    thread_local std::vector<std::unique_ptr<Workspace>> list;
    return list;
  }
  std::unique_ptr<Workspace> workspace_;
};

// Shaped-body vertices a first-pass query looks for when it fills a memo: one more than the
// closest point reads, to learn whether the last of those is strictly nearer than any other.
constexpr size_t kMemoNearest = kClosestPointVertices + 1;

// A refit's first pass over a memo. A sample's kept answer stands when the sample is asked at the
// same bits, every vertex but its nearest ones lay strictly farther than the last of them (and,
// where some of them lay equally near, one triangle was nearer than every other tested), those
// vertices and every corner of their triangles kept their places and normals, and no vertex
// that moved now lies as near as the last of them: the query then finds the same vertices and
// tests the same triangles with the same corners, so it keeps the same one.
class FirstPassMemo {
 public:
  FirstPassMemo(RefitMemo& memo, const RefitTarget& target, const PreparedGarment& garment, size_t sample_count,
                Workspace& workspace)
      : memo_(memo), target_(target), answers_stand_(workspace.answers_stand), asked_(workspace.samples_asked) {
    memo.reused = 0;
    asked_.assign(sample_count, kNotAsked);
    const BodySurface& body = target.morphed;
    const size_t n = body.positions.size();
    usable_ = memo.samples.size() == sample_count && same_bits(memo.garment_positions, garment.positions) &&
              same_bits(memo.garment_indices, garment.indices) && memo.body_positions.size() == n &&
              memo.body_normals.size() == n && same_bits(memo.body_indices, body.indices);
    if (usable_) {
      std::vector<uint8_t>& unchanged = workspace.body_unchanged;
      std::vector<Vec3>& moved = workspace.body_moved;
      unchanged.resize(n);
      moved.clear();
      for (size_t v = 0; v < n; ++v) {
        const bool placed = same_bits(memo.body_positions[v], body.positions[v]);
        unchanged[v] = placed && same_bits(memo.body_normals[v], body.normals[v]);
        if (!placed) moved.push_back(body.positions[v]);
      }
      // with most of the body moved there is little to take over: every sample is asked again
      usable_ = moved.size() * 2 <= n;
      if (usable_) {
        // a vertex's answers stand while every triangle around it is unchanged
        answers_stand_.assign(unchanged.begin(), unchanged.end());
        const std::vector<uint32_t>& indices = body.indices;
        for (size_t t = 0; t + 2 < indices.size(); t += 3) {
          const uint32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
          if (a >= n || b >= n || c >= n || (unchanged[a] && unchanged[b] && unchanged[c])) continue;
          answers_stand_[a] = answers_stand_[b] = answers_stand_[c] = 0;
        }
        if (!moved.empty()) {
          moved_low_ = Vec3(std::numeric_limits<float>::infinity());
          moved_high_ = -moved_low_;
          for (const Vec3& v : moved) {
            moved_low_ = Vec3(std::fmin(moved_low_.x, v.x), std::fmin(moved_low_.y, v.y), std::fmin(moved_low_.z, v.z));
            moved_high_ = Vec3(std::fmax(moved_high_.x, v.x), std::fmax(moved_high_.y, v.y), std::fmax(moved_high_.z, v.z));
          }
          moved_ = build_kd_tree(moved);
        }
      }
    }
    if (!usable_) memo.samples.assign(sample_count, MemoSample{});
  }

  // closest_body_point of sample `s` at `p`, the search's seeds made by `seeds()` (they only
  // bound it) when the kept answer does not stand.
  template <class MakeSeeds>
  std::optional<SurfaceHit> hit(size_t s, const Vec3& p, MakeSeeds&& seeds) {
    MemoSample& kept = memo_.samples[s];
    if (usable_ && stands(kept, p)) {
      asked_[s] = kReused;
      return raised_by_bumps(target_, kept.hit);
    }
    asked_[s] = kAsked;
    std::array<Neighbor, kMemoNearest> nearest;
    const size_t count = surface_nearest(target_.morphed, p, nearest, seeds().span());
    const std::span<const Neighbor> found(nearest.data(), count);
    bool alone = false;
    kept.point = p;
    kept.hit = closest_surface_point_near(target_.morphed, p, found, &alone);  // reads the first of them
    kept.reach = -1.0f;
    // The nearest vertices stay the same ones while every other vertex lies strictly farther
    // than the last of them. Among equally near ones the order follows the search's visits,
    // which a new tree can change: that order matters only when two triangles tie for nearest.
    if (count == kMemoNearest && found[kClosestPointVertices - 1].dist_sq < found[kClosestPointVertices].dist_sq) {
      bool distinct = true;
      for (size_t j = 1; j < kClosestPointVertices && distinct; ++j) distinct = found[j - 1].dist_sq < found[j].dist_sq;
      if (distinct || alone) {
        for (size_t j = 0; j < kClosestPointVertices; ++j) kept.nearest[j] = found[j].index;
        kept.reach = found[kClosestPointVertices - 1].dist_sq;
      }
    }
    return raised_by_bumps(target_, kept.hit);
  }

  // Records the garment and the body the memo's answers now belong to. A sample this refit did
  // not ask keeps no answer: its last one was found on an older body.
  void finish(const PreparedGarment& garment) {
    size_t reused = 0;
    for (size_t s = 0; s < asked_.size(); ++s) {
      if (asked_[s] == kNotAsked) memo_.samples[s].reach = -1.0f;
      reused += asked_[s] == kReused;
    }
    const BodySurface& body = target_.morphed;
    memo_.garment_positions.assign(garment.positions.begin(), garment.positions.end());
    memo_.garment_indices.assign(garment.indices.begin(), garment.indices.end());
    memo_.body_positions.assign(body.positions.begin(), body.positions.end());
    memo_.body_normals.assign(body.normals.begin(), body.normals.end());
    memo_.body_indices.assign(body.indices.begin(), body.indices.end());
    memo_.reused = reused;
  }

 private:
  bool stands(const MemoSample& kept, const Vec3& p) const {
    if (!(kept.reach >= 0.0f) || !same_bits(kept.point, p)) return false;
    for (const uint32_t v : kept.nearest) {
      if (!answers_stand_[v]) return false;
    }
    if (moved_.nodes.empty()) return true;
    // Farther from the moved vertices' box than the reach: all of them are farther. Each rounded
    // difference to the box is at most that to a vertex inside it, so the rounded sum is too.
    const auto outside = [](float value, float low, float high) {
      return std::fmax(std::fmax(low - value, value - high), 0.0f);
    };
    const float dx = outside(p.x, moved_low_.x, moved_high_.x);
    const float dy = outside(p.y, moved_low_.y, moved_high_.y);
    const float dz = outside(p.z, moved_low_.z, moved_high_.z);
    if ((dx * dx + dy * dy) + dz * dz > kept.reach) return true;
    // the tree of moved vertices computes their distances as the body's search does
    std::array<Neighbor, 1> nearest_moved;
    return kd_nearest_within(moved_, p, kept.reach, nearest_moved) == 0;
  }

  static constexpr uint8_t kNotAsked = 0, kAsked = 1, kReused = 2;

  RefitMemo& memo_;
  const RefitTarget& target_;
  std::vector<uint8_t>& answers_stand_;  // per body vertex: the answers around it stand
  std::vector<uint8_t>& asked_;          // per sample: kNotAsked, kAsked or kReused this refit
  bool usable_ = false;
  KdTree moved_;  // the new places of the vertices that moved
  Vec3 moved_low_{0.0f}, moved_high_{0.0f};  // their box (coordinates that are not a number left out)
};

void smooth_welded_with(std::vector<Vec3>& field, const Welding& welding, const WeldedNeighbors& neighbors,
                        uint32_t passes, SmoothScratch& scratch) {
  if (passes == 0) return;
  // mean per weld id
  std::vector<Vec3>& current = scratch.current;
  std::vector<uint32_t>& counts = scratch.counts;
  current.assign(welding.count, Vec3(0.0f));
  counts.assign(welding.count, 0);
  for (size_t i = 0; i < field.size(); ++i) {
    current[welding.ids[i]] += field[i];
    ++counts[welding.ids[i]];
  }
  for (uint32_t id = 0; id < welding.count; ++id) current[id] /= static_cast<float>(std::max<uint32_t>(counts[id], 1));

  std::vector<Vec3>& next = scratch.next;
  next.resize(welding.count);
  for (uint32_t pass = 0; pass < passes; ++pass) {
    for (uint32_t id = 0; id < welding.count; ++id) {
      if (neighbors.offsets[id] == neighbors.offsets[id + 1]) {
        next[id] = current[id];
      } else {
        next[id] = neighbor_mean(current, neighbors, id) * 0.5f + current[id] * 0.5f;
      }
    }
    current.swap(next);
  }
  for (size_t i = 0; i < field.size(); ++i) field[i] = current[welding.ids[i]];
}

void smooth_keep_longer_with(std::vector<Vec3>& field, const Welding& welding, const WeldedNeighbors& neighbors,
                             uint32_t passes, SmoothScratch& scratch) {
  std::vector<Vec3>& own = scratch.own;
  own.assign(field.begin(), field.end());
  smooth_welded_with(field, welding, neighbors, passes, scratch);
  for (size_t i = 0; i < field.size(); ++i) {
    if (length_sq(own[i]) > length_sq(field[i])) field[i] = own[i];
  }
}

// Weld ids and welded neighbour lists of the garment into `garment`.
void garment_topology(const std::vector<Vec3>& positions, const std::vector<uint32_t>& indices, Workspace& workspace,
                      PreparedGarment& garment) {
  weld_vertices_into(positions, workspace.weld_table, garment.welding);
  std::vector<uint32_t>& triangle_ids = workspace.triangle_ids;
  triangle_ids.resize(indices.size() / 3 * 3);
  for (size_t i = 0; i < triangle_ids.size(); ++i) triangle_ids[i] = garment.welding.ids[indices[i]];
  edge_neighbors_into(triangle_ids, garment.welding.count, workspace.neighbor_scratch, garment.welded);
}

// What nearest_base works out beside the nearest base vertices.
enum class Clearances {
  kNone,  // nothing: the clearances are left empty
  kExact,
  // a lower bound above 0 where the base surface vouches for one: only for a refit against a
  // target without bumps, where a clearance decides nothing but whether the vertex was worn inside
  kWornInside,
};

// The nearest base vertices of every garment vertex (min(k, base vertices) of them, k the fit's
// neighbour count, at least 1), with the clearance of each vertex as asked, into `garment`.
void nearest_base(const RefitTarget& target, const std::vector<Vec3>& positions, uint64_t neighbors,
                  Clearances clearances, PreparedGarment& garment) {
  const bool with_clearance = clearances != Clearances::kNone;
  const size_t n = positions.size();
  const uint64_t k = std::max<uint64_t>(neighbors, 1);
  const size_t stride = static_cast<size_t>(std::min<uint64_t>(k, target.base.tree.nodes.size()));
  garment.nearest_stride = stride;
  garment.nearest_counts.resize(n);
  garment.nearest.resize(n * stride);
  garment.clearances.resize(with_clearance ? n : 0);
  // A garment's vertices come in runs along its surface: the answer of the vertex before, from
  // the same task, seeds the search of the next (seeds bound it, the answer stays the same).
  for_each_on_pool(n, kGrain, [&](size_t i, size_t first) {
    const Vec3& p = positions[i];
    SiteSeeds seeds;
    if (i > first) seeds = SiteSeeds(garment, i - 1, stride);
    const std::span<Neighbor> room = std::span(garment.nearest).subspan(i * stride, stride);
    const std::span<const Neighbor> nearest = room.first(surface_nearest(target.base, p, room, seeds.span()));
    garment.nearest_counts[i] = static_cast<uint32_t>(nearest.size());
    if (!with_clearance) return;
    if (nearest.empty()) {  // only a target without vertices, which build_refit_target never makes
      garment.clearances[i] = kFarDistance;
      return;
    }
    // the clearance's closest-point query starts from the same nearest vertices when there
    // are enough of them (a longer nearest list begins with the shorter one)
    if (nearest.size() >= std::min<size_t>(kClosestPointVertices, target.base.tree.nodes.size())) {
      if (clearances == Clearances::kWornInside) {
        if (const std::optional<float> floor = height_floor(target.base, p, nearest)) {
          garment.clearances[i] = *floor;
          return;
        }
      }
      const std::optional<SurfaceHit> hit = closest_surface_point_near(target.base, p, nearest);
      garment.clearances[i] = hit ? hit->signed_distance : kFarDistance;
    } else {
      garment.clearances[i] = base_clearance(target, p);
    }
  });
}

// Per vertex the inverse-distance mean displacement of its nearest base vertices, faded by the
// distance to the nearest, then smoothed over the welded garment, into `displacements`.
void transferred_displacements(const RefitTarget& target, const PreparedGarment& garment, const RefitParams& params,
                               SmoothScratch& scratch, std::vector<Vec3>& displacements) {
  const size_t n = garment.nearest_counts.size();
  const size_t stride = garment.nearest_stride;
  displacements.resize(n);
  for_each_on_pool(n, kGrain, [&](size_t i) {
    const std::span<const Neighbor> nearest = std::span(garment.nearest).subspan(i * stride, garment.nearest_counts[i]);
    if (nearest.empty()) {
      displacements[i] = Vec3(0.0f);
      return;
    }
    Vec3 sum(0.0f);
    float weight_sum = 0.0f;
    for (const Neighbor& near : nearest) {
      const float w = 1.0f / (near.dist_sq + kDistanceBias);
      sum += target.displacement[near.index] * w;
      weight_sum += w;
    }
    const float b = std::sqrt(nearest.front().dist_sq);
    const float follow = 1.0f - smoothstep(params.falloff_start, params.falloff_end, b);
    displacements[i] = sum / weight_sum * follow;
  });
  smooth_welded_with(displacements, garment.welding, garment.welded, params.smooth_iterations, scratch);
}

// The edges of the garment's triangles by vertex pair, into `garment`: triangle t's sample
// edges 01, 12, 20 are edges triangle_edges[t], and each edge's two vertices are edge_ends[e].
void sample_sites(const std::vector<uint32_t>& indices, FirstSeenIds<int64_t>& edge_ids, PreparedGarment& garment) {
  const size_t triangle_count = indices.size() / 3;
  garment.triangle_edges.resize(triangle_count);
  garment.edge_ends.clear();
  edge_ids.reset(triangle_count * 2);
  for (size_t t = 0; t < triangle_count; ++t) {
    for (size_t e = 0; e < 3; ++e) {
      const uint32_t a = indices[3 * t + e];
      const uint32_t b = indices[3 * t + (e + 1) % 3];
      const uint32_t id = edge_ids.id_of({std::min(a, b), std::max(a, b), 0});
      if (id == garment.edge_ends.size()) garment.edge_ends.push_back({a, b});
      garment.triangle_edges[t][e] = id;
    }
  }
}

// prepare_garment into `garment` (indices already checked), its lists reused; with `clearances`
// kWornInside, for a refit against this target alone (see Clearances).
void prepare_into(const RefitTarget& target, const std::vector<Vec3>& positions, const std::vector<uint32_t>& indices,
                  uint64_t neighbors, Workspace& workspace, PreparedGarment& garment,
                  Clearances clearances = Clearances::kExact) {
  garment.positions.assign(positions.begin(), positions.end());
  garment.indices.assign(indices.begin(), indices.end());
  garment.neighbors = neighbors;
  const size_t n = positions.size();
  if (n == 0) return;

  garment_topology(positions, indices, workspace, garment);
  nearest_base(target, positions, neighbors, clearances, garment);
  sample_sites(indices, workspace.edge_table, garment);
  const size_t triangle_count = garment.triangle_edges.size();
  const size_t edge_count = garment.edge_ends.size();

  // which samples are ever tested: not from a triangle worn inside, not sunken before the refit
  garment.least.resize(triangle_count);
  for (size_t t = 0; t < triangle_count; ++t) {
    garment.least[t] = least_clearance({indices[3 * t], indices[3 * t + 1], indices[3 * t + 2]}, garment.clearances);
  }
  garment.centre_tested.assign(triangle_count, 0);
  garment.edge_tested.assign(edge_count, 0);
  for_each_on_pool(triangle_count, kGrain, [&](size_t t) {
    if (worn_inside(garment.least[t])) return;
    const std::array<Vec3, 4> samples =
        triangle_samples(positions[indices[3 * t]], positions[indices[3 * t + 1]], positions[indices[3 * t + 2]]);
    const float near = std::fmin(std::fmin(std::fabs(garment.clearances[indices[3 * t]]),
                                           std::fabs(garment.clearances[indices[3 * t + 1]])),
                                 std::fabs(garment.clearances[indices[3 * t + 2]]));
    garment.centre_tested[t] = !is_sunken_sample_close(target, samples[0], near, SiteSeeds(garment, indices[3 * t]).span());
  });
  for (size_t t = 0; t < triangle_count; ++t) {
    if (worn_inside(garment.least[t])) continue;
    for (uint32_t e : garment.triangle_edges[t]) garment.edge_tested[e] = 1;
  }
  for_each_on_pool(edge_count, kGrain, [&](size_t e) {
    if (!garment.edge_tested[e]) return;
    const auto [a, b] = garment.edge_ends[e];
    const float near = std::fmin(std::fabs(garment.clearances[a]), std::fabs(garment.clearances[b]));
    garment.edge_tested[e] = !is_sunken_sample_close(target, (positions[a] + positions[b]) * 0.5f, near,
                                                     SiteSeeds(garment, a).span());
  });
}

RefitResult refit_prepared_with(const RefitTarget& target, const PreparedGarment& garment, const RefitParams& params,
                                Workspace& workspace, RefitMemo* memo = nullptr);

}  // namespace

WeldedNeighbors welded_neighbors(const std::vector<uint32_t>& indices, const Welding& welding) {
  std::vector<uint32_t> triangle_ids(indices.size() / 3 * 3);
  for (size_t i = 0; i < triangle_ids.size(); ++i) triangle_ids[i] = welding.ids[indices[i]];
  return edge_neighbors(triangle_ids, welding.count);
}

void smooth_welded(std::vector<Vec3>& field, const Welding& welding, const WeldedNeighbors& neighbors,
                   uint32_t passes) {
  SmoothScratch scratch;
  smooth_welded_with(field, welding, neighbors, passes, scratch);
}

void smooth_keep_longer(std::vector<Vec3>& field, const Welding& welding, const WeldedNeighbors& neighbors,
                        uint32_t passes) {
  SmoothScratch scratch;
  smooth_keep_longer_with(field, welding, neighbors, passes, scratch);
}

std::expected<std::vector<Vec3>, std::string> transfer_garment(const RefitTarget& target,
                                                               const std::vector<Vec3>& positions,
                                                               const std::vector<uint32_t>& indices,
                                                               const RefitParams& params) {
  if (auto checked = check_garment_indices(positions, indices); !checked) return std::unexpected(checked.error());
  if (positions.empty()) return std::vector<Vec3>{};
  const WorkspaceLease lease;
  Workspace& workspace = *lease;
  PreparedGarment& garment = workspace.garment;
  garment_topology(positions, indices, workspace, garment);
  nearest_base(target, positions, params.neighbors, Clearances::kNone, garment);
  transferred_displacements(target, garment, params, workspace.smooth, workspace.displacements);
  std::vector<Vec3> result(positions.size());
  for (size_t i = 0; i < positions.size(); ++i) result[i] = positions[i] + workspace.displacements[i];
  return result;
}

std::expected<PreparedGarment, std::string> prepare_garment(const RefitTarget& target, const std::vector<Vec3>& positions,
                                                            const std::vector<uint32_t>& indices, uint64_t neighbors) {
  if (auto checked = check_garment_indices(positions, indices); !checked) return std::unexpected(checked.error());
  const WorkspaceLease lease;
  PreparedGarment garment;
  prepare_into(target, positions, indices, neighbors, *lease, garment);
  return garment;
}

std::expected<RefitResult, std::string> refit_garment(const RefitTarget& target, const std::vector<Vec3>& positions,
                                                      const std::vector<uint32_t>& indices, const RefitParams& params) {
  if (auto checked = check_garment_indices(positions, indices); !checked) return std::unexpected(checked.error());
  const WorkspaceLease lease;
  Workspace& workspace = *lease;
  // read against this target alone: without bumps a clearance only tells whether a vertex was worn inside
  prepare_into(target, positions, indices, params.neighbors, workspace, workspace.garment,
               target.nipple_bumps.empty() ? Clearances::kWornInside : Clearances::kExact);
  return refit_prepared_with(target, workspace.garment, params, workspace);
}

RefitResult refit_prepared_garment(const RefitTarget& target, const PreparedGarment& garment, const RefitParams& params,
                                   RefitMemo* memo) {
  const WorkspaceLease lease;
  return refit_prepared_with(target, garment, params, *lease, memo);
}

namespace {

RefitResult refit_prepared_with(const RefitTarget& target, const PreparedGarment& garment, const RefitParams& params,
                                Workspace& workspace, RefitMemo* memo) {
  assert(garment.neighbors == params.neighbors);
  RefitResult result;
  const std::vector<Vec3>& positions = garment.positions;
  const std::vector<uint32_t>& indices = garment.indices;
  const size_t n = positions.size();
  if (n == 0) return result;

  const Welding& welding = garment.welding;
  const WeldedNeighbors& welded = garment.welded;
  std::vector<Vec3>& displacements = workspace.displacements;
  transferred_displacements(target, garment, params, workspace.smooth, displacements);
  const std::vector<float>& clearances = garment.clearances;
  const std::vector<float>& least = garment.least;
  const std::vector<uint8_t>& centre_tested = garment.centre_tested;
  const std::vector<uint8_t>& edge_tested = garment.edge_tested;
  const size_t triangle_count = garment.triangle_edges.size();
  const size_t edge_count = garment.edge_ends.size();

  // a carried triangle never turns over either: where the body's change is steep next to a
  // garment's small triangles (a shoe's collar over a growing shin), the carry is scaled back
  limit_turning_moves(positions, indices, positions, welding.ids, welding.count, displacements);
  std::vector<Vec3>& current = result.positions;
  current.resize(n);
  for (size_t i = 0; i < n; ++i) current[i] = positions[i] + displacements[i];
  std::vector<uint8_t>& moved = workspace.moved;
  moved.assign(n, 0);

  // On a reshaped body, a garment the change does not reach is worn as it was on the base body:
  // the push-out leaves it there (a shoe no slider reaches stays the game's own, bit for bit;
  // only bumps may still raise it). It is not reached when the transfer moved none of its
  // vertices and none of their nearest base vertices moved. A garment the change reaches
  // anywhere is pushed out everywhere, and on an unchanged body the push-out is the fit alone
  // (a raised gap pushes tight parts out), as before.
  std::vector<uint8_t>& worn_as_before = workspace.worn_as_before;
  worn_as_before.assign(n, 0);
  for_each_on_pool(n, kGrain, [&](size_t i) {
    if (any_nonzero(displacements[i])) return;
    const size_t first = i * garment.nearest_stride;
    for (size_t j = 0; j < garment.nearest_counts[i]; ++j)
      if (any_nonzero(target.displacement[garment.nearest[first + j].index])) return;
    worn_as_before[i] = 1;
  });
  const bool reshaped = std::any_of(target.displacement.begin(), target.displacement.end(),
                                    [](const Vec3& moved) { return any_nonzero(moved); });
  const bool unreached =
      reshaped && std::all_of(worn_as_before.begin(), worn_as_before.end(), [](uint8_t at) { return at != 0; });
  const auto still_as_worn = [&](uint32_t i) {
    return unreached && std::memcmp(&current[i], &positions[i], sizeof(Vec3)) == 0;
  };

  const float gap = std::fmax(params.min_gap, kGapFloor);
  // A push depends only on the current positions it reads, so a vertex, sample or triangle
  // whose positions kept every bit since it was last worked out keeps its answer: after the
  // first pass only the surroundings of what moved are asked again.
  std::vector<uint8_t>& stale = workspace.stale;
  stale.assign(n, 1);
  const auto any_stale = [&](size_t t) {
    return stale[indices[3 * t]] || stale[indices[3 * t + 1]] || stale[indices[3 * t + 2]];
  };
  // The first pass, where every vertex is stale, writes every push and corner push and the hit
  // of every tested sample, and only those hits are read: the lists are sized, not cleared (a
  // workspace's lists from an earlier refit of as large a garment are megabytes to clear).
  std::vector<Push>& vertex_pushes = workspace.vertex_pushes;
  vertex_pushes.resize(n);
  std::vector<Push>& pushes = workspace.pushes;
  std::vector<std::optional<SurfaceHit>>& centre_hits = workspace.centre_hits;
  centre_hits.resize(triangle_count);
  std::vector<std::optional<SurfaceHit>>& edge_hits = workspace.edge_hits;
  edge_hits.resize(edge_count);
  std::vector<std::optional<std::array<CornerPush, 3>>>& corner_pushes = workspace.corner_pushes;
  corner_pushes.resize(triangle_count);
  std::vector<Push>& welded_best = workspace.welded_best;
  welded_best.resize(welding.count);
  std::vector<float>& welded_best_length = workspace.welded_best_length;
  welded_best_length.resize(welding.count);
  std::vector<Vec3>& normal_parts = workspace.normal_parts;
  normal_parts.resize(n);
  std::vector<Vec3>& bump_parts = workspace.bump_parts;
  bump_parts.resize(n);
  // the first pass asks its samples through the memo when there is one
  std::optional<FirstPassMemo> first_pass;
  if (memo != nullptr) first_pass.emplace(*memo, target, garment, n + triangle_count + edge_count, workspace);
  // Per garment vertex with kAskedTogether nearest base vertices (the seeds of its samples), their
  // places on the shaped body laid out for the seeds' reaches (see grid_seed_reaches); not for a
  // first pass through the memo, which asks most samples nothing. Their indices are laid out too,
  // kAskedTogether a vertex.
  std::vector<float>& seed_points = workspace.seed_points;
  std::vector<uint32_t>& seed_indices = workspace.seed_indices;
  const std::vector<Vec3>& shaped_points = target.morphed.tree.points;
  const bool seeds_laid = !first_pass && garment.nearest_stride == kAskedTogether;
  if (seeds_laid) {
    seed_points.resize(n * kLaidFloats);
    seed_indices.resize(n * kAskedTogether);
    for_each_on_pool(n, kGrain, [&](size_t i) {
      const Neighbor* seeds = &garment.nearest[i * kAskedTogether];
      float* laid = &seed_points[i * kLaidFloats];
      for (size_t j = 0; j < kAskedTogether; ++j) {
        const uint32_t seed = seeds[j].index;
        const Vec3 at = seed < shaped_points.size() ? shaped_points[seed] : Vec3(0.0f);
        laid[j] = at.x, laid[kAskedTogether + j] = at.y, laid[2 * kAskedTogether + j] = at.z;
        seed_indices[i * kAskedTogether + j] = seed;
      }
    });
  }
  const auto is_laid = [&](uint32_t near) { return seeds_laid && garment.nearest_counts[near] == kAskedTogether; };
  // The shaped-body hits of samples [0, count) of one kind, the first numbered `first_sample` in
  // the memo: sample(i, p, near) says whether i is asked, at p, its seeds the nearest base
  // vertices of garment vertex `near`; take(i, hit) gets the answer, none also where the point
  // clears the gap for certain (its push is zero either way). Without the memo the samples are
  // asked in groups, their seeds' reaches worked out side by side.
  const auto ask_samples = [&](uint64_t pass, size_t count, size_t first_sample, const auto& sample,
                               const auto& take) {
    if (pass == 0 && first_pass) {
      for_each_on_pool(count, kGrain, [&](size_t i) {
        Vec3 p(0.0f);
        uint32_t near = 0;
        if (sample(i, p, near)) take(i, first_pass->hit(first_sample + i, p, [&] { return SiteSeeds(garment, near); }));
      });
      return;
    }
    for_each_on_pool((count + kAskedTogether - 1) / kAskedTogether, kGrain / kAskedTogether, [&](size_t group) {
      std::array<size_t, kAskedTogether> asked;
      std::array<Vec3, kAskedTogether> points;
      std::array<SiteSeeds, kAskedTogether> seeds;
      std::array<std::span<const uint32_t>, kAskedTogether> seed_spans;
      std::array<const float*, kAskedTogether> laid;
      size_t asking = 0;
      const size_t end = std::min(count, (group + 1) * kAskedTogether);
      for (size_t i = group * kAskedTogether; i < end; ++i) {
        uint32_t near = 0;
        if (!sample(i, points[asking], near)) continue;
        if (is_laid(near)) {
          seed_spans[asking] = std::span(&seed_indices[near * kAskedTogether], kAskedTogether);
          laid[asking] = &seed_points[near * kLaidFloats];
        } else {
          seeds[asking] = SiteSeeds(garment, near);
          seed_spans[asking] = seeds[asking].span();
          laid[asking] = nullptr;
        }
        asked[asking++] = i;
      }
      if (asking == 0) return;
      std::array<std::optional<SurfaceHit>, kAskedTogether> hits;
      closest_body_points_within_gap(target, std::span(points.data(), asking), gap,
                                     std::span(seed_spans.data(), asking), std::span(laid.data(), asking),
                                     std::span(hits.data(), asking));
      for (size_t a = 0; a < asking; ++a) take(asked[a], hits[a]);
    });
  };
  for (uint64_t pass = 0; pass <= params.collision_passes; ++pass) {
    ask_samples(
        pass, n, 0,
        [&](size_t i, Vec3& p, uint32_t& near) {
          if (!stale[i]) return false;
          // vertex_push
          if (worn_inside(clearances[i]) || still_as_worn(uint32_t(i))) {
            vertex_pushes[i] = Push{};
            return false;
          }
          p = current[i];
          near = uint32_t(i);
          return true;
        },
        [&](size_t i, const std::optional<SurfaceHit>& hit) {
          vertex_pushes[i] = hit ? push_from_hit(*hit, gap, clearances[i]) : Push{};
        });
    // an edge midpoint is the same point for both triangles of the edge: looked up once
    ask_samples(
        pass, triangle_count, n,
        [&](size_t t, Vec3& p, uint32_t& near) {
          if (!centre_tested[t] || !any_stale(t)) return false;
          const Vec3& p0 = current[indices[3 * t]];
          const Vec3& p1 = current[indices[3 * t + 1]];
          const Vec3& p2 = current[indices[3 * t + 2]];
          p = ((p0 + p1) + p2) / 3.0f;
          near = indices[3 * t];
          return true;
        },
        [&](size_t t, const std::optional<SurfaceHit>& hit) { centre_hits[t] = hit; });
    ask_samples(
        pass, edge_count, n + triangle_count,
        [&](size_t e, Vec3& p, uint32_t& near) {
          const auto [a, b] = garment.edge_ends[e];
          if (!edge_tested[e] || !(stale[a] || stale[b])) return false;
          p = (current[a] + current[b]) * 0.5f;
          near = a;
          return true;
        },
        [&](size_t e, const std::optional<SurfaceHit>& hit) { edge_hits[e] = hit; });
    if (pass == 0 && first_pass) first_pass->finish(garment);
    for_each_on_pool(triangle_count, kGrain, [&](size_t t) {
      if (!any_stale(t)) return;
      const std::array<uint32_t, 3>& edges = garment.triangle_edges[t];
      // a triangle worn as before at every corner asks its samples nothing (bumps still push)
      const bool as_worn =
          still_as_worn(indices[3 * t]) && still_as_worn(indices[3 * t + 1]) && still_as_worn(indices[3 * t + 2]);
      const auto hit_of = [&](bool tested, const std::optional<SurfaceHit>& hit) {
        return tested && !as_worn ? &hit : nullptr;
      };
      corner_pushes[t] = triangle_push_from_hits(
          target, gap, {indices[3 * t], indices[3 * t + 1], indices[3 * t + 2]}, current, least[t],
          {hit_of(centre_tested[t], centre_hits[t]), hit_of(edge_tested[edges[0]], edge_hits[edges[0]]),
           hit_of(edge_tested[edges[1]], edge_hits[edges[1]]), hit_of(edge_tested[edges[2]], edge_hits[edges[2]])});
    });

    // merge triangle pushes, in triangle order, corners in order
    pushes.assign(vertex_pushes.begin(), vertex_pushes.end());
    for (const auto& corners : corner_pushes) {
      if (!corners) continue;
      for (const CornerPush& corner : *corners) {
        const Push candidate{corner.normal_part, corner.bump_part};
        const float length = push_length_sq(candidate);
        if (!std::isnan(length) && total_less(push_length_sq(pushes[corner.vertex]), length)) {
          pushes[corner.vertex] = candidate;
        }
      }
    }

    // welded maximum: coincident vertices take the longest push among them
    std::fill(welded_best.begin(), welded_best.end(), Push{});
    std::fill(welded_best_length.begin(), welded_best_length.end(), 0.0f);
    for (size_t i = 0; i < n; ++i) {
      const uint32_t id = welding.ids[i];
      const float length = push_length_sq(pushes[i]);
      if (total_less(welded_best_length[id], length)) {
        welded_best[id] = pushes[i];
        welded_best_length[id] = length;
      }
    }
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
      const Push& push = welded_best[welding.ids[i]];
      normal_parts[i] = push.normal_part;
      bump_parts[i] = push.bump_part;
      if (is_zero_push(push)) continue;
      any = true;
      moved[i] = 1;
      result.max_push = std::fmax(result.max_push, std::sqrt(welded_best_length[welding.ids[i]]));
    }
    if (!any) break;

    if (pass != params.collision_passes) {
      smooth_keep_longer_with(normal_parts, welding, welded, 2, workspace.smooth);
      if (pass == 0) smooth_keep_longer_with(bump_parts, welding, welded, 1, workspace.smooth);
    }
    // no push turns a triangle over: the moves that would are scaled back
    std::vector<Vec3>& moves = workspace.moves;
    moves.resize(n);
    for (size_t i = 0; i < n; ++i) moves[i] = normal_parts[i] + bump_parts[i];
    limit_turning_moves(positions, indices, current, welding.ids, welding.count, moves);
    for (size_t i = 0; i < n; ++i) {
      const Vec3 before = current[i];
      current[i] += moves[i];
      stale[i] = std::memcmp(&before, &current[i], sizeof(Vec3)) != 0;
    }
  }
  result.moved = static_cast<uint64_t>(std::count(moved.begin(), moved.end(), uint8_t{1}));
  return result;
}

}  // namespace
}  // namespace tvl::refit
