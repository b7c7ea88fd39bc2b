// The WolvenKit stand-in driven through the application's own runner (WolvenKitCli), each
// test with a private copy of the executable folder, its control file and call log.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "platform/process.h"
#include "red4/game/archive.h"
#include "red4/game/depot_path.h"
#include "red4/glb/geometry.h"
#include "red4/glb/mesh.h"
#include "red4/glb/skin.h"
#include "red4/wolvenkit/runner.h"
#include "testkit/lib/game_tree.h"
#include "testkit/lib/rdar_writer.h"
#include "testkit/lib/sample_game_grid.h"
#include "testkit/lib/wolvenkit_control.h"
#include "tests/testkit/wolvenkit/standin_fixtures.h"

namespace tvl::testkit {
namespace {

namespace fs = std::filesystem;
using namespace standin_test;
using namespace std::chrono_literals;
using red4::Red4Error;
using red4::WolvenKitArgs;

// The depot paths are lower case with backslashes, the form unbundle searches its expression in.
// kTop and kEntity differ only in their extension, so an expression that stops at the dot matches
// both.
constexpr std::string_view kBody = "base\\characters\\common\\player_base_bodies\\t0_000_pwa_base__full.mesh";
constexpr std::string_view kTop = "base\\characters\\garment\\top_pwa_shirt.mesh";
constexpr std::string_view kWalk = "base\\animations\\npc\\wa_walk.anims";
constexpr std::string_view kHat = "ep1\\characters\\garment\\hat_pwa_cap.mesh";
constexpr std::string_view kEntity = "base\\characters\\garment\\top_pwa_shirt.ent";

// Each test gets its own instance, so the scratch tree, the control file and the call counts start
// afresh. Tests first fill the tree, then set the control file, then run cli and compare its
// result with the files on disk and the call log.
class StandinTest : public ::testing::Test {
 protected:
  // cli takes its paths from standin, which therefore has to be constructed before it. The order
  // of the member declarations below decides that, not this initialiser list.
  StandinTest() : cli(standin.exe(), standin.material_depot()) {}

  // A folder below the scratch root.
  fs::path dir(std::string_view name) const { return tree.folder(name); }

  // The resource file bytes of a mesh made from `scene`.
  static std::string mesh_file(const GlbBuildScene& scene) { return resource_bytes(mesh_of(build_glb(scene))); }

  // The game's content archive with a body, a garment and its entity, a walk; ep1 with a hat.
  void make_game() const {
    // Both meshes hold the same geometry, so tests can compare an extracted garment with a freshly
    // built mesh_file(body_scene()). The entity and the hat are plain text, which is enough where
    // a test only copies them.
    const std::vector<RdarFile> content = {rdar_file(kBody, mesh_file(body_scene())), rdar_file(kTop, mesh_file(body_scene())),
                                           rdar_file(kEntity, "data:entity"),
                                           rdar_file(kWalk, resource_bytes(anims_document({build_glb(body_scene()), {"walk_0"}, ""})))};
    // A failed ASSERT returns from make_game only; the calling test still goes on, and then finds
    // no archives to work with.
    ASSERT_TRUE(write_rdar(tree.game() / "archive/pc/content/basegame_1.archive", content).has_value());
    ASSERT_TRUE(write_rdar(tree.game() / "archive/pc/ep1/ep1_1.archive", {rdar_file(kHat, "data:hat")}).has_value());
  }

  std::vector<fs::path> game_archive_dirs() const {
    // One archive lies in each of the two folders, which is where the "Found 2 archive(s)" of the
    // first test comes from.
    return {tree.game() / "archive/pc/content", tree.game() / "archive/pc/ep1"};
  }

  red4::Red4Result<std::string> unbundle_game(const fs::path& out, std::string_view regex) const {
    // The value is the text the run printed; a failed run gives a Red4Error instead, with the
    // subcommand and its output.
    return cli.run(red4::unbundle_game_args(game_archive_dirs(), out, tree.game(), regex));
  }

  // The files below `folder`, as relative generic paths.
  static std::set<std::string> files_below(const fs::path& folder) {
    // A set makes the result independent of the order in which the file system lists entries, and
    // lets tests compare whole folders with ==.
    std::set<std::string> files;
    // With the error code a folder that does not exist gives an empty set instead of an exception,
    // so a check that a run wrote nothing holds whether or not the run created its folder.
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file()) files.insert(it->path().lexically_relative(folder).generic_string());
    return files;
  }

  // The exit code of a run started without the runner.
  int exit_code(const WolvenKitArgs& args) const {
    auto run = platform::run_captured({standin.exe(), args, {}}, 60s);
    EXPECT_TRUE(run.has_value());
    return run ? run->status.code : -1;
  }

  // Keep this order: tree, standin, then cli, which is built from the paths of standin.
  // Destruction runs the other way round.
  GameTree tree;
  WolvenKitStandin standin;
  red4::WolvenKitCli cli;
};

// A control file of the given rules.
WolvenKitControl with_rules(std::vector<WolvenKitRule> rules) {
  WolvenKitControl control;
  control.rules = std::move(rules);
  return control;
}

// A rule for every run of `command` (every subcommand when empty).
WolvenKitRule rule_for(std::string command) {
  // A field the test does not set leaves the run as it is: a rule with only progress_lines, for
  // example, still does its work and succeeds.
  WolvenKitRule rule;
  rule.command = std::move(command);
  return rule;
}

// With an empty root the result is a relative path with forward slashes, the same form files_below
// returns, so the two can be compared as strings.
std::string local(std::string_view depot_path) {
  return red4::depot_to_local_path("", depot_path).generic_string();
}

// [SECTION] unbundle

TEST_F(StandinTest, UnbundleOfOneDepotPathWritesExactlyThatFileLowerCase) {
  make_game();
  const fs::path out = dir("extract");
  // The path is given in mixed case although the search itself is case-sensitive over lower-case
  // paths, so depot_path_regex has to take care of the case. The entity beside the mesh must not
  // match either.
  auto output = unbundle_game(out, red4::depot_path_regex("Base\\Characters\\Garment\\Top_PWA_Shirt.MESH"));
  ASSERT_TRUE(output.has_value()) << output.error().debug();
  EXPECT_EQ(files_below(out), std::set<std::string>{local(kTop)});
  EXPECT_EQ(file_bytes(red4::depot_to_local_path(out, kTop)), mesh_file(body_scene()));
  EXPECT_NE(output->find("[ 0: Information ] - Found 2 archive(s) to unbundle\n"), std::string::npos) << *output;
  EXPECT_NE(output->find("[ 0: Success     ] - Extracted 1 file(s) to "), std::string::npos) << *output;
  // The call log counts the subcommand, so this also shows that one call of the runner starts the
  // tool once.
  EXPECT_EQ(standin.runs("unbundle"), 1u);
}

TEST_F(StandinTest, UnbundleLeavesListedFilesOutButReportsThemExtracted) {
  make_game();
  WolvenKitControl control;
  // The entry has a leading slash, forward slashes and upper case on purpose: it must still name
  // the same file as kTop.
  control.unbundle_skip = {"/BASE/characters/garment/top_pwa_shirt.mesh"};
  standin.control(control);
  const fs::path out = dir("left_out");
  // The expression ends at the dot after the stem, so it matches the mesh and the entity. Two
  // files are reported as extracted, but only the entity reaches the disk.
  auto output = unbundle_game(out, R"(garment\\top_pwa_shirt\.)");
  ASSERT_TRUE(output.has_value()) << output.error().debug();
  EXPECT_EQ(files_below(out), std::set<std::string>{local(kEntity)});
  EXPECT_NE(output->find("Extracted 2 file(s) to "), std::string::npos) << *output;
}

TEST_F(StandinTest, UnbundleSearchesTheExpressionCaseSensitivelyInTheLowerCasePath) {
  make_game();
  struct Case {
    std::string regex;
    std::set<std::string> files;
  };
  // Worked through: the look-ahead case drops kBody, which lies in characters\common\, and the
  // entity, which is no .mesh, and so leaves the shirt and the hat. "PWA" finds nothing in
  // lower-case paths, and "garment$" finds nothing because the searched path ends with the file's
  // extension, not with a folder. kWalk holds "wa_" but not "_pwa_".
  const Case cases[] = {
      {"_pwa_", {local(kBody), local(kTop), local(kEntity), local(kHat)}},
      {R"(\.mesh$)", {local(kBody), local(kTop), local(kHat)}},
      {R"(^ep1\\)", {local(kHat)}},
      {R"(^(?!.*characters\\common\\).*_pwa_.*\.mesh$)", {local(kTop), local(kHat)}},
      {"PWA", {}},
      {"garment$", {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case writes into a folder of its own; in a shared one the files of an earlier case
    // would show up in the comparison.
    const fs::path out = dir("out" + std::to_string(n++));
    auto output = unbundle_game(out, c.regex);
    ASSERT_TRUE(output.has_value()) << c.regex << ": " << output.error().debug();
    EXPECT_EQ(files_below(out), c.files) << c.regex;
    // An expression without a match is a successful run, so a caller can only tell from the
    // message or the empty folder.
    if (c.files.empty()) {
      EXPECT_NE(output->find("No files found to extract"), std::string::npos);
    }
  }
  // An expression that cannot be parsed is an error of the tool, unlike one that matches nothing.
  auto invalid = unbundle_game(dir("bad"), "(unclosed");
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().kind(), Red4Error::Kind::Tool);
  EXPECT_EQ(invalid.error().command(), "unbundle");
  EXPECT_NE(invalid.error().text().find("Invalid pattern '(unclosed'"), std::string::npos) << invalid.error().text();
}

TEST_F(StandinTest, UnbundleOfSeveralArchivesLetsTheLaterCopyWin) {
  // Both archives hold base\x.mesh with different contents, while y.mesh is only in the first. The
  // result therefore shows which copy won and that the second archive did not displace the other
  // files.
  const fs::path first = tree.write("mods/first.archive", build_rdar({rdar_file("base\\x.mesh", "first"), rdar_file("base\\y.mesh", "y")}));
  const fs::path second = tree.write("mods/second.archive", build_rdar({rdar_file("base\\x.mesh", "second")}));
  const fs::path out = dir("out");
  // The arguments are spelled out because the order of the archives is what is tested: second
  // comes last and overwrites the x.mesh of first.
  auto output = cli.run(red4::to_os_args({"unbundle", first, second, "-o", out, "-r", R"(\.mesh$)"}));
  ASSERT_TRUE(output.has_value()) << output.error().debug();
  EXPECT_EQ(file_bytes(out / "base/x.mesh"), "second");
  EXPECT_EQ(file_bytes(out / "base/y.mesh"), "y");

  // a missing archive fails the run, after the others were extracted
  const fs::path out2 = dir("out2");
  auto missing = cli.run(red4::unbundle_archive_args(tree.root() / "mods/none.archive", out2, "x"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().text().find("none.archive does not exist"), std::string::npos);
  // The missing archive stands first in the list, so the run has to go on past it to reach the
  // second one. A failed run can thus leave files behind. Without -r no expression narrows the
  // extraction.
  auto partly = cli.run(red4::to_os_args({"unbundle", tree.root() / "mods/none.archive", second, "-o", out2}));
  ASSERT_FALSE(partly.has_value());
  EXPECT_EQ(file_bytes(out2 / "base/x.mesh"), "second");
}

// [SECTION] export

TEST_F(StandinTest, ExportedMeshLandsBesideItAndReadsAsTheSameGlb) {
  const Bytes glb = build_glb(body_scene());
  const fs::path mesh = tree.write(red4::depot_to_local_path("extract", kBody), resource_bytes(mesh_of(glb)));
  auto output = cli.run(red4::export_args(mesh, mesh.parent_path(), tree.game()));
  ASSERT_TRUE(output.has_value()) << output.error().debug();

  // replace_extension changes the path it is called on, so it works on a copy and mesh keeps
  // naming the source file.
  const fs::path exported = fs::path(mesh).replace_extension(".glb");
  const std::string bytes = file_bytes(exported);
  // The export must hand back the embedded glTF byte for byte; reading it below then shows that
  // the application's own reader accepts it.
  EXPECT_EQ(bytes, as_text(glb));
  auto read = red4::read_glb_mesh(as_bytes(bytes));
  ASSERT_TRUE(read.has_value()) << read.error().debug();
  // One submesh for each of the two LOD meshes of body_scene.
  EXPECT_EQ(red4::glb_submeshes(*read).size(), 2u);
  // Influences refer to joints by index, so the joint order has to survive the export; the root
  // joint stays first.
  EXPECT_EQ(red4::skin_joint_names(*read).front().name, "Hips");
  EXPECT_TRUE(fs::exists(fs::path(mesh).replace_extension(".Material.json")));
}

TEST_F(StandinTest, ExportNamesEachKindAsThePipelineExpects) {
  const fs::path folder = dir("scan");
  tree.write(folder / "base/a/shirt.mesh", mesh_file(body_scene()));
  // The upper-case extension takes the other naming path: ".glb" is appended to the full name,
  // while the material file still replaces the extension.
  tree.write(folder / "base/b/deep/Pants.MESH", mesh_file(body_scene()));
  tree.write(folder / "base/a/shirt.ent", resource_bytes(resource_document("entEntityTemplate", Json::object())));
  tree.write(folder / "base/anim/wa_walk.anims", resource_bytes(anims_document({build_glb(body_scene()), {"walk_0"}, ""})));
  tree.write(folder / "base/tex/skin.xbm", resource_bytes(*xbm_document(tiny_png())));
  auto output = cli.run(red4::export_args(folder, folder, tree.game()));
  ASSERT_TRUE(output.has_value()) << output.error().debug();
  // The comparison covers the whole folder, sources included, so an unexpected extra output fails
  // the test as much as a missing one.
  EXPECT_EQ(files_below(folder),
            (std::set<std::string>{"base/a/shirt.mesh", "base/a/shirt.glb", "base/a/shirt.Material.json", "base/a/shirt.ent",
                                   "base/b/deep/Pants.MESH", "base/b/deep/Pants.MESH.glb", "base/b/deep/Pants.Material.json",
                                   "base/anim/wa_walk.anims", "base/anim/wa_walk.anims.glb", "base/tex/skin.xbm"}))
      << "only an exact .mesh loses its extension; a folder export passes over entities, and textures without --uext png";

  // The same texture that the folder export passed over is exported here on its own with the PNG
  // arguments, and gives back the image it was built from.
  const fs::path texture = folder / "base/tex/skin.xbm";
  auto png = cli.run(red4::export_png_args(texture, texture.parent_path(), tree.game()));
  ASSERT_TRUE(png.has_value()) << png.error().debug();
  EXPECT_EQ(file_bytes(folder / "base/tex/skin.png"), as_text(tiny_png()));

  // a file that is not a resource fails the run; the others of the folder are still written
  tree.write(folder / "base/c/broken.mesh", "not a resource");
  // The first export already left this file. Removing it makes sure that the check at the end sees
  // a file written by the failing run.
  fs::remove(folder / "base/a/shirt.glb");
  auto broken = cli.run(red4::export_args(folder, folder, tree.game()));
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().command(), "export");
  // The message names the broken file and the reason, which is all a caller has to tell which file
  // of a folder failed.
  EXPECT_NE(broken.error().text().find("broken.mesh: export failed: not a resource (no CR2W magic)"), std::string::npos)
      << broken.error().text();
  EXPECT_TRUE(fs::exists(folder / "base/a/shirt.glb"));
}

// [SECTION] convert

TEST_F(StandinTest, SerializingAndRebuildingGivesIdenticalBytes) {
  const Bytes glb = build_glb(body_scene());
  // The one morph target has two lists, as the glTF has two primitives: a single diff in the first
  // and an empty second list, so a list without entries has to survive the round trip too.
  MorphTargetResource morph{"base\\body.mesh", glb, {{"body_breast_big", "chest", {{{glm::vec3(0.01f, 0.02f, 0.03f), kNewDiffWord, kNewDiffWord, 1}}, {}}}}};
  // The bytes are built once and serve as input and as expected result in both halves of the test.
  const std::pair<std::string, std::string> files[] = {
      {"base/body.mesh", resource_bytes(mesh_of(glb))},
      {"base/body.morphtarget", resource_bytes(*morphtarget_document(morph))},
      {"base/skin.xbm", resource_bytes(*xbm_document(tiny_png()))},
      {"base/walk.anims", resource_bytes(anims_document({glb, {"walk_0"}, "base\\woman.rig"}))},
      {"base/skin.mi", resource_bytes(material_instance_document("base\\skin.mt", std::vector<MaterialTexture>{{"BaseColor", "base\\skin.xbm"}}))},
      {"base/skin.mlsetup", resource_bytes(material_setup_document(std::vector<MaterialSetupLayer>{{"base\\pores.mltemplate", "base\\pores.xbm"}}))},
      {"base/pores.mltemplate", resource_bytes(material_template_document("base\\pores_n.xbm", "base\\pores_r.xbm"))},
      {"base/body.app", resource_bytes(appearance_document(std::vector<std::string>{"default", "inked"}, "base\\body.mesh"))},
  };
  // one file at a time: s writes <file>.json, d rebuilds the file from it
  const fs::path single = dir("single");
  // The extension .json is appended, not substituted: body.mesh becomes body.mesh.json, and taking
  // .json off again gives the name, and with it the kind, of the file to rebuild.
  for (const auto& [name, bytes] : files) {
    const fs::path file = tree.write(single / name, bytes);
    ASSERT_TRUE(cli.run(red4::convert_to_json_args(file)).has_value()) << name;
    const std::string json = file_bytes(fs::path(file) += ".json");
    EXPECT_TRUE(json.starts_with("{\n  \"Header\": {")) << "written pretty: " << name;
    // Without this the comparison below could pass on the original file even if the rebuild wrote
    // nothing.
    fs::remove(file);
    auto rebuilt = cli.run(red4::convert_from_json_args(fs::path(file) += ".json"));
    ASSERT_TRUE(rebuilt.has_value()) << name << ": " << rebuilt.error().debug();
    EXPECT_EQ(file_bytes(file), bytes) << name;
  }

  // a whole folder: s passes over .json and files it does not serialise, d rebuilds every .json
  const fs::path folder = dir("folder");
  for (const auto& [name, bytes] : files) tree.write(folder / "nested" / name, bytes);
  // A hand-written document with no Header and only a type in its root chunk; the folder rebuild
  // at the end must accept it as well.
  tree.write(folder / "old.ent.json", R"({"Data": {"RootChunk": {"$type": "entEntityTemplate"}}})");
  tree.write(folder / "body.glb", as_text(glb));
  ASSERT_TRUE(cli.run(red4::convert_to_json_args(folder)).has_value());
  // Serialising a .json again would give a file that the later rebuild picks up as one more input.
  EXPECT_FALSE(fs::exists(folder / "old.ent.json.json"));
  EXPECT_FALSE(fs::exists(folder / "body.glb.json"));
  // The originals go before the rebuild here as well, so that every file compared below was made
  // from its .json.
  for (const auto& [name, bytes] : files) fs::remove(folder / "nested" / name);
  ASSERT_TRUE(cli.run(red4::convert_from_json_args(folder)).has_value());
  for (const auto& [name, bytes] : files) EXPECT_EQ(file_bytes(folder / "nested" / name), bytes) << name;
  EXPECT_TRUE(fs::exists(folder / "old.ent"));
}

TEST_F(StandinTest, RebuildRefusesWhatTheGameCouldNotLoad) {
  const fs::path work = dir("work");
  Json mesh = mesh_of(build_glb(body_scene()));
  // Chunk 0 is the quad of body_scene with four vertices, so a count of 5 contradicts the data
  // stored beside it.
  mesh[Json::json_pointer("/Data/RootChunk/renderResourceBlob/Data/header/renderChunkInfos/0/numVertices")] = 5;
  tree.write(work / "bad.mesh.json", dump_pretty(mesh));
  tree.write(work / "good.mesh.json", dump_pretty(mesh_of(build_glb(body_scene()))));
  tree.write(work / "skipped.mesh.json", dump_pretty(mesh_of(build_glb(body_scene()))));
  WolvenKitControl control;
  // The entry is the name of the file to be rebuilt, without folder and without .json.
  control.convert_skip = {"skipped.mesh"};
  standin.control(control);
  auto output = cli.run(red4::convert_from_json_args(work));
  // As the exit status says nothing about single files, the test has to look at the messages and
  // at which files exist. One bad document must not keep good.mesh from being written.
  ASSERT_TRUE(output.has_value()) << "convert exits 0 and only logs its errors";
  EXPECT_NE(output->find("bad.mesh: mesh: render chunk 0 does not match its vertices"), std::string::npos) << *output;
  EXPECT_NE(output->find("skipped.mesh: conversion failed"), std::string::npos);
  EXPECT_TRUE(fs::exists(work / "good.mesh"));
  EXPECT_FALSE(fs::exists(work / "bad.mesh"));
  EXPECT_FALSE(fs::exists(work / "skipped.mesh"));
}

TEST_F(StandinTest, RebuildRefusesHandlesOutOfOneDefinitionForm) {
  const fs::path work = dir("handles");
  // Handles are checked in document order, which is why the slots are called first and second: the
  // names sort in the order they are given, so the order holds whether or not Json sorts its keys.
  auto graph = [](Json first, Json second) {
    return resource_document("animAnimGraph", {{"first", std::move(first)}, {"second", std::move(second)}});
  };
  // Ids are text. def5 defines handle 5 together with its data, and ref5 only points at it.
  const Json def5 = {{"HandleId", "5"}, {"Data", {{"$type", "x"}}}};
  const Json ref5 = {{"HandleRefId", "5"}};
  // The first three must pass. In "nested" the reference lies inside the data of its own
  // definition and still counts as coming after it. In "not_text" the ids are numbers, which are
  // not taken as handles, so the reference to 5 needs no definition.
  const std::pair<std::string, Json> cases[] = {
      {"in_order.animgraph", graph(def5, ref5)},
      {"nested.animgraph", graph({{"HandleId", "5"}, {"Data", {{"inner", ref5}}}}, Json::array())},
      {"not_text.animgraph", graph({{"HandleRefId", 5}}, {{"HandleId", 7}, {"Data", 1}})},
      {"ref_first.animgraph", graph(ref5, def5)},
      {"twice.animgraph", graph(def5, Json::array({def5}))},
      {"undefined.animgraph", graph(Json::array(), {{"HandleRefId", "9"}})},
  };
  // All cases go through one run, so the refused documents also show that they do not stop the
  // others.
  for (const auto& [name, document] : cases) tree.write(work / (name + ".json"), dump_pretty(document));
  auto output = cli.run(red4::convert_from_json_args(work));
  ASSERT_TRUE(output.has_value()) << "convert exits 0 and only logs its errors";
  for (const char* kept : {"in_order.animgraph", "nested.animgraph", "not_text.animgraph"})
    EXPECT_TRUE(fs::exists(work / kept)) << kept << "\n" << *output;
  const std::pair<const char*, const char*> refused[] = {
      {"ref_first.animgraph", "handle 5 is referenced before its definition"},
      {"twice.animgraph", "handle 5 is defined twice"},
      {"undefined.animgraph", "handle 9 is referenced before its definition"}};
  // Both the missing file and the reason are checked; a document refused for another cause would
  // otherwise pass unnoticed.
  for (const auto& [name, reason] : refused) {
    EXPECT_FALSE(fs::exists(work / name)) << name;
    EXPECT_NE(output->find(fmt::format("{}: {}", name, reason)), std::string::npos) << name << "\n" << *output;
  }
}

// [SECTION] import

TEST_F(StandinTest, ImportRewritesEveryMeshAndChangesItsGlbAndBonesExactlyWhenGeometryChanges) {
  const fs::path mod = dir("build/mod"), raw = dir("build/raw");
  const Bytes original = build_glb(body_scene());
  const red4::GlbMesh read = *red4::read_glb_mesh(original);
  // One list of positions for each submesh, in the game's axes, where z is up.
  red4::MorphedPositions same, moved;
  for (const red4::Submesh& submesh : red4::glb_submeshes(read)) {
    same.push_back(submesh.positions);
    moved.push_back(submesh.positions);
    // Every vertex moves by the same amount, so the bounding box moves along and each position is
    // still one of its corners. That keeps the values on the grid, and the stored glTF can be
    // compared byte for byte further down.
    for (glm::vec3& p : moved.back()) p.z += 0.5f;
  }
  const red4::ClothBone bone{"dangle_01", kIdentity, glm::vec3(0, 0, 1)};
  // One empty entry for each primitive: no primitive gets new influences, so the added bone is the
  // only difference in the cloth case.
  const std::vector<std::optional<red4::InfluenceLists>> keep(read.primitives.size());
  // The order matters, as cases[1] is used below as the expected glTF of the moved mesh.
  const std::pair<std::string, Bytes> cases[] = {
      {"base/x/unchanged.mesh", *red4::write_glb_positions(read, same)},
      {"base/x/moved.mesh", *red4::write_glb_positions(read, moved)},
      {"base/x/cloth.mesh", *red4::rewrite_glb_skin(read, same, std::span(&bone, 1), keep)},
  };
  std::map<std::string, std::string> before;
  for (const auto& [name, glb] : cases) {
    before[name] = file_bytes(tree.write(mod / name, mesh_file(body_scene())));
    // The import pairs files by their relative path: raw/base/x/moved.glb belongs to
    // mod/base/x/moved.mesh.
    tree.write(fs::path(raw / name).replace_extension(".glb"), as_text(glb));
  }
  // the import exits 3 also when every mesh went through
  auto output = cli.run(red4::import_args(raw, mod));
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error().command(), "import");
  EXPECT_NE(output.error().text().find("Imported 2 mesh(es), 1 unchanged, 0 failed"), std::string::npos) << output.error().text();

  // as the real CLI, the stand-in rewrites the unchanged mesh too; its glTF stays the game's
  const std::string unchanged = file_bytes(mod / "base/x/unchanged.mesh");
  // The bytes differ although nothing was edited, so a comparison of whole files cannot tell
  // whether geometry changed; the embedded glTF has to be compared instead.
  EXPECT_NE(unchanged, before["base/x/unchanged.mesh"]);
  EXPECT_EQ(mesh_glb(*parse_resource(unchanged)), mesh_glb(*parse_resource(before["base/x/unchanged.mesh"])));
  const Json moved_mesh = *parse_resource(file_bytes(mod / "base/x/moved.mesh"));
  EXPECT_EQ(*mesh_glb(moved_mesh), cases[1].second);
  // The triangle reaches y = 2 in glTF axes, which is z = 2 in the game's; with the shift of 0.5
  // the top of the box is 2.5.
  EXPECT_FLOAT_EQ(moved_mesh.at(Json::json_pointer("/Data/RootChunk/boundingBox/Max/Z")).get<float>(), 2.5f);
  EXPECT_EQ(moved_mesh.at(Json::json_pointer("/Data/RootChunk/boneNames")).size(), 3u);
  const Json cloth_mesh = *parse_resource(file_bytes(mod / "base/x/cloth.mesh"));
  const Json& bones = cloth_mesh.at(Json::json_pointer("/Data/RootChunk/boneNames"));
  ASSERT_EQ(bones.size(), 4u);
  // The new bone comes after the three existing ones, so the indices used by stored influences
  // keep their meaning.
  EXPECT_EQ(bones[3]["$value"], "dangle_01");
  // The mask keeps its three entries although there are now four bone names.
  EXPECT_EQ(cloth_mesh.at(Json::json_pointer("/Data/RootChunk/lodBoneMask")).size(), 3u);

  // a mesh the control file holds back stays as it was although its glTF moved
  tree.write(mod / "base/x/moved.mesh", before["base/x/moved.mesh"]);
  WolvenKitControl control;
  control.import_unchanged = {"base\\x\\moved.mesh"};
  standin.control(control);
  auto held = cli.run(red4::import_args(raw, mod));
  ASSERT_FALSE(held.has_value());
  EXPECT_EQ(held.error().command(), "import");
  EXPECT_NE(held.error().text().find("moved.mesh: the mesh could not be rebuilt"), std::string::npos) << held.error().text();
  // Held back means not touched at all: even the rewriting that an unchanged mesh goes through
  // does not happen.
  EXPECT_EQ(file_bytes(mod / "base/x/moved.mesh"), before["base/x/moved.mesh"]);
}

TEST_F(StandinTest, ImportStoresPositionsOnTheGameGrid) {
  // the quad of body_scene with a fifth vertex inside it, on the grid of the mesh's box
  GlbBuildScene scene = body_scene();
  // A reference into the scene, so the additions below are part of every mesh built from it later.
  GlbBuildPrimitive& quad = scene.meshes[0].primitives[0];
  // The box spans both LODs, not just the quad: the triangle is what takes y up to 2. The grid
  // belongs to the whole mesh, so a box of the quad alone would give other values.
  const MeshGridBox box{{0, 0, -1}, {1, 2, 0}};  // glTF axes, as the file holds them
  // An unsnapped position would be moved by the import itself, and a case that expects no change
  // would then report one. The texture coordinate is quantised for the same reason.
  quad.positions.push_back(snap_to_mesh_grid({0.3f, 0.0f, -0.6f}, box));
  quad.normals.push_back({0, 1, 0});
  quad.uv0.push_back(quantise_uv({0.3f, 0.6f}));
  // A further triangle uses the new vertex 4, so it is not left unreferenced.
  quad.indices.insert(quad.indices.end(), {0, 1, 4});
  quad.joints0.push_back({0, 1, 0, 0});
  quad.weights0.push_back(glm::vec4(128.0f / 255.0f, 127.0f / 255.0f, 0, 0));
  const Bytes original = build_glb(scene);
  const red4::GlbMesh read = *red4::read_glb_mesh(original);
  const float step_x = 0.5f / 32767.0f;  // the box is 1 m wide in x: half of it on each side of the centre

  const fs::path mod = dir("build/grid"), raw = dir("build/grid_raw");
  const std::string before = file_bytes(tree.write(mod / "base/x/body.mesh", mesh_file(scene)));
  struct Case {
    float move;      // of the inner vertex along x, in grid steps
    bool changes;    // the mesh's glTF changes
    int steps;       // where the vertex lands, in steps from where it was
  };
  // A move of less than half a step falls back to the old value: 0.4 and -0.45 land at 0 and the
  // mesh counts as unchanged. A move of 1.3 steps lands on the next value, 1. The vertex stays
  // inside the box, so the grid is the same in every case.
  for (const Case& c : {Case{0.4f, false, 0}, Case{-0.45f, false, 0}, Case{1.0f, true, 1}, Case{1.3f, true, 1}}) {
    SCOPED_TRACE(c.move);
    // Each case starts from the untouched mesh; otherwise the step taken by an earlier case would
    // be the starting point of the next.
    tree.write(mod / "base/x/body.mesh", before);
    red4::MorphedPositions moved;
    for (const red4::Submesh& submesh : red4::glb_submeshes(read)) moved.push_back(submesh.positions);
    moved[0][4].x += c.move * step_x;
    tree.write(raw / "base/x/body.glb", as_text(*red4::write_glb_positions(read, moved)));
    auto output = cli.run(red4::import_args(raw, mod));
    ASSERT_FALSE(output.has_value()) << "the import exits 3 also when every mesh went through";
    const std::string after = file_bytes(mod / "base/x/body.mesh");
    // Compared by glTF, since the import rewrites the file in either case.
    EXPECT_EQ(mesh_glb(*parse_resource(after)) != mesh_glb(*parse_resource(before)), c.changes);
    EXPECT_NE(output.error().text().find(c.changes ? "Imported 1 mesh(es), 0 unchanged" : "Imported 0 mesh(es), 1 unchanged"),
              std::string::npos)
        << output.error().text();
    // what the mesh holds: the vertex on its grid value, every other position as it was
    const red4::GlbMesh stored = *red4::read_glb_mesh(*mesh_glb(*parse_resource(after)));
    const std::vector<red4::Submesh> stored_parts = red4::glb_submeshes(stored), read_parts = red4::glb_submeshes(read);
    // Adding steps in float leaves a small rounding error. Snapping the sum once more gives the
    // exact grid value, which the equality below needs. The snapping works in glTF axes, hence the
    // conversion there and back.
    const glm::vec3 landed = read_parts[0].positions[4] + glm::vec3(static_cast<float>(c.steps) * step_x, 0, 0);
    EXPECT_EQ(stored_parts[0].positions[4], red4::game_from_gltf(snap_to_mesh_grid(red4::gltf_from_game(landed), box)));
    // The four corners of the quad must come through bit for bit, which shows that the grid was
    // laid over the same box.
    for (std::size_t v = 0; v < 4; ++v) EXPECT_EQ(stored_parts[0].positions[v], read_parts[0].positions[v]);
    EXPECT_EQ(stored_parts[1].positions, read_parts[1].positions);
  }
}

TEST(MeshGrid, SnapsToTheNearestOfTheSignedValuesAroundTheBoxsCentre) {
  // The box covers three situations: x is centred on 0, y has the same extent but is centred on
  // 0.9, and z has no extent.
  const MeshGridBox box{{-0.9f, 0.0f, 2.0f}, {0.9f, 1.8f, 2.0f}};
  // About 0.0000275 for this box.
  const double step = 0.9 / 32767.0;  // half the extent over 32,767 on each side of the centre
  for (const float x : {-0.9f, 0.9f, -0.123456f, 0.0f, 0.31f, 0.8999f}) {
    SCOPED_TRACE(x);
    const glm::vec3 snapped = snap_to_mesh_grid({x, x + 0.9f, 2.0f}, box);
    // The nearest grid value is at most half a step away; the 1e-7 allows for float rounding.
    EXPECT_LE(std::abs(static_cast<double>(snapped.x) - x), step / 2 + 1e-7);
    EXPECT_EQ(snap_to_mesh_grid(snapped, box), snapped) << "a snapped position stays";
    // With no extent the step would be zero, so this axis cannot be scaled and has to be passed
    // through.
    EXPECT_EQ(snapped.z, 2.0f) << "an axis of no extent keeps its value";
  }
  // Both corners must come back exactly. If they drifted, the box of the snapped mesh would differ
  // and the next snap would use another grid.
  EXPECT_EQ(snap_to_mesh_grid(box.min, box), box.min);
  EXPECT_EQ(snap_to_mesh_grid(box.max, box), box.max);

  struct Case {
    double at;      // x, in steps from the centre
    double landed;  // where it lands, in steps from the centre
  };
  // Rounding goes to the nearest value on both sides of the centre: 0.6 goes to 1 and -1.3 to -1.
  // The last case, 32766.7, reaches 32767, the edge of the box and the last value there is.
  for (const Case& c : {Case{0.0, 0.0}, Case{0.4, 0.0}, Case{-0.4, 0.0}, Case{0.6, 1.0}, Case{-1.3, -1.0}, Case{32766.7, 32767.0}}) {
    SCOPED_TRACE(c.at);
    const float x = static_cast<float>(c.at * step);
    EXPECT_NEAR(snap_to_mesh_grid({x, 0.9f, 2.0f}, box).x, c.landed * step, 1e-7);  // float near 0.9: 6e-8
  }

  // The box is taken over both lists together, from (0, 0, 0) to (1, 1, 1); the second list
  // supplies the upper corner and so makes 0.5 the centre in x.
  std::vector<std::vector<glm::vec3>> lists = {{{0, 0, 0}, {0.5f, 0.25f, 0}}, {{1, 1, 1}}};
  snap_lists_to_mesh_grid(lists);
  EXPECT_EQ(lists[0][0], glm::vec3(0, 0, 0));
  EXPECT_EQ(lists[1][0], glm::vec3(1, 1, 1));
  EXPECT_EQ(lists[0][1].x, 0.5f) << "the centre is a grid value";
  // Without a position there is no box, and the function says so instead of returning an empty
  // one.
  EXPECT_FALSE(mesh_grid_box(std::vector<std::vector<glm::vec3>>{}).has_value());
}

TEST(MeshGrid, QuantisesDirectionsTextureCoordinatesAndWeightsAsTheGameStoresThem) {
  struct DirectionCase {
    glm::vec3 given;
    glm::vec3 stored;
  };
  // Components are stored in parts of 511: 0.6 gives 306.6 and so 307, 0.8 gives 408.8 and so 409.
  // A value beyond 1 is clamped, as -1.2 to -1. Small ones round as well: 0.0004 gives 0.2 and so
  // 0, and -0.0015 gives -0.77 and so -1.
  for (const DirectionCase& c : {DirectionCase{{0, 1, 0}, {0, 1, 0}}, DirectionCase{{0.6f, 0.8f, 0}, {307.0f / 511.0f, 409.0f / 511.0f, 0}},
                                 DirectionCase{{-1.2f, 0.0004f, -0.0015f}, {-1, 0, -1.0f / 511.0f}}}) {
    SCOPED_TRACE(c.given.x);
    EXPECT_EQ(quantise_direction(c.given), c.stored);
    EXPECT_EQ(quantise_direction(c.stored), c.stored) << "a stored direction stays";
  }

  struct UvCase {
    glm::vec2 given;
    glm::vec2 stored;
  };
  // Texture coordinates are half-precision floats, whose spacing grows with the value. Near 0.3 it
  // is 1/4096 and 1229/4096 is 0.300048828125; near 0.6 it is 1/2048. Near 2 it is 1/512, so
  // 2.0001 falls back to 2.
  for (const UvCase& c : {UvCase{{0.5f, 1.0f}, {0.5f, 1.0f}}, UvCase{{0.3f, 0.6f}, {0.300048828125f, 0.60009765625f}},
                          UvCase{{2.0001f, -0.25f}, {2.0f, -0.25f}}}) {
    SCOPED_TRACE(c.given.x);
    EXPECT_EQ(quantise_uv(c.given), c.stored);
    EXPECT_EQ(quantise_uv(c.stored), c.stored);
  }

  struct WeightCase {
    std::vector<float> given;
    std::vector<int> parts;  // of 255
  };
  // The parts of a vertex must add up to 255. Two weights of 0.5 are 127.5 parts each, and
  // rounding both up would give 256, so one gets 127 and the other 128. Weights of 0.001 and 0.999
  // are 0.255 and 254.7 parts, hence 0 and 255. All zeros stay zeros, as there is no sum to scale
  // by.
  for (const WeightCase& c : {WeightCase{{1, 0, 0, 0}, {255, 0, 0, 0}}, WeightCase{{0.5f, 0.5f, 0, 0}, {127, 128, 0, 0}},
                              WeightCase{{0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0, 0, 0}, {51, 51, 51, 51, 51, 0, 0, 0}},
                              WeightCase{{1, 1, 1, 0}, {85, 85, 85, 0}},  // weights that do not sum to 1 are made to
                              WeightCase{{0.001f, 0.999f, 0, 0}, {0, 255, 0, 0}},
                              WeightCase{{0, 0, 0, 0}, {0, 0, 0, 0}}}) {
    SCOPED_TRACE(c.given.size());
    std::vector<float> weights = c.given;
    quantise_weights(weights);
    ASSERT_EQ(weights.size(), c.parts.size());
    // The expected value is divided in double and then narrowed to float; the comparison is exact,
    // so the order of these two steps matters.
    for (std::size_t i = 0; i < weights.size(); ++i)
      EXPECT_EQ(weights[i], static_cast<float>(c.parts[i] / 255.0)) << i;
    // Repeated imports rely on this: if 127 and 128 changed places on a second pass, an untouched
    // mesh would count as changed.
    std::vector<float> again = weights;
    quantise_weights(again);
    EXPECT_EQ(again, weights) << "stored weights stay";
  }
}

TEST_F(StandinTest, ImportStoresNormalsTextureCoordinatesAndWeightsQuantisedAndKeepsTheNameBeforeGlb) {
  // the fixture's values are stored values; a glTF off them is stored quantised
  GlbBuildScene scene = body_scene();
  GlbBuildPrimitive& quad = scene.meshes[0].primitives[0];
  // One value of each kind is moved off what the format can store, and the rest stay as they are,
  // so the checks below can tell quantised values from untouched ones.
  quad.normals[1] = glm::normalize(glm::vec3(0.1f, 1.0f, 0.05f));
  quad.uv0[2] = {0.3f, 0.7f};
  quad.weights0[3] = glm::vec4(0.6f, 0.4f, 0, 0);
  // body_scene has no tangents, so the import also has to take over an attribute that the mesh did
  // not have before.
  quad.tangents.assign(4, glm::vec4(glm::normalize(glm::vec3(1.0f, 0.0f, 0.3f)), -1.0f));

  const fs::path mod = dir("build/q"), raw = dir("build/q_raw");
  // as the real CLI, "x.mesh.glb" imports into "x.mesh.mesh"
  for (const std::string_view name : {"base/x/body.mesh", "base/x/body.mesh.mesh"})
    tree.write(mod / name, mesh_file(body_scene()));
  const std::string kept_body = file_bytes(mod / "base/x/body.mesh");
  tree.write(raw / "base/x/body.mesh.glb", as_text(build_glb(scene)));
  ASSERT_FALSE(cli.run(red4::import_args(raw, mod)).has_value()) << "the import exits 3 also when every mesh went through";
  EXPECT_EQ(file_bytes(mod / "base/x/body.mesh"), kept_body) << "body.mesh is not the import's target";

  const auto stored_glb = mesh_glb(*parse_resource(file_bytes(mod / "base/x/body.mesh.mesh")));
  ASSERT_TRUE(stored_glb.has_value());
  auto stored = red4::parse_glb_container(*stored_glb);
  ASSERT_TRUE(stored.has_value()) << stored.error().debug();
  // The function tells whether it changed anything. Running it over the stored glTF covers all
  // attributes it handles at once, including those not compared one by one below.
  EXPECT_FALSE(*quantise_glb_attributes(*stored)) << "every value is a stored value already";

  const red4::GlbMesh read = *red4::read_glb_mesh(*stored_glb);
  const red4::GlbPrimitive& part = read.primitives[0];
  EXPECT_EQ((*part.uv0)[2], quantise_uv({0.3f, 0.7f}));
  EXPECT_EQ((*part.uv0)[0], glm::vec2(0, 0));
  const std::vector<glm::vec3> normals = red4::read_vec3_values(part.normal->view, read.bin);
  EXPECT_EQ(normals[1], quantise_direction(glm::normalize(glm::vec3(0.1f, 1.0f, 0.05f))));
  EXPECT_EQ(normals[0], glm::vec3(0, 1, 0));
  // The vertex has four weight slots, two of them zero; only the two that carry weight are in the
  // list.
  const std::span<const red4::Influence> weights = (*part.influences)[3];
  ASSERT_EQ(weights.size(), 2u);
  // 0.6 and 0.4 of 255 are 153 and 102, which add up to 255 without any correction.
  EXPECT_EQ(weights[0].weight, static_cast<float>(153 / 255.0));
  EXPECT_EQ(weights[1].weight, static_cast<float>(102 / 255.0));

  // importing what the mesh stores gives the same glTF back
  tree.write(raw / "base/x/body.mesh.glb", as_text(*stored_glb));
  auto again = cli.run(red4::import_args(raw, mod));
  ASSERT_FALSE(again.has_value());
  EXPECT_NE(again.error().text().find("Imported 0 mesh(es), 1 unchanged, 0 failed"), std::string::npos) << again.error().text();
  EXPECT_EQ(mesh_glb(*parse_resource(file_bytes(mod / "base/x/body.mesh.mesh"))), stored_glb);
}

// [SECTION] pack

TEST_F(StandinTest, PackedArchiveIndexHoldsEveryDepotPathHash) {
  const fs::path mod = dir("build/MyMod/MyMod"), out = dir("build/MyMod/out");
  // Two names contain upper case and the bytes differ in kind, so the test covers both the folding
  // of paths and contents that are not resources.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"base/tavrel/built_with_corvane.bin", "Built with Corvane 0.2.0. The game does not read this file.\n"},
      {"base/characters/Body.mesh", mesh_file(body_scene())},
      {"base/characters/top.ent", "entity"},
  };
  for (const auto& [name, bytes] : files) tree.write(mod / name, bytes);
  auto output = cli.run(red4::pack_args(mod, out));
  ASSERT_TRUE(output.has_value()) << output.error().debug();
  // The archive is named after the packed folder, not after the output folder.
  const fs::path archive = out / "MyMod.archive";
  auto index = red4::read_archive_index(archive);
  ASSERT_TRUE(index.has_value()) << index.error().debug();
  // An equal count means that nothing beyond the packed files, such as the name table, appears as
  // an entry.
  EXPECT_EQ(index->size(), files.size());
  // A literal value pins the hash itself. The checks by path below could not notice a mistake that
  // the writer and the reader have in common.
  EXPECT_TRUE(index->contains(0x31f4448ea34c1883ull));
  for (const auto& [name, bytes] : files) EXPECT_TRUE(index->contains_path(name)) << name;

  // the name table lets unbundle read the archive back by depot path
  const fs::path back = dir("back");
  ASSERT_TRUE(cli.run(red4::unbundle_archive_args(archive, back, R"(\.mesh$)")).has_value());
  // Packed as Body.mesh, it comes back in lower case; the expression leaves the other two files
  // out.
  EXPECT_EQ(files_below(back), std::set<std::string>{"base/characters/body.mesh"});
  EXPECT_EQ(file_bytes(back / "base/characters/body.mesh"), files[1].second);

  // an empty folder packs into a valid empty archive
  const fs::path empty = dir("build/Empty/Empty");
  ASSERT_TRUE(cli.run(red4::pack_args(empty, out)).has_value());
  EXPECT_TRUE(red4::read_archive_index(out / "Empty.archive")->empty());
}

// [SECTION] Control file and call log

TEST_F(StandinTest, ControlledFailureSurfacesAsTheRunnersToolError) {
  const fs::path mesh = tree.write("x/body.mesh", mesh_file(body_scene()));
  // The failure is set to fall in the middle of the output: four percentage lines are asked for,
  // but the run ends after three.
  WolvenKitRule crash = rule_for("export");
  crash.exit_code = 2;
  crash.after_lines = 3;
  crash.message = "simulated crash";
  crash.progress_lines = 4;
  standin.control(with_rules({crash}));
  auto output = cli.run(red4::export_args(mesh, mesh.parent_path(), tree.game()));
  ASSERT_FALSE(output.has_value());
  // Four progress lines stand for 25, 50, 75 and 100%. They count as output lines, so after_lines
  // = 3 cuts the run off before 100%, and the message follows as the last line.
  EXPECT_EQ(output.error(), Red4Error::tool("export", "25%\n50%\n75%\n[ 0: Error       ] - simulated crash"));
  EXPECT_EQ(output.error().display(), "WolvenKit CLI `export` failed: 25%\n50%\n75%\n[ 0: Error       ] - simulated crash");
  EXPECT_FALSE(fs::exists(tree.root() / "x/body.glb")) << "the run ended before its work";
  // other subcommands are not affected
  EXPECT_TRUE(cli.run(red4::convert_to_json_args(mesh)).has_value());
}

TEST_F(StandinTest, ExitRuleBeyondTheOutputFailsTheRunAfterItsWork) {
  const fs::path mesh = tree.write("x/body.mesh", mesh_file(body_scene()));
  WolvenKitRule late = rule_for("export");
  late.exit_code = 3;
  // The run prints far fewer lines than this, so the rule only takes effect at the end, when the
  // files are already written. It stands for a tool that fails although its output is there.
  late.after_lines = 1000;
  late.message = "failed at the end";
  standin.control(with_rules({late}));
  auto output = cli.run(red4::export_args(mesh, mesh.parent_path(), tree.game()));
  ASSERT_FALSE(output.has_value());
  EXPECT_TRUE(output.error().text().ends_with("\n[ 0: Error       ] - failed at the end")) << output.error().text();
  EXPECT_TRUE(fs::exists(tree.root() / "x/body.glb")) << "the work was done";
}

TEST_F(StandinTest, RulesCanPickOneRunAndSuppressWrites) {
  make_game();
  // Both rules name the same subcommand and are told apart by call, which counts its runs from 1.
  // The three runs below therefore have to stay in this order.
  WolvenKitRule second_fails = rule_for("unbundle"), third_writes_nothing = rule_for("unbundle");
  second_fails.call = 2;
  second_fails.exit_code = 3;
  second_fails.message = "second run fails";
  third_writes_nothing.call = 3;
  third_writes_nothing.write_nothing = true;
  standin.control(with_rules({second_fails, third_writes_nothing}));
  const std::string regex = red4::depot_path_regex(kTop);
  EXPECT_TRUE(unbundle_game(dir("a"), regex).has_value());
  auto second = unbundle_game(dir("b"), regex);
  ASSERT_FALSE(second.has_value());
  // Without after_lines the run fails before it prints anything, so the message is the whole
  // output.
  EXPECT_EQ(second.error().text(), "[ 0: Error       ] - second run fails");
  auto third = unbundle_game(dir("c"), regex);
  ASSERT_TRUE(third.has_value()) << third.error().debug();
  EXPECT_NE(third->find("Extracted 1 file(s)"), std::string::npos) << "it reports as usual";
  EXPECT_EQ(files_below(tree.root() / "a").size(), 1u);
  // Empty for different reasons: b because the run failed before its work, c because writing was
  // suppressed in a run that reports success.
  EXPECT_TRUE(files_below(tree.root() / "b").empty());
  EXPECT_TRUE(files_below(tree.root() / "c").empty());
  // The failed run is counted too; runs() without a name counts those of every subcommand.
  EXPECT_EQ(standin.runs("unbundle"), 3u);
  EXPECT_EQ(standin.runs(), 3u);
}

TEST_F(StandinTest, SleepingRunIsStoppedAtTheRunnersTimeLimit) {
  WolvenKitRule sleep = rule_for("");
  // Far longer than the limit of one second below, so the run cannot finish by itself before it is
  // stopped.
  sleep.sleep_ms = 20000;
  standin.control(with_rules({sleep}));
  red4::WolvenKitCli slow(standin.exe(), standin.material_depot());
  slow.time_limit = 1s;
  auto output = slow.run(red4::pack_args(dir("empty"), dir("out")));
  ASSERT_FALSE(output.has_value());
  // A timeout is reported as an I/O error and not as a tool error, so callers can tell a tool that
  // hung from one that failed.
  EXPECT_EQ(output.error().kind(), Red4Error::Kind::Io);
  EXPECT_EQ(output.error().io_error(), std::errc::timed_out);
}

TEST_F(StandinTest, HeldRunWaitsUntilItsGateFileIsRemoved) {
  // Only the presence of this file counts; the run waits as long as it exists.
  const fs::path gate = tree.write("gate");
  WolvenKitRule held = rule_for("pack");
  held.hold_while = gate.string();
  standin.control(with_rules({held}));
  // Written by the thread below and read here while it is still running, hence atomic. It is
  // declared before the thread so that it outlives it.
  std::atomic<bool> done = false;
  // The runner blocks until the tool ends, so the held run needs a thread of its own while the
  // test watches the log. A jthread joins when it goes out of scope, also if the ASSERT below
  // returns early.
  std::jthread run([&] {
    EXPECT_TRUE(cli.run(red4::pack_args(dir("empty"), dir("out"))).has_value());
    done = true;
  });
  // the run is logged before it holds; it must still be waiting well after that
  for (int i = 0; i < 6000 && standin.runs("pack") == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(standin.runs("pack"), 1u);
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(done) << "the run went on while its gate file was there";
  fs::remove(gate);
  // done may only be expected to be true after the join; removing the gate merely lets the run go
  // on.
  run.join();
  EXPECT_TRUE(done);
}

TEST_F(StandinTest, CallLogRecordsArgumentsAndTheRunnersEnvironment) {
  const fs::path empty = dir("empty"), out = dir("out");
  // This run has to come before the dotnet folder is created, as it shows the environment without
  // any of the three variables.
  const red4::WolvenKitCli bare(standin.exe());  // no material folder
  ASSERT_TRUE(bare.run(red4::pack_args(empty, out)).has_value());
  // The runner sets the .NET variables only when it finds this folder beside the tool; an empty
  // one is enough.
  tree.folder(standin.root() / "dotnet/host/fxr");
  red4::WolvenKitCli linked(standin.exe(), tree.root() / "depot");
  ASSERT_TRUE(linked.run(red4::pack_args(empty, out)).has_value());

  const auto calls = standin.calls();
  ASSERT_EQ(calls.size(), 2u);
  // The arguments are recorded without the executable, and a variable that was not set is recorded
  // as absent, not as empty text.
  EXPECT_EQ(calls[0], (WolvenKitCall{{"pack", empty.string(), "-o", out.string()}, std::nullopt, std::nullopt, std::nullopt}));
  // The variable points at the dotnet folder itself, not at the host/fxr below it by which it is
  // recognised.
  EXPECT_EQ(calls[1].dotnet_root, (standin.root() / "dotnet").string());
  EXPECT_EQ(calls[1].dotnet_multilevel_lookup, "0");
  EXPECT_EQ(calls[1].material_repo, (tree.root() / "depot").string());
  // Asked last, after the calls were read into a list of their own, so this request cannot disturb
  // the checks above.
  EXPECT_EQ(red4::wolvenkit_cli_version(cli), "8.19.0-standin");
}

TEST_F(StandinTest, PercentageLinesAreOutputButNotLogged) {
  WolvenKitRule percentages = rule_for("");
  percentages.progress_lines = 4;
  standin.control(with_rules({percentages}));
  auto output = cli.run(red4::pack_args(dir("empty"), dir("out")));
  ASSERT_TRUE(output.has_value());
  // Four progress lines split the run into steps of 25%, and all of them come before the tool's
  // first message.
  EXPECT_TRUE(output->starts_with("25%\n50%\n75%\n100%\n[ 0: Information ] - Packing 0 file(s)\n")) << *output;
  // The filter is applied to what goes into the log only; the returned output keeps the
  // percentages. The last check makes sure that it does not drop ordinary messages with them.
  const std::string logged = red4::log_output_lines(*output);
  EXPECT_EQ(logged.find('%'), std::string::npos) << logged;
  EXPECT_NE(logged.find("[ 0: Success     ] - Packed 0 file(s) into "), std::string::npos) << logged;
}

}  // namespace
}  // namespace tvl::testkit
