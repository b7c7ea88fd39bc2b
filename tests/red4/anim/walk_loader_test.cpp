// Walk loading against the WolvenKit stand-in: the rig a body path selects, candidates tried in
// order with one warning per failure, the cached export and its damage, unusable animations.
#include <gtest/gtest.h>

#include "red4/anim/walk_loader.h"
#include "tests/red4/pipeline/pipeline_fixtures.h"

// Each file's cases sit in a namespace of their own: the folder compiles as one unit.
namespace tvl::red4::pipeline_test::walk_loader_cases {
namespace {

using testkit::rdar_file;

// Selects the first rig of kWalkSources, so a load with this body tries kWomanCorpo and then
// kWomanGang.
constexpr std::string_view kFemaleBody =
    "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh";
const WalkSource kWomanCorpo = kWalkSources[0][0];
const WalkSource kWomanGang = kWalkSources[0][1];

// Progress texts are compared whole and in order, which lets the tests read from them which tool
// steps were started for which candidate.
const std::string kExtractText = "Extracting the walk animation (WolvenKit unbundle)...";
const std::string kExportText = "Exporting the walk animation to glTF (WolvenKit export)...";

// A walk whose only node is `joint`, keyed at the given times.
testkit::WalkBuildScene one_joint_walk(std::string joint, std::vector<float> times) {
  testkit::WalkBuildScene scene;
  scene.nodes = {{std::move(joint)}};
  testkit::WalkBuildChannel channel;
  channel.path = "translation";
  // The values are sized from `times` before the next line moves it away; the other way round
  // there would be no values for the keys.
  channel.values.assign(times.size(), glm::vec4(0.0f));
  channel.times = std::move(times);
  scene.animations.push_back({"walk_0", {channel}});
  return scene;
}

TEST(WalkSources, BodyPathSelectsTheRig) {
  const struct {
    // Matching ignores case and accepts either slash. "woman_average" contains "man_average", so
    // the woman's rule has to win for such a path, or a woman's body would get the man's walk.
    std::string_view body;
    int rig;  // index in kWalkSources, -1 for none
  } cases[] = {
      {kFemaleBody, 0},
      {"BASE/Characters/Common/Player_Base_Bodies/Player_Female_Average/T0_000_PWA_BASE__FULL.MESH", 0},
      {"base\\characters\\common\\base_bodies\\woman_average\\t0_002_x__full.mesh", 0},  // holds "man_average" too
      {"base\\characters\\common\\base_bodies\\man_average\\t0_000_ma_base__full.mesh", 1},
      {"mods\\t0_000_ma.mesh", 1},
      {"base\\characters\\common\\player_base_bodies\\player_man_average\\t0_000_pma_base__full.mesh", 1},
      {"x\\t0_000_mba_base__full.mesh", 2},
      {"x\\t0_000_wba_base__full.mesh", 2},
      {"base\\characters\\common\\base_bodies\\man_massive\\t0_000_mm_base__full_head.mesh", 2},
      {"base\\characters\\common\\base_bodies\\man_fat\\body.mesh", 2},
      {"x\\t0_000_wax_base.mesh", -1},  // a token that merely begins with "wa"
      {"x\\wa\\body.mesh", -1},         // tokens come from the file name only
      {"", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const std::vector<WalkSource> sources = walk_sources_for_body(c.body);
    if (c.rig < 0) {
      EXPECT_TRUE(sources.empty());
    } else {
      // Both candidates of the rig are returned in table order, which is the order in which the
      // loader tries them.
      EXPECT_EQ(sources, (std::vector<WalkSource>{kWalkSources[c.rig][0], kWalkSources[c.rig][1]}));
    }
  }
}

TEST(WalkSources, LabelAndSmallHelpers) {
  // The label keeps only the file name of the path, and a path without any folder works as well.
  EXPECT_EQ(walk_source_label(kWomanCorpo), "walk_0 from wa_corpo_unarmed_locomotion_relaxed.anims");
  EXPECT_EQ(walk_source_label({"plain.anims", "run"}), "run from plain.anims");
  const std::vector<std::string_view> list = {"mb", "mba"};
  EXPECT_TRUE(str_list_contains(list, "mba"));
  // The lookup is case-sensitive, so a caller that wants to ignore case has to lower the text
  // first.
  EXPECT_FALSE(str_list_contains(list, "MB"));
  // The message ends in a newline even when the first argument is empty.
  EXPECT_EQ(no_glb_error("", "a\\b.anims"), Red4Error::tool("export", "no .glb was produced for a\\b.anims\n"));
}

TEST(CachedGlb, ValidWhenMagicAndLengthMatchTheFile) {
  testkit::GameTree tree(false);
  const std::vector<std::uint8_t> glb = testkit::build_walk_glb(testkit::synthetic_walk());
  // Copied into a string so that the damaged variants below can be cut and spliced with substr.
  std::string bytes(glb.begin(), glb.end());
  EXPECT_TRUE(cached_glb_is_valid(tree.write("ok.glb", bytes)));
  std::string other_version = bytes;
  // A GLB header is 12 bytes: the magic, a version and the total length, four bytes each. Byte 4
  // is the low byte of the version.
  other_version[4] = 7;  // the version is not looked at
  EXPECT_TRUE(cached_glb_is_valid(tree.write("v7.glb", other_version)));
  // One byte short is enough, because the length in the header no longer equals the size on disk.
  EXPECT_FALSE(cached_glb_is_valid(tree.write("cut.glb", bytes.substr(0, bytes.size() - 1))));
  // Eleven bytes cannot hold the 12-byte header, so there is no length to compare.
  EXPECT_FALSE(cached_glb_is_valid(tree.write("short.glb", bytes.substr(0, 11))));
  EXPECT_FALSE(cached_glb_is_valid(tree.write("magic.glb", "GLTF" + bytes.substr(4))));
  // A missing file counts as an invalid cache entry and not as an error of its own.
  EXPECT_FALSE(cached_glb_is_valid(tree.root() / "missing.glb"));
}

// gtest builds a new fixture object for each TEST_F, so nothing stored in it carries over from one
// case to the next.
class WalkLoaderTest : public PipelineTest {};

TEST_F(WalkLoaderTest, BodyWithoutRigRunsNothing) {
  auto walk = load_walk_animation(ctx, "Mods/Creature.mesh", recorder());
  ASSERT_FALSE(walk.has_value());
  // The path appears as the caller wrote it, with its case and slashes, although matching ignores
  // both.
  EXPECT_EQ(walk.error(), Red4Error::not_found("the game has no walk for Mods/Creature.mesh"));
  EXPECT_EQ(standin.runs(), 0u);
  EXPECT_TRUE(statuses.empty());
}

TEST_F(WalkLoaderTest, FirstCandidateMissingSecondLoadsWithOneWarning) {
  // Only the second candidate exists in the game, so the first one fails at extraction and is
  // passed over.
  game_files({rdar_file(kWomanGang.path, anims_resource(testkit::synthetic_walk()))});
  auto walk = load_walk_animation(ctx, kFemaleBody, recorder());
  ASSERT_TRUE(walk.has_value()) << walk.error().debug();
  EXPECT_EQ(walk->source, kWomanGang);
  EXPECT_EQ(walk->animation.name, "walk_0");
  EXPECT_GT(walk->animation.duration, 0.0f);
  // The loader adds root motion to what it read, tied to the Hips joint.
  ASSERT_TRUE(walk->animation.root_motion.has_value());
  EXPECT_EQ(walk->animation.nodes[walk->animation.root_motion->joint].name, "Hips");

  const std::vector<std::string> warned = warnings(kAnimLogTarget);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_TRUE(warned[0].starts_with(
      fmt::format("walk walk_0 from wa_corpo_unarmed_locomotion_relaxed.anims: WolvenKit CLI `unbundle` failed: {} was not found",
                  kWomanCorpo.path)))
      << warned[0];
  // The first candidate gets as far as extraction; the second is extracted and exported, which
  // makes three messages for two candidates.
  EXPECT_EQ(statuses, (std::vector<std::string>{kExtractText, kExtractText, kExportText}));

  // the cache: .anims and <name>.glb side by side
  fs::path glb = extracted(kWomanGang.path);
  // Appends to the whole name, so "x.anims" becomes "x.anims.glb"; replacing the extension would
  // lose the ".anims" part that the cache keeps.
  glb += ".glb";
  EXPECT_EQ(glb.filename(), "wa_gang_unarmed_locomotion_relaxed.anims.glb");
  EXPECT_TRUE(cached_glb_is_valid(glb));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(WalkLoaderTest, EveryCandidateFailingReturnsTheLastError) {
  game_files({rdar_file("base\\animations\\other.anims", "CR2W{}")});
  auto walk = load_walk_animation(ctx, kFemaleBody, recorder());
  ASSERT_FALSE(walk.has_value());
  EXPECT_EQ(walk.error().command(), "unbundle");
  EXPECT_TRUE(walk.error().text().starts_with(fmt::format("{} was not found", kWomanGang.path)));
  // The last candidate's failure is logged as well as returned, so two candidates make two
  // warnings.
  EXPECT_EQ(warnings(kAnimLogTarget).size(), 2u);
}

TEST_F(WalkLoaderTest, CachedExportIsReusedAndADamagedOneExportedAgain) {
  game_files({rdar_file(kWomanCorpo.path, anims_resource(testkit::synthetic_walk()))});
  ASSERT_TRUE(load_walk_animation(ctx, kFemaleBody, recorder()).has_value());
  // One unbundle and one export make up a first load.
  EXPECT_EQ(standin.runs(), 2u);

  statuses.clear();
  ASSERT_TRUE(load_walk_animation(ctx, kFemaleBody, recorder()).has_value());
  // The count has not moved, so the second load came wholly from the cache, and without any status
  // message.
  EXPECT_EQ(standin.runs(), 2u);
  EXPECT_TRUE(statuses.empty());

  fs::path glb = extracted(kWomanCorpo.path);
  glb += ".glb";
  const std::string whole = read_text(glb);
  // Half the file keeps its header but no longer has the length written there, so the cache check
  // rejects it.
  tree.write(glb, whole.substr(0, whole.size() / 2));
  auto again = load_walk_animation(ctx, kFemaleBody, recorder());
  ASSERT_TRUE(again.has_value()) << again.error().debug();
  EXPECT_EQ(standin.runs("unbundle"), 1u);  // the extracted .anims stays
  // The repair costs one more export and no second extraction.
  EXPECT_EQ(standin.runs("export"), 2u);
  EXPECT_EQ(warnings(kAnimLogTarget), std::vector<std::string>{fmt::format("cached {} is damaged; exporting again", glb.string())});
  EXPECT_EQ(read_text(glb), whole);
}

TEST_F(WalkLoaderTest, ExportUnderAnotherCaseInASubfolderIsFound) {
  game_files({rdar_file(kWomanCorpo.path, anims_resource(testkit::synthetic_walk()))});
  AfterRunner moving(cli, [](const WolvenKitArgs& args) {
    // The wrapped runner sees the unbundle command too, and only the export has a .glb to move.
    if (args.front() != "export") return;
    const fs::path folder = args.at(3);
    fs::create_directories(folder / "Out");
    fs::rename(folder / "wa_corpo_unarmed_locomotion_relaxed.anims.glb",
               folder / "Out/WA_CORPO_UNARMED_LOCOMOTION_RELAXED.ANIMS.GLB");
  });
  // Shares the cache and game of `ctx` and swaps only the runner, so the moved export is what the
  // loader has to search for.
  const PipelineContext moved_ctx{ctx.cache, moving, game};
  auto walk = load_walk_animation(moved_ctx, kFemaleBody, recorder());
  ASSERT_TRUE(walk.has_value()) << walk.error().debug();
  EXPECT_EQ(walk->source, kWomanCorpo);

  // an export that leaves nothing at all
  fs::remove_all(ctx.cache);
  write_nothing("export");
  // Calls the extraction step directly, so the error comes back without a second candidate being
  // tried.
  auto none = extract_walk_glb(ctx, kWomanCorpo.path, recorder());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().command(), "export");
  EXPECT_TRUE(none.error().text().starts_with(fmt::format("no .glb was produced for {}\n", kWomanCorpo.path)));
}

TEST_F(WalkLoaderTest, UnusableAnimationsAreFormatErrorsNamingTheLabel) {
  const struct {
    const char* name;
    testkit::WalkBuildScene scene;
    // A pattern whose {} takes the file name. A walk is "empty" if its duration is zero, whether
    // all its keys sit at time 0 or it has no usable channel.
    std::string error;
  } cases[] = {
      {"every key at time 0", one_joint_walk("Hips", {0.0f}), "walk_0 from {} is empty"},
      {"no rotation or translation channel", [] {
         // The keys reach 1 s, so the changed path is the only reason for the walk to count as
         // empty.
         auto scene = one_joint_walk("Hips", {0.0f, 1.0f});
         scene.animations[0].channels[0].path = "scale";
         return scene;
       }(), "walk_0 from {} is empty"},
      {"no Hips joint", one_joint_walk("Root", {0.0f, 1.0f}), "walk_0 from {} has no Hips joint"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case reuses the same two game paths, so a cached export would bring back the scene of
    // the case before.
    fs::remove_all(ctx.cache);
    // Both candidates get the unusable scene; otherwise the loader would succeed with the other
    // one.
    game_files({rdar_file(kWomanCorpo.path, anims_resource(c.scene)), rdar_file(kWomanGang.path, anims_resource(c.scene))});
    auto walk = load_walk_animation(ctx, kFemaleBody, recorder());
    ASSERT_FALSE(walk.has_value());
    // The error names the gang file because the last candidate's failure is returned. fmt::runtime
    // is needed as the pattern comes from the table and is not a compile-time constant.
    EXPECT_EQ(walk.error(), Red4Error::format(fmt::format(fmt::runtime(c.error), "wa_gang_unarmed_locomotion_relaxed.anims")));
  }
}

}  // namespace
}  // namespace tvl::red4::pipeline_test::walk_loader_cases
