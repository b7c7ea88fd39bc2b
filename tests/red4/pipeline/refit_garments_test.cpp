// Garment refit of whole files: the body merge and its mask, positions swapped into a mesh,
// one garment's joined refit split back, and batches of garment files written on the pool
// (order, failures, progress, thread count, and the Khronos validator on every written file).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <glm/geometric.hpp>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/refit/garment_refit.h"
#include "red4/glb/mesh.h"
#include "red4/pipeline/refit_garments.h"
#include "testkit/lib/body_fixture.h"
#include "testkit/lib/config_fixtures.h"
#include "testkit/lib/glb_builder.h"

namespace tvl::red4 {
namespace refit_garments_test {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// A base body and the same body a little fuller, prepared once.
const refit::RefitTarget& body_target() {
  static const refit::RefitTarget target = [] {
    const auto base = testkit::join_submeshes(testkit::make_body_fixture(testkit::FixtureDetail::small));
    const auto shaped = testkit::join_submeshes(
        testkit::make_body_fixture(testkit::FixtureDetail::small, testkit::BodyShape{0.03f, 0.02f, 0.02f}));
    // Both bodies come from the same fixture at the same detail and differ only in shape, so their
    // vertices pair up one to one and the base's triangles serve for both.
    return *refit::build_refit_target(base.positions, shaped.positions, base.indices);
  }();
  return target;
}

// The fixture shirt split into pieces of the given vertex counts (triangles kept inside each).
std::vector<morph::Submesh> shirt_pieces(std::initializer_list<std::size_t> counts) {
  const morph::Submesh shirt = testkit::make_garment_fixture(testkit::FixtureDetail::small);
  std::vector<morph::Submesh> pieces;
  // Pieces are consecutive runs of vertices, and first is where the current one starts. For {120,
  // 0, 80} the starts are 0, 120 and 120. The counts together must not exceed the shirt's
  // vertices.
  std::size_t first = 0;
  for (std::size_t count : counts) {
    morph::Submesh piece;
    piece.name = fmt::format("piece_{}", pieces.size());
    piece.positions.assign(shirt.positions.begin() + first, shirt.positions.begin() + first + count);
    for (std::size_t t = 0; t + 2 < shirt.indices.size(); t += 3) {
      const uint32_t a = shirt.indices[t], b = shirt.indices[t + 1], c = shirt.indices[t + 2];
      // The range is half open. A triangle with corners in two pieces belongs to neither and is
      // dropped, so the pieces may hold fewer triangles than the shirt; with a count of 0 nothing
      // is inside and the piece stays empty.
      const auto inside = [&](uint32_t i) { return i >= first && i < first + count; };
      // Indices are rebased to the piece: with a start of 120, shirt vertex 125 becomes index 5.
      if (inside(a) && inside(b) && inside(c))
        for (uint32_t i : {a, b, c}) piece.indices.push_back(static_cast<uint32_t>(i - first));
    }
    pieces.push_back(std::move(piece));
    first += count;
  }
  return pieces;
}

// The pieces as a glTF binary, one LOD_1 mesh per piece (game axes turned into glTF's).
std::vector<uint8_t> pieces_glb(const std::vector<morph::Submesh>& pieces) {
  testkit::GlbBuildScene scene;
  for (const morph::Submesh& piece : pieces) {
    testkit::GlbBuildPrimitive primitive;
    for (const glm::vec3& p : piece.positions) primitive.positions.push_back(gltf_from_game(p));
    primitive.indices = piece.indices;
    scene.meshes.push_back({piece.name + "_LOD_1", {primitive}});
  }
  return testkit::build_glb(scene);
}

// Garment files in a scratch folder: the shirt cut three ways, under distinct depot paths.
class RefitBatchTest : public ::testing::Test {
 protected:
  GarmentFile add_garment(std::string_view depot_path, const std::vector<uint8_t>& glb) {
    const fs::path glb_path = scratch_.write(fmt::format("in/{}.glb", files_.size()),
                                             std::string_view(reinterpret_cast<const char*>(glb.data()), glb.size()));
    // This helper writes only the GLB; the .mesh path beside it is just a name, and nothing is put
    // there.
    GarmentFile file{std::string(depot_path), fs::path(glb_path).replace_extension("mesh"), glb_path};
    files_.push_back(file);
    return file;
  }
  // With `empty_submesh` the first cut holds a primitive without vertices, which glTF itself
  // does not allow (accessor counts start at 1); the validator is given files without it.
  void add_garments(std::size_t count, bool empty_submesh = true) {
    // Garment i takes cut i % 3, so a batch mixes files of three, one and four submeshes. Each cut
    // uses at most 240 vertices of the shirt; the empty middle piece leaves the first one at 200,
    // with its last piece starting at 120 instead of 160.
    const std::vector<std::vector<morph::Submesh>> cuts = {shirt_pieces({120, empty_submesh ? 0u : 40u, 80}),
                                                           shirt_pieces({200}), shirt_pieces({60, 60, 60, 60})};
    for (std::size_t i = 0; i < count; ++i)
      add_garment(fmt::format("base\\characters\\garment\\test\\t1_{:03}_pwa_shirt.mesh", i), pieces_glb(cuts[i % 3]));
  }
  fs::path out(std::string_view name) const { return scratch_.path() / name; }

  testkit::TempFolder scratch_;
  // The batch's input. Tests find the garment that an output should belong to by its index here,
  // so the order in which garments are added is part of what is checked.
  std::vector<GarmentFile> files_;
};

std::string file_bytes(const fs::path& path) {
  // Binary mode keeps the bytes as they are on platforms that translate line ends. A file that
  // cannot be opened gives an empty string rather than an error, so a caller that compares two
  // files has to check for that.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<morph::Submesh> read_submeshes(const fs::path& path) {
  const std::string bytes = file_bytes(path);
  auto mesh = read_glb_mesh(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  // An EXPECT, because ASSERT cannot be used in a function that returns a value. An unreadable
  // file records a failure and yields an empty list, so callers check the number of submeshes
  // before they index.
  EXPECT_TRUE(mesh.has_value()) << path;
  return mesh ? glb_submeshes(*mesh) : std::vector<morph::Submesh>{};
}

TEST(MergeBodySubmeshes, MaskPicksSubmeshesAndThoseBeyondItTakePart) {
  std::vector<morph::Submesh> submeshes(4);
  std::vector<std::vector<refit::Vec3>> shaped(4);
  for (std::size_t i = 0; i < 4; ++i) {
    // The x coordinate is the submesh's number, so a merged vertex shows where it came from; the
    // shaped copy is the same triangle moved by 2 along z.
    submeshes[i].positions = {{float(i), 0, 0}, {float(i), 1, 0}, {float(i), 0, 1}};
    submeshes[i].indices = {0, 1, 2};
    shaped[i] = {{float(i), 0, 2}, {float(i), 1, 2}, {float(i), 0, 3}};
  }
  // mask shorter than the list: submesh 1 is out, 3 lies past the mask's end and takes part
  const RefitBody bools = merge_body_submeshes(submeshes, shaped, std::vector<bool>{true, false, true});
  const std::uint8_t bytes_mask[] = {1, 0, 1};
  const RefitBody bytes = merge_body_submeshes(submeshes, shaped, bytes_mask);
  for (const RefitBody* body : {&bools, &bytes}) {
    ASSERT_EQ(body->base_positions.size(), 9u);
    // Submesh 1 is out, so submesh 2 follows submesh 0 directly and its vertices start at 3. Its
    // triangle 0, 1, 2 becomes 3, 4, 5, and submesh 3 follows as 6, 7, 8.
    EXPECT_EQ(body->base_positions[3], refit::Vec3(2, 0, 0));
    EXPECT_EQ(body->base_positions[6], refit::Vec3(3, 0, 0));
    EXPECT_EQ(body->shaped_positions[8], refit::Vec3(3, 0, 3));
    EXPECT_THAT(body->indices, ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8));
  }
  // an empty mask takes everything
  EXPECT_EQ(merge_body_submeshes(submeshes, shaped, std::vector<bool>{}).base_positions.size(), 12u);
}

TEST(MeshWithPositions, FewerListsKeepTheRestAndTooManyOrWrongCountsGiveNone) {
  const std::vector<morph::Submesh> mesh = shirt_pieces({10, 20, 30});
  std::vector<std::vector<refit::Vec3>> one(1, std::vector<refit::Vec3>(10, refit::Vec3(7, 7, 7)));
  const auto swapped = mesh_with_positions(mesh, one);
  ASSERT_TRUE(swapped.has_value());
  EXPECT_EQ((*swapped)[0].positions, one[0]);
  EXPECT_EQ((*swapped)[0].indices, mesh[0].indices);
  EXPECT_EQ((*swapped)[1], mesh[1]);
  EXPECT_EQ((*swapped)[2], mesh[2]);

  std::vector<std::vector<refit::Vec3>> four = {mesh[0].positions, mesh[1].positions, mesh[2].positions, {}};
  EXPECT_FALSE(mesh_with_positions(mesh, four).has_value());
  std::vector<std::vector<refit::Vec3>> short_list = {mesh[0].positions, std::vector<refit::Vec3>(19)};
  EXPECT_FALSE(mesh_with_positions(mesh, short_list).has_value());
}

TEST(RefitGarmentMesh, SplitsBackPerSubmeshIncludingAnEmptyOne) {
  const std::vector<morph::Submesh> pieces = shirt_pieces({10, 0, 5});
  auto refit = refit_garment_mesh(body_target(), pieces, refit::RefitParams{});
  ASSERT_TRUE(refit.has_value()) << refit.error();
  ASSERT_EQ(refit->positions.size(), 3u);
  EXPECT_EQ(refit->positions[0].size(), 10u);
  EXPECT_EQ(refit->positions[1].size(), 0u);
  EXPECT_EQ(refit->positions[2].size(), 5u);

  // the same as refitting the joined garment
  std::vector<refit::Vec3> joined = pieces[0].positions;
  joined.insert(joined.end(), pieces[2].positions.begin(), pieces[2].positions.end());
  std::vector<uint32_t> indices = pieces[0].indices;
  // The empty piece adds no vertices, so the last piece's indices shift by the 10 of the first
  // alone. Its vertex 4 is then vertex 14 of the joined garment.
  for (uint32_t i : pieces[2].indices) indices.push_back(i + 10);
  const auto whole = refit::refit_garment(body_target(), joined, indices, refit::RefitParams{});
  ASSERT_TRUE(whole.has_value());
  // Compared exactly, with no tolerance: refitting the pieces must be the same calculation as
  // refitting the joined garment, not one refit per piece.
  EXPECT_EQ(refit->positions[2][4], whole->positions[14]);
  EXPECT_EQ(refit->moved, whole->moved);
  EXPECT_EQ(refit->max_push, whole->max_push);
}

TEST_F(RefitBatchTest, WritesEveryGarmentAtItsDepotPathInInputOrder) {
  add_garments(3);
  std::vector<std::pair<std::size_t, std::size_t>> reports;
  std::mutex lock;
  const RefitBatch batch = refit_garments_parallel(files_, body_target(), {}, true, out("refit"),
                                                   [&](std::size_t done, std::size_t total) {
                                                     std::lock_guard guard(lock);
                                                     reports.emplace_back(done, total);
                                                   });
  EXPECT_TRUE(batch.errors.empty());
  ASSERT_EQ(batch.outputs.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(batch.outputs[i].file, files_[i]);
    EXPECT_EQ(batch.outputs[i].refit_glb,
              out("refit") / "base/characters/garment/test" / fmt::format("t1_{:03}_pwa_shirt.glb", i));
    EXPECT_TRUE(fs::is_regular_file(batch.outputs[i].refit_glb));
  }
  // the refit positions are those of refit_garment_mesh; the empty submesh stays empty
  const std::vector<morph::Submesh> written = read_submeshes(batch.outputs[0].refit_glb);
  // The first garment has the first cut, so the same pieces are refitted directly here with the
  // same default parameters. The small tolerance leaves room for the turn to glTF axes and back.
  const auto expected = refit_garment_mesh(body_target(), shirt_pieces({120, 0, 80}), {});
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[1].positions.size(), 0u);
  for (std::size_t s = 0; s < 3; ++s)
    for (std::size_t v = 0; v < written[s].positions.size(); ++v)
      EXPECT_NEAR(glm::distance(written[s].positions[v], expected->positions[s][v]), 0.0f, 1e-6f);
  // Reports from different threads can arrive in any order; sorted, they show that each count from
  // 1 to 3 came exactly once.
  std::sort(reports.begin(), reports.end());
  EXPECT_THAT(reports, ElementsAre(std::pair<std::size_t, std::size_t>{1, 3}, std::pair<std::size_t, std::size_t>{2, 3},
                                   std::pair<std::size_t, std::size_t>{3, 3}));
}

TEST_F(RefitBatchTest, RefitOffCarriesEachSubmeshAlongWithoutPushOut) {
  add_garments(1);
  const std::vector<morph::Submesh> pieces = shirt_pieces({120, 0, 80});
  const RefitBatch batch = refit_garments_parallel(files_, body_target(), {}, false, out("carried"), {});
  ASSERT_EQ(batch.outputs.size(), 1u);
  const std::vector<morph::Submesh> written = read_submeshes(batch.outputs[0].refit_glb);
  ASSERT_EQ(written.size(), 3u);
  // The comparison with transfer_garment would also pass if both left the garment where it was;
  // the largest move shows that it did change.
  float largest_move = 0.0f;
  for (std::size_t s : {0u, 2u}) {
    // With the refit off the submeshes are carried one by one, so each is compared with its own
    // transfer and its own indices, not with a joined garment.
    const auto carried = refit::transfer_garment(body_target(), pieces[s].positions, pieces[s].indices, {});
    ASSERT_TRUE(carried.has_value());
    for (std::size_t v = 0; v < pieces[s].positions.size(); ++v) {
      EXPECT_NEAR(glm::distance(written[s].positions[v], (*carried)[v]), 0.0f, 1e-6f);
      largest_move = std::max(largest_move, glm::distance(written[s].positions[v], pieces[s].positions[v]));
    }
  }
  EXPECT_GT(largest_move, 0.005f);  // the fuller body moved it
}

TEST_F(RefitBatchTest, AnUnreadableGarmentFailsAloneAndBothListsKeepInputOrder) {
  add_garments(2);
  const std::string broken = "GLB? no";
  add_garment("base\\characters\\garment\\test\\t1_900_pwa_broken.mesh",
              std::vector<uint8_t>(broken.begin(), broken.end()));
  add_garments(2);
  // A copy of a good garment with another depot path and a GLB path where no file was written, so
  // the failure comes from the absent file and not from its content.
  GarmentFile missing = files_[0];
  missing.depot_path = "base\\characters\\garment\\test\\t1_901_pwa_missing.mesh";
  missing.glb = out("nowhere.glb");
  files_.push_back(missing);
  add_garments(1);

  std::vector<std::size_t> done;
  std::mutex lock;
  const RefitBatch batch = refit_garments_parallel(files_, body_target(), {}, true, out("refit"),
                                                   [&](std::size_t finished, std::size_t total) {
                                                     std::lock_guard guard(lock);
                                                     // Files that fail count towards the total and are
                                                     // reported as done too, or progress would stop at 5
                                                     // of 7.
                                                     EXPECT_EQ(total, 7u);
                                                     done.push_back(finished);
                                                   });
  ASSERT_EQ(batch.errors.size(), 2u);
  EXPECT_THAT(batch.errors[0], StartsWith("base\\characters\\garment\\test\\t1_900_pwa_broken.mesh: "));
  EXPECT_THAT(batch.errors[1], StartsWith("base\\characters\\garment\\test\\t1_901_pwa_missing.mesh: "));
  ASSERT_EQ(batch.outputs.size(), 5u);
  // The broken garment is input 2 and the missing one input 5, so the outputs close up around them
  // and an output's index is no longer its input's.
  const std::vector<std::size_t> written_inputs = {0, 1, 3, 4, 6};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(batch.outputs[i].file, files_[written_inputs[i]]);
    EXPECT_TRUE(fs::is_regular_file(batch.outputs[i].refit_glb));
  }
  std::sort(done.begin(), done.end());
  EXPECT_THAT(done, ElementsAre(1, 2, 3, 4, 5, 6, 7));
}

TEST_F(RefitBatchTest, OutputsAreByteIdenticalWithOneAndWithEightThreads) {
  add_garments(12);
  auto run_with = [&](int threads, std::string_view folder) {
    // The arena limits how many threads the parallel work started inside execute may use, the
    // calling thread included; with 1 the batch runs serially.
    tbb::task_arena arena(threads);
    RefitBatch batch;
    arena.execute([&] { batch = refit_garments_parallel(files_, body_target(), {}, true, out(folder), {}); });
    return batch;
  };
  const RefitBatch one = run_with(1, "one");
  const RefitBatch eight = run_with(8, "eight");
  ASSERT_EQ(one.outputs.size(), 12u);
  ASSERT_EQ(eight.outputs.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    const std::string a = file_bytes(one.outputs[i].refit_glb);
    // Two files that could not be opened would both read as empty and compare equal.
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, file_bytes(eight.outputs[i].refit_glb)) << files_[i].depot_path;
  }
}

TEST_F(RefitBatchTest, EveryWrittenFilePassesTheGltfValidator) {
  add_garments(3, false);
  const RefitBatch refit = refit_garments_parallel(files_, body_target(), {}, true, out("refit"), {});
  const RefitBatch carried = refit_garments_parallel(files_, body_target(), {}, false, out("carried"), {});
  std::vector<std::string> argv = {"node", std::string(CORVANE_SOURCE_DIR) + "/tests/red4/glb/validate_glb.js"};
  for (const RefitBatch* batch : {&refit, &carried})
    for (const RefitOutput& output : batch->outputs) argv.push_back(output.refit_glb.string());
  for (const GarmentFile& file : files_) argv.push_back(file.glb.string());  // the inputs pass as well
  // Two words of command, three refits, three carried and three inputs. A garment that failed
  // would leave the list short, and the validator could not notice.
  ASSERT_EQ(argv.size(), 11u);
  const testkit::ConfigRunResult validated = testkit::run_captured(argv);
  EXPECT_EQ(validated.status, 0) << validated.out;
  std::size_t clean = 0;
  for (std::size_t at = validated.out.find(": 0 errors"); at != std::string::npos; at = validated.out.find(": 0 errors", at + 1))
    ++clean;
  EXPECT_EQ(clean, 9u) << validated.out;
}

}  // namespace refit_garments_test
}  // namespace tvl::red4
