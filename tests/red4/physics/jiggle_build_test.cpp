// The jiggle physics build end to end over a small game and the WolvenKit stand-in: which files
// each tuning produces and in what order, the breast rig passed through unchanged, the player
// entities pointed at the built files, the early return that touches nothing, the missing
// component template, and player entities taken from the Unique V rig framework's archive.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "red4/physics/jiggle_build.h"
#include "red4/physics/joint_chain_rig.h"
#include "red4/physics/resource_json.h"
#include "testkit/lib/resource_format.h"
#include "testkit/lib/sample_game.h"
#include "tests/red4/pipeline/pipeline_fixtures.h"
#include "tests/testkit/samplegame/sample_game_fixture.h"

namespace tvl::red4::jiggle_build_cases {
namespace {

namespace fs = std::filesystem;
using pipeline_test::PipelineTest;
using testkit::sample_game_test::shared_game;
using testkit::sample_game_test::shared_game_dir;

// Runs the whole physics build against a small game assembled on disk and compares the returned
// files by path, order and content. The fixture takes real graph and rig bytes from the sample
// game, adds synthetic player entities and packs them into an archive that the build then reads.
// Results are parsed back to JSON to follow the component paths into the entities. The recorded
// status texts, log lines and tool calls show which steps ran, and files left in physics_work show
// how far the build got.
constexpr std::string_view kPhysicsLog = "tvl_red4::physics";
const std::string kFolder = "base\\characters\\entities\\player\\";

// A component named `name` with two handles of its own (ids `first` and `first` + 1).
Json component(std::string_view name, int first, std::string_view graph = "old.animgraph") {
  return Json{{"$type", "entAnimatedComponent"},
              {"name", testkit::cname(name)},
              {"id", "1234"},
              {"parentTransform", {{"HandleId", std::to_string(first)}, {"Data", {{"$type", "entHardTransformBinding"}}}}},
              {"graph", testkit::resource_reference(graph)},
              {"rig", testkit::resource_reference("old.rig")},
              {"animations",
               {{"gameplay",
                 Json::array({{{"HandleId", std::to_string(first + 1)}, {"Data", {{"$type", "animAnimSetup"}}}}})}}}};
}

// A player entity: a body component, and the breasts chunk when asked.
Json player_entity(bool breasts_chunk, std::string_view extra_component = {}) {
  // The handle ids start at 10, 20, 30 and 40, two per component, so no two components of an
  // entity share one before the build.
  Json components = Json::array({component("body", 10)});
  if (!extra_component.empty()) components.push_back(component(extra_component, 40));
  Json chunks = Json::array({component("body_chunk", 20)});
  if (breasts_chunk) {
    // The breasts component sits only in the compiled chunks, the list in which the build looks
    // for its template.
    chunks.push_back(component("breasts", 30, "base\\characters\\base_entities\\woman_base\\woman_base_breasts.animgraph"));
  }
  return testkit::entity_document(components, chunks);
}

std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

Json read_back(const ExtraFile& file) {
  // A parse failure is recorded and null returned, so the test carries on instead of stopping
  // here.
  auto parsed = testkit::parse_resource(as_text(file.bytes));
  EXPECT_TRUE(parsed.has_value()) << file.depot_path;
  return parsed ? *parsed : Json();
}

// The graph depot path of every component of that name in the entity, chunks then components.
std::vector<std::string> component_graphs(const Json& entity, std::string_view name) {
  std::vector<std::string> graphs;
  const Json& root = entity["Data"]["RootChunk"];
  // Pointers avoid copying both lists. A component added by the build shows up twice, once from
  // each list, and the tests count on that.
  for (const Json* list : {&root["compiledData"]["Data"]["Chunks"], &root["components"]}) {
    for (const Json& item : *list) {
      if (item.contains("name") && item["name"]["$value"] == name) {
        graphs.push_back(item["graph"]["DepotPath"]["$value"].get<std::string>());
      }
    }
  }
  return graphs;
}

bool has_component(const Json& entity, std::string_view name) {
  for (const Json& item : entity["Data"]["RootChunk"]["components"]) {
    if (item.contains("name") && item["name"]["$value"] == name) return true;
  }
  return false;
}

class JiggleBuildTest : public PipelineTest {
 protected:
  // The sample context has its own cache folder, which keeps the files extracted from the sample
  // game apart from those of the game under test. Both contexts use the same command line tool.
  JiggleBuildTest() : sample{shared_game_dir(), true}, sample_ctx{ctx.cache / "sample", cli, sample} {}

  // The sample game's file as resource bytes.
  std::string sample_file(std::string_view depot_path) {
    // On failure an empty string is returned after the failure is recorded, so make_game would go
    // on with an empty file.
    auto file = extract_game_file(sample_ctx, depot_path);
    EXPECT_TRUE(file.has_value()) << depot_path;
    return file ? pipeline_test::read_text(*file) : std::string();
  }

  // The game: the sample game's graph and rigs, and V's ten player entities (the female
  // third-person entity without its breasts chunk when asked).
  void make_game(bool breasts_chunk = true) {
    std::vector<testkit::RdarFile> files;
    // The order matters: the breast rig is second, and the line after the loop takes it by index.
    for (std::string_view path : {kBreastTemplateGraph, kBreastRig, kFemaleDeformationRig, kMaleDeformationRig}) {
      files.push_back(testkit::rdar_file(path, sample_file(path)));
    }
    // Kept so that a test can compare the built rig with the packed bytes exactly.
    breast_rig_bytes = files[1].data;
    for (const auto& column : PLAYER_ENTITIES) {
      for (std::string_view name : column) {
        // Names beginning with player_wa get the chunk and the male ones do not. Only the female
        // third-person entity follows the argument.
        const bool chunk = name == "player_wa_tpp.ent" ? breasts_chunk : name.starts_with("player_wa");
        files.push_back(testkit::rdar_file(kFolder + std::string(name), testkit::resource_bytes(player_entity(chunk))));
      }
    }
    game_files(files);
  }

  std::vector<std::string> paths_of(const std::vector<ExtraFile>& files) const {
    std::vector<std::string> paths;
    for (const ExtraFile& file : files) paths.push_back(file.depot_path);
    return paths;
  }

  std::vector<std::string> entity_paths(bool female) const {
    std::vector<std::string> paths;
    // Column 0 holds the female entities and column 1 the male ones. Their order in the column is
    // the order expected of the build.
    for (std::string_view name : PLAYER_ENTITIES[female ? 0 : 1]) paths.push_back(kFolder + std::string(name));
    return paths;
  }

  // Must stay declared above sample_ctx: members are initialised in declaration order, and the
  // context is constructed from this one.
  GameInstall sample;
  PipelineContext sample_ctx;
  std::string breast_rig_bytes;
};

TEST_F(JiggleBuildTest, FemaleWithBothRegions) {
  make_game();
  // The tuning holds the multipliers for breasts and glutes first and then their sizes. Both
  // multipliers are above 0.01, so both regions are built, and only the breasts are resized.
  auto files = build_jiggle_physics(ctx, true, PhysicsTuning{1.0f, 1.0f, 1.2f, 1.0f}, nullptr, recorder());
  ASSERT_TRUE(files.has_value()) << files.error().debug();
  // Each region gives its graph and then its rig, breasts before glutes, and the patched entities
  // come last. Later checks index into this list.
  std::vector<std::string> expected = {"base\\tavrel\\physics\\pwa_breasts.animgraph",
                                       "base\\tavrel\\physics\\pwa_breasts.rig",
                                       "base\\tavrel\\physics\\pwa_glutes.animgraph",
                                       "base\\tavrel\\physics\\pwa_glutes.rig"};
  for (const std::string& path : entity_paths(true)) expected.push_back(path);
  EXPECT_EQ(paths_of(*files), expected);
  EXPECT_EQ(statuses, std::vector<std::string>{"Building the physics..."});
  // The breast rig is returned byte for byte. Parsing it and writing it again could change the
  // bytes without changing its meaning.
  EXPECT_EQ(as_text((*files)[1].bytes), breast_rig_bytes);

  // the breast region's particles scaled, every other particle as in the game's graph
  auto game_graph = testkit::parse_resource(sample_file(kBreastTemplateGraph));
  ASSERT_TRUE(game_graph.has_value());
  std::vector<Json> before, after;
  // Particles are collected in document order. Scaling neither adds nor moves any, so the same
  // index means the same particle before and after.
  const auto particles = [](const Json& document, std::vector<Json>& out) {
    walk_json_values(document, [&](const Json& value) {
      if (value.is_object() && value.contains("$type") && value["$type"] == "animDyngParticle") out.push_back(value);
      return true;
    });
  };
  particles(*game_graph, before);
  particles(read_back((*files)[0]), after);
  ASSERT_EQ(before.size(), after.size());
  std::size_t scaled = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    const std::string bone = before[i]["bone"]["name"]["$value"].get<std::string>();
    if (breast_joint_predicate(bone)) {
      ++scaled;
      // The mass factor for size 1.2 is 1.2^1.5, about 1.31.
      EXPECT_NE(after[i]["mass"], before[i]["mass"]) << bone;  // size 1.2 raises the mass
    } else {
      EXPECT_EQ(after[i], before[i]) << bone;
    }
  }
  // Guards against a graph with no matching bone, where the loop above would pass without testing
  // any scaling.
  EXPECT_GT(scaled, 0u);

  const Json glute_rig = read_back((*files)[3]);
  const Json& names = glute_rig["Data"]["RootChunk"]["boneNames"];
  const std::vector<std::string> bones = bone_name_texts(names);
  EXPECT_NE(std::find(bones.begin(), bones.end(), "l_leg_buttock_mscl_JNT"), bones.end());
  // The expected entries follow the number of bones in the finished rig, so the check holds
  // whatever skeleton the sample game has.
  EXPECT_EQ(glute_rig["Data"]["RootChunk"]["levelOfDetailStartIndices"], Json::array({names.size(), names.size()}));

  // Indexes 0 to 3 are the graphs and rigs; the entities start at 4.
  for (std::size_t i = 4; i < files->size(); ++i) {
    const Json entity = read_back((*files)[i]);
    const std::vector<std::string> breasts = component_graphs(entity, "breasts");
    const std::vector<std::string> glutes = component_graphs(entity, "glutes");
    ASSERT_FALSE(breasts.empty()) << (*files)[i].depot_path;
    // The made entities have no glutes, so the count of two shows one copy in each list. The
    // breasts are only required to be present, since an existing chunk is redirected where it
    // stands.
    ASSERT_EQ(glutes.size(), 2u) << (*files)[i].depot_path;  // added to the chunks and the components
    for (const std::string& graph : breasts) EXPECT_EQ(graph, expected[0]);
    for (const std::string& graph : glutes) EXPECT_EQ(graph, expected[2]);
  }
}

TEST_F(JiggleBuildTest, FemaleWithoutGlutesGivesSevenFiles) {
  make_game();
  // A glute multiplier of 0.01 is exactly at the limit and counts as off. That leaves two breast
  // files and five entities, and no glutes component may be added.
  auto files = build_jiggle_physics(ctx, true, PhysicsTuning{1.0f, 0.01f, 1.0f, 1.0f}, nullptr, recorder());
  ASSERT_TRUE(files.has_value()) << files.error().debug();
  std::vector<std::string> expected = {"base\\tavrel\\physics\\pwa_breasts.animgraph",
                                       "base\\tavrel\\physics\\pwa_breasts.rig"};
  for (const std::string& path : entity_paths(true)) expected.push_back(path);
  EXPECT_EQ(paths_of(*files), expected);
  for (std::size_t i = 2; i < files->size(); ++i) EXPECT_TRUE(component_graphs(read_back((*files)[i]), "glutes").empty());
}

TEST_F(JiggleBuildTest, MaleGetsGlutesOnly) {
  make_game();
  // The breast multiplier is 1.0 here too, yet a male build makes no breast files. The male
  // entities have no breasts chunk, so the template copied for their glutes has to come from
  // another entity.
  auto files = build_jiggle_physics(ctx, false, PhysicsTuning{1.0f, 1.0f, 1.0f, 1.0f}, nullptr, recorder());
  ASSERT_TRUE(files.has_value()) << files.error().debug();
  std::vector<std::string> expected = {"base\\tavrel\\physics\\pma_glutes.animgraph",
                                       "base\\tavrel\\physics\\pma_glutes.rig"};
  for (const std::string& path : entity_paths(false)) expected.push_back(path);
  EXPECT_EQ(paths_of(*files), expected);
  for (std::size_t i = 2; i < files->size(); ++i) {
    const Json entity = read_back((*files)[i]);
    EXPECT_TRUE(component_graphs(entity, "breasts").empty()) << (*files)[i].depot_path;
    EXPECT_EQ(component_graphs(entity, "glutes"), std::vector<std::string>(2, expected[0]));
  }
}

TEST_F(JiggleBuildTest, NothingEnabledTouchesNothing) {
  const fs::path kept = ctx.cache / "physics_work" / "kept.txt";
  tree.write(kept, "old");
  // The first pair shows that a high breast multiplier does not enable anything for a male body.
  // In the second both multipliers are off, and the sizes of 2.0 do not count on their own.
  for (const auto& [female, tuning] : {std::pair{false, PhysicsTuning{5.0f, 0.01f, 1.0f, 1.0f}},
                                       std::pair{true, PhysicsTuning{0.01f, -1.0f, 2.0f, 2.0f}}}) {
    auto files = build_jiggle_physics(ctx, female, tuning, nullptr, recorder());
    ASSERT_TRUE(files.has_value());
    EXPECT_TRUE(files->empty());
  }
  EXPECT_TRUE(statuses.empty());
  // The work folder must not be cleared when there is nothing to build, so the early return has to
  // come before any cleaning, status message or tool call.
  EXPECT_EQ(pipeline_test::read_text(kept), "old");
  EXPECT_TRUE(standin.calls().empty());
}

TEST_F(JiggleBuildTest, MissingBreastsTemplateFailsAfterTheRegionFiles) {
  make_game(false);
  // A leftover from an earlier run. Its removal shows that the work folder is emptied at the start
  // of a real build.
  tree.write(ctx.cache / "physics_work" / "stale.txt", "old");
  auto files = build_jiggle_physics(ctx, true, PhysicsTuning{1.0f, 1.0f, 1.0f, 1.0f}, nullptr, recorder());
  ASSERT_FALSE(files.has_value());
  // The chunk is missing only from player_wa_tpp.ent, while the other female entities have theirs.
  // The build does not fall back on one of those for the template.
  EXPECT_EQ(files.error().display(), "bad format: player_wa_tpp.ent has no breasts component");
  EXPECT_FALSE(fs::exists(ctx.cache / "physics_work" / "stale.txt"));
  // The finished glute rig shows that the region files are made before the template is looked up,
  // so a failed build leaves them in the work folder.
  EXPECT_TRUE(fs::exists(ctx.cache / "physics_work" / "glutes.rig"));
}

TEST_F(JiggleBuildTest, PlayerEntitiesFromTheFramework) {
  make_game();
  const std::string wa_tpp = kFolder + "player_wa_tpp.ent";
  const fs::path archive = tree.game() / "archive/pc/mod/UniqueV.archive";
  // The archive holds just one of the five female entities, with an extra component as a marker,
  // so the result shows which source each entity came from.
  auto written = testkit::write_rdar(
      archive, {testkit::rdar_file(wa_tpp, testkit::resource_bytes(player_entity(true, "unique_v_extra")))});
  ASSERT_TRUE(written.has_value());
  auto index = read_archive_index(archive);
  ASSERT_TRUE(index.has_value());
  // The source pairs the archive path with its index, so the index must be read after the archive
  // is written.
  const UniqueVSource source{archive, *index};
  auto files = build_jiggle_physics(ctx, true, PhysicsTuning{1.0f, 1.0f, 1.0f, 1.0f}, &source, recorder());
  ASSERT_TRUE(files.has_value()) << files.error().debug();
  EXPECT_EQ(statuses, std::vector<std::string>{"Building the physics on the Unique V rig framework's player files..."});
  const std::string line = fmt::format("physics: {} from {}", wa_tpp, display_path(archive));
  // The same line is expected twice, because this entity is loaded once for the breasts template
  // and once more to be patched.
  EXPECT_EQ(infos(kPhysicsLog), std::vector<std::string>(2, line));
  const Json patched = read_back((*files)[4]);
  // The first entity after the four region files is the one the framework supplies. The next is
  // not in its archive and comes from the game, hence without the marker.
  EXPECT_EQ((*files)[4].depot_path, wa_tpp);
  EXPECT_TRUE(has_component(patched, "unique_v_extra"));
  EXPECT_FALSE(has_component(read_back((*files)[5]), "unique_v_extra"));
  std::size_t unbundles_of_framework = 0;
  for (const auto& call : standin.calls()) {
    // Only unbundle calls that name the framework's archive count. The tool is also called for
    // other work, and some calls may have no arguments.
    if (call.args.empty() || call.args[0] != "unbundle") continue;
    for (const std::string& arg : call.args) {
      if (arg.find("UniqueV.archive") != std::string::npos) ++unbundles_of_framework;
    }
  }
  EXPECT_EQ(unbundles_of_framework, 1u);  // the second load is served by the mod-file cache
}

}  // namespace
}  // namespace tvl::red4::jiggle_build_cases
