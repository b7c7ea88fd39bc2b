// The arm cyberware refit: the median of nearest distances, the listing pattern, the
// assignment between the third-person body and female V's first-person meshes, and the
// displacement-only refit, against the sample game through the WolvenKit stand-in.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <fstream>
#include <limits>
#include <regex>

#include "red4/build/cyberware.h"
#include "red4/glb/mesh.h"
#include "red4/pipeline/refit_garments.h"
#include "tests/red4/pipeline/pipeline_fixtures.h"
#include "tests/testkit/samplegame/sample_game_fixture.h"

// Each file's cases sit in a namespace of their own: the folder compiles as one unit.
namespace tvl::red4::pipeline_test::cyberware_cases {
namespace {

using ::testing::HasSubstr;
using testkit::SampleCyberware;
using testkit::sample_cyberware_path;
using testkit::sample_game_test::mesh_of;
using testkit::sample_game_test::shared_game;
using testkit::sample_game_test::shared_game_dir;
using Vec3 = refit::Vec3;

const std::string kFemale = "base\\characters\\common\\player_base_bodies\\player_female_average\\";
const std::string kMale = "base\\characters\\common\\player_base_bodies\\player_man_average\\";
// The third-person bodies with their arms, and female V's first-person torso and arms.
const std::vector<std::string> kFemaleBody = {kFemale + "t0_000_pwa_base__full.mesh",
                                              kFemale + "arms_hq\\a0_000_pwa_base_hq__full.mesh"};
const std::vector<std::string> kMaleBody = {kMale + "t0_000_pma_base__full.mesh",
                                            kMale + "arms_hq\\a0_001_pma_base_hq__full.mesh"};
const std::vector<std::string> kFirstPerson = {kFemale + "fpp\\t0_000_pwa_fpp__torso.mesh",
                                               kFemale + "fpp\\a0_000_pwa_fpp__full_l.mesh",
                                               kFemale + "fpp\\a0_000_pwa_fpp__full_r.mesh"};

constexpr float kLargest = std::numeric_limits<float>::max();

// The sample's meshes at `paths` joined as one shaped body: rest positions moved by `rest_shift`,
// shaped positions the rest ones moved by `displacement`.
ShapedBody sample_body(std::span<const std::string> paths, Vec3 rest_shift, Vec3 displacement) {
  std::vector<Submesh> submeshes;
  std::vector<bool> mask;
  MorphedPositions shaped;
  for (const std::string& path : paths) {
    const GlbMesh mesh = mesh_of(shared_game().game, path);
    for (Submesh& submesh : glb_submeshes(mesh)) {
      for (Vec3& p : submesh.positions) p += rest_shift;
      shaped.push_back(submesh.positions);
      for (Vec3& p : shaped.back()) p += displacement;
      submeshes.push_back(std::move(submesh));
    }
    for (bool top : top_lod_mask(mesh)) mask.push_back(top);
  }
  return make_shaped_body(std::move(submeshes), std::move(mask), std::move(shaped));
}

// Every position of a glTF file's primitives, in order.
std::vector<Vec3> file_positions(const std::filesystem::path& glb) {
  auto mesh = read_glb_mesh_file(glb);
  EXPECT_TRUE(mesh.has_value()) << glb;
  std::vector<Vec3> all;
  if (mesh)
    for (const Submesh& submesh : glb_submeshes(*mesh)) all.insert(all.end(), submesh.positions.begin(), submesh.positions.end());
  return all;
}

// Every position of the sample game's mesh, in order.
std::vector<Vec3> game_positions(std::string_view depot_path) {
  std::vector<Vec3> all;
  for (const Submesh& submesh : glb_submeshes(mesh_of(shared_game().game, depot_path)))
    all.insert(all.end(), submesh.positions.begin(), submesh.positions.end());
  return all;
}

// The largest distance between a refit mesh's positions and its game positions moved by `moved`.
float largest_miss(const BuildMesh& mesh, Vec3 moved) {
  const std::vector<Vec3> refit = file_positions(std::get<GlbSource::File>(mesh.glb.data).path);
  const std::vector<Vec3> game = game_positions(mesh.depot_path);
  EXPECT_EQ(refit.size(), game.size()) << mesh.depot_path;
  float miss = refit.size() == game.size() ? 0.0f : kLargest;
  for (std::size_t i = 0; i < refit.size() && i < game.size(); ++i) miss = std::max(miss, glm::length(refit[i] - (game[i] + moved)));
  return miss;
}

std::vector<std::string> depot_paths_of(const std::vector<BuildMesh>& meshes) {
  std::vector<std::string> paths;
  for (const BuildMesh& mesh : meshes) paths.push_back(mesh.depot_path);
  return paths;
}

std::vector<std::string> depot_paths_of(const std::vector<GarmentFile>& files) {
  std::vector<std::string> paths;
  for (const GarmentFile& file : files) paths.push_back(file.depot_path);
  return paths;
}

std::string path_of(SampleCyberware mesh, bool feminine) { return normalize_depot_path(sample_cyberware_path(mesh, feminine)); }

// The least and the greatest distance from a game mesh's vertices to the nearest first-level
// rest vertex of the body.
std::pair<float, float> distance_range(const ShapedBody& body, std::string_view depot_path) {
  const RefitBody merged = merge_body_submeshes(body.submeshes, body.positions, body.lod_mask);
  const refit::KdTree tree = refit::build_kd_tree(merged.base_positions);
  float least = kLargest, greatest = 0.0f;
  for (const Vec3& p : game_positions(depot_path)) {
    const float distance = std::sqrt(refit::kd_nearest(tree, p, 1).front().dist_sq);
    least = std::min(least, distance);
    greatest = std::max(greatest, distance);
  }
  return {least, greatest};
}

// [SECTION] Median of nearest distances and the pattern

TEST(CyberwareMedian, MiddleOfTheSortedSquaredDistancesUpperForAnEvenCount) {
  const refit::KdTree origin = refit::build_kd_tree({Vec3(0.0f)});
  const refit::KdTree empty = refit::build_kd_tree({});
  const struct {
    const char* rule;
    std::vector<Vec3> points;
    const refit::KdTree& tree;
    float median;
  } cases[] = {
      {"odd count: the middle one", {Vec3(3, 0, 0), Vec3(1, 0, 0), Vec3(0, 2, 0)}, origin, 4.0f},
      {"even count: the upper middle", {Vec3(0, 0, 4), Vec3(1, 0, 0), Vec3(3, 0, 0), Vec3(0, 2, 0)}, origin, 9.0f},
      {"one point", {Vec3(0, 0, 0.5f)}, origin, 0.25f},
      {"no points: the largest finite f32", {}, origin, kLargest},
      {"an empty tree: the largest finite f32", {Vec3(1, 0, 0), Vec3(2, 0, 0)}, empty, kLargest},
  };
  for (const auto& c : cases) EXPECT_EQ(median_of(c.points, c.tree), c.median) << c.rule;
}

TEST(CyberwarePattern, TheStoredTemplateTakesTheBodyKindWord) {
  EXPECT_EQ(arm_cyberware_pattern(true),
            R"(^base\\characters\\cyberware\\player\\a0_00[2356]__[a-z_]+\\(entities\\meshes\\)?a0_00[2356]_wa__[^\\]*\.mesh$)");
  EXPECT_EQ(arm_cyberware_pattern(false),
            R"(^base\\characters\\cyberware\\player\\a0_00[2356]__[a-z_]+\\(entities\\meshes\\)?a0_00[2356]_ma__[^\\]*\.mesh$)");
  EXPECT_FALSE(check_garment_pattern(arm_cyberware_pattern(true)).has_value());
}

TEST(CyberwarePattern, PicksTheFourSetsOfTheBodyKindAndNeverTheDecoy) {
  for (bool feminine : {true, false}) {
    SCOPED_TRACE(feminine ? "wa" : "ma");
    const std::regex pattern(arm_cyberware_pattern(feminine));
    std::vector<std::string> matched;
    for (const testkit::SampleArchive& archive : shared_game().game.archives)
      for (const testkit::SampleFile& file : archive.files)
        if (std::regex_search(file.depot_path, pattern)) matched.push_back(file.depot_path);
    std::sort(matched.begin(), matched.end());
    EXPECT_EQ(matched, (std::vector<std::string>{path_of(SampleCyberware::OnLeftForearm, feminine),
                                                 path_of(SampleCyberware::FirstPerson, feminine),
                                                 path_of(SampleCyberware::Unreadable, feminine),
                                                 path_of(SampleCyberware::OnRightForearm, feminine)}));
    EXPECT_NE(shared_game().game.find(path_of(SampleCyberware::Decoy, feminine)), nullptr);
  }
}

TEST(CyberwareParams, TheGroupsFitWithTheCarryingFalloffAndNoGap) {
  const refit::RefitParams group{.neighbors = 5, .falloff_start = 0.1f, .falloff_end = 0.2f, .smooth_iterations = 7,
                                 .min_gap = 0.01f, .collision_passes = 9};
  EXPECT_EQ(cyberware_refit_params(group),
            (refit::RefitParams{.neighbors = 5, .falloff_start = 0.5f, .falloff_end = 1.0f, .smooth_iterations = 7,
                                .min_gap = 0.0f, .collision_passes = 9}));
}

// [SECTION] Assignment

TEST(CyberwareAssignment, WithoutTheFirstPersonBodyNothingIsRead) {
  // files that do not exist: none is opened
  const std::vector<GarmentFile> meshes = {{"a.mesh", "/nowhere/a.mesh", "/nowhere/a.glb"},
                                           {"b.mesh", "/nowhere/b.mesh", "/nowhere/b.glb"}};
  const ShapedBody body = sample_body(kMaleBody, Vec3(0.0f), Vec3(0.0f));
  const CyberwareAssignment assignment = assign_arm_cyberware(meshes, view_of(body), std::nullopt);
  EXPECT_EQ(assignment.body_a, meshes);
  EXPECT_TRUE(assignment.body_b.empty());
  EXPECT_TRUE(assignment.failures.empty());
}

// [SECTION] The refit against the sample game

class CyberwareRefitTest : public PipelineTest {
 protected:
  CyberwareRefitTest() : sample{shared_game_dir(), true}, sample_ctx{ctx.cache, cli, sample} {}
  void SetUp() override {
    PipelineTest::SetUp();
    real_profile();
  }

  std::filesystem::path work(bool feminine) const {
    return ctx.cache / "refit" / "cyberware" / (feminine ? "feminine" : "masculine");
  }
  BuildResult<CyberwareRefit> refit(bool feminine, const ShapedBody& a, const ShapedBody* b,
                                    const refit::RefitParams& params = {}) {
    std::optional<ShapedBodyView> view_b;
    if (b) view_b.emplace(view_of(*b));
    return refit_arm_cyberware(sample_ctx, feminine, view_of(a), view_b, params, work(feminine), recorder());
  }
  // The statuses after the listing's first-run texts.
  std::vector<std::string> refit_statuses() const {
    std::vector<std::string> texts;
    for (const std::string& text : statuses)
      if (text != first_run_text(kExtractGameGarmentsStage) && text != first_run_text(kExportGarmentsStage))
        texts.push_back(text);
    return texts;
  }

  GameInstall sample;
  PipelineContext sample_ctx;
};

TEST_F(CyberwareRefitTest, MaleVCarriesEveryMeshWithHisBodyAndTheUnreadableOneFailsInTheRefit) {
  // a stale file of an earlier build in the work folder
  ASSERT_TRUE(std::filesystem::create_directories(work(false) / "old"));
  { std::ofstream(work(false) / "old" / "stale.glb") << "stale"; }
  const Vec3 moved(0.01f, -0.02f, 0.03f);
  const ShapedBody body = sample_body(kMaleBody, Vec3(0.0f), moved);

  auto done = refit(false, body, nullptr);
  ASSERT_TRUE(done.has_value()) << done.error().chain_text();
  // the unreadable mesh was assigned unread: counted among the meshes refit, failing there
  EXPECT_EQ(statuses.front(), "Finding arm cyberware...");
  EXPECT_EQ(refit_statuses(), (std::vector<std::string>{"Finding arm cyberware...", "Refitting 4 cyberware meshes..."}));
  EXPECT_EQ(depot_paths_of(done->meshes), (std::vector<std::string>{path_of(SampleCyberware::OnLeftForearm, false),
                                                                     path_of(SampleCyberware::FirstPerson, false),
                                                                     path_of(SampleCyberware::OnRightForearm, false)}));
  ASSERT_EQ(done->failures.size(), 1u);
  EXPECT_THAT(done->failures[0], ::testing::StartsWith(path_of(SampleCyberware::Unreadable, false) + ": bad format: "));

  EXPECT_FALSE(std::filesystem::exists(work(false) / "old"));
  for (const BuildMesh& mesh : done->meshes) {
    SCOPED_TRACE(mesh.depot_path);
    // the garment's record: its extracted mesh, its refit glTF at its depot path in the work folder
    std::filesystem::path glb = depot_to_local_path(work(false), mesh.depot_path);
    glb.replace_extension("glb");
    EXPECT_EQ(std::get<GlbSource::File>(mesh.glb.data).path, glb);
    EXPECT_EQ(mesh.source.filename().string(), glb.stem().string() + ".mesh");
    EXPECT_TRUE(std::filesystem::is_regular_file(mesh.source));
    EXPECT_FALSE(mesh.has_morphtarget);
    EXPECT_FALSE(mesh.must_change);
    EXPECT_EQ(mesh.cloth_bones, 0u);
    // carried along whole: every vertex moved by the body's displacement
    EXPECT_LT(largest_miss(mesh, moved), 1e-5f);
  }
}

TEST_F(CyberwareRefitTest, WithTheFirstPersonBodyTheMeshesSplitAsTheySit) {
  const Vec3 moved_a(0.0f, 0.0f, 0.02f), moved_b(0.03f, 0.0f, 0.0f);
  const ShapedBody third_person = sample_body(kFemaleBody, Vec3(0.0f), moved_a);
  const ShapedBody first_person = sample_body(kFirstPerson, testkit::kSampleFirstPersonArmOffset, moved_b);

  auto done = refit(true, third_person, &first_person);
  ASSERT_TRUE(done.has_value()) << done.error().chain_text();
  EXPECT_EQ(refit_statuses(), (std::vector<std::string>{"Finding arm cyberware...", "Refitting 2 cyberware meshes...",
                                                        "Refitting 1 cyberware meshes..."}));
  // body A's meshes first, then body B's
  EXPECT_EQ(depot_paths_of(done->meshes), (std::vector<std::string>{path_of(SampleCyberware::OnLeftForearm, true),
                                                                     path_of(SampleCyberware::OnRightForearm, true),
                                                                     path_of(SampleCyberware::FirstPerson, true)}));
  ASSERT_EQ(done->failures.size(), 1u);
  EXPECT_THAT(done->failures[0], ::testing::StartsWith(path_of(SampleCyberware::Unreadable, true) + ": bad format: "));
  ASSERT_EQ(done->meshes.size(), 3u);
  EXPECT_LT(largest_miss(done->meshes[0], moved_a), 1e-5f);
  EXPECT_LT(largest_miss(done->meshes[1], moved_a), 1e-5f);
  EXPECT_LT(largest_miss(done->meshes[2], moved_b), 1e-5f);
}

TEST_F(CyberwareRefitTest, AnExactTieGoesToTheThirdPersonBodyAndOnlyItReports) {
  const Vec3 moved_a(0.0f, 0.01f, 0.0f), moved_b(0.0f, 0.0f, -0.04f);
  const ShapedBody third_person = sample_body(kFemaleBody, Vec3(0.0f), moved_a);
  // the same rest positions: every mesh lies exactly as far from both bodies
  const ShapedBody same_place = sample_body(kFemaleBody, Vec3(0.0f), moved_b);

  auto listed = list_game_garments(sample_ctx, arm_cyberware_pattern(true), false, recorder());
  ASSERT_TRUE(listed.has_value()) << listed.error().display();
  const CyberwareAssignment assignment = assign_arm_cyberware(*listed, view_of(third_person), view_of(same_place));
  EXPECT_EQ(depot_paths_of(assignment.body_a), (std::vector<std::string>{path_of(SampleCyberware::OnLeftForearm, true),
                                                                          path_of(SampleCyberware::FirstPerson, true),
                                                                          path_of(SampleCyberware::OnRightForearm, true)}));
  EXPECT_TRUE(assignment.body_b.empty());
  EXPECT_EQ(assignment.failures.size(), 1u) << "the unreadable mesh, once";

  // through the whole refit: body B present but without meshes sends no text and no target
  statuses.clear();
  const std::size_t runs = standin.runs();
  auto done = refit(true, third_person, &same_place);
  ASSERT_TRUE(done.has_value()) << done.error().chain_text();
  EXPECT_EQ(standin.runs(), runs) << "the finished scan is reused";
  EXPECT_EQ(statuses, (std::vector<std::string>{"Finding arm cyberware...", "Refitting 3 cyberware meshes..."}));
  for (const BuildMesh& mesh : done->meshes) EXPECT_LT(largest_miss(mesh, moved_a), 1e-5f) << mesh.depot_path;
}

TEST_F(CyberwareRefitTest, FollowsFullyWithinHalfAMetreAndNotAtAllBeyondOne) {
  const Vec3 moved(0.02f, 0.0f, 0.0f);
  // female V's first-person mesh, measured against the third-person body alone: farther than
  // the group's falloff reaches (0.35 m by default), within half a metre
  const ShapedBody near = sample_body(kFemaleBody, Vec3(0.0f), moved);
  const auto [nearest, farthest] = distance_range(near, path_of(SampleCyberware::FirstPerson, true));
  ASSERT_GT(nearest, refit::RefitParams{}.falloff_end);
  ASSERT_LT(farthest, 0.5f);
  auto followed = refit(true, near, nullptr);
  ASSERT_TRUE(followed.has_value()) << followed.error().chain_text();
  ASSERT_EQ(followed->meshes.size(), 3u);
  for (const BuildMesh& mesh : followed->meshes) EXPECT_LT(largest_miss(mesh, moved), 1e-5f) << mesh.depot_path;

  // the body three metres aside, its hands still more than a metre from any mesh: nothing follows
  const ShapedBody far = sample_body(kFemaleBody, Vec3(3.0f, 0.0f, 0.0f), moved);
  for (SampleCyberware mesh : {SampleCyberware::OnLeftForearm, SampleCyberware::FirstPerson, SampleCyberware::OnRightForearm})
    ASSERT_GT(distance_range(far, path_of(mesh, true)).first, 1.0f);
  auto left = refit(true, far, nullptr);
  ASSERT_TRUE(left.has_value()) << left.error().chain_text();
  ASSERT_EQ(left->meshes.size(), 3u);
  for (const BuildMesh& mesh : left->meshes) EXPECT_EQ(largest_miss(mesh, Vec3(0.0f)), 0.0f) << mesh.depot_path;
}

TEST_F(CyberwareRefitTest, ErrorsThatEndTheRefit) {
  const ShapedBody body = sample_body(kMaleBody, Vec3(0.0f), Vec3(0.0f));
  // a game without arm cyberware: the listing fails (first: the cases below finish a scan of
  // the same pattern in the same cache)
  game_files({testkit::rdar_file("base\\characters\\garment\\t1_001_pwa_top.mesh", mesh_resource())});
  auto unlisted = refit_arm_cyberware(ctx, false, view_of(body), std::nullopt, {}, work(false), recorder());
  ASSERT_FALSE(unlisted.has_value());
  EXPECT_EQ(unlisted.error().message(), "arm cyberware");
  EXPECT_THAT(unlisted.error().chain_text(), HasSubstr("no meshes matched"));

  // a work folder outside the cache is never deleted
  const std::filesystem::path outside = tree.root() / "outside";
  ASSERT_TRUE(std::filesystem::create_directories(outside));
  auto refused = refit_arm_cyberware(sample_ctx, false, view_of(body), std::nullopt, {}, outside, recorder());
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().chain_text(), ::testing::StartsWith("arm cyberware: unsupported: import folder "));
  EXPECT_TRUE(std::filesystem::exists(outside));

  // an empty merged body: the meshes go to body A, whose refit target cannot be built
  statuses.clear();
  const ShapedBody empty = make_shaped_body({}, {}, {});
  auto no_body = refit(false, empty, nullptr);
  ASSERT_FALSE(no_body.has_value());
  EXPECT_EQ(no_body.error().chain_text(), "arm cyberware: body mesh is empty");
  EXPECT_EQ(statuses, (std::vector<std::string>{"Finding arm cyberware..."}));
}

}  // namespace
}  // namespace tvl::red4::pipeline_test::cyberware_cases
