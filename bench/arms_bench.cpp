// V's arms and first-person meshes on the sample game's female V, one thread: join_arms_to_body
// of her plain body and full arms (limit 30 ms; it runs on every load of a V body),
// map_arm_pieces of both pieces (limit 20 ms), and fit_first_person_meshes of her first-person
// arms, torso and overlay against the body and arms scaled by 2 % (limit 50 ms; the skin's
// areola search included).
#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include "core/base/png.h"
#include "red4/bodies/arms.h"
#include "red4/bodies/first_person.h"
#include "red4/glb/mesh.h"
#include "testkit/lib/resource_format.h"
#include "testkit/lib/sample_game_builder.h"

namespace {

using namespace tvl;

// Builds one scene from the generated sample game on first use and times three steps of the arms
// and first-person work against it. The benchmarks fetch the scene before their loops and only
// read it, so parsing, pairing and scaling stay out of the measured time. Setup runs in dependency
// order: meshes, then the arm maps and join, then the first-person pairs, and last the unscaled
// and scaled positions. Each timed call runs inside a one-thread TBB arena, and vertex counts are
// reported as counters once the loop has ended.
constexpr std::string_view kFemale = "base\\characters\\common\\player_base_bodies\\player_female_average\\";

// Female V's meshes as the sample game holds them.
struct ArmsScene {
  red4::GlbMesh body;
  std::vector<red4::Submesh> body_parts, full, left, right;
  // Holds the set, the full arms, both piece maps and the join, which arm_piece_positions takes as
  // one argument.
  red4::ShapedArms arms;
  red4::FirstPersonMeshes first_person;
  // Each `_game` and `_shaped` pair comes from the same parts at scales 1.0 and 1.02, so the two
  // differ by a uniform 2 % only.
  red4::MorphedPositions body_game, body_shaped, left_game, left_shaped, right_game, right_shaped;
};

// Goes from the file's bytes to a parsed resource, to a GLB, to the mesh. The path must name a
// mesh that the sample game holds, as each result is used directly.
red4::GlbMesh mesh_of(const testkit::SampleGame& game, std::string_view depot_path) {
  const testkit::SampleFile* file = game.find(depot_path);
  auto document = testkit::parse_resource(std::string_view(reinterpret_cast<const char*>(file->bytes.data()), file->bytes.size()));
  return *red4::read_glb_mesh(*testkit::mesh_glb(*document));
}

red4::MorphedPositions scaled(std::span<const red4::Submesh> parts, float scale) {
  red4::MorphedPositions positions;
  for (const red4::Submesh& part : parts) {
    positions.push_back(part.positions);
    for (glm::vec3& p : positions.back()) p *= scale;
  }
  return positions;
}

// `pairs` holds primitive indexes, first into the mesh loaded here and then into `twin`, so it
// must have been made from the same file and the same twin.
red4::FirstPersonPiece piece(const testkit::SampleGame& game, std::string_view file, const red4::GlbMesh& twin,
                             std::vector<red4::TwinSubmeshPair> pairs, glm::vec2 offset) {
  red4::FirstPersonPiece built;
  built.file.depot_path = std::string(kFemale) + "fpp\\" + std::string(file);
  built.mesh = mesh_of(game, built.file.depot_path);
  built.submeshes = red4::glb_submeshes(built.mesh);
  built.pairs = red4::pair_twin_vertices(built.mesh, twin, pairs, offset);
  return built;
}

// The function-local static is built by the first benchmark that asks and shared by the later
// ones.
const ArmsScene& arms_scene() {
  static const ArmsScene scene = [] {
    testkit::SampleGameOptions options;
    testkit::SampleGame game;
    testkit::SampleGameBuilder builder(options, game);
    // Without the bodies every later lookup would have nothing to read, so the run ends here.
    if (!testkit::add_sample_bodies(builder)) std::abort();
    ArmsScene built;
    const red4::ArmsSet set = *red4::arms_for_body(red4::GAME_BODIES[0].depot_path);
    built.body = mesh_of(game, red4::GAME_BODIES[0].depot_path);
    built.body_parts = red4::glb_submeshes(built.body);
    // Kept as whole meshes, not only as submeshes, because they serve below as the twins of the
    // first-person arms.
    const red4::GlbMesh left_piece = mesh_of(game, set.left), right_piece = mesh_of(game, set.right);
    built.full = red4::glb_submeshes(mesh_of(game, set.full));
    built.left = red4::glb_submeshes(left_piece);
    built.right = red4::glb_submeshes(right_piece);

    built.arms.arms.set = set;
    built.arms.arms.full_submeshes = built.full;
    built.arms.arms.left_map = *red4::map_arm_pieces(built.left, built.full, set.left);
    built.arms.arms.right_map = *red4::map_arm_pieces(built.right, built.full, set.right);
    built.arms.join = red4::join_arms_to_body(built.body_parts, built.full);

    // the first-person meshes paired as prepare_first_person_meshes pairs them
    auto same_names = [](const red4::GlbMesh& fpp, const red4::GlbMesh& third) {
      std::vector<red4::TwinSubmeshPair> pairs;
      for (std::uint32_t p = 0; p < fpp.primitives.size(); ++p) {
        const auto lod = red4::submesh_lod(fpp.primitives[p].name);
        // A name without a level passes, as does level 1; a primitive of level 2 is skipped.
        if (lod && *lod != 1) continue;
        for (std::uint32_t q = 0; q < third.primitives.size(); ++q)
          if (third.primitives[q].name == fpp.primitives[p].name) {
            // The first primitive of the same name wins, so `p` is paired at most once; with no
            // match it gets no pair.
            pairs.push_back({p, q});
            break;
          }
      }
      return pairs;
    };
    // Loaded here for the primitive names and counts; piece() reads the same files again, so the
    // indexes agree.
    const red4::GlbMesh fpp_left = mesh_of(game, std::string(kFemale) + "fpp\\a0_000_pwa_fpp__full_l.mesh");
    const red4::GlbMesh fpp_right = mesh_of(game, std::string(kFemale) + "fpp\\a0_000_pwa_fpp__full_r.mesh");
    const red4::GlbMesh fpp_torso = mesh_of(game, std::string(kFemale) + "fpp\\t0_000_pwa_fpp__torso.mesh");
    std::vector<red4::TwinSubmeshPair> torso_pairs;
    // The torso is paired by position, not by name, up to the shorter list: 2 torso primitives
    // against 3 of the body give {0, 0} and {1, 1}.
    for (std::uint32_t p = 0; p < fpp_torso.primitives.size() && p < built.body.primitives.size(); ++p) torso_pairs.push_back({p, p});
    built.first_person.left = piece(game, "a0_000_pwa_fpp__full_l.mesh", left_piece, same_names(fpp_left, left_piece), {0, 0});
    built.first_person.right = piece(game, "a0_000_pwa_fpp__full_r.mesh", right_piece, same_names(fpp_right, right_piece), {0, 0});
    built.first_person.torso = piece(game, "t0_000_pwa_fpp__torso.mesh", built.body, torso_pairs, {0, 1});
    red4::FirstPersonOverlay overlay;
    overlay.file.depot_path = std::string(kFemale) + "fpp\\i0_000_pwa_fpp__nipple.mesh";
    overlay.mesh = mesh_of(game, overlay.file.depot_path);
    built.first_person.overlay = std::move(overlay);
    // the skin, as the areola search reads it
    const testkit::SampleFile* skin = game.find(std::string(kFemale) + "textures\\t0_000_pwa_base__full_d01.xbm");
    auto skin_document =
        testkit::parse_resource(std::string_view(reinterpret_cast<const char*>(skin->bytes.data()), skin->bytes.size()));
    const auto png = *testkit::xbm_png(*skin_document);
    auto image = tvl::decode_png(png, std::uint64_t{64} << 20);
    built.first_person.overlay_skin =
        red4::luminance_map(static_cast<std::uint32_t>(image->width), static_cast<std::uint32_t>(image->height), image->rgba);

    built.body_game = scaled(built.body_parts, 1.0f);
    built.body_shaped = scaled(built.body_parts, 1.02f);
    // The full arms are scaled, and the pieces then take their positions from them through
    // arm_piece_positions, where true asks for the left piece and false for the right.
    const red4::MorphedPositions full_game = scaled(built.full, 1.0f), full_shaped = scaled(built.full, 1.02f);
    built.left_game = red4::arm_piece_positions(built.arms, full_game, true);
    built.right_game = red4::arm_piece_positions(built.arms, full_game, false);
    built.left_shaped = red4::arm_piece_positions(built.arms, full_shaped, true);
    built.right_shaped = red4::arm_piece_positions(built.arms, full_shaped, false);
    return built;
  }();
  return scene;
}

std::size_t vertices_of(std::span<const red4::Submesh> parts) {
  std::size_t count = 0;
  for (const red4::Submesh& part : parts) count += part.positions.size();
  return count;
}

void BM_JoinArmsToBody(benchmark::State& state) {
  const ArmsScene& scene = arms_scene();
  // Limits TBB work started inside execute() to one thread, so the time does not depend on the
  // machine's core count.
  tbb::task_arena one_thread(1);
  std::uint32_t welded = 0;
  for (auto _ : state) {
    one_thread.execute([&] {
      const red4::ArmJoin join = red4::join_arms_to_body(scene.body_parts, scene.full);
      // Carried out of the lambda for the counter; the inputs never change, so the last
      // iteration's value stands for the run.
      welded = join.welded_count;
      benchmark::DoNotOptimize(join);
    });
  }
  state.counters["body_vertices"] = static_cast<double>(vertices_of(scene.body_parts));
  state.counters["arm_vertices"] = static_cast<double>(vertices_of(scene.full));
  state.counters["welded"] = welded;
}
BENCHMARK(BM_JoinArmsToBody)->Unit(benchmark::kMillisecond);

void BM_MapArmPieces(benchmark::State& state) {
  const ArmsScene& scene = arms_scene();
  tbb::task_arena one_thread(1);
  for (auto _ : state) {
    // Both pieces are mapped in one iteration, so the reported time is their sum.
    one_thread.execute([&] {
      auto left = red4::map_arm_pieces(scene.left, scene.full, "left");
      auto right = red4::map_arm_pieces(scene.right, scene.full, "right");
      benchmark::DoNotOptimize(left);
      benchmark::DoNotOptimize(right);
    });
  }
  state.counters["piece_vertices"] = static_cast<double>(vertices_of(scene.left) + vertices_of(scene.right));
}
BENCHMARK(BM_MapArmPieces)->Unit(benchmark::kMillisecond);

void BM_FitFirstPersonMeshes(benchmark::State& state) {
  const ArmsScene& scene = arms_scene();
  tbb::task_arena one_thread(1);
  std::size_t outputs = 0;
  for (auto _ : state) {
    one_thread.execute([&] {
      // Each braced pair gives the unscaled positions first and the scaled ones second, in the
      // order left arm, right arm, body.
      auto fit = red4::fit_first_person_meshes(scene.first_person, {scene.left_game, scene.left_shaped},
                                               {scene.right_game, scene.right_shaped}, {scene.body_game, scene.body_shaped},
                                               0.5f, 0.5f);
      // A failed fit shows as 0 outputs in the counter.
      outputs = fit ? fit->outputs.size() : 0;
      benchmark::DoNotOptimize(fit);
    });
  }
  state.counters["outputs"] = static_cast<double>(outputs);
  // Counts the arms and torso only; the overlay's vertices are not included.
  state.counters["fpp_vertices"] = static_cast<double>(vertices_of(scene.first_person.left.submeshes) +
                                                       vertices_of(scene.first_person.right.submeshes) +
                                                       vertices_of(scene.first_person.torso.submeshes));
}
BENCHMARK(BM_FitFirstPersonMeshes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
