// Garment refit and k-nearest queries on the synthetic body (about 50,000 vertices) and
// shirt (about 10,000): our k-d tree beside nanoflann on the same points (builds also on the
// body at about 200,000 vertices), the body grid's answers beside the tree's, the refit target
// build, and a whole refit on one thread and on the whole pool, and on one thread through the
// k-d tree alone (the target's grids dropped: the search the refit used before the grid).
#include "bench/ratio_table.h"
#include "core/refit/garment_refit.h"
#include "testkit/lib/body_fixture.h"

#include <benchmark/benchmark.h>
#include <nanoflann.hpp>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>

#include <map>

namespace {

using tvl::refit::Vec3;
using tvl::testkit::FixtureDetail;

// One body in two shapes plus the shirt. build_refit_target takes one index list for both position
// lists, so base and shaped must number their vertices alike.
struct Scene {
  tvl::testkit::JoinedMesh base;
  tvl::testkit::JoinedMesh shaped;
  tvl::testkit::JoinedMesh shirt;
  tvl::refit::RefitTarget target;
};

// Built on the first call and shared from then on. The benchmarks call it ahead of their timed
// loops, so making the meshes and the target stays out of the measured times.
const Scene& scene() {
  static const Scene s = [] {
    Scene built;
    built.base = tvl::testkit::join_submeshes(tvl::testkit::make_body_fixture(FixtureDetail::full));
    built.shaped = tvl::testkit::join_submeshes(
        tvl::testkit::make_body_fixture(FixtureDetail::full, {.chest = 0.03f, .waist = -0.01f, .hips = 0.02f}));
    built.shirt = tvl::testkit::join_submeshes({tvl::testkit::make_garment_fixture(FixtureDetail::full, 0.004f)});
    built.target = *tvl::refit::build_refit_target(built.base.positions, built.shaped.positions, built.base.indices);
    return built;
  }();
  return s;
}

// nanoflann's view of a point list.
struct Cloud {
  // Not owned: the list must outlive the Cloud, and the Cloud must outlive a tree built on it,
  // since nanoflann reads the points through it during queries too.
  const std::vector<Vec3>* points;
  size_t kdtree_get_point_count() const { return points->size(); }
  float kdtree_get_pt(size_t i, size_t dim) const { return (*points)[i][static_cast<int>(dim)]; }
  // Returning false makes nanoflann work out the bounding box itself from the points, so that pass
  // is part of its build time.
  template <class Box>
  bool kdtree_get_bbox(Box&) const { return false; }
};
using NanoTree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Cloud>, Cloud, 3, uint32_t>;

// The body's vertices at `scale_percent` / 100 times the full density (100: ~50k, 200: ~200k).
const std::vector<Vec3>& scaled_points(int scale_percent) {
  // A std::map keeps its elements in place when others are added, so a reference returned for 100
  // stays valid after 200 is made.
  static std::map<int, std::vector<Vec3>> points;
  auto& list = points[scale_percent];
  // An empty list means this scale was not asked for yet. The percentage divides to a factor: 200
  // gives 2.0, which doubles the density along each direction and so makes about four times the
  // vertices.
  if (list.empty()) list = tvl::testkit::join_submeshes(tvl::testkit::make_scaled_body_fixture(scale_percent / 100.0)).positions;
  return list;
}

// The build on the whole pool (its long stretches split in parallel) and on one thread.
void BM_KdTreeBuild(benchmark::State& state) {
  const std::vector<Vec3>& points = scaled_points(static_cast<int>(state.range(0)));
  // The temporary tree dies at the end of each pass, so freeing it is counted in the time, as it
  // is for nanoflann below.
  for (auto _ : state) benchmark::DoNotOptimize(tvl::refit::build_kd_tree(points));
  state.counters["points"] = static_cast<double>(points.size());
}
// Real time, because work done by pool threads would be missing from the calling thread's CPU
// time. UseRealTime also appends "/real_time" to the printed name, which the rows in main have to
// spell out.
BENCHMARK(BM_KdTreeBuild)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KdTreeBuildOneThread(benchmark::State& state) {
  const std::vector<Vec3>& points = scaled_points(static_cast<int>(state.range(0)));
  // An arena of one slot, which the calling thread takes in execute, so no worker can join and the
  // parallel parts of the build run on this thread.
  tbb::task_arena arena(1);
  for (auto _ : state) arena.execute([&] { benchmark::DoNotOptimize(tvl::refit::build_kd_tree(points)); });
  state.counters["points"] = static_cast<double>(points.size());
}
BENCHMARK(BM_KdTreeBuildOneThread)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// nanoflann's build includes no copy of the points; ours takes one, as build_refit_target does.
void BM_NanoflannBuild(benchmark::State& state) {
  const Cloud cloud{&scaled_points(static_cast<int>(state.range(0)))};
  for (auto _ : state) {
    // Constructing the tree builds its index, so this line is the measured work. The arguments are
    // three dimensions and at most 10 points in a leaf.
    NanoTree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
    // Handing over the address makes the tree count as used, so the compiler cannot drop the
    // build.
    benchmark::DoNotOptimize(&tree);
  }
  state.counters["points"] = static_cast<double>(cloud.points->size());
}
BENCHMARK(BM_NanoflannBuild)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// One k-nearest query per shirt vertex against the body's vertices.
void BM_KdNearest(benchmark::State& state) {
  const auto k = static_cast<uint64_t>(state.range(0));
  // Built once before the loop, so the times hold queries alone. One iteration is a full pass over
  // the shirt's vertices, not a single query.
  const tvl::refit::KdTree tree = tvl::refit::build_kd_tree(scene().base.positions);
  const std::vector<Vec3>& queries = scene().shirt.positions;
  for (auto _ : state) {
    // Each call returns a fresh result, so its allocation is part of the cost here;
    // BM_KdNearestInto leaves that out.
    for (const Vec3& q : queries) benchmark::DoNotOptimize(tvl::refit::kd_nearest(tree, q, k));
  }
  // Turns the time per pass into a rate per query: 10 iterations over 10,000 vertices count as
  // 100,000 items.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * queries.size()));
}
// The loop over k in main builds its row names from these same four values, so a change here needs
// the same change there and in the other query benchmarks.
BENCHMARK(BM_KdNearest)->Arg(1)->Arg(6)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

// The same queries into one buffer, as the refit asks them.
void BM_KdNearestInto(benchmark::State& state) {
  const auto k = static_cast<size_t>(state.range(0));
  const tvl::refit::KdTree tree = tvl::refit::build_kd_tree(scene().base.positions);
  const std::vector<Vec3>& queries = scene().shirt.positions;
  // The buffer's size is what tells the search how many neighbours to find, as k itself is not
  // passed. Every query overwrites it.
  std::vector<tvl::refit::Neighbor> nearest(k);
  for (auto _ : state) {
    for (const Vec3& q : queries) benchmark::DoNotOptimize(tvl::refit::kd_nearest_into(tree, q, nearest));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * queries.size()));
}
BENCHMARK(BM_KdNearestInto)->Arg(1)->Arg(6)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

// The same answers from the body grid.
void BM_GridNearest(benchmark::State& state) {
  const auto k = static_cast<size_t>(state.range(0));
  // This target comes from the same base positions as the tree in BM_KdNearestInto, so both search
  // the same vertices.
  const tvl::refit::RefitTarget& target = scene().target;
  const std::vector<Vec3>& queries = scene().shirt.positions;
  std::vector<tvl::refit::Neighbor> nearest(k);
  for (auto _ : state) {
    for (const Vec3& q : queries) {
      benchmark::DoNotOptimize(tvl::refit::grid_nearest(target.base.grid, target.base.tree, q, nearest));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * queries.size()));
}
BENCHMARK(BM_GridNearest)->Arg(1)->Arg(6)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

// The reference of the k-d tree query rows. It writes into two buffers made before the loop, which
// makes BM_KdNearestInto its closest match.
void BM_NanoflannNearest(benchmark::State& state) {
  const auto k = static_cast<size_t>(state.range(0));
  const Cloud cloud{&scene().base.positions};
  const NanoTree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
  const std::vector<Vec3>& queries = scene().shirt.positions;
  std::vector<uint32_t> indices(k);
  std::vector<float> distances(k);
  for (auto _ : state) {
    for (const Vec3& q : queries) {
      // knnSearch reads the query through a plain float pointer, so the coordinates are laid out
      // in an array first.
      const float point[3] = {q.x, q.y, q.z};
      benchmark::DoNotOptimize(tree.knnSearch(point, k, indices.data(), distances.data()));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * queries.size()));
}
BENCHMARK(BM_NanoflannNearest)->Arg(1)->Arg(6)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

void BM_BuildRefitTarget(benchmark::State& state) {
  const Scene& s = scene();
  for (auto _ : state) {
    benchmark::DoNotOptimize(tvl::refit::build_refit_target(s.base.positions, s.shaped.positions, s.base.indices));
  }
}
BENCHMARK(BM_BuildRefitTarget)->Unit(benchmark::kMillisecond);

// One grid, made from the base surface's finished tree and index list, so the cost of the tree is
// left out.
void BM_BuildVertexGrid(benchmark::State& state) {
  const tvl::refit::BodySurface& surface = scene().target.base;
  for (auto _ : state) benchmark::DoNotOptimize(tvl::refit::build_vertex_grid(surface.tree, surface.indices));
}
BENCHMARK(BM_BuildVertexGrid)->Unit(benchmark::kMillisecond);

// Refit of the shirt with the pool limited to state.range(0) threads (0: all of them).
void BM_RefitGarment(benchmark::State& state) {
  const Scene& s = scene();
  const int threads = state.range(0) == 0 ? tbb::info::default_concurrency() : static_cast<int>(state.range(0));
  // Caps the whole process for as long as the object lives, and the arena below sets the slots for
  // this work. The cap ends with the function, so the next benchmark starts without it.
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  tbb::task_arena arena(threads);
  uint64_t moved = 0;
  for (auto _ : state) {
    arena.execute([&] {
      const auto result = tvl::refit::refit_garment(s.target, s.shirt.positions, s.shirt.indices, {});
      moved = result->moved;
      benchmark::DoNotOptimize(result);
    });
  }
  // The resolved number, so the run registered as 0 still shows how many threads it was given.
  state.counters["threads"] = threads;
  state.counters["vertices"] = static_cast<double>(s.shirt.positions.size());
  state.counters["moved"] = static_cast<double>(moved);
}
BENCHMARK(BM_RefitGarment)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The refit on one thread through the k-d tree alone: the reference of the grid's gain.
void BM_RefitGarmentTreeSearch(benchmark::State& state) {
  const Scene& s = scene();
  // A copy, because the shared scene must keep its grids for the other benchmarks. It is static
  // since the library calls this function again for each repetition, and the copying happens
  // before the loop.
  static const tvl::refit::RefitTarget tree_only = [&] {
    tvl::refit::RefitTarget copy = s.target;
    copy.base.grid = {};
    copy.morphed.grid = {};
    return copy;
  }();
  // The same cap and arena as BM_RefitGarment with argument 1, so the ratio of the two shows the
  // search and not the threading.
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
  tbb::task_arena arena(1);
  for (auto _ : state) {
    arena.execute([&] {
      benchmark::DoNotOptimize(tvl::refit::refit_garment(tree_only, s.shirt.positions, s.shirt.indices, {}));
    });
  }
}
BENCHMARK(BM_RefitGarmentTreeSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

// Takes the same inputs and thread arguments as BM_RefitGarment. Main has no row for it, so its
// times appear in the console output and not in the closing table.
void BM_TransferGarment(benchmark::State& state) {
  const Scene& s = scene();
  const int threads = state.range(0) == 0 ? tbb::info::default_concurrency() : static_cast<int>(state.range(0));
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  tbb::task_arena arena(threads);
  for (auto _ : state) {
    arena.execute([&] {
      benchmark::DoNotOptimize(tvl::refit::transfer_garment(s.target, s.shirt.positions, s.shirt.indices, {}));
    });
  }
  state.counters["threads"] = threads;
}
BENCHMARK(BM_TransferGarment)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Row names must equal the printed benchmark names exactly, arguments and "/real_time" included:
// print_table skips a row without a message when either name has no samples. Goals are printed as
// text and compared with nothing, so a missed goal does not change the exit status.
int main(int argc, char** argv) {
  // goals and the figures measured before the grid and the reused lists (8-core machine)
  std::vector<tvl::bench::RatioRow> rows = {
      {"k-d tree build, 50k points / nanoflann", "BM_KdTreeBuild/100/real_time", "BM_NanoflannBuild/100/real_time", "<= 1.3",
       "1.3-1.8"},
      {"k-d tree build, 200k points / nanoflann", "BM_KdTreeBuild/200/real_time", "BM_NanoflannBuild/200/real_time", "<= 1.3",
       "1.3-1.8"},
      {"k-d tree build, one thread, 50k / nanoflann", "BM_KdTreeBuildOneThread/100/real_time",
       "BM_NanoflannBuild/100/real_time", "<= 1.3", "1.3-1.8"},
      {"k-d tree build, one thread, 200k / nanoflann", "BM_KdTreeBuildOneThread/200/real_time",
       "BM_NanoflannBuild/200/real_time", "<= 1.3", "1.3-1.8"},
  };
  // For k = 8 the first row sets "BM_KdNearestInto/8" against "BM_NanoflannNearest/8" with goal
  // "<= 1.0" and before "1.0-1.1"; for k = 6 the goal is "-" and before stays empty.
  for (const int k : {1, 6, 8, 32}) {
    const std::string arg = "/" + std::to_string(k);
    const bool goal = k == 1 || k == 8;
    rows.push_back({"k-d tree query, k = " + std::to_string(k) + ", into a buffer / nanoflann", "BM_KdNearestInto" + arg,
                    "BM_NanoflannNearest" + arg, goal ? "<= 1.0" : "-", k == 1 ? "1.2-1.5" : (k == 8 ? "1.0-1.1" : "")});
    rows.push_back({"k-d tree query, k = " + std::to_string(k) + ", new vector / nanoflann", "BM_KdNearest" + arg,
                    "BM_NanoflannNearest" + arg, "-"});
    rows.push_back({"grid query, k = " + std::to_string(k) + " / k-d tree into a buffer", "BM_GridNearest" + arg,
                    "BM_KdNearestInto" + arg, "< 1.0"});
  }
  // A ratio of 0.25 means the refit with the grids takes a quarter of the time it takes without
  // them.
  rows.push_back({"garment refit, one thread / through the k-d tree alone", "BM_RefitGarment/1/real_time",
                  "BM_RefitGarmentTreeSearch/real_time", "<= 0.25", "1.0"});
  // Below 1 the pool helps: 0.2 would be five times as fast as one thread.
  rows.push_back({"garment refit, whole pool / one thread", "BM_RefitGarment/0/real_time",
                  "BM_RefitGarment/1/real_time", "-"});
  // No "/real_time" here, as these two are registered without UseRealTime; the table still
  // compares their real times.
  rows.push_back({"vertex grid build / refit target build", "BM_BuildVertexGrid", "BM_BuildRefitTarget", "-"});
  return tvl::bench::run_with_table(argc, argv, {.ratios = rows, .slopes = {}});
}
