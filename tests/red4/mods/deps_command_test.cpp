// corvane-dev deps end to end: the sample game's body mod with its dependencies, the WolvenKit
// stand-in as the CLI, and what the check prints and runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/process.h"
#include "red4/game/depot_path.h"
#include "red4/shared_types.h"
#include "testkit/lib/sample_game.h"
#include "tests/red4/pipeline/pipeline_fixtures.h"

namespace tvl::red4::deps_command_test {

namespace fs = std::filesystem;

// The program is taken from the build folder, so it must be built before this test runs.
fs::path dev_program() { return fs::path(CORVANE_BUILD_DIR) / "testkit/dev/corvane-dev"; }

constexpr std::string_view kModA = "archive/pc/mod/inked_skin.archive";
// Depot folders end in a backslash so that a file name can be appended directly. kModA above is a
// path on disk below the game folder and uses slashes.
constexpr std::string_view kA = "base\\characters\\common\\player_base_bodies\\inked_skin\\";
constexpr std::string_view kB = "base\\surfaces\\skin_details\\";

class DepsCommandTest : public pipeline_test::PipelineTest {};

// Runs the real program on a sample game and compares its whole output, then checks from the
// recorded CLI calls how the work was split up.
TEST_F(DepsCommandTest, FollowsTheBodyModThroughModsAndTheGame) {
  testkit::SampleGameOptions options;
  options.phantom_liberty = false;
  options.body_mod = true;
  // A folder apart from the fixture's own game, so nothing set up there can add to the 49 rows.
  const fs::path game_dir = tree.root() / "body_game";
  auto sample = testkit::make_sample_game(game_dir, options);
  ASSERT_TRUE(sample.has_value()) << sample.error();

  // the imported body: A's mesh in a folder of its own
  const std::string body_path(GAME_BODIES[0].depot_path);
  const testkit::SampleArchive* mod_a = sample->archive(kModA);
  ASSERT_NE(mod_a, nullptr);
  // The mesh is looked up by depot path and its bytes are reused, so the body under test refers to
  // exactly what the mod's own mesh refers to.
  auto mesh = std::find_if(mod_a->files.begin(), mod_a->files.end(),
                           [&](const testkit::SampleFile& file) { return file.depot_path == body_path; });
  ASSERT_NE(mesh, mod_a->files.end());
  const fs::path body_file = tree.write(depot_to_local_path(tree.root() / "imported", body_path), mesh->bytes);
  // The program prints this bare name as the referrer for whatever the body names directly.
  const std::string body_name = body_file.filename().string();

  platform::ProcessCommand command{dev_program(),
                                   {"deps", game_dir.string(), ctx.cache.string(), "--own",
                                    std::string(testkit::kSampleFemaleMorphtarget), body_file.string()},
                                   {{"WOLVENKIT_CLI", standin.exe().string()}}};
  auto run = platform::run_captured(command, std::chrono::minutes(2));
  ASSERT_TRUE(run.has_value());
  ASSERT_EQ(run->status.code, 0) << run->err;

  const fs::path a = game_dir / kModA;
  const fs::path b = game_dir / "mods/SkinDetails/archives/skin_details.archive";
  // 49 is 6 rows from A's folder, 41 detail textures, the setup and the template.
  std::string expected = "from_mods: 49\n";
  // Appends one output line, so the order of the calls below is the order expected in the output:
  // by depot path, not by the round in which a file was found. inked_base.mi comes first though it
  // is reached through inked_body.mi.
  auto row = [&](std::string_view folder, std::string_view name, const fs::path& archive, std::string_view by) {
    expected += fmt::format("  {}{} | {} | {}\n", folder, name, archive.string(), by);
  };
  const std::string body_mi = fmt::format("{}inked_body.mi", kA);
  const std::string base_mi = fmt::format("{}inked_base.mi", kA);
  const std::string nails_mi = fmt::format("{}inked_nails.mi", kA);
  const std::string setup = fmt::format("{}skin_details.mlsetup", kB);
  row(kA, "inked_base.mi", a, body_mi);
  row(kA, "inked_body.mi", a, body_name);
  row(kA, "inked_body_d.xbm", a, body_mi);
  row(kA, "inked_body_n.xbm", a, body_mi);  // C holds it too, later in load order
  row(kA, "inked_nails.mi", a, body_name);
  row(kA, "inked_nails_d.xbm", a, nails_mi);
  for (int i = 0; i < 41; ++i) row(kB, fmt::format("detail_{:02}.xbm", i), b, nails_mi);
  row(kB, "skin_details.mlsetup", b, base_mi);
  row(kB, "skin_pores.mltemplate", b, setup);
  // Two of the four providers are archives. The other two are .xl files, which count as providers
  // without having a row of their own above.
  expected += "providers: 4\n";
  for (const fs::path& provider : {a, b, game_dir / "archive/pc/mod/Inked_Skin.xl",
                                   game_dir / "archive/pc/mod/patches/detail_patch.xl"})
    expected += fmt::format("  {}\n", provider.string());
  // The body names this texture, but neither the mods nor the game hold it. It appears twice in
  // the output, in the missing list and in the summary.
  const std::string lost = fmt::format("{}inked_body_lost_d.xbm", kA);
  expected += fmt::format("missing: 1\n  {} | {}\n", lost, body_name);
  expected += fmt::format(
      "summary: The shaped body references files that no installed mod or the game provides: {}. Install the body "
      "mod it came from, or the body may show without its textures in game.\n",
      lost);
  EXPECT_EQ(run->out, expected);

  // one conversion of the seed and of each round's refs; per round one unbundle per archive
  // and 40 references
  const fs::path work = ctx.cache / "deploy_check_work";
  std::vector<std::string> converted;
  std::vector<std::pair<std::string, size_t>> unbundled;  // archive file name, references
  for (const testkit::WolvenKitCall& call : standin.calls()) {
    if (call.command() == "convert") {
      ASSERT_EQ(call.args.size(), 3u);
      EXPECT_EQ(call.args[1], "s");
      // The folder is kept relative to the work folder, so the list below does not depend on the
      // temporary path.
      converted.push_back(fs::path(call.args[2]).lexically_relative(work).string());
    } else if (call.command() == "unbundle") {
      const std::string& filter = call.args.back();
      unbundled.emplace_back(fs::path(call.args[1]).filename().string(),
                             static_cast<size_t>(std::count(filter.begin(), filter.end(), '|') + 1));
      EXPECT_TRUE(filter.starts_with("^(?:") && filter.ends_with(")$")) << filter;
    } else {
      // Any command besides convert and unbundle fails the test, but the loop goes on so that the
      // other calls are still checked.
      ADD_FAILURE() << "unexpected run " << call.command();
    }
  }
  // Round 4 converts the template, which adds nothing more to follow, so there is no fifth round.
  EXPECT_EQ(converted, (std::vector<std::string>{"seed", "round1_refs", "round2_refs", "round3_refs", "round4_refs"}));
  // The counts add up to the 49 provided files: 2 + 4 + 40 + 1 + 1 + 1. In round 2 the 41 detail
  // textures exceed one run of 40, hence the extra run with a single name.
  const std::vector<std::pair<std::string, size_t>> expected_unbundles = {
      {"inked_skin.archive", 2},                                        // round 1: A's two materials
      {"inked_skin.archive", 4}, {"skin_details.archive", 40}, {"skin_details.archive", 1},  // round 2
      {"skin_details.archive", 1},                                      // round 3: the setup
      {"skin_details.archive", 1}};                                     // round 4: the template
  EXPECT_EQ(unbundled, expected_unbundles);
  // textures are extracted, never copied for conversion
  EXPECT_FALSE(fs::exists(depot_to_local_path(work / "round2_refs", fmt::format("{}detail_00.xbm", kB))));
  EXPECT_TRUE(fs::exists(depot_to_local_path(work / "round2", fmt::format("{}detail_00.xbm", kB))));
}

}  // namespace tvl::red4::deps_command_test
