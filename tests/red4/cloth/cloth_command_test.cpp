// corvane-dev cloth and build end to end over the sample game and the WolvenKit stand-in (real
// CLI profile), female V: three loose garments named on two entities and one no entity draws,
// the CLI runs the cloth build makes, the files read back; then every loose garment the
// entities draw (same-named entities, a shared mesh file name), built into a mod with the
// rewritten garments and the cloth files, and unbundled again.
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process.h"
#include "red4/game/depot_path.h"
#include "red4/glb/mesh.h"
#include "red4/morphtarget/json.h"
#include "red4/physics/resource_json.h"
#include "red4/wolvenkit/commands.h"
#include "testkit/lib/resource_format.h"
#include "testkit/lib/sample_game_cloth.h"
#include "tests/red4/pipeline/pipeline_fixtures.h"
#include "tests/testkit/samplegame/sample_game_fixture.h"

namespace tvl::red4::cloth_command_cases {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using pipeline_test::PipelineTest;
using pipeline_test::read_text;
using testkit::sample_game_test::shared_game;
using testkit::sample_game_test::shared_game_dir;

class ClothCommandTest : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    real_profile();
    // The sample archives are linked into this test's game folder instead of being built again.
    // They are shared with other tests, so nothing here may change them.
    tree.link(shared_game_dir() / "archive" / "pc" / "content", "game/archive/pc/content");
    tree.link(shared_game_dir() / "archive" / "pc" / "ep1", "game/archive/pc/ep1");
  }

  // The first argument is the subcommand, and the game and cache folders are put right behind it:
  // {"cloth", "--female"} becomes cloth, game, cache, --female. The list must therefore not be
  // empty.
  platform::CapturedOutput run_dev(std::vector<std::string> args) const {
    platform::ProcessCommand command;
    command.program = fs::path(CORVANE_BUILD_DIR) / "testkit/dev/corvane-dev";
    command.args = {args.front(), tree.game().string(), ctx.cache.string()};
    command.args.insert(command.args.end(), args.begin() + 1, args.end());
    command.env = {{"WOLVENKIT_CLI", standin.exe().string()}};
    auto run = platform::run_captured(command, std::chrono::minutes(5));
    EXPECT_TRUE(run.has_value());
    return run ? *run : platform::CapturedOutput{};
  }

  fs::path out() const { return tree.root() / "cloth"; }
};

// What the command printed: garments with their glTF and cloth bone count, files, not drawn.
struct Printed {
  // Keyed by the garment's depot path, with the path of its rewritten glTF and the number of cloth
  // bones. The map sorts by path; the lists below keep the order of printing, which the tests
  // compare.
  std::map<std::string, std::pair<std::string, std::size_t>> garments;
  std::vector<std::string> files, not_drawn, no_cloth;
};

// Takes standard output apart line by line. A line that fits none of the four forms is a test
// failure, so text added to standard output has to be added here too.
Printed parse_output(const std::string& text) {
  Printed printed;
  // The third group admits digits only, so std::stoul has a number to read.
  const std::regex garment("^garment: (.*) glb: (.*) cloth bones: ([0-9]+)$");
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, garment))
      printed.garments[match[1]] = {match[2], std::stoul(match[3])};
    else if (line.starts_with("file: "))
      printed.files.push_back(line.substr(6));
    else if (line.starts_with("not drawn: "))
      printed.not_drawn.push_back(line.substr(11));
    else if (line.starts_with("no cloth: "))
      printed.no_cloth.push_back(line.substr(10));
    else
      ADD_FAILURE() << "unexpected line: " << line;
  }
  return printed;
}

Json read_document(const fs::path& path) {
  auto document = testkit::read_resource(path);
  EXPECT_TRUE(document.has_value()) << path;
  return document ? *document : Json();
}

// Counts objects of the type at any depth. Returning true keeps the walk going, so objects nested
// inside a counted one are reached as well.
std::size_t count_type(const Json& document, std::string_view type) {
  std::size_t count = 0;
  walk_json_values(document, [&](const Json& value) {
    // The order of the tests matters: indexing a const Json by a key it lacks is not allowed, so
    // contains() has to come first.
    count += value.is_object() && value.contains("$type") && value["$type"] == type;
    return true;
  });
  return count;
}

// Per skinned mesh component of the entity (components list): the mesh and, for each binding,
// the dangle component it names with that component's graph and rig.
std::vector<std::string> entity_bindings(const Json& entity) {
  // Collected up front because the two bindings below are resolved through their handle ids.
  HandleTable table;
  collect_handles(entity, table);
  const Json& chunks = *find_json_pointer(entity, "/Data/RootChunk/compiledData/Data/Chunks");
  std::vector<std::string> found;
  for (const Json& component : *find_json_pointer(entity, "/Data/RootChunk/components")) {
    if (!component.contains("skinning")) continue;
    for (const char* key : {"skinning", "parentTransform"}) {
      const std::string bind = table.at(*handle_id_of(component[key]))["bindName"]["$value"].get<std::string>();
      // A binding that names no compiled component stays in the list as "(none)", so a broken one
      // shows up in the failure text instead of just making the list shorter.
      std::string target = "(none)";
      for (const Json& chunk : chunks)
        if (chunk["name"]["$value"] == bind)
          target = fmt::format("{} {}", chunk["graph"]["DepotPath"]["$value"].get<std::string>(),
                               chunk["rig"]["DepotPath"]["$value"].get<std::string>());
      found.push_back(fmt::format("{} -> {} -> {}", normalize_depot_path(component["mesh"]["DepotPath"]["$value"].get<std::string>()),
                                  bind, target));
    }
  }
  return found;
}

// The simulation the first Dangle node holds inline.
const Json& inline_simulation(const Json& graph) {
  // The walk goes on after a match, so the check for an earlier find is what keeps the first node.
  // A node whose constraint has no "Data" is passed over, as it does not hold the simulation
  // itself. The result refers into the graph, so the caller must keep the graph alive.
  const Json* found = nullptr;
  walk_json_values(graph, [&](const Json& value) {
    if (!found && value.is_object() && value.contains("$type") && value["$type"] == "animAnimNode_Dangle" &&
        value["dangleConstraint"].contains("Data"))
      found = &value["dangleConstraint"]["Data"];
    return true;
  });
  // Static because the function returns a reference, which needs an object that outlives the call
  // when nothing was found.
  static const Json none;
  EXPECT_NE(found, nullptr);
  return found ? *found : none;
}

// The same line twice: one for the skinning binding and one for parentTransform.
std::vector<std::string> bound_to(std::string_view mesh, std::string_view file) {
  const std::string line = fmt::format("{} -> cloth_{} -> base\\tavrel\\cloth\\{}.animgraph base\\tavrel\\cloth\\{}.rig", mesh, file, file, file);
  return {line, line};
}

// Expects a path that ends in ".mesh", whose five characters are cut. A name without a backslash
// works too: npos + 1 wraps to 0, so the whole name is taken.
std::string stem_of(std::string_view mesh) {
  const std::string name(mesh.substr(mesh.rfind('\\') + 1));
  return name.substr(0, name.size() - 5);
}

TEST_F(ClothCommandTest, ThreeNamedGarmentsOnTwoEntitiesAndOneNoEntityDraws) {
  const std::string flared(testkit::kSampleFlaredSkirt), pleated(testkit::kSamplePleatedSkirt),
      wrap(testkit::kSampleWrapSkirt), undrawn(testkit::kSampleUndrawnSkirt);
  // The output folder must stay the last argument, since the third run below swaps it by replacing
  // the back of this list.
  const std::vector<std::string> args = {"cloth", "--female", "--garment", pleated, "--garment", wrap,
                                         "--garment", undrawn, "--garment", flared, "--out", out().string()};
  const auto run = run_dev(args);
  ASSERT_EQ(run.status.code, 0) << run.err << run.out;
  // Progress goes to standard error and results to standard output, which lets parse_output be
  // strict about each line.
  EXPECT_THAT(run.err, HasSubstr("Building the cloth physics...\n"));
  EXPECT_THAT(run.err, HasSubstr("Writing 8 cloth files (WolvenKit convert)...\n"));
  const Printed printed = parse_output(run.out);
  EXPECT_TRUE(printed.no_cloth.empty());
  // The undrawn skirt is still laid out and its glTF rewritten, so four garments are printed, but
  // it gets no cloth files and is listed as not drawn.
  EXPECT_EQ(printed.garments.size(), 4u);
  EXPECT_EQ(printed.not_drawn, std::vector<std::string>{undrawn});
  const std::string outfit(testkit::kSampleOutfitEntity);
  const std::string flared_entity = flared.substr(0, flared.size() - 5) + ".ent";
  // Garments in the order of the command line, each with its rig before its graph, then the
  // entities: 3 * 2 + 2 = 8 files, the number in the progress text.
  std::vector<std::string> expected_files;
  for (const std::string& garment : {pleated, wrap, flared})
    for (const char* extension : {".rig", ".animgraph"})
      expected_files.push_back("base\\tavrel\\cloth\\" + stem_of(garment) + extension);
  expected_files.push_back(flared_entity);
  expected_files.push_back(outfit);
  EXPECT_EQ(printed.files, expected_files);
  for (const std::string& file : printed.files) EXPECT_TRUE(fs::is_regular_file(depot_to_local_path(out() / "files", file))) << file;
  // Looks on disk as well, because the printed list alone would not show a file written but not
  // reported.
  EXPECT_FALSE(fs::exists(depot_to_local_path(out() / "files", "base\\tavrel\\cloth\\" + stem_of(undrawn) + ".rig")));

  // the CLI runs: the three templates converted once, the body rig once for the layouts and
  // once by the cloth build, and one conversion back, of the batch folder
  std::map<std::string, int> serialized;
  std::vector<std::string> rebuilt;
  // Goes over the calls from the start, so the conversions made for the layouts count along with
  // those of the cloth build.
  for (const testkit::WolvenKitCall& call : standin.calls()) {
    if (call.command() != "convert") continue;
    const fs::path target(call.args.back());
    if (call.args[1] == "s") ++serialized[target.filename().string()];
    else rebuilt.push_back(target.lexically_relative(ctx.cache).generic_string());
  }
  // Reading a missing key of the map gives 0, so a conversion that never ran fails here just as
  // one that ran twice.
  EXPECT_EQ(serialized["hh_029_wa__misty_dangle_skeleton.rig"], 1);
  EXPECT_EQ(serialized["hh_029_wa__misty_dangle.animgraph"], 1);
  EXPECT_EQ(serialized["hh_029_wa__misty.ent"], 1);
  EXPECT_EQ(serialized["woman_base_deformations.rig"], 2);
  EXPECT_EQ(rebuilt, std::vector<std::string>{"cloth_work/batch"});

  // each rig: kept body bones then one bone per particle; each graph: one particle per
  // particle, the chain roots fixed, a link, cone and ellipsoid per other particle
  for (const std::string& garment : {pleated, wrap, flared}) {
    SCOPED_TRACE(garment);
    // The count the command printed is the yardstick for the rig, the graph and the glTF checked
    // below.
    const std::size_t particles = printed.garments.at(garment).second;
    ASSERT_GT(particles, 0u);
    const Json rig = read_document(depot_to_local_path(out() / "files", "base\\tavrel\\cloth\\" + stem_of(garment) + ".rig"));
    const Json& root = rig["Data"]["RootChunk"];
    // Body bones come first and the particle bones follow, so this start index is both the number
    // of body bones and the first particle's position.
    const std::size_t kept = root["levelOfDetailStartIndices"][0].get<std::size_t>();
    EXPECT_EQ(root["boneNames"].size(), kept + particles);
    EXPECT_EQ(root["boneNames"][0]["$value"], "Root");
    std::size_t roots = 0;
    for (std::size_t b = kept; b < kept + particles; ++b) {
      EXPECT_TRUE(root["boneNames"][b]["$value"].get<std::string>().starts_with("dyng_tvl_"));
      // A particle bone whose parent index lies below the kept count hangs from a body bone, which
      // makes it the root of a chain; the others hang from another particle.
      roots += root["boneParentIndexes"][b].get<std::size_t>() < kept;
    }
    EXPECT_GE(roots, 3u);
    const Json graph = read_document(depot_to_local_path(out() / "files", "base\\tavrel\\cloth\\" + stem_of(garment) + ".animgraph"));
    // Refers into the graph above, which therefore has to be a named variable and not a temporary.
    const Json& dangle = inline_simulation(graph);
    const Json& list = dangle["particlesContainer"]["particles"];
    ASSERT_EQ(list.size(), particles);
    std::size_t fixed = 0;
    for (const Json& particle : list) fixed += particle["isFree"] == 0;
    // The rig and the graph must agree: as many particles are fixed as there are bones hanging
    // from the body. Were they to differ, a chain would have no hold or a swinging part would be
    // stuck.
    EXPECT_EQ(fixed, roots);
    // Counted over the whole graph and not just this simulation, so a constraint left over from
    // the template would break the equality too.
    for (const char* type : {"animDyngConstraintLink", "animDyngConstraintCone", "animDyngConstraintEllipsoid"})
      EXPECT_EQ(count_type(graph, type), particles - roots) << type;
    EXPECT_EQ(dangle["collisionRoundedShapes"].size(), 4u);

    // the rewritten glTF gained the particles as joints
    const auto glb = read_text(printed.garments.at(garment).first);
    // The file is read as text, while the glTF reader takes bytes, hence the copy.
    auto mesh = read_glb_mesh(std::vector<std::uint8_t>(glb.begin(), glb.end()));
    ASSERT_TRUE(mesh.has_value());
    // The last joint of the garment's skin and the last bone of the rig must be the same particle;
    // the names are what ties the skinned mesh to the simulated bones.
    EXPECT_EQ(skin_joint_names(*mesh).back().name, root["boneNames"][kept + particles - 1]["$value"]);
  }

  // each entity binds exactly its own garments to their own dangle components
  EXPECT_EQ(entity_bindings(read_document(depot_to_local_path(out() / "files", flared_entity))), bound_to(flared, stem_of(flared)));
  // The outfit lists the pleated skirt before the wrap, and the comparison covers its skinned
  // components in that order.
  std::vector<std::string> both = bound_to(pleated, stem_of(pleated));
  for (const std::string& line : bound_to(wrap, stem_of(wrap))) both.push_back(line);
  EXPECT_EQ(entity_bindings(read_document(depot_to_local_path(out() / "files", outfit))), both);

  // the same folder again is refused before anything runs
  std::size_t before = standin.calls().size();
  // The output folder was filled by the first run, so the command ends with code 2 and leaves the
  // number of CLI calls as it was.
  const auto refused = run_dev(args);
  EXPECT_EQ(refused.status.code, 2);
  EXPECT_THAT(refused.err, HasSubstr("already holds"));
  EXPECT_EQ(standin.calls().size(), before);

  // a warm cache: no unbundle, one conversion back
  std::vector<std::string> fresh = args;
  // A new output folder with the same cache, so what the first run extracted is still there.
  fresh.back() = (tree.root() / "cloth2").string();
  const auto again = run_dev(fresh);
  ASSERT_EQ(again.status.code, 0) << again.err;
  const auto calls = standin.calls();
  std::size_t unbundles = 0, rebuilds = 0;
  // The refused run added no calls, so the count taken before it is also where this run's calls
  // begin.
  for (std::size_t i = before; i < calls.size(); ++i) {
    unbundles += calls[i].command() == "unbundle";
    rebuilds += calls[i].command() == "convert" && calls[i].args[1] == "d";
  }
  EXPECT_EQ(unbundles, 0u);
  EXPECT_EQ(rebuilds, 1u);
}

// Without --garment the command picks the loose garments that entities draw. Its output then feeds
// the build command, and the finished archive is unpacked to compare it with what the cloth run
// wrote.
TEST_F(ClothCommandTest, EveryLooseGarmentThenTheModBuild) {
  const auto run = run_dev({"cloth", "--female", "--intensity", "1.5", "--out", out().string()});
  ASSERT_EQ(run.status.code, 0) << run.err << run.out;
  const Printed printed = parse_output(run.out);
  // the skirts every entity draws; the one drawn by no entity is not among them
  for (std::string_view skirt : {testkit::kSampleFlaredSkirt, testkit::kSamplePleatedSkirt, testkit::kSampleWrapSkirt,
                                 testkit::kSampleLongSkirt, testkit::kSampleTwinSkirts[0], testkit::kSampleTwinSkirts[1]})
    EXPECT_TRUE(printed.garments.contains(std::string(skirt))) << skirt;
  EXPECT_FALSE(printed.garments.contains(std::string(testkit::kSampleUndrawnSkirt)));
  // The undrawn skirt was not picked at all, so there is nothing to report, unlike in the test
  // above where it was named.
  EXPECT_TRUE(printed.not_drawn.empty());
  const std::set<std::string> files(printed.files.begin(), printed.files.end());
  // The set is as large as the list, so no depot path was printed twice, even with entities and
  // meshes that share file names.
  EXPECT_EQ(files.size(), printed.files.size());
  for (std::string_view entity : testkit::kSampleLongSkirtEntities) {
    ASSERT_TRUE(files.contains(std::string(entity))) << entity;
    EXPECT_EQ(entity_bindings(read_document(depot_to_local_path(out() / "files", entity))),
              bound_to(testkit::kSampleLongSkirt, stem_of(testkit::kSampleLongSkirt)));
  }
  // Both twins have this stem, so the rig and graph names have to differ by number: the first
  // keeps the plain name and the second gets "_2".
  const std::string twin = stem_of(testkit::kSampleTwinSkirts[0]);
  const auto entity_of = [](std::string_view mesh) { return std::string(mesh.substr(0, mesh.size() - 5)) + ".ent"; };
  EXPECT_EQ(entity_bindings(read_document(depot_to_local_path(out() / "files", entity_of(testkit::kSampleTwinSkirts[0])))),
            bound_to(testkit::kSampleTwinSkirts[0], twin));
  EXPECT_EQ(entity_bindings(read_document(depot_to_local_path(out() / "files", entity_of(testkit::kSampleTwinSkirts[1])))),
            bound_to(testkit::kSampleTwinSkirts[1], twin + "_2"));

  // the mod: the rewritten garments with their cloth bones and the cloth run's files whole
  std::vector<std::string> build = {"build", "Swing", "--export", (tree.root() / "swing.archive").string()};
  for (const auto& [garment, written] : printed.garments) {
    // Each mesh is given as depot path = glTF path, directly followed by its own number of cloth
    // bones. Both come from what the cloth command printed, so the two commands have to agree on
    // them.
    build.insert(build.end(), {"--mesh", garment + "=" + written.first, "--cloth-bones", std::to_string(written.second)});
  }
  build.insert(build.end(), {"--extra-dir", (out() / "files").string()});
  const auto built = run_dev(build);
  ASSERT_EQ(built.status.code, 0) << built.err << built.out;
  // The number of meshes checked must equal the number passed in, so no garment slipped past the
  // check for cloth bones.
  EXPECT_THAT(built.err, HasSubstr(fmt::format("Checking {} meshes with cloth bones (WolvenKit convert)...", printed.garments.size())));
  EXPECT_THAT(built.out, ::testing::Not(HasSubstr("left out")));

  const fs::path unbundled = tree.root() / "unbundled";
  // Unpacks the whole archive into a folder of its own; the files there can come from nowhere but
  // the mod.
  ASSERT_TRUE(cli.run(unbundle_archive_args(tree.root() / "swing.archive", unbundled, ".*")).has_value());
  for (const std::string& file : printed.files)
    EXPECT_EQ(read_text(depot_to_local_path(unbundled, file)), read_text(depot_to_local_path(out() / "files", file))) << file;
  // The build converts each glTF to a game mesh, so these cannot be compared byte for byte like
  // the cloth files; the bone lists are compared instead.
  for (const auto& [garment, written] : printed.garments) {
    SCOPED_TRACE(garment);
    const Json mesh = read_document(depot_to_local_path(unbundled, garment));
    const Json& root = mesh["Data"]["RootChunk"];
    const auto glb = read_text(written.first);
    auto skin = read_glb_mesh(std::vector<std::uint8_t>(glb.begin(), glb.end()));
    ASSERT_TRUE(skin.has_value());
    // Each joint of the rewritten skin must arrive as a bone; a smaller number would mean that
    // particles were lost on the way into the mesh.
    EXPECT_EQ(root["boneNames"].size(), skin_joint_names(*skin).size());
    EXPECT_EQ(root["lodBoneMask"].size(), root["boneNames"].size());
    // More entries than cloth bones, so the garment's body joints are still there beside the
    // particles.
    EXPECT_GT(root["lodBoneMask"].size(), written.second);
  }
}

}  // namespace
}  // namespace tvl::red4::cloth_command_cases
