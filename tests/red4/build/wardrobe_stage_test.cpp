// The wardrobe refit stage over the sample game and the WolvenKit stand-in: its exact progress
// texts for 25 garments, the emptied work folder, a failed garment in its place, the nipple
// raise (on, off for an imported body, failing with one warning), female V's big-breast body
// refit from her plain body's rest shape, and every written glTF through the Khronos validator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include <glm/geometric.hpp>

#include "core/config/loader.h"
#include "core/config/profile_match.h"
#include "core/refit/refit_target.h"
#include "red4/build/shaping.h"
#include "red4/build/wardrobe_stage.h"
#include "red4/glb/mesh.h"
#include "red4/pipeline/mesh.h"
#include "red4/pipeline/refit_garments.h"
#include "testkit/lib/config_fixtures.h"
#include "testkit/lib/sample_game_builder.h"
#include "testkit/lib/sample_slider_sets.h"
#include "tests/red4/pipeline/pipeline_fixtures.h"
#include "tests/testkit/samplegame/sample_game_fixture.h"

namespace tvl::red4 {
namespace wardrobe_stage_test {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using testkit::sample_game_test::kSharedSeed;
using testkit::sample_game_test::shared_game_dir;
using testkit::sample_game_test::shared_game_slider_sets;

const std::string kPlainBody(GAME_BODIES[0].depot_path);
const std::string kBigBreastBody(GAME_BODIES[1].depot_path);
// The log name under which the tests look for the stage's warnings.
constexpr std::string_view kBuildLog = "tavrel::app::build";

// Small garments over the sample's female wearer: tops and skirts in turn, as glTF binaries.
std::vector<std::vector<std::uint8_t>> garment_glbs(std::size_t count) {
  testkit::SampleGameOptions options;
  options.seed = kSharedSeed;
  testkit::SampleGame game;
  const testkit::SampleGameBuilder builder(options, game);
  const testkit::SampleWearer wearer = testkit::sample_wearer(builder, true);
  std::vector<std::vector<std::uint8_t>> glbs;
  for (std::size_t i = 0; i < count; ++i) {
    // The integer division gives each top and the skirt after it the same step: garments 0 and 1
    // get 0, 2 and 3 get 0.01, and garment 24 gets 0.12, which makes its top argument 1.02.
    const float step = static_cast<float>(i / 2) * 0.01f;
    const std::vector<testkit::MeshPart> parts = i % 2 == 0
                                                     ? testkit::sample_top(wearer, 0.9f + step, 0.006f, 1)
                                                     : testkit::sample_skirt(wearer, 0.5f + step, 0.4f, 0.008f, 6, 16);
    // Each garment is written with the wearer's own skeleton, so garment and body share their
    // bones.
    glbs.push_back(testkit::parts_glb(parts, wearer.body.skeleton));
  }
  return glbs;
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Keeps one list per submesh, in submesh order, as the shaping and merging calls index them side
// by side.
MorphedPositions positions_of(std::span<const Submesh> submeshes) {
  MorphedPositions positions;
  for (const Submesh& submesh : submeshes) positions.push_back(submesh.positions);
  return positions;
}

class WardrobeStageTest : public pipeline_test::PipelineTest {
 protected:
  WardrobeStageTest() : sample{shared_game_dir(), true}, sample_ctx{ctx.cache, cli, sample} {}

  void SetUp() override {
    PipelineTest::SetUp();
    real_profile();
  }

  // `count` garment files; the one at `unreadable` holds no glTF.
  std::vector<GarmentFile> garments(std::size_t count, std::optional<std::size_t> unreadable = std::nullopt) {
    // Content is built for every index, including the unreadable one, so the other garments are
    // the same with or without a bad file.
    const std::vector<std::vector<std::uint8_t>> glbs = garment_glbs(count);
    std::vector<GarmentFile> files;
    fs::create_directories(tree.root() / "garments");
    for (std::size_t i = 0; i < count; ++i) {
      const fs::path glb = tree.root() / "garments" / fmt::format("{}.glb", i);
      // The stream closes at the end of each pass, so the file is complete on disk before the
      // stage reads it.
      std::ofstream out(glb, std::ios::binary);
      // An empty optional equals no index, so without the argument every file gets a real glTF.
      if (unreadable == i)
        out << "not a glTF binary";
      else
        out.write(reinterpret_cast<const char*>(glbs[i].data()), static_cast<std::streamsize>(glbs[i].size()));
      // Garment 7 becomes base\characters\garment\test\g007\t1_007_pwa_test.mesh. The index in the
      // path keeps the outputs apart, since the stage derives each output file from it.
      files.push_back({fmt::format("base\\characters\\garment\\test\\g{:03}\\t1_{:03}_pwa_test.mesh", i, i),
                       fs::path(glb).replace_extension("mesh"), glb});
    }
    return files;
  }

  // A game body as the loaded body hands it over: its game submeshes, 2 % wider.
  FitBody loaded(const std::string& depot_path, std::optional<NippleEffects> nipples) const {
    auto exported = export_mesh_cached(sample_ctx, depot_path, {});
    EXPECT_TRUE(exported.has_value());
    auto mesh = load_exported_mesh(*exported);
    EXPECT_TRUE(mesh.has_value());
    std::vector<Submesh> submeshes = glb_submeshes(*mesh);
    // Copied before the submeshes are moved into the body below; the copy is what gets widened,
    // while the submeshes keep the rest shape.
    MorphedPositions shaped = positions_of(submeshes);
    // Only x and y grow: (1, 0.5, 1.6) becomes (1.02, 0.51, 1.6). This gives the garments a
    // displacement to follow without changing the body's height.
    for (auto& list : shaped)
      for (glm::vec3& p : list) p *= glm::vec3(1.02f, 1.02f, 1.0f);
    FitBody::Loaded body{make_shaped_body(std::move(submeshes), top_lod_mask(*mesh), std::move(shaped)), std::nullopt};
    // No value leaves the nipples unset, which stands for an imported body; a default
    // NippleEffects still marks a game body, only without any protrusion.
    if (nipples) body.nipples = FitNipples{depot_path, *nipples};
    return FitBody{std::move(body)};
  }

  // A stored body at the sample slider set's defaults.
  BuildBody stored(const std::string& depot_path, std::string label) const {
    auto set = config::load_slider_set(shared_game_slider_sets() / testkit::kSampleSliderSetFile);
    EXPECT_TRUE(set.has_value());
    // Looked up while the set is still here; the return below moves it into the body.
    const auto profile = config::find_profile_for_depot_path(*set, depot_path);
    EXPECT_TRUE(profile.has_value());
    return BuildBody{std::move(label), depot_path, std::nullopt, std::move(*set), {}, profile.value_or(0)};
  }

  BuildResult<WardrobeRefit> stage(const FitBody& fit, std::span<const GarmentFile> files) {
    return refit_wardrobe_stage(fit, files, refit::RefitParams{}, VGroup::Female, sample_ctx, recorder());
  }

  // Must stay the folder the stage writes to for VGroup::Female, because the tests plant old files
  // here and expect the results here.
  fs::path work_folder() const { return ctx.cache / "refit" / "wardrobe" / "feminine"; }

  // Declared before sample_ctx because members are initialised in declaration order and sample_ctx
  // is built from it.
  GameInstall sample;
  PipelineContext sample_ctx;
};

TEST_F(WardrobeStageTest, TwentyFiveGarmentsAreRefitWithExactlyTheirProgressTexts) {
  const std::vector<GarmentFile> files = garments(25);
  const FitBody fit = loaded(kPlainBody, NippleEffects{});
  // what an earlier build left
  fs::create_directories(work_folder() / "base" / "old");
  // The temporary stream closes at the end of the statement, so the stale file is on disk when the
  // stage starts.
  std::ofstream(work_folder() / "base" / "old" / "stale.glb") << "old";

  auto refit = stage(fit, files);
  ASSERT_TRUE(refit.has_value()) << refit.error().chain_text();
  // The list is exact: a loaded body sends no "Morphing" text, and without protrusion there is no
  // text about the nipples.
  EXPECT_THAT(statuses, ElementsAre("Refitting 25 garments...", "Refitting garments 10/25...",
                                    "Refitting garments 20/25...", "Refitting garments 25/25..."));
  EXPECT_FALSE(fs::exists(work_folder() / "base" / "old"));
  EXPECT_TRUE(refit->failures.empty());
  ASSERT_EQ(refit->refit.size(), 25u);
  std::vector<std::string> argv = {"node", std::string(CORVANE_SOURCE_DIR) + "/tests/red4/glb/validate_glb.js"};
  for (std::size_t i = 0; i < 25; ++i) {
    // Results keep the order of the input, so entry i belongs to garment i.
    EXPECT_EQ(refit->refit[i].file, files[i]);
    // The output mirrors the depot path below the work folder, with .mesh replaced by .glb.
    fs::path expected = depot_to_local_path(work_folder(), files[i].depot_path);
    expected.replace_extension("glb");
    EXPECT_EQ(refit->refit[i].refit_glb, expected);
    argv.push_back(expected.string());
  }
  EXPECT_TRUE(refit->target.nipple_bumps.empty());
  // The body positions pair one to one with the target's base vertices.
  EXPECT_EQ(refit->body_positions.size(), refit->target.base.positions.size());

  const testkit::ConfigRunResult validated = testkit::run_captured(argv);
  EXPECT_EQ(validated.status, 0) << validated.out;
  std::size_t clean = 0;
  // Counts the files reported without errors. The colon and space in the pattern matter: ": 10
  // errors" does not contain ": 0 errors". Searching on from at + 1 keeps the same hit from being
  // counted twice.
  for (std::size_t at = validated.out.find(": 0 errors"); at != std::string::npos; at = validated.out.find(": 0 errors", at + 1))
    ++clean;
  // The count shows that all 25 files were reported on, which the exit status alone would not.
  EXPECT_EQ(clean, 25u) << validated.out;
}

TEST_F(WardrobeStageTest, AnUnreadableGarmentFailsInItsPlaceAndTheOthersAreWritten) {
  const std::vector<GarmentFile> files = garments(5, 2);
  auto refit = stage(loaded(kPlainBody, NippleEffects{}), files);
  ASSERT_TRUE(refit.has_value()) << refit.error().chain_text();
  ASSERT_EQ(refit->failures.size(), 1u);
  // A failure starts with the garment's depot path, so it can be traced to its file.
  EXPECT_THAT(refit->failures[0], StartsWith(files[2].depot_path + ": "));
  ASSERT_EQ(refit->refit.size(), 4u);
  // Two indexes, because the results have no gap for the failed garment: i runs over the inputs
  // and at over the results. Input 3 is compared with result 2, and input 4 with result 3.
  for (std::size_t i = 0, at = 0; i < 5; ++i) {
    if (i == 2) continue;
    EXPECT_EQ(refit->refit[at].file, files[i]);
    // Moves at on only after both checks have used the same entry.
    EXPECT_TRUE(fs::is_regular_file(refit->refit[at++].refit_glb));
  }
}

TEST_F(WardrobeStageTest, OnlyAGameBodyWithProtrudingNipplesRaisesGarmentsOverThem) {
  const std::vector<GarmentFile> files = garments(2);
  // The second effect decides: 1 in the first value alone raises nothing, and NaN in the second
  // counts as no protrusion.
  const struct {
    const char* name;
    std::optional<NippleEffects> nipples;  // none: an imported body
    bool raised;
  } cases[] = {
      {"imported body", std::nullopt, false},
      {"protrusion at its default", NippleEffects{1.0f, 0.0f}, false},
      {"protrusion NaN", NippleEffects{0.0f, std::numeric_limits<float>::quiet_NaN()}, false},
      {"protrusion 1", NippleEffects{0.0f, 1.0f}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The texts pile up over stage calls. Without this, the search for "Refitting 2 garments..."
    // in the last case would find the first case's text, which comes before the nipple text, and
    // the order check would fail.
    statuses.clear();
    auto refit = stage(loaded(kPlainBody, c.nipples), files);
    ASSERT_TRUE(refit.has_value()) << refit.error().chain_text();
    EXPECT_EQ(refit->refit.size(), 2u);
    EXPECT_EQ(!refit->target.nipple_bumps.empty(), c.raised);
    const auto fitting = std::find(statuses.begin(), statuses.end(), "Fitting garments over the nipples...");
    EXPECT_EQ(fitting != statuses.end(), c.raised);
    if (c.raised) {
      // The raise has to come before the refit, since the garments are fitted to a target that
      // already holds the bumps.
      EXPECT_LT(fitting, std::find(statuses.begin(), statuses.end(), "Refitting 2 garments..."));
    }
  }
  // Not raising is a normal outcome, so even the NaN case must pass without a warning.
  EXPECT_TRUE(warnings(kBuildLog).empty());
}

TEST_F(WardrobeStageTest, AFailedNippleRaiseWarnsOnceAndTheRefitGoesOn) {
  const std::vector<GarmentFile> files = garments(2);
  // Loaded before the rule is installed, so the body's own export runs without it.
  const FitBody fit = loaded(kPlainBody, NippleEffects{0.0f, 1.0f});
  testkit::WolvenKitRule rule;
  rule.args_contain = "nipple";
  rule.exit_code = 1;
  rule.message = "the overlay is broken";
  real_rules({rule});
  auto refit = stage(fit, files);
  ASSERT_TRUE(refit.has_value()) << refit.error().chain_text();
  const std::vector<std::string> warned = warnings(kBuildLog);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_THAT(warned[0], StartsWith("nipples for the wardrobe: "));
  // After the failure the target simply has no bumps, and both garments are still refit against
  // it.
  EXPECT_TRUE(refit->target.nipple_bumps.empty());
  EXPECT_EQ(refit->refit.size(), 2u);
  EXPECT_THAT(statuses, ::testing::Contains("Refitting garments 2/2..."));
}

TEST_F(WardrobeStageTest, TheBigBreastBodyRefitsGarmentsFromThePlainBodysRestShape) {
  // Garment 0 is a top, so it covers the chest, where the two bodies differ.
  const std::vector<GarmentFile> files = garments(1);
  const BuildBody body = stored(kBigBreastBody, "Player body (feminine, big breasts)");
  // A stored body is shaped by the stage itself, which is why the first text names its label.
  auto refit = stage(FitBody{FitBody::Stored{body}}, files);
  ASSERT_TRUE(refit.has_value()) << refit.error().chain_text();
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.front(), "Morphing Player body (feminine, big breasts)...");
  EXPECT_TRUE(warnings(kBuildLog).empty());
  ASSERT_EQ(refit->refit.size(), 1u);

  // the same body shaped here, and her plain body's game positions in place of its own (the joined arms kept)
  auto shaped = shape_build_body(body, sample_ctx, {});
  ASSERT_TRUE(shaped.has_value()) << shaped.error().chain_text();
  ASSERT_TRUE(shaped->arms.has_value());
  auto plain_file = export_mesh_cached(sample_ctx, kPlainBody, {});
  ASSERT_TRUE(plain_file.has_value());
  auto plain = load_exported_mesh(*plain_file);
  ASSERT_TRUE(plain.has_value());
  const std::vector<Submesh> plain_submeshes = glb_submeshes(*plain);
  // The joined arms follow the body's own submeshes. The plain body must have exactly as many
  // submeshes as come before the arms, or the index s below would pair the wrong parts.
  ASSERT_EQ(plain_submeshes.size(), shaped->arms->join.first_arm_submesh);
  // Starts as a full copy, so the arms and all data other than the replaced positions stay those
  // of the big-breast body.
  std::vector<Submesh> rest = shaped->body.submeshes;
  for (std::size_t s = 0; s < plain_submeshes.size(); ++s) rest[s].positions = plain_submeshes[s].positions;

  // the displacement the garment follows: the big-breast shaped body minus the plain body's rest shape
  const auto target_from = [&](std::span<const Submesh> rest_shape) {
    // Only the rest shape varies between calls; shaped positions and mask are the same, so the two
    // targets differ solely in where the displacement starts.
    RefitBody merged = merge_body_submeshes(rest_shape, shaped->body.positions, shaped->body.lod_mask);
    return *refit::build_refit_target(merged.base_positions, merged.shaped_positions, merged.indices);
  };
  const refit::RefitTarget from_plain = target_from(rest);
  // The counterexample: the target that would result if the body's own rest shape were used.
  const refit::RefitTarget from_own = target_from(shaped->body.submeshes);
  // Compared without tolerance, as both sides come from the same inputs through the same
  // calculation.
  EXPECT_EQ(refit->target.displacement, from_plain.displacement);

  auto garment = read_glb_mesh_file(files[0].glb);
  ASSERT_TRUE(garment.has_value());
  const std::vector<Submesh> garment_submeshes = glb_submeshes(*garment);
  // Uses the default parameters that stage() passes, so the result can be compared with the
  // written file.
  const auto expected = refit_garment_mesh(from_plain, garment_submeshes, refit::RefitParams{});
  const auto own = refit_garment_mesh(from_own, garment_submeshes, refit::RefitParams{});
  ASSERT_TRUE(expected.has_value() && own.has_value());
  auto written = read_glb_mesh_file(refit->refit[0].refit_glb);
  ASSERT_TRUE(written.has_value());
  const std::vector<Submesh> written_submeshes = glb_submeshes(*written);
  ASSERT_EQ(written_submeshes.size(), expected->positions.size());
  float largest_difference = 0.0f;
  for (std::size_t s = 0; s < written_submeshes.size(); ++s)
    for (std::size_t v = 0; v < written_submeshes[s].positions.size(); ++v) {
      // The tiny tolerance allows for rounding on the way through the file.
      EXPECT_NEAR(glm::distance(written_submeshes[s].positions[v], expected->positions[s][v]), 0.0f, 1e-6f);
      largest_difference =
          std::max(largest_difference, glm::distance(written_submeshes[s].positions[v], own->positions[s][v]));
    }
  // from her own rest shape the top would not follow the breast-size change
  EXPECT_GT(largest_difference, 0.001f);

  // handed over as the loaded body (arms joined by assemble_shaped_body), the same rest shape
  statuses.clear();
  // The arms are passed by pointer and stay owned by shaped. The nipples carry the big-breast
  // body's depot path with default effects.
  const FitBody loaded_body{FitBody::Loaded{assemble_shaped_body(shaped->mesh, shaped->body.positions, &*shaped->arms),
                                            FitNipples{kBigBreastBody, NippleEffects{}}}};
  auto as_loaded = stage(loaded_body, files);
  ASSERT_TRUE(as_loaded.has_value()) << as_loaded.error().chain_text();
  EXPECT_TRUE(warnings(kBuildLog).empty());
  std::size_t own_vertices = 0;
  // Counts only vertices of submeshes in the mask, since the merge is given the same mask: with
  // submeshes of 100 and 40 vertices and only the first one in it, the count is 100.
  for (std::size_t s = 0; s < plain_submeshes.size(); ++s)
    if (shaped->body.lod_mask[s]) own_vertices += plain_submeshes[s].positions.size();
  // Stops the test before std::equal could read past the end of the second list.
  ASSERT_GE(as_loaded->target.displacement.size(), own_vertices);
  // Compares the body's own vertices only; they come first in the merged list, and the arms after
  // them are left out of the comparison.
  EXPECT_TRUE(std::equal(from_plain.displacement.begin(), from_plain.displacement.begin() + static_cast<long>(own_vertices),
                         as_loaded->target.displacement.begin()));
}

TEST_F(WardrobeStageTest, AnEmptyBodyEndsTheStageBeforeTheWorkFolderIsTouched) {
  fs::create_directories(work_folder());
  std::ofstream(work_folder() / "kept.glb") << "old";
  // No submeshes, no positions and no mask, while the garment passed below is valid, so the error
  // can come only from the body.
  const FitBody empty{FitBody::Loaded{make_shaped_body({}, {}, {}), std::nullopt}};
  auto refit = stage(empty, garments(1));
  ASSERT_FALSE(refit.has_value());
  EXPECT_EQ(refit.error().chain_text(), "body mesh is empty");
  // The first test shows old files being removed; here the file survives because the body is
  // checked before the folder is emptied.
  EXPECT_TRUE(fs::exists(work_folder() / "kept.glb"));
  // The error also comes before the first progress text.
  EXPECT_TRUE(statuses.empty());
}

}  // namespace wardrobe_stage_test
}  // namespace tvl::red4
