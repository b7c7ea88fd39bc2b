// corvane-dev physics end to end over the sample game and the WolvenKit stand-in: female V's
// nine files (the breast rig passed through, the breast region's particles scaled, the glute rig
// cut from the body rig, every player entity pointed at the built files), the stand-in's runs
// cold and warm, seven files without glutes, male V, nothing to build, the Unique V rig
// framework's player files, a game whose player_wa_tpp.ent has no breasts component, and the
// command's argument errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "platform/process.h"
#include "red4/game/depot_path.h"
#include "red4/physics/entity.h"
#include "red4/physics/jiggle_build.h"
#include "red4/physics/joint_chain_rig.h"
#include "red4/physics/resource_json.h"
#include "testkit/lib/resource_format.h"
#include "testkit/lib/sample_game.h"
#include "tests/red4/pipeline/pipeline_fixtures.h"
#include "tests/testkit/samplegame/sample_game_fixture.h"

namespace tvl::red4::physics_command_cases {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using pipeline_test::read_text;

const std::string kPhysicsFolder = "base\\tavrel\\physics\\";
const std::string kEntityFolder(testkit::kSamplePlayerFolder);
constexpr std::string_view kAnimationArchive = testkit::kSampleAnimationArchive;
constexpr std::string_view kGamedataArchive = testkit::kSampleGamedataArchive;

// A sample game (seed of the shared one, so the same files) written with only what the
// physics reads: the animation archive (breast rig and graph, deformation rigs) and the
// gamedata archive (V's player entities); the bodies' big appearance archive is left out.
// With `unique_v`, the Unique V rig framework is installed and the game's own
// player_wa_tpp.ent has no breasts component, so only the framework's copy can give the
// component template. Each made once.
struct PhysicsGame {
  testkit::GameTree tree{false};
  testkit::SampleGame game;
  fs::path dir() const { return tree.root() / "game"; }
};

std::unique_ptr<PhysicsGame> make_physics_game(bool unique_v) {
  auto made = std::make_unique<PhysicsGame>();
  testkit::SampleGameOptions options;
  options.seed = testkit::sample_game_test::kSharedSeed;
  options.phantom_liberty = false;
  options.unique_v = unique_v;
  options.breasts_chunk = !unique_v;
  made->game = testkit::kept_sample_game(options);  // kept once for this program's test processes
  testkit::SampleGame written = made->game;
  std::erase_if(written.archives, [](const testkit::SampleArchive& archive) {
    return archive.path != kAnimationArchive && archive.path != kGamedataArchive &&
           !archive.path.starts_with("archive/pc/mod/");
  });
  if (auto done = testkit::write_sample_game(made->dir(), written); !done) throw std::runtime_error(done.error());
  return made;
}

const PhysicsGame& physics_game() {
  static const std::unique_ptr<PhysicsGame> game = make_physics_game(false);
  return *game;
}

fs::path unique_v_game() {
  static const std::unique_ptr<PhysicsGame> game = make_physics_game(true);
  return game->dir();
}

// The parsed resource at a depot path below `out`.
Json read_out(const fs::path& out, std::string_view depot_path) {
  auto document = testkit::read_resource(depot_to_local_path(out, depot_path));
  EXPECT_TRUE(document.has_value()) << depot_path << ": " << (document ? "" : document.error());
  return document ? *document : Json();
}

// Every component of that name, compiled chunks first, then "components".
std::vector<Json> components_named(const Json& entity, std::string_view name) {
  std::vector<Json> found;
  const Json& root = entity["Data"]["RootChunk"];
  for (const Json* list : {&root["compiledData"]["Data"]["Chunks"], &root["components"]})
    for (const Json& item : *list)
      if (item.contains("name") && item["name"]["$value"] == name) found.push_back(item);
  return found;
}

std::size_t chunk_count(const Json& entity) { return entity["Data"]["RootChunk"]["compiledData"]["Data"]["Chunks"].size(); }

// The bones of a rig's "boneNames" that lead to `joints` (the joints and their ancestors), in
// rig order.
std::vector<std::string> chain_bones(const Json& rig, std::span<const std::string_view> joints) {
  const Json& root = rig["Data"]["RootChunk"];
  const std::vector<std::string> names = bone_name_texts(root["boneNames"]);
  std::vector<bool> keep(names.size(), false);
  for (std::string_view joint : joints)
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == joint)
        for (std::int64_t at = static_cast<std::int64_t>(i); at >= 0; at = root["boneParentIndexes"][at].get<std::int64_t>())
          keep[static_cast<std::size_t>(at)] = true;
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (keep[i]) kept.push_back(names[i]);
  return kept;
}

// The "boneTransforms" entry of a named bone.
Json bone_transform(const Json& rig, std::string_view bone) {
  const Json& root = rig["Data"]["RootChunk"];
  const std::vector<std::string> names = bone_name_texts(root["boneNames"]);
  const auto at = std::find(names.begin(), names.end(), bone);
  EXPECT_NE(at, names.end()) << bone;
  return at == names.end() ? Json() : root["boneTransforms"][static_cast<std::size_t>(at - names.begin())];
}

// The output lines a run prints for files of these depot paths (sizes taken from `out`).
std::string listing(const fs::path& out, const std::vector<std::string>& paths) {
  std::string text;
  for (const std::string& path : paths)
    text += fmt::format("{} {}\n", path, fs::file_size(depot_to_local_path(out, path)));
  return text;
}

std::vector<std::string> entity_paths(bool female) {
  std::vector<std::string> paths;
  for (std::string_view name : PLAYER_ENTITIES[female ? 0 : 1]) paths.push_back(kEntityFolder + std::string(name));
  return paths;
}

std::size_t occurrences(std::string_view text, std::string_view needle) {
  std::size_t found = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++found;
  return found;
}

class PhysicsCommandTest : public pipeline_test::PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    real_profile();
  }

  // corvane-dev physics GAME_DIR CACHE_DIR ARGS... --out OUT with the stand-in as the CLI.
  platform::CapturedOutput physics(const fs::path& game_dir, std::vector<std::string> args, const fs::path& out) const {
    platform::ProcessCommand command;
    command.program = fs::path(CORVANE_BUILD_DIR) / "testkit/dev/corvane-dev";
    command.args = {"physics", game_dir.string(), ctx.cache.string()};
    command.args.insert(command.args.end(), args.begin(), args.end());
    command.args.insert(command.args.end(), {"--out", out.string()});
    command.env = {{"WOLVENKIT_CLI", standin.exe().string()}};
    auto run = platform::run_captured(command, std::chrono::minutes(2));
    EXPECT_TRUE(run.has_value());
    return run ? *run : platform::CapturedOutput{};
  }

  fs::path sample_game() const { return physics_game().dir(); }

  std::size_t runs_since(std::size_t before, std::string_view command) const {
    const auto calls = standin.calls();
    return testkit::count_wolvenkit_calls(std::span(calls).subspan(before), command);
  }
  // convert runs of one mode ("s" or "d") after the first `before` calls.
  std::size_t converts_since(std::size_t before, std::string_view mode) const {
    const auto calls = standin.calls();
    std::size_t found = 0;
    for (std::size_t i = before; i < calls.size(); ++i)
      found += calls[i].command() == "convert" && calls[i].args.size() > 1 && calls[i].args[1] == mode;
    return found;
  }
};

TEST_F(PhysicsCommandTest, FemaleVNineFilesColdThenWarm) {
  const fs::path game = sample_game();
  const fs::path out = tree.root() / "out";
  const auto run = physics(game, {"--female", "--tuning", "1.0,1.0,1.2,1.0"}, out);
  ASSERT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(run.err, "Building the physics...\n");
  std::vector<std::string> paths = {kPhysicsFolder + "pwa_breasts.animgraph", kPhysicsFolder + "pwa_breasts.rig",
                                    kPhysicsFolder + "pwa_glutes.animgraph", kPhysicsFolder + "pwa_glutes.rig"};
  for (const std::string& path : entity_paths(true)) paths.push_back(path);
  EXPECT_EQ(run.out, listing(out, paths));
  // cold: every game file unbundled once, converted to JSON, and each built file rebuilt (the
  // stand-in refuses a document whose handles are not in one-definition form, and the build
  // would then fail with "... was not rebuilt")
  EXPECT_EQ(runs_since(0, "unbundle"), 8u);
  EXPECT_EQ(converts_since(0, "s"), 9u);
  EXPECT_EQ(converts_since(0, "d"), 8u);

  const testkit::SampleGame& sample = physics_game().game;
  EXPECT_TRUE(read_text(depot_to_local_path(out, paths[1])) == sample.find(kBreastRig)->bytes);

  // the breast region's particles carry size 1.2, every other particle is the game's
  const Json game_graph = testkit::sample_game_test::document_of(sample, kBreastTemplateGraph);
  std::vector<Json> before, after;
  const auto particles = [](const Json& document, std::vector<Json>& into) {
    walk_json_values(document, [&](const Json& value) {
      if (value.is_object() && value.contains("$type") && value["$type"] == "animDyngParticle") into.push_back(value);
      return true;
    });
  };
  particles(game_graph, before);
  particles(read_out(out, paths[0]), after);
  ASSERT_EQ(before.size(), after.size());
  std::size_t scaled = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    const std::string bone = before[i]["bone"]["name"]["$value"].get<std::string>();
    if (bone.find("chest_front") != std::string::npos) {
      ++scaled;
      EXPECT_GT(after[i]["mass"].get<double>(), before[i]["mass"].get<double>()) << bone;
    } else {
      EXPECT_EQ(after[i], before[i]) << bone;
    }
  }
  EXPECT_EQ(scaled, 2u);

  // the glute rig: the buttock joints and their ancestors of the female body rig
  const Json body_rig = testkit::sample_game_test::document_of(sample, kFemaleDeformationRig);
  const Json glute_rig = read_out(out, paths[3]);
  const std::vector<std::string> bones = bone_name_texts(glute_rig["Data"]["RootChunk"]["boneNames"]);
  EXPECT_EQ(bones, chain_bones(body_rig, GLUTE_JOINTS));
  EXPECT_THAT(bones, ::testing::IsSupersetOf({"l_leg_buttock_mscl_JNT", "r_leg_buttock_mscl_JNT"}));
  EXPECT_EQ(glute_rig["Data"]["RootChunk"]["levelOfDetailStartIndices"], Json::array({bones.size(), bones.size()}));

  // the entities: present components patched (in both lists where listed twice), missing ones
  // added to both lists from the template with their own id, nothing else added
  const Json game_tpp = testkit::sample_game_test::document_of(sample, paths[4]);
  struct Expected {
    std::size_t breasts, glutes;  // copies after the patch
    std::size_t added;            // chunks added
  };
  const Expected expected[] = {{1, 2, 1}, {2, 2, 1}, {1, 1, 0}, {2, 2, 2}, {2, 2, 2}};
  for (std::size_t e = 0; e < 5; ++e) {
    SCOPED_TRACE(paths[4 + e]);
    const Json game_entity = testkit::sample_game_test::document_of(sample, paths[4 + e]);
    const Json entity = read_out(out, paths[4 + e]);
    const std::vector<Json> breasts = components_named(entity, "breasts"), glutes = components_named(entity, "glutes");
    EXPECT_EQ(breasts.size(), expected[e].breasts);
    EXPECT_EQ(glutes.size(), expected[e].glutes);
    EXPECT_EQ(chunk_count(entity), chunk_count(game_entity) + expected[e].added);
    for (const Json& component : breasts) {
      EXPECT_EQ(component["graph"]["DepotPath"]["$value"], paths[0]);
      EXPECT_EQ(component["rig"]["DepotPath"]["$value"], paths[1]);
    }
    for (const Json& component : glutes) {
      EXPECT_EQ(component["graph"]["DepotPath"]["$value"], paths[2]);
      EXPECT_EQ(component["rig"]["DepotPath"]["$value"], paths[3]);
    }
    const auto game_ids = [&](std::string_view name) {
      std::vector<Json> ids;
      for (const Json& component : components_named(game_entity, name)) ids.push_back(component["id"]);
      return ids;
    };
    struct Region {
      std::string_view name;
      const std::vector<Json>* found;
      std::string graph;
    };
    for (const Region& region : {Region{"breasts", &breasts, paths[0]}, Region{"glutes", &glutes, paths[2]}}) {
      const std::vector<Json> kept = game_ids(region.name);
      for (const Json& component : *region.found) {
        const Json id = kept.empty() ? Json(added_component_id(region.name, region.graph)) : kept.front();
        EXPECT_EQ(component["id"], id) << region.name;
      }
    }
    // the dictionary names every added chunk, where the entity has one
    const Json& data = entity["Data"]["RootChunk"]["compiledData"]["Data"];
    if (game_entity["Data"]["RootChunk"]["compiledData"]["Data"].contains("CruidDict")) {
      EXPECT_EQ(data["CruidDict"].size(), chunk_count(entity));
    } else {
      EXPECT_FALSE(data.contains("CruidDict"));
    }
  }
  // the component template is player_wa_tpp.ent's compiled breasts component
  const Json template_component = *find_entity_component(game_tpp, "breasts");
  // (the copy in "components" comes first in the document and holds the handle definitions)
  const Json added = components_named(read_out(out, paths[7]), "breasts").back();
  EXPECT_EQ(added["animations"]["gameplay"][0]["Data"], template_component["animations"]["gameplay"][0]["Data"]);

  // warm: everything comes from the cache, the same bytes again
  const std::size_t cold = standin.calls().size();
  const fs::path again = tree.root() / "again";
  const auto warm = physics(game, {"--female", "--tuning", "1.0,1.0,1.2,1.0"}, again);
  ASSERT_EQ(warm.status.code, 0) << warm.err;
  EXPECT_EQ(runs_since(cold, "unbundle"), 0u);
  EXPECT_EQ(warm.out, run.out);
  for (const std::string& path : paths)
    EXPECT_TRUE(read_text(depot_to_local_path(again, path)) == read_text(depot_to_local_path(out, path))) << path;

  // no glutes: the breast files and the five entities, none with a glutes component it lacked
  const fs::path seven = tree.root() / "seven";
  const auto breasts_only = physics(game, {"--female", "--tuning", "1.0,0.01,1.0,1.0"}, seven);
  ASSERT_EQ(breasts_only.status.code, 0) << breasts_only.err;
  std::vector<std::string> seven_paths = {paths[0], paths[1]};
  for (const std::string& path : entity_paths(true)) seven_paths.push_back(path);
  EXPECT_EQ(breasts_only.out, listing(seven, seven_paths));
  EXPECT_FALSE(fs::exists(depot_to_local_path(seven, paths[2])));
  for (std::size_t e = 2; e < seven_paths.size(); ++e) {
    // a glutes component of the game's stays as it was, none is added
    const std::vector<Json> glutes = components_named(read_out(seven, seven_paths[e]), "glutes");
    EXPECT_EQ(glutes, components_named(testkit::sample_game_test::document_of(sample, seven_paths[e]), "glutes"))
        << seven_paths[e];
  }
}

TEST_F(PhysicsCommandTest, MaleVGetsGlutesFromHisBodyRigAndNothingWhenTheyAreOff) {
  const fs::path game = sample_game();
  const fs::path out = tree.root() / "out";
  const auto run = physics(game, {"--male", "--tuning", "1.0,1.0,1.0,1.0"}, out);
  ASSERT_EQ(run.status.code, 0) << run.err;
  std::vector<std::string> paths = {kPhysicsFolder + "pma_glutes.animgraph", kPhysicsFolder + "pma_glutes.rig"};
  for (const std::string& path : entity_paths(false)) paths.push_back(path);
  EXPECT_EQ(run.out, listing(out, paths));

  const testkit::SampleGame& sample = physics_game().game;
  const Json male_rig = testkit::sample_game_test::document_of(sample, kMaleDeformationRig);
  const Json female_rig = testkit::sample_game_test::document_of(sample, kFemaleDeformationRig);
  const Json glute_rig = read_out(out, paths[1]);
  EXPECT_EQ(bone_name_texts(glute_rig["Data"]["RootChunk"]["boneNames"]), chain_bones(male_rig, GLUTE_JOINTS));
  for (std::string_view joint : GLUTE_JOINTS) {
    EXPECT_EQ(bone_transform(glute_rig, joint), bone_transform(male_rig, joint)) << joint;
    EXPECT_NE(bone_transform(glute_rig, joint), bone_transform(female_rig, joint)) << joint;
  }
  for (std::size_t e = 2; e < paths.size(); ++e) {
    const Json entity = read_out(out, paths[e]);
    EXPECT_TRUE(components_named(entity, "breasts").empty()) << paths[e];
    const std::vector<Json> glutes = components_named(entity, "glutes");
    ASSERT_EQ(glutes.size(), 2u) << paths[e];
    for (const Json& component : glutes) {
      EXPECT_EQ(component["graph"]["DepotPath"]["$value"], paths[0]);
      EXPECT_EQ(component["id"], added_component_id("glutes", paths[0]));
    }
  }

  // glutes off: nothing built, no status text, the work folder as it was
  const fs::path kept = tree.write(ctx.cache / "physics_work" / "kept.txt", "old");
  const auto work_before = pipeline_test::files_below(ctx.cache / "physics_work");
  const std::size_t calls = standin.calls().size();
  const fs::path none = tree.root() / "none";
  const auto off = physics(game, {"--male", "--tuning", "1.0,0.01,1.0,1.0"}, none);
  ASSERT_EQ(off.status.code, 0) << off.err;
  EXPECT_EQ(off.out, "");
  EXPECT_EQ(off.err, "");
  EXPECT_EQ(standin.calls().size(), calls);
  EXPECT_EQ(pipeline_test::files_below(ctx.cache / "physics_work"), work_before);
  EXPECT_EQ(read_text(kept), "old");
}

TEST_F(PhysicsCommandTest, UniqueVFrameworksPlayerFilesAndAGameWithoutTheTemplate) {
  const fs::path game = unique_v_game();
  const fs::path framework = game / testkit::kSampleUniqueVArchive;
  const std::string wa_tpp = kEntityFolder + "player_wa_tpp.ent";
  const std::string wa_fpp = kEntityFolder + "player_wa_fpp.ent";

  // the game's own player_wa_tpp.ent gives no component template
  const fs::path failed_out = tree.root() / "failed";
  const auto failed = physics(game, {"--female", "--tuning", "1.0,1.0,1.0,1.0"}, failed_out);
  EXPECT_EQ(failed.status.code, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_THAT(failed.err, HasSubstr("player_wa_tpp.ent has no breasts component\n"));
  EXPECT_FALSE(fs::exists(failed_out));

  // the framework's does
  const std::size_t before = standin.calls().size();
  const fs::path out = tree.root() / "out";
  const auto run = physics(game, {"--female", "--tuning", "1.0,1.0,1.0,1.0", "--unique-v"}, out);
  ASSERT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), "Building the physics on the Unique V rig framework's player files...\n");
  EXPECT_EQ(occurrences(run.err, fmt::format("physics: {} from {}\n", wa_tpp, display_path(framework))), 2u);
  EXPECT_EQ(occurrences(run.err, wa_fpp), 0u);
  EXPECT_EQ(occurrences(run.out, "\n"), 9u);
  const auto calls = standin.calls();
  std::size_t tpp_unbundles = 0;
  for (std::size_t i = before; i < calls.size(); ++i) {
    const auto& args = calls[i].args;
    tpp_unbundles += calls[i].command() == "unbundle" && args.size() > 5 && args[1] == framework.string() &&
                     args[5].ends_with("\\\\player_wa_tpp\\.ent$");
  }
  EXPECT_EQ(tpp_unbundles, 1u);  // the patch load is served by the mod-file cache

  // the framework's entity patched, keeping its own component; first person from the game
  const Json tpp = read_out(out, wa_tpp);
  EXPECT_EQ(components_named(tpp, "unique_v_body_rig").size(), 2u);
  EXPECT_EQ(components_named(tpp, "breasts").front()["graph"]["DepotPath"]["$value"], kPhysicsFolder + "pwa_breasts.animgraph");
  const Json fpp = read_out(out, wa_fpp);
  EXPECT_TRUE(components_named(fpp, "unique_v_body_rig").empty());
  EXPECT_EQ(components_named(fpp, "glutes").size(), 2u);
}

TEST_F(PhysicsCommandTest, ArgumentErrors) {
  const fs::path game = tree.game();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"--female", "--tuning", "1,1,1"}, 2, "--tuning needs four numbers B,G,BS,GS, not 1,1,1\n"},
      {{"--female", "--tuning", "1,1,1,nan"}, 2, "--tuning needs four numbers B,G,BS,GS, not 1,1,1,nan\n"},
      {{"--female", "--tuning", "1,1,1,1,1"}, 2, "--tuning needs four numbers B,G,BS,GS, not 1,1,1,1,1\n"},
      {{"--tuning", "1,1,1,1"}, 2, "usage: corvane-dev physics"},
      {{"--female", "--tuning", "1,1,1,1", "--left"}, 2, "unexpected argument --left\n"},
      {{"--female", "--tuning", "1,1,1,1", "--unique-v"}, 1, "no Unique V rig framework archive is installed\n"},
  };
  for (const Case& c : cases) {
    const auto run = physics(game, c.args, tree.root() / "out");
    EXPECT_EQ(run.status.code, c.status) << c.err;
    EXPECT_THAT(run.err, ::testing::StartsWith(c.err));
    EXPECT_EQ(run.out, "");
  }
  EXPECT_TRUE(standin.calls().empty());
}


// corvane-dev unique-v over the game with the framework, and over one without.
platform::CapturedOutput unique_v(std::vector<std::string> args) {
  platform::ProcessCommand command;
  command.program = fs::path(CORVANE_BUILD_DIR) / "testkit/dev/corvane-dev";
  command.args = {"unique-v"};
  command.args.insert(command.args.end(), args.begin(), args.end());
  auto run = platform::run_captured(command, std::chrono::minutes(1));
  EXPECT_TRUE(run.has_value());
  return run ? *run : platform::CapturedOutput{};
}

TEST(UniqueVCommand, FindsTheSampleFrameworkAndPrintsItsWarnings) {
  const fs::path game = unique_v_game();
  const fs::path mods = game / "archive/pc/mod";
  const auto found = unique_v({game.string()});
  ASSERT_EQ(found.status.code, 0) << found.err;
  std::string expected = fmt::format("legacy: Unique_V_Body_Rig\n  archive: {}\n  female: true\n  male: true\n  entities: 11\n",
                                     display_path(game / testkit::kSampleUniqueVArchive));
  for (std::size_t i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12}) expected += fmt::format("    {}\n", FRAMEWORK_PLAYER_ENTITIES[i]);
  expected += fmt::format("archivexl: 2\n  {}\n  {}\nwarnings: 0\n", display_path(mods / "nut_Unique_v_axl.xl"),
                          display_path(mods / "rig_fixes/Rig_Fixes.xl"));
  EXPECT_EQ(found.out, expected);
  // the damaged archive before the framework is logged, the one after it is never read
  EXPECT_THAT(found.err, ::testing::StartsWith(fmt::format("skipping {}: ", display_path(mods / "Broken_Hair.archive"))));
  EXPECT_EQ(occurrences(found.err, "\n"), 1u);

  const std::string first =
      "Physics replaces V's player files that the Unique V rig framework also replaces; turn on Use Unique V body rig "
      "(Unique_V_Body_Rig)";
  const std::string second =
      "Unique_V_Body_Rig.archive loads before corvane.archive, so the framework's player files would win and V would "
      "have no physics; give the mod a name that sorts before it in ASCII order (a digit first, for example) and deploy "
      "as a plain archive";
  const std::string plain = (mods / "0_corvane.archive").string();
  const std::string redmod = (game / "mods/Corvane/archives/corvane.archive").string();
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--rig"}, ""},
      {{"--physics"}, first},
      {{"--physics", "--mod-archive", plain}, first},
      {{"--physics", "--rig"}, ""},
      {{"--physics", "--rig", "--mod-archive", plain}, ""},
      {{"--physics", "--rig", "--mod-archive", redmod}, second},
  };
  for (const auto& [flags, warning] : cases) {
    std::vector<std::string> args = {game.string()};
    args.insert(args.end(), flags.begin(), flags.end());
    const auto run = unique_v(args);
    ASSERT_EQ(run.status.code, 0) << run.err;
    const std::string tail = warning.empty() ? "warnings: 0\n" : fmt::format("warnings: 1\n  {}\n", warning);
    EXPECT_TRUE(run.out.ends_with(tail)) << run.out;
  }
}

TEST(UniqueVCommand, GameWithoutTheFrameworkAndArgumentErrors) {
  testkit::GameTree tree;
  tree.mod_archive("Unique_V_xl_only.archive", {"base\\characters\\entities\\player\\player_wa_tpp.ent"});
  tree.write("game/archive/pc/mod/NUT_UNIQUE_V_AXL.xl", "");
  const auto none = unique_v({tree.game().string(), "--physics"});
  ASSERT_EQ(none.status.code, 0) << none.err;
  EXPECT_EQ(none.out, fmt::format("legacy: none\narchivexl: 1\n  {}\nwarnings: 0\n",
                                  display_path(tree.game() / "archive/pc/mod/NUT_UNIQUE_V_AXL.xl")));
  EXPECT_EQ(none.err, "");

  const auto usage = unique_v({});
  EXPECT_EQ(usage.status.code, 2);
  EXPECT_EQ(usage.err, "usage: corvane-dev unique-v GAME_DIR [--physics] [--rig] [--mod-archive PATH]\n");
  const auto unknown = unique_v({tree.game().string(), "--mod-archive"});
  EXPECT_EQ(unknown.status.code, 2);
  EXPECT_THAT(unknown.err, ::testing::StartsWith("unexpected argument --mod-archive\n"));
  const auto no_game = unique_v({(tree.root() / "nowhere").string()});
  EXPECT_EQ(no_game.status.code, 1);
  EXPECT_EQ(no_game.out, "");
}

TEST(UniqueVCommand, HelpListsBothCommands) {
  platform::ProcessCommand command;
  command.program = fs::path(CORVANE_BUILD_DIR) / "testkit/dev/corvane-dev";
  command.args = {"--help"};
  auto run = platform::run_captured(command, std::chrono::minutes(1));
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->status.code, 0);
  EXPECT_THAT(run->out, HasSubstr("  physics [GAME_DIR] CACHE_DIR (--female|--male) --tuning B,G,BS,GS [--unique-v] --out DIR\n"
                                  "      build V's jiggle physics files and write them below DIR\n"));
  EXPECT_THAT(run->out, HasSubstr("  unique-v GAME_DIR [--physics] [--rig] [--mod-archive PATH]\n"
                                  "      find the Unique V rig framework and print its deploy warnings\n"));
}

}  // namespace
}  // namespace tvl::red4::physics_command_cases
