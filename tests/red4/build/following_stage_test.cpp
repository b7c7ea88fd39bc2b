// The body-following stage over the sample game, its slider sets and the WolvenKit stand-in:
// which meshes follow which reshaped V bodies (arms only when they moved, first-person meshes
// for female V's plain body, companions, the plain overlay carrying the breast-size targets,
// the arm cyberware in the group's folder), the flags on each entry, NPC bodies giving nothing,
// the parts left out with their notes, and a companion moved less than the game mesh can store.
#include "red4/build/following_stage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "core/config/loader.h"
#include "core/config/profile_match.h"
#include "red4/build/player_bodies.h"
#include "red4/build/shaping.h"
#include "red4/game/depot_path.h"
#include "red4/glb/mesh.h"
#include "red4/pipeline/mesh.h"
#include "testkit/lib/sample_slider_sets.h"
#include "testkit/lib/warm_cache.h"
#include "testkit/lib/wolvenkit_control.h"
#include "tests/red4/pipeline/pipeline_fixtures.h"
#include "tests/testkit/samplegame/sample_game_fixture.h"

namespace tvl::red4::following_stage_test {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testkit::sample_game_test::kFemaleFolder;
using testkit::sample_game_test::kMaleFolder;
using testkit::sample_game_test::shared_game_dir;
using testkit::sample_game_test::shared_game_slider_sets;

const std::string kPlain(kFemalePlayerBodyFiles[0]);
const std::string kBig(kFemalePlayerBodyFiles[1]);
const std::string kSmall(kFemalePlayerBodyFiles[2]);
const std::string kMale(kMalePlayerBodyFiles[0]);
const std::string kOverlay = kFemaleFolder + "genitals\\i0_000_pwa_base__nipple.mesh";
const std::string kBigOverlay = kFemaleFolder + "genitals\\i0_000_pwa_base__nipple_breast_big.mesh";
const std::string kSmallOverlay = kFemaleFolder + "genitals\\i0_000_pwa_base__nipple_breast_small.mesh";
const std::string kMaleOverlay = kMaleFolder + "genitals\\i0_000_pma_base__nipple.mesh";
const std::string kDoll = kFemaleFolder + "t0_000_pwa_doll__cyberware.mesh";
const std::string kBigDoll = kFemaleFolder + "t0_000_pwa_doll__cyberware_breast_big.mesh";
const std::string kCensored = kFemaleFolder + "i0_000_pwa_base_full_censored.mesh";
const std::string kFirstPersonTorso = kFemaleFolder + "fpp\\t0_000_pwa_fpp__torso.mesh";
const std::string kFirstPersonOverlay = kFemaleFolder + "fpp\\i0_000_pwa_fpp__nipple.mesh";
const std::string kFirstPersonText = "Shaping the first-person arms and body...";
const std::string kFindingCyberwareText = "Finding arm cyberware...";
const std::string kBuildLog = "tavrel::app::build";

// What the driver hands the stage.
struct StageInputs {
  ShapedPositionsMap shaped;
  NippleAmounts nipples;
  std::vector<ArmsPair> arms_pairs;
};

std::vector<std::string> paths_of(const std::vector<BuildMesh>& meshes) {
  std::vector<std::string> paths;
  for (const BuildMesh& mesh : meshes) paths.push_back(mesh.depot_path);
  return paths;
}

bool holds(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

bool any_holds(const std::vector<std::string>& list, std::string_view part) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return s.find(part) != std::string::npos; });
}

const BuildMesh* entry_of(const FollowingMeshes& result, std::string_view depot_path) {
  for (const BuildMesh& mesh : result.meshes)
    if (mesh.depot_path == depot_path) return &mesh;
  return nullptr;
}

// Per submesh, the positions of a mesh entry's glTF.
MorphedPositions entry_positions(const BuildMesh& mesh) {
  auto glb = read_mod_mesh_glb(mesh.glb);
  EXPECT_TRUE(glb.has_value()) << mesh.depot_path;
  MorphedPositions positions;
  if (glb)
    for (const Submesh& submesh : glb_submeshes(*glb)) positions.push_back(submesh.positions);
  return positions;
}

// The step of a progress text of the stage itself (arms, first person, companions, cyberware
// listing, cyberware refit), or none for the texts of the calls it makes.
std::optional<int> stage_step(std::string_view text) {
  if (text == "Shaping the arms...") return 0;
  if (text == "Shaping the first-person arms and body...") return 1;
  if (text.starts_with("Shaping ")) return 2;
  if (text == "Finding arm cyberware...") return 3;
  if (text.starts_with("Refitting ") && text.ends_with(" cyberware meshes...")) return 4;
  return std::nullopt;
}

// Whether the stage's own texts come in the order of its steps.
bool in_step_order(const std::vector<std::string>& texts) {
  int last = 0;
  for (const std::string& text : texts) {
    const std::optional<int> step = stage_step(text);
    if (!step) continue;
    if (*step < last) return false;
    last = *step;
  }
  return true;
}

// Per submesh, its vertex count.
std::vector<std::size_t> vertex_counts(const GlbMesh& mesh) {
  std::vector<std::size_t> counts;
  for (const GlbPrimitive& primitive : mesh.primitives) counts.push_back(primitive.vertex_count());
  return counts;
}

class FollowingStageTest : public pipeline_test::PipelineTest {
 protected:
  FollowingStageTest() : sample{shared_game_dir(), true}, sample_ctx{ctx.cache, cli, sample} {}
  void SetUp() override {
    PipelineTest::SetUp();
    real_profile();
  }

  // The driver's inputs for game bodies reshaped by the sample set at their values: each body
  // shaped as the build shapes it, at most one arms pair per arms set (the first body's).
  StageInputs reshaped(const std::vector<std::pair<std::string, SliderValues>>& bodies) {
    auto set = config::load_slider_set(shared_game_slider_sets() / testkit::kSampleSliderSetFile);
    EXPECT_TRUE(set.has_value());
    StageInputs inputs;
    if (!set) return inputs;
    for (const auto& [depot_path, values] : bodies) {
      BuildBody body;
      body.label = depot_path;
      body.depot_path = depot_path;
      body.profile = config::find_profile_for_depot_path(*set, depot_path).value();
      body.slider_set = *set;
      body.values = values;
      auto prepared = prepare_body_entry(body, sample_ctx, {});
      EXPECT_TRUE(prepared.has_value()) << (prepared ? "" : prepared.error().chain_text());
      if (!prepared) continue;
      const std::string key = normalize_depot_path(depot_path);
      inputs.shaped[key] = prepared->positions;
      inputs.nipples[key] = nipple_effect_values(set->profile[body.profile], values);
      if (!prepared->arms) continue;
      const std::string& full_arms = prepared->arms->second->arms.set.full;
      if (std::none_of(inputs.arms_pairs.begin(), inputs.arms_pairs.end(),
                       [&](const ArmsPair& pair) { return pair.second->arms.set.full == full_arms; }))
        inputs.arms_pairs.push_back(std::move(*prepared->arms));
    }
    return inputs;
  }

  BuildResult<FollowingMeshes> follow(const StageInputs& inputs) {
    return shape_following_meshes(sample_ctx, inputs.shaped, inputs.nipples, inputs.arms_pairs, {}, recorder());
  }

  fs::path cyberware_folder(std::string_view kind) const { return ctx.cache / "refit" / "cyberware" / kind; }

  // The cache made warm, as after an earlier build of the shared game: what the game gives is
  // extracted already. A test that changes a cached file or what the stand-in extracts keeps
  // its cache cold (a change to a shared file would reach every later test).
  void warm() const { testkit::warm_sample_cache(ctx.cache, testkit::sample_game_test::shared_game_options()); }

  GameInstall sample;
  PipelineContext sample_ctx;
};

TEST_F(FollowingStageTest, OnlyNpcBodiesGiveNothingAndRunNoCli) {
  const std::string npc = normalize_depot_path(GAME_BODIES[4].depot_path);
  StageInputs inputs;
  inputs.shaped[npc] = MorphedPositions{{glm::vec3(0.1f)}};
  inputs.nipples[npc] = NippleEffects{1.0f, 1.0f};
  auto result = follow(inputs);
  ASSERT_TRUE(result.has_value()) << result.error().chain_text();
  EXPECT_TRUE(result->meshes.empty());
  EXPECT_TRUE(result->notes.empty());
  EXPECT_EQ(standin.runs(), 0u);
  EXPECT_TRUE(statuses.empty());
}

TEST_F(FollowingStageTest, EachReshapedBodyGetsTheMeshesThatFollowWhatMoved) {
  const std::string slider_breasts(testkit::kSampleChestSlider), slider_arms(testkit::kSampleArmsSlider),
      slider_size(testkit::kSampleNippleSizeSlider);
  const struct {
    std::string rule;
    std::vector<std::pair<std::string, SliderValues>> bodies;
    std::vector<std::string> present;  // among the entries
    std::vector<std::string> exactly;  // when set: the entries, in any order
    bool arms;                         // the arm meshes are entries
    bool first_person;                 // the first-person step ran
    std::string cyberware;             // the cyberware folder refit into; empty: no cyberware run
  } cases[] = {
      {"only the big-breast body, arms moved: the first-person step and the cyberware", {{kBig, {{slider_arms, 1.0f}}}},
       {}, {}, true, true, "feminine"},
      {"the plain body's chest: companions and first person, no arm mesh", {{kPlain, {{slider_breasts, 1.0f}}}},
       {kOverlay, kDoll, kFirstPersonTorso}, {}, false, true, ""},
      {"the plain body's Nipple Size alone: its overlay and the first-person overlay",
       {{kPlain, {{slider_size, 1.0f}}}},
       {}, {kFirstPersonOverlay, kOverlay}, false, true, ""},
      {"male V's Nipple Size alone: his overlay", {{kMale, {{slider_size, 1.0f}}}}, {}, {kMaleOverlay}, false, false,
       ""},
      {"male V's chest and arms: no first-person step, the masculine cyberware",
       {{kMale, {{slider_breasts, 1.0f}, {slider_arms, 1.0f}}}}, {kMaleOverlay}, {}, true, false, "masculine"},
  };
  warm();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    fs::remove_all(cyberware_folder("feminine"));
    fs::remove_all(cyberware_folder("masculine"));
    const StageInputs inputs = reshaped(c.bodies);
    statuses.clear();
    auto result = follow(inputs);
    ASSERT_TRUE(result.has_value()) << result.error().chain_text();
    const std::vector<std::string> paths = paths_of(result->meshes);

    for (const std::string& path : c.present) EXPECT_TRUE(holds(paths, path)) << path;
    if (!c.exactly.empty()) {
      EXPECT_THAT(paths, ::testing::UnorderedElementsAreArray(c.exactly));
    }
    EXPECT_EQ(any_holds(paths, "\\arms_hq\\"), c.arms);
    EXPECT_EQ(any_holds(paths, "\\fpp\\"), c.first_person);
    EXPECT_EQ(holds(statuses, kFirstPersonText), c.first_person);
    EXPECT_EQ(holds(statuses, kFindingCyberwareText), !c.cyberware.empty());
    EXPECT_EQ(holds(statuses, "Shaping the arms..."), c.arms);
    EXPECT_TRUE(in_step_order(statuses)) << ::testing::PrintToString(statuses);
    for (const std::string_view kind : {"feminine", "masculine"})
      EXPECT_EQ(fs::exists(cyberware_folder(kind)), c.cyberware == kind) << kind;
    if (!c.cyberware.empty()) {
      EXPECT_TRUE(any_holds(paths, "base\\characters\\cyberware\\player\\"));
    }
    // the notes of these builds are the cyberware's unreadable sample mesh at most
    for (const std::string& note : result->notes) EXPECT_THAT(note, StartsWith("base\\characters\\cyberware\\"));
    EXPECT_EQ(result->notes.empty(), c.cyberware.empty());

    // flags: every reshaped entry must change (the plain overlay's own test is below); only the
    // plain overlay carries targets
    for (const BuildMesh& mesh : result->meshes) {
      SCOPED_TRACE(mesh.depot_path);
      const bool cyberware = mesh.depot_path.starts_with("base\\characters\\cyberware\\");
      if (mesh.depot_path != kOverlay) {
        EXPECT_EQ(mesh.must_change, !cyberware);
      }
      EXPECT_EQ(mesh.has_morphtarget, mesh.depot_path == kOverlay);
      EXPECT_EQ(mesh.variants.empty(), mesh.depot_path != kOverlay);
    }
    if (const BuildMesh* overlay = entry_of(*result, kOverlay)) {
      ASSERT_EQ(overlay->variants.size(), 2u);
      EXPECT_EQ(overlay->variants[0].name, "breast_small");
      EXPECT_EQ(overlay->variants[1].name, "breast_big");
      const BuildMesh* big = entry_of(*result, kBigOverlay);
      if (big) {
        EXPECT_EQ(overlay->variants[1].chunk_positions, entry_positions(*big)) << "the reshaped big-breast overlay";
      }
    }
  }
}

TEST_F(FollowingStageTest, TheBigBreastBodyAloneReadsTheGroupAndAppendsThePlainOverlayToCarryItsTargets) {
  warm();
  auto result = follow(reshaped({{kBig, {{std::string(testkit::kSampleChestSlider), 1.0f}}}}));
  ASSERT_TRUE(result.has_value()) << result.error().chain_text();
  // every feminine body file read, the arms in place: no arm mesh, first-person step or cyberware
  for (const std::string& body : {kPlain, kBig, kSmall}) EXPECT_TRUE(fs::exists(extracted(body))) << body;
  EXPECT_FALSE(fs::exists(extracted(kMale)));
  const std::vector<std::string> paths = paths_of(result->meshes);
  EXPECT_FALSE(any_holds(paths, "\\arms_hq\\"));
  EXPECT_FALSE(any_holds(paths, "\\fpp\\"));
  EXPECT_FALSE(holds(statuses, kFirstPersonText));
  EXPECT_FALSE(holds(statuses, kFindingCyberwareText));
  EXPECT_TRUE(holds(paths, kBigDoll));
  EXPECT_TRUE(result->notes.empty());
  for (const BuildMesh& mesh : result->meshes)
    if (mesh.depot_path != kOverlay) {
      EXPECT_TRUE(mesh.must_change && !mesh.has_morphtarget) << mesh.depot_path;
    }

  // the plain overlay: the game's, unchanged, with the game's small-breast and the shaped big-breast overlay
  const BuildMesh* overlay = entry_of(*result, kOverlay);
  const BuildMesh* big = entry_of(*result, kBigOverlay);
  ASSERT_NE(overlay, nullptr);
  ASSERT_NE(big, nullptr);
  EXPECT_FALSE(overlay->must_change);
  EXPECT_TRUE(overlay->has_morphtarget);
  auto game_overlay = export_mesh_cached(sample_ctx, kOverlay, {});
  auto game_small = export_mesh_cached(sample_ctx, kSmallOverlay, {});
  ASSERT_TRUE(game_overlay && game_small);
  EXPECT_EQ(overlay->source, game_overlay->mesh);
  ASSERT_TRUE(std::holds_alternative<GlbSource::File>(overlay->glb.data));
  EXPECT_EQ(std::get<GlbSource::File>(overlay->glb.data).path, game_overlay->glb);
  ASSERT_EQ(overlay->variants.size(), 2u);
  MorphedPositions small_positions;
  for (const Submesh& submesh : glb_submeshes(*load_exported_mesh(*game_small)))
    small_positions.push_back(submesh.positions);
  EXPECT_EQ(overlay->variants[0].chunk_positions, small_positions) << "the game's small-breast overlay";
  EXPECT_EQ(overlay->variants[1].chunk_positions, entry_positions(*big)) << "the reshaped big-breast overlay";
  // it comes after every companion of the group
  EXPECT_EQ(paths.back(), kOverlay);
}

TEST_F(FollowingStageTest, AFailingCompanionAndMismatchedOverlayTargetsAreLeftOutAndTheStageGoesOn) {
  // the small-breast overlay in the cache with the doll's vertices
  auto small = export_mesh_cached(sample_ctx, kSmallOverlay, {});
  auto doll = export_mesh_cached(sample_ctx, kDoll, {});
  ASSERT_TRUE(small && doll);
  ASSERT_NE(vertex_counts(*load_exported_mesh(*small)), vertex_counts(*load_exported_mesh(*doll)));
  fs::copy_file(doll->glb, small->glb, fs::copy_options::overwrite_existing);
  // the censored body cannot be extracted
  testkit::WolvenKitControl control;
  control.profile = testkit::WolvenKitProfile::Real;
  control.unbundle_skip = {kCensored};
  standin.control(control);

  auto result = follow(reshaped({{kPlain, {{std::string(testkit::kSampleChestSlider), 1.0f}}}}));
  ASSERT_TRUE(result.has_value()) << result.error().chain_text();
  const std::vector<std::string> paths = paths_of(result->meshes);
  EXPECT_FALSE(holds(paths, kCensored));
  EXPECT_TRUE(holds(paths, kDoll)) << "the other companions are kept";
  ASSERT_EQ(result->notes.size(), 2u);
  EXPECT_THAT(result->notes[0], StartsWith("i0_000_pwa_base_full_censored.mesh: "));
  EXPECT_THAT(result->notes[0], HasSubstr("was not extracted"));
  EXPECT_EQ(result->notes[1],
            "nipple overlay breast sizes: genitals\\i0_000_pwa_base__nipple.mesh: the breast_small overlay does not "
            "match the plain one's vertices");
  EXPECT_EQ(warnings(kBuildLog), result->notes);
  const BuildMesh* overlay = entry_of(*result, kOverlay);
  ASSERT_NE(overlay, nullptr);
  EXPECT_TRUE(overlay->variants.empty());
  EXPECT_FALSE(overlay->has_morphtarget);
  EXPECT_TRUE(overlay->must_change);
}

TEST_F(FollowingStageTest, ACompanionMovedLessThanOneGridStepIsLeftOutAndTheRestBuilds) {
  warm();
  // a tiny chest change moves the doll by more than 1e-6 m but less than one step of its grid
  auto result = follow(reshaped({{kPlain, {{std::string(testkit::kSampleChestSlider), 0.00007f}}}}));
  ASSERT_TRUE(result.has_value()) << result.error().chain_text();
  const std::vector<std::string> paths = paths_of(result->meshes);
  const std::string note = kDoll + ": its change is below the game mesh's precision; left out";
  EXPECT_FALSE(holds(paths, kDoll));
  EXPECT_TRUE(holds(paths, kOverlay));
  EXPECT_THAT(result->unchanged, ::testing::Contains(note));
  for (const std::string& left_out : result->unchanged) {
    EXPECT_THAT(left_out, ::testing::EndsWith(": its change is below the game mesh's precision; left out"));
    EXPECT_FALSE(holds(paths, left_out.substr(0, left_out.find(": "))));
  }
  EXPECT_TRUE(result->notes.empty()) << "an unchanged mesh is no failed part";
  EXPECT_TRUE(warnings(kBuildLog).empty());
  EXPECT_EQ(infos(kBuildLog), result->unchanged);

  // what is kept builds: every mesh that must change comes back changed from the import
  BuildRequest request;
  request.meshes = result->meshes;
  request.target.where = ArchiveTarget::Export{tree.root() / "tiny.archive"};
  request.mod_name = "following";
  auto built = build_mod(sample_ctx, request, {});
  ASSERT_TRUE(built.has_value()) << built.error().display();
  EXPECT_TRUE(holds(built->files, kOverlay));
  EXPECT_FALSE(holds(built->files, kDoll));
}

}  // namespace tvl::red4::following_stage_test
