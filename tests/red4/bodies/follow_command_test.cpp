// corvane-dev follow end to end over the sample game, its slider sets and the WolvenKit
// stand-in: which body-following meshes a chest slider, the arms slider and Nipple Size write
// for female and male V and none for an NPC body; every archive unbundled and exported again
// through the stand-in, each mesh in it differing from the game's. A companion moved by less
// than the game mesh's grid step is left out with its note; one moved further that the import
// leaves unchanged fails the build.
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process.h"
#include "red4/glb/mesh.h"
#include "red4/pipeline/mesh.h"
#include "red4/wolvenkit/commands.h"
#include "testkit/lib/sample_slider_sets.h"
#include "testkit/lib/warm_cache.h"
#include "testkit/lib/wolvenkit_control.h"
#include "tests/red4/pipeline/pipeline_fixtures.h"
#include "tests/testkit/samplegame/sample_game_fixture.h"

namespace tvl::red4 {
namespace follow_command_test {

namespace fs = std::filesystem;
using testkit::sample_game_test::shared_game_dir;

const std::string kFemale = "base\\characters\\common\\player_base_bodies\\player_female_average\\";
const std::string kMale = "base\\characters\\common\\player_base_bodies\\player_man_average\\";
const std::string kNpc(GAME_BODIES[4].depot_path);

// What one run printed.
struct FollowRun {
  int code = -1;
  std::vector<std::string> meshes;  // "mesh: " lines
  std::vector<std::string> files;   // "file: " lines
  std::vector<std::string> left_out;
  std::string bumps;
  std::string err;
};

std::vector<std::string> lines_after(const std::string& out, std::string_view prefix) {
  std::vector<std::string> found;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string_view line(out.data() + start, end - start);
    if (line.starts_with(prefix)) found.emplace_back(line.substr(prefix.size()));
    start = end + 1;
  }
  return found;
}

class FollowCommandTest : public pipeline_test::PipelineTest {
 protected:
  FollowCommandTest() : sample{shared_game_dir(), true}, sample_ctx{ctx.cache, cli, sample} {}

  void SetUp() override {
    PipelineTest::SetUp();
    real_profile();
    // the slider sets corvane-sample-game wrote beside the shared game
    fs::copy(testkit::sample_game_test::shared_game_slider_sets(), tree.root() / "configs", fs::copy_options::recursive);
    ASSERT_TRUE(fs::is_regular_file(tree.root() / "configs" / testkit::kSampleSliderSetFile));
  }

  FollowRun follow(const std::string& body, std::vector<std::string> sets, const fs::path& archive,
                   std::string* out = nullptr) const {
    platform::ProcessCommand command;
    command.program = fs::path(CORVANE_BUILD_DIR) / "testkit/dev/corvane-dev";
    command.args = {"follow", shared_game_dir().string(), ctx.cache.string(), body,
                    (tree.root() / "configs" / testkit::kSampleSliderSetFile).string()};
    for (const std::string& set : sets) command.args.insert(command.args.end(), {"--set", set});
    command.args.insert(command.args.end(), {"--export", archive.string()});
    command.env = {{"WOLVENKIT_CLI", standin.exe().string()}};
    auto run = platform::run_captured(command, std::chrono::minutes(5));
    EXPECT_TRUE(run.has_value());
    FollowRun result;
    if (!run) return result;
    result.code = run->status.code;
    result.meshes = lines_after(run->out, "mesh: ");
    result.files = lines_after(run->out, "file: ");
    result.left_out = lines_after(run->out, "left out: ");
    const auto bumps = lines_after(run->out, "bumps: ");
    if (!bumps.empty()) result.bumps = bumps.front();
    result.err = run->err;
    if (out != nullptr) *out = run->out;
    return result;
  }

  // Every mesh of the archive, unbundled and exported through the stand-in, differs from the
  // game's in its positions or its second texture set.
  void expect_changed_meshes(const fs::path& archive, const std::vector<std::string>& meshes) const {
    const fs::path out = tree.root() / ("unbundled_" + archive.stem().string());
    ASSERT_TRUE(cli.run(unbundle_archive_args(archive, out, ".*")).has_value());
    auto exported = export_folder_to_glb(sample_ctx, out);
    ASSERT_TRUE(exported.has_value());
    for (const std::string& depot_path : meshes) {
      SCOPED_TRACE(depot_path);
      fs::path glb = depot_to_local_path(out, depot_path);
      glb.replace_extension(".glb");
      auto written = read_glb_mesh_file(glb);
      ASSERT_TRUE(written.has_value()) << written.error().debug();
      auto game_file = export_mesh_cached(sample_ctx, depot_path, {});
      ASSERT_TRUE(game_file.has_value());
      auto game = load_exported_mesh(*game_file);
      ASSERT_TRUE(game.has_value());
      ASSERT_EQ(written->primitives.size(), game->primitives.size());
      bool differs = false;
      const std::vector<Submesh> a = glb_submeshes(*written), b = glb_submeshes(*game);
      for (std::size_t s = 0; s < a.size(); ++s) {
        differs |= written->primitives[s].uv1 != game->primitives[s].uv1;
        for (std::size_t v = 0; v < a[s].positions.size() && v < b[s].positions.size(); ++v)
          differs |= glm::length(a[s].positions[v] - b[s].positions[v]) > 1e-6f;
      }
      EXPECT_TRUE(differs);
    }
  }

  GameInstall sample;
  PipelineContext sample_ctx;
};

bool has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

TEST_F(FollowCommandTest, EachSliderWritesTheMeshesThatFollowWhatItMoves) {
  // what the game gives is extracted already, as after an earlier build of the shared game
  testkit::warm_sample_cache(ctx.cache, testkit::sample_game_test::shared_game_options());
  const std::string female_body(GAME_BODIES[0].depot_path);
  const std::string arms[] = {kFemale + "arms_hq\\a0_000_pwa_base_hq__full.mesh", kFemale + "arms_hq\\a0_000_pwa_base_hq__l.mesh",
                              kFemale + "arms_hq\\a0_000_pwa_base_hq__r.mesh"};
  const std::string fpp_arms[] = {kFemale + "fpp\\a0_000_pwa_fpp__full_l.mesh", kFemale + "fpp\\a0_000_pwa_fpp__full_r.mesh"};
  const std::string overlay = kFemale + "genitals\\i0_000_pwa_base__nipple.mesh";
  const std::string fpp_overlay = kFemale + "fpp\\i0_000_pwa_fpp__nipple.mesh";
  const std::string fpp_torso = kFemale + "fpp\\t0_000_pwa_fpp__torso.mesh";

  // a chest slider: her overlay, the doll on her chest, the first-person torso; no arm mesh
  const FollowRun chest = follow(female_body, {"breasts=1"}, tree.root() / "chest.archive");
  ASSERT_EQ(chest.code, 0) << chest.err;
  EXPECT_TRUE(has(chest.meshes, overlay));
  EXPECT_TRUE(has(chest.meshes, kFemale + "t0_000_pwa_doll__cyberware.mesh"));
  EXPECT_TRUE(has(chest.meshes, fpp_torso));
  for (const std::string& mesh : chest.meshes) EXPECT_EQ(mesh.find("arms_hq"), std::string::npos) << mesh;
  for (const std::string& arm : fpp_arms) EXPECT_FALSE(has(chest.meshes, arm));
  EXPECT_EQ(chest.files, chest.meshes);
  EXPECT_TRUE(chest.left_out.empty());
  EXPECT_EQ(chest.bumps, "0");
  expect_changed_meshes(tree.root() / "chest.archive", chest.meshes);

  // the arms slider adds the three arm meshes and the first-person arms
  const FollowRun with_arms = follow(female_body, {"breasts=1", "arms=1"}, tree.root() / "arms.archive");
  ASSERT_EQ(with_arms.code, 0) << with_arms.err;
  for (const std::string& mesh : chest.meshes) EXPECT_TRUE(has(with_arms.meshes, mesh)) << mesh;
  for (const std::string& arm : arms) EXPECT_TRUE(has(with_arms.meshes, arm)) << arm;
  for (const std::string& arm : fpp_arms) EXPECT_TRUE(has(with_arms.meshes, arm)) << arm;
  EXPECT_TRUE(with_arms.left_out.empty());
  expect_changed_meshes(tree.root() / "arms.archive", with_arms.meshes);

  // Nipple Size alone: only the two overlays, their skin sets changed, and the build takes them
  const FollowRun size = follow(female_body, {"nipple_size=1"}, tree.root() / "size.archive");
  ASSERT_EQ(size.code, 0) << size.err;
  EXPECT_THAT(size.meshes, ::testing::ElementsAre(overlay, fpp_overlay));
  EXPECT_EQ(size.files, size.meshes);
  EXPECT_TRUE(size.left_out.empty());
  expect_changed_meshes(tree.root() / "size.archive", size.meshes);

  // Nipple Protrusion gives the wardrobe its two bumps
  const FollowRun protrusion = follow(female_body, {"nipple_protrusion=1"}, tree.root() / "protrusion.archive");
  ASSERT_EQ(protrusion.code, 0) << protrusion.err;
  EXPECT_EQ(protrusion.bumps, "2");

  // male V: his moved companions, his overlay, his arms; no first-person mesh
  const FollowRun male = follow(std::string(GAME_BODIES[3].depot_path), {"breasts=1", "arms=1"}, tree.root() / "male.archive");
  ASSERT_EQ(male.code, 0) << male.err;
  EXPECT_TRUE(has(male.meshes, kMale + "genitals\\i0_000_pma_base__nipple.mesh"));
  EXPECT_TRUE(has(male.meshes, kMale + "t0_000_pma_doll__cyberware.mesh"));
  for (const std::string& arm : {kMale + "arms_hq\\a0_001_pma_base_hq__full.mesh", kMale + "arms_hq\\a0_000_pma_base_hq__l.mesh",
                                 kMale + "arms_hq\\a0_000_pma_base_hq__r.mesh"})
    EXPECT_TRUE(has(male.meshes, arm)) << arm;
  for (const std::string& mesh : male.meshes) {
    EXPECT_TRUE(mesh.starts_with(kMale)) << mesh;
    EXPECT_EQ(mesh.find("fpp"), std::string::npos) << mesh;
  }
  EXPECT_TRUE(male.left_out.empty());
  expect_changed_meshes(tree.root() / "male.archive", male.meshes);

  // an NPC body: nothing follows it, no archive
  const FollowRun npc = follow(kNpc, {}, tree.root() / "npc.archive");
  ASSERT_EQ(npc.code, 0) << npc.err;
  EXPECT_TRUE(npc.meshes.empty());
  EXPECT_FALSE(fs::exists(tree.root() / "npc.archive"));
}

TEST_F(FollowCommandTest, ACompanionMovedBelowTheGameGridIsLeftOutAndOneTheImportHoldsBackFails) {
  testkit::warm_sample_cache(ctx.cache, testkit::sample_game_test::shared_game_options());
  const std::string female_body(GAME_BODIES[0].depot_path);
  const std::string doll = kFemale + "t0_000_pwa_doll__cyberware.mesh";
  const std::string overlay = kFemale + "genitals\\i0_000_pwa_base__nipple.mesh";

  // a tiny chest change moves the doll (and the first-person torso) by more than 1e-6 m but less
  // than one step of its grid: it is left out with its note, and the overlay it moved further is built
  const FollowRun tiny = follow(female_body, {"breasts=0.00007"}, tree.root() / "tiny.archive");
  ASSERT_EQ(tiny.code, 0) << tiny.err;
  EXPECT_FALSE(has(tiny.meshes, doll));
  EXPECT_TRUE(has(tiny.meshes, overlay));
  EXPECT_EQ(tiny.files, tiny.meshes);
  EXPECT_THAT(tiny.left_out, ::testing::Contains(doll + ": its change is below the game mesh's precision; left out"));
  for (const std::string& note : tiny.left_out) {
    EXPECT_TRUE(note.ends_with(": its change is below the game mesh's precision; left out")) << note;
    EXPECT_FALSE(has(tiny.meshes, note.substr(0, note.find(": ")))) << note;
  }
  expect_changed_meshes(tree.root() / "tiny.archive", tiny.meshes);

  // a real change the import leaves unchanged still fails the build, naming the mesh
  testkit::WolvenKitControl control;
  control.profile = testkit::WolvenKitProfile::Real;
  control.import_unchanged = {doll};
  standin.control(control);
  std::string out;
  const FollowRun held = follow(female_body, {"breasts=1"}, tree.root() / "held.archive", &out);
  EXPECT_NE(held.code, 0);
  EXPECT_TRUE(has(held.meshes, doll));
  EXPECT_TRUE(held.left_out.empty());
  EXPECT_NE((held.err + out).find(doll + " was not modified"), std::string::npos) << held.err << out;
  EXPECT_FALSE(fs::exists(tree.root() / "held.archive"));
}

TEST_F(FollowCommandTest, BadArgumentsAreRefusedBeforeAnythingRuns) {
  const std::string body(GAME_BODIES[0].depot_path);
  EXPECT_EQ(follow(body, {"nope=1"}, tree.root() / "x.archive").code, 1);
  EXPECT_EQ(follow(body, {"breasts"}, tree.root() / "x.archive").code, 2);
  EXPECT_EQ(follow(body, {}, tree.root() / "x.zip").code, 2);
  EXPECT_EQ(follow(kNpc, {"breasts=1"}, tree.root() / "x.archive").code, 1) << "no profile for a body";
  EXPECT_EQ(standin.runs("pack"), 0u);
}

}  // namespace follow_command_test
}  // namespace tvl::red4
