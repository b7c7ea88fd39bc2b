// The physics stage over the sample game and the WolvenKit stand-in: which bodies are measured
// for which group, the notes on bodies whose jiggle cannot move, the size that a group's jiggle
// is built with (the largest measured ratio that is not NaN, else 1), the files of both groups
// in order, and the jiggle build's error ending the stage.
#include "red4/build/physics_stage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "red4/build/player_bodies.h"
#include "red4/game/depot_path.h"
#include "red4/glb/mesh.h"
#include "red4/physics/dangle_scale.h"
#include "red4/physics/region_measure.h"
#include "red4/pipeline/mesh.h"
#include "testkit/lib/glb_builder.h"
#include "testkit/lib/sample_game.h"
#include "testkit/lib/warm_cache.h"
#include "tests/red4/pipeline/pipeline_fixtures.h"
#include "tests/testkit/samplegame/sample_game_fixture.h"

namespace tvl::red4::physics_stage_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testkit::sample_game_test::shared_game_dir;

const std::string_view kPlain = kFemalePlayerBodyFiles[0];
const std::string_view kBig = kFemalePlayerBodyFiles[1];
const std::string_view kMale = kMalePlayerBodyFiles[0];
// Ordered comparisons with NaN are false and NaN is unequal to itself, so the tests check for it
// with std::isnan or through printed text, not with an equality check on the float.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// [largest_size_ratio, ratio_debug_text]

TEST(LargestSizeRatio, TheLargestThatIsNotNaNElseOne) {
  // NaN is tried first, last and between numbers because a plain std::max depends on the order:
  // std::max(NaN, 0.8f) gives NaN, while std::max(0.7f, NaN) gives 0.7. The rows with 0.8 and 0.7
  // also show that 1 is a fallback for having no number at all, not a lower limit.
  const struct {
    std::vector<float> ratios;
    float size;
  } cases[] = {
      {{}, 1.0f},           {{kNaN}, 1.0f},          {{0.8f}, 0.8f},         {{1.2f, 1.5f}, 1.5f},
      {{1.5f, 1.2f}, 1.5f}, {{kNaN, 0.8f}, 0.8f},    {{0.7f, kNaN}, 0.7f},   {{1.2f, kNaN, 1.6f, kNaN}, 1.6f},
  };
  // Exact float equality holds here because the expected result is either one of the inputs
  // unchanged or the literal 1.
  for (const auto& c : cases) EXPECT_EQ(largest_size_ratio(c.ratios), c.size) << ::testing::PrintToString(c.ratios);
}

TEST(RatioDebugText, SomeWithTheValueOrNone) {
  EXPECT_EQ(ratio_debug_text(std::nullopt), "None");
  // A whole number keeps its ".0" in this text, unlike the multipliers in the group line, where 1
  // is printed as "1".
  EXPECT_EQ(ratio_debug_text(1.0f), "Some(1.0)");
  EXPECT_EQ(ratio_debug_text(1.25f), "Some(1.25)");
  EXPECT_EQ(ratio_debug_text(kNaN), "Some(NaN)");
}

// [over the sample game]

// Positions moved away from the origin by `factor`.
MorphedPositions scaled(const MorphedPositions& positions, float factor) {
  // Works on a copy, because the callers still need the rest positions to measure the scaled ones
  // against.
  MorphedPositions out = positions;
  for (auto& list : out)
    for (glm::vec3& p : list) p *= factor;
  return out;
}

// Runs the stage with the base fixture's cache and command line, but on the shared sample game. A
// test starts with a cold cache unless it calls start_warm(), and which of the two it picks
// matters when it checks what was extracted.
class PhysicsStageTest : public pipeline_test::PipelineTest {
 protected:
  PhysicsStageTest() : sample{shared_game_dir(), true}, sample_ctx{ctx.cache, cli, sample} {}

  // The cache starts as after a build of the shared game: the bodies and the physics' game files
  // are extracted already (for the tests whose checks are not about what a first run extracts).
  void start_warm() { testkit::warm_sample_cache(ctx.cache, testkit::sample_game_test::shared_game_options()); }

  // A game body's mesh and rest positions, through the cache.
  std::pair<GlbMesh, MorphedPositions> game_body(std::string_view depot_path) {
    auto exported = export_mesh_cached(sample_ctx, depot_path, {});
    // Helpers that return a value cannot use ASSERT_*, which needs a void function. The failure is
    // recorded here and an empty result returned, so the dereferences below are not reached
    // without a value.
    EXPECT_TRUE(exported.has_value());
    if (!exported) return {};
    auto mesh = load_exported_mesh(*exported);
    EXPECT_TRUE(mesh.has_value());
    if (!mesh) return {};
    MorphedPositions positions;
    // One list per submesh, in submesh order: the same layout that the shaped positions handed to
    // the stage have.
    for (Submesh& submesh : glb_submeshes(*mesh)) positions.push_back(std::move(submesh.positions));
    return {std::move(*mesh), std::move(positions)};
  }

  // The cached glTF of a game body.
  fs::path game_glb(std::string_view depot_path) {
    auto exported = export_mesh_cached(sample_ctx, depot_path, {});
    EXPECT_TRUE(exported.has_value());
    // On failure the caller gets an empty path; the test is already marked as failed by the check
    // above.
    return exported ? exported->glb : fs::path();
  }

  // A small imported body with no breast or glute joint in its skin.
  fs::path jointless_glb() const {
    const std::vector<std::uint8_t> bytes = testkit::build_glb(testkit::standin_test::body_scene());
    // The string is built from an iterator range, so its length comes from the byte count and zero
    // bytes in the binary glTF do not cut it short.
    return tree.write("imports/plain.glb", std::string(bytes.begin(), bytes.end()));
  }

  // The stage's info lines.
  std::vector<std::string> stage_infos() const { return infos(kPhysicsStageLogTarget); }

  // The info lines that measure an imported body.
  std::vector<std::string> imported_lines() const {
    std::vector<std::string> lines;
    // The colon matters: "physics: " starts the line of an imported body, while "physics for "
    // starts the line of a group.
    for (const std::string& line : stage_infos())
      if (line.starts_with("physics: ")) lines.push_back(line);
    return lines;
  }

  // The group line of the stage's info lines (the last one when there are several groups).
  std::string group_line() const {
    // Stays empty when no group line was logged, so a comparison with an expected line fails
    // instead of reading a missing element.
    std::string last;
    for (const std::string& line : stage_infos())
      if (line.starts_with("physics for ")) last = line;
    return last;
  }

  // Passes the shared game's context. The test with the broken game calls build_group_physics
  // directly, because it needs a context of its own.
  BuildResult<GroupPhysicsFiles> run(std::vector<GroupPhysicsRequest> requests, const ShapedPositionsMap& shaped,
                                     const std::vector<ImportedPhysicsBody>& imported) {
    return build_group_physics(sample_ctx, requests, shaped, imported, std::nullopt, recorder());
  }

  // Must stay declared before sample_ctx: members are initialised in declaration order, and
  // sample_ctx is built from this one.
  GameInstall sample;
  PipelineContext sample_ctx;
};

// The depot paths of a file list, in order.
std::vector<std::string> paths_of(const std::vector<ExtraFile>& files) {
  std::vector<std::string> paths;
  for (const ExtraFile& file : files) paths.push_back(file.depot_path);
  return paths;
}

// Leaves the cache cold on purpose. After start_warm() the body files would already exist, and the
// checks that nothing was extracted would fail.
TEST_F(PhysicsStageTest, NoBodyReshapedExtractsNoBodyAndBuildsAtSizeOne) {
  auto built = run({{VGroup::Female, 1.0f, 1.0f}}, {}, {});
  ASSERT_TRUE(built.has_value()) << built.error().chain_text();
  for (const std::string_view body : {kPlain, kBig, kFemalePlayerBodyFiles[2], kMale})
    EXPECT_FALSE(fs::exists(extracted(body))) << body;
  EXPECT_THAT(statuses, ::testing::Not(::testing::Contains(std::string(kExtractMeshStage))));
  // Comparing the whole list also shows that no imported body was measured. Each region prints its
  // multiplier first, then the size with two decimals.
  EXPECT_EQ(stage_infos(), std::vector<std::string>{"physics for female V: breasts 1 (size 1.00), glutes 1 (size 1.00)"});
  EXPECT_EQ(built->files.size(), 9u);  // breast graph and rig, glute graph and rig, five entities
  EXPECT_TRUE(built->notes.empty());
}

TEST_F(PhysicsStageTest, TheLargerOfTwoBreastRatiosIsTheSize) {
  start_warm();
  auto [plain_mesh, plain_rest] = game_body(kPlain);
  auto [big_mesh, big_rest] = game_body(kBig);
  ShapedPositionsMap shaped;
  // The stage finds shaped bodies by normalized depot path, so the key has to go through
  // normalize_depot_path.
  shaped[normalize_depot_path(kPlain)] = scaled(plain_rest, 1.04f);
  shaped[normalize_depot_path(kBig)] = scaled(big_rest, 1.12f);
  // The expected sizes come from the same measuring function with the same joint predicate, so the
  // test does not assume that scaling by 1.04 yields a ratio of exactly 1.04.
  const float plain_ratio =
      body_region_size_ratio(plain_mesh, plain_rest, shaped[normalize_depot_path(kPlain)], breast_joint_predicate);
  const float big_ratio =
      body_region_size_ratio(big_mesh, big_rest, shaped[normalize_depot_path(kBig)], breast_joint_predicate);
  const float glute_ratio = std::max(
      body_region_size_ratio(plain_mesh, plain_rest, shaped[normalize_depot_path(kPlain)], glute_joint_predicate),
      body_region_size_ratio(big_mesh, big_rest, shaped[normalize_depot_path(kBig)], glute_joint_predicate));
  // The group line rounds to two decimals. Ratios such as 1.041 and 1.044 would both print as
  // 1.04, and the line could not show which body had set the size.
  ASSERT_NE(fmt::format("{:.2f}", plain_ratio), fmt::format("{:.2f}", big_ratio));

  auto built = run({{VGroup::Female, 1.0f, 0.5f}}, shaped, {});
  ASSERT_TRUE(built.has_value()) << built.error().chain_text();
  // The glute multiplier of 0.5 is printed beside the measured size and does not scale it. The
  // glute size is also the larger of the two bodies' ratios.
  EXPECT_EQ(group_line(), fmt::format("physics for female V: breasts 1 (size {:.2f}), glutes 0.5 (size {:.2f})",
                                      std::max(plain_ratio, big_ratio), glute_ratio));
  // Reshaped game bodies add no measuring line of their own; those lines are for imported bodies.
  EXPECT_TRUE(imported_lines().empty());
}

TEST_F(PhysicsStageTest, ImportedBodiesAreMeasuredForTheirOwnGroupWithTheirNotes) {
  start_warm();
  const fs::path male_glb = game_glb(kMale);
  const fs::path jointless = jointless_glb();
  // The imported file is the game's own male body, measured against itself, so its glute ratio is
  // exactly 1.0.
  const std::string male_line = fmt::format("physics: Imported male against {}: breasts None, glutes Some(1.0)", kMale);
  const std::string jointless_line =
      fmt::format("physics: Jointless against {}: breasts None, glutes None", kPlain);
  // Notes and log lines name a body by its label, "Jointless", not by its short id "f".
  const std::string breast_note = "Jointless has no vertices skinned to the breast joints, so its breasts won't move";
  const std::string glute_note = "Jointless has no vertices skinned to the glute joints, so its glutes won't move";
  const std::string male_glute_note =
      "Jointless male has no vertices skinned to the glute joints, so its glutes won't move";
  const ImportedPhysicsBody imported_male{"m", "Imported male", std::string(kMale), male_glb, std::nullopt};
  const ImportedPhysicsBody jointless_female{"f", "Jointless", std::string(kPlain), jointless, std::nullopt};
  const ImportedPhysicsBody jointless_male{"j", "Jointless male", std::string(kMale), jointless, std::nullopt};

  // The last two rows fix the limit for notes: a multiplier must be greater than 0.01. Exactly
  // 0.01 adds none, and NaN fails the comparison, so its breast note is missing while the glute
  // note, at multiplier 1, remains. In both rows the body is still measured and its line logged.
  const struct Case {
    const char* what;
    GroupPhysicsRequest request;
    std::vector<ImportedPhysicsBody> imported;
    std::vector<std::string> lines;
    std::vector<std::string> notes;
    std::string group_line;
  } cases[] = {
      {"an imported male body is skipped for female V",
       {VGroup::Female, 1.0f, 1.0f},
       {imported_male},
       {},
       {},
       "physics for female V: breasts 1 (size 1.00), glutes 1 (size 1.00)"},
      {"and measured for male V",
       {VGroup::Male, 1.0f, 1.0f},
       {imported_male},
       {male_line},
       {},
       "physics for male V: breasts 1 (size 1.00), glutes 1 (size 1.00)"},
      {"no chest_front vertex with multiplier 1: the note, no breast size",
       {VGroup::Female, 1.0f, 1.0f},
       {jointless_female},
       {jointless_line},
       {breast_note, glute_note},
       "physics for female V: breasts 1 (size 1.00), glutes 1 (size 1.00)"},
      {"male V never gets a breast note",
       {VGroup::Male, 1.0f, 1.0f},
       {jointless_male},
       {fmt::format("physics: Jointless male against {}: breasts None, glutes None", kMale)},
       {male_glute_note},
       "physics for male V: breasts 1 (size 1.00), glutes 1 (size 1.00)"},
      {"multipliers of exactly 0.01 add no note",
       {VGroup::Female, 0.01f, 0.01f},
       {jointless_female},
       {jointless_line},
       {},
       "physics for female V: breasts 0.01 (size 1.00), glutes 0.01 (size 1.00)"},
      {"a NaN multiplier is not above 0.01",
       {VGroup::Female, kNaN, 1.0f},
       {jointless_female},
       {jointless_line},
       {glute_note},
       "physics for female V: breasts NaN (size 1.00), glutes 1 (size 1.00)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All rows share one log that keeps growing, so each row looks only at the lines added after
    // this count. The first row logs just its group line; the second therefore starts at 1 and
    // sees the male body's line and its own group line.
    const std::size_t before = stage_infos().size();
    auto built = run({c.request}, {}, c.imported);
    ASSERT_TRUE(built.has_value()) << built.error().chain_text();
    EXPECT_EQ(built->notes, c.notes);
    const std::vector<std::string> all = stage_infos();
    const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    std::vector<std::string> expected = c.lines;
    expected.push_back(c.group_line);
    // Exact equality checks the order, imported bodies before the group line, and also that a
    // skipped body leaves no line.
    EXPECT_EQ(lines, expected);
  }
}

TEST_F(PhysicsStageTest, ANaNRatioNeverBecomesTheSize) {
  start_warm();
  auto [plain_mesh, plain_rest] = game_body(kPlain);
  MorphedPositions broken = plain_rest;
  for (auto& list : broken)
    for (glm::vec3& p : list) p.x = kNaN;
  ShapedPositionsMap shaped;
  shaped[normalize_depot_path(kPlain)] = broken;
  // Makes sure the input really gives NaN; with an ordinary number here the cases below would not
  // test what they claim.
  ASSERT_TRUE(std::isnan(body_region_size_ratio(plain_mesh, plain_rest, broken, breast_joint_predicate)));

  // an imported body whose shaped positions measure a NaN ratio, beside one that measures a number
  const fs::path plain_glb = game_glb(kPlain);
  const MorphedPositions grown = scaled(plain_rest, 1.1f);
  // Gives an optional because a mesh may have no vertex skinned to the joints; it is checked
  // before the table below dereferences it. The plain mesh stands on both sides because "Grown"
  // uses the plain body's own glTF with other positions.
  const std::optional<float> grown_ratio =
      mesh_region_size_ratio(plain_mesh, plain_rest, plain_mesh, grown, breast_joint_predicate);
  ASSERT_TRUE(grown_ratio.has_value());
  const std::vector<ImportedPhysicsBody> imported = {
      {"a", "Broken", std::string(kPlain), plain_glb, broken},
      {"b", "Grown", std::string(kPlain), plain_glb, grown},
  };
  const struct {
    const char* what;
    std::vector<ImportedPhysicsBody> imported;
    float breast_size;
  } cases[] = {{"only NaN ratios: size 1", {imported[0]}, 1.0f},
               {"NaN beside a number: the number", imported, *grown_ratio}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The NaN game body is in `shaped` for both cases, so the first has two NaN ratios and the
    // second has two plus one number. The glute multiplier is 0, yet the glutes are still
    // measured, as the "glutes Some(NaN)" text below shows.
    auto built = run({{VGroup::Female, 1.0f, 0.0f}}, shaped, c.imported);
    ASSERT_TRUE(built.has_value()) << built.error().chain_text();
    EXPECT_THAT(group_line(), HasSubstr(fmt::format("breasts 1 (size {:.2f})", c.breast_size)));
    EXPECT_THAT(stage_infos(), ::testing::Contains(fmt::format(
                                   "physics: Broken against {}: breasts Some(NaN), glutes Some(NaN)", kPlain)));
  }
}

TEST_F(PhysicsStageTest, BothGroupsFilesInGroupOrder) {
  start_warm();
  auto built = run({{VGroup::Female, 1.0f, 1.0f}, {VGroup::Male, 0.0f, 1.0f}}, {}, {});
  ASSERT_TRUE(built.has_value()) << built.error().chain_text();
  const std::vector<std::string> paths = paths_of(built->files);
  // Female V contributes nine files and male V seven: four files come before her five entities,
  // but only two before his.
  ASSERT_EQ(paths.size(), 9u + 7u);
  for (std::size_t i = 0; i < 5; ++i) {
    // Her entities take indexes 4 to 8. His group begins at 9, so his entities take 11 to 15, and
    // i = 4 reaches the last file of the list.
    EXPECT_EQ(paths[4 + i], fmt::format("{}{}", kPlayerEntityFolder, PLAYER_ENTITIES_FEMALE[i]));
    EXPECT_EQ(paths[9 + 2 + i], fmt::format("{}{}", kPlayerEntityFolder, PLAYER_ENTITIES_MALE[i]));
  }
  EXPECT_EQ(stage_infos(), (std::vector<std::string>{
                               "physics for female V: breasts 1 (size 1.00), glutes 1 (size 1.00)",
                               "physics for male V: breasts 0 (size 1.00), glutes 1 (size 1.00)"}));
}

// [a game whose player_wa_tpp.ent has no breasts component]

// The shared game's seed with the breasts component left out, written with only what the
// physics reads (animation and gamedata archives); made once.
fs::path game_without_breasts_chunk() {
  // Static because the returned path points into this tree, which must outlive the call. If the
  // lambda throws, the static stays uninitialised and the next call tries again.
  static const std::unique_ptr<testkit::GameTree> tree = [] {
    auto made = std::make_unique<testkit::GameTree>(false);
    testkit::SampleGameOptions options;
    options.seed = testkit::sample_game_test::kSharedSeed;
    options.phantom_liberty = false;
    options.breasts_chunk = false;
    auto game = testkit::build_sample_game(options);
    if (!game) throw std::runtime_error(game.error());
    std::erase_if(game->archives, [](const testkit::SampleArchive& archive) {
      return archive.path != testkit::kSampleAnimationArchive && archive.path != testkit::kSampleGamedataArchive;
    });
    if (auto done = testkit::write_sample_game(made->root() / "game", *game); !done)
      throw std::runtime_error(done.error());
    return made;
  }();
  return tree->root() / "game";
}

TEST_F(PhysicsStageTest, TheJiggleBuildsErrorIsTheStagesError) {
  const GameInstall broken{game_without_breasts_chunk(), true};
  // Uses the fixture's cache without warming it: start_warm() would fill it with the shared game's
  // physics files, and this test is about the game that lacks the component.
  const PipelineContext broken_ctx{ctx.cache, cli, broken};
  // Female V comes first because her entity is the one lacking the component; a request after hers
  // is needed to show that the stage stops there.
  const std::vector<GroupPhysicsRequest> requests = {{VGroup::Female, 1.0f, 1.0f}, {VGroup::Male, 1.0f, 1.0f}};
  auto built = build_group_physics(broken_ctx, requests, {}, {}, std::nullopt, recorder());
  ASSERT_FALSE(built.has_value());
  // Searches the whole error chain for the cause, so context added around it by outer calls does
  // not matter.
  EXPECT_THAT(built.error().chain_text(), HasSubstr("player_wa_tpp.ent has no breasts component"));
  // the stage ends at female V's error: male V is never measured
  EXPECT_EQ(stage_infos(),
            std::vector<std::string>{"physics for female V: breasts 1 (size 1.00), glutes 1 (size 1.00)"});
}

TEST_F(PhysicsStageTest, AnImportedBodyWhoseGltfCannotBeReadEndsTheStage) {
  // Nothing is written at this path, so reading the body fails.
  const ImportedPhysicsBody missing{"x", "Missing", std::string(kPlain), tree.root() / "imports/none.glb",
                                    std::nullopt};
  auto built = run({{VGroup::Female, 1.0f, 1.0f}}, {}, {missing});
  ASSERT_FALSE(built.has_value());
  EXPECT_THAT(built.error().chain_text(), HasSubstr(fmt::format("reading {}: io: ", missing.glb_file.string())));
  // Even the group line is absent, because imported bodies are read before it is logged. In the
  // test above, the jiggle build fails only after that line.
  EXPECT_TRUE(stage_infos().empty());
}

}  // namespace
}  // namespace tvl::red4::physics_stage_test
