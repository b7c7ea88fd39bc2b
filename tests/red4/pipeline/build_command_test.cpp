// corvane-dev build and export-body end to end over the sample game and the WolvenKit stand-in
// (real CLI profile): female V's body with both breast-size variants shaped, a changed and an
// unchanged garment and an extra file, installed as a plain archive, then as a REDmod, then
// saved to a chosen path; the archive unbundled again, the marker and info.json texts, the
// rebuilt morphtarget's diffs and bounding box; a body the import left unchanged; a body
// exported as game files with and without its morphtarget; and --export destinations refused
// before anything runs.
#include <map>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process.h"
#include "red4/glb/geometry.h"
#include "red4/morphtarget/diffs.h"
#include "red4/morphtarget/json.h"
#include "red4/pipeline/build.h"
#include "red4/pipeline/mesh.h"
#include "testkit/lib/resource_format.h"
#include "testkit/lib/warm_cache.h"
#include "tests/red4/pipeline/pipeline_fixtures.h"
#include "tests/testkit/samplegame/sample_game_fixture.h"

// Each file's cases sit in a namespace of their own: the folder compiles as one unit.
namespace tvl::red4::pipeline_test::build_command_cases {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testkit::sample_game_test::shared_game;
using testkit::sample_game_test::shared_game_dir;

// GAME_BODIES is read by position: entry 0 is the plain body, 1 goes with the breast_big variant
// and 2 with breast_small in the cases below. A reordered table would pair the wrong mesh with
// each variant.
const std::string kBody(GAME_BODIES[0].depot_path);
const std::string kBig(GAME_BODIES[1].depot_path);
const std::string kSmall(GAME_BODIES[2].depot_path);
const std::string kMorphtarget(testkit::kSampleFemaleMorphtarget);
const std::string kTank = "base\\characters\\garment\\player_equipment\\torso\\t1_001_tank__basic\\t1_001_pwa_tank__basic.mesh";
const std::string kPants =
    "base\\characters\\garment\\citizen_casual\\legs\\l1_005_pants__cargo\\l1_005_pwa_pants__cargo.mesh";
// The extension matters: a type the CLI's pack skips, such as .txt, would end up among the
// left-out files and break the expected listing.
const std::string kExtra = "base\\characters\\common\\physics\\corvane_notes.json";
// The text comes back word for word in the ownership marker. Its space checks that the argument
// reaches the command in one piece.
const std::string kConfig = "/home/v/.config/tavrel/configs/Curvy Set";

// One shaped mesh: its glTF file and its positions per primitive (game axes).
struct Shaped {
  fs::path glb;
  // Index c is the primitive and index v its vertex. expect_morphtarget_follows compares bodies
  // index by index, so the shaped bodies it is given must agree in both counts.
  MorphedPositions positions;
};

// Runs the developer command as a child process, while shape() prepares the inputs in this
// process. Both work on the same game folder and cache, so what shape() extracts is there for the
// command as well.
class BuildCommandTest : public PipelineTest {
 protected:
  // sample is declared ahead of sample_ctx because members are initialised in declaration order
  // and sample_ctx is built from sample.
  BuildCommandTest() : sample{tree.game(), true}, sample_ctx{ctx.cache, cli, sample} {}

  void SetUp() override {
    PipelineTest::SetUp();
    real_profile();
    // a game folder of our own (installs write into it) over the shared game's archives
    tree.link(shared_game_dir() / "archive" / "pc" / "content", "game/archive/pc/content");
    // Just the content and ep1 folders are links. The mod and mods folders beside them belong to
    // this test's own tree, so an install never writes into the shared game.
    tree.link(shared_game_dir() / "archive" / "pc" / "ep1", "game/archive/pc/ep1");
    // what the game gives is extracted already, as after an earlier build of the shared game
    testkit::warm_sample_cache(ctx.cache, testkit::sample_game_test::shared_game_options());
  }

  // The game mesh with every position scaled per axis, written as a glTF file.
  Shaped shape(const std::string& depot_path, glm::vec3 scale, std::string_view name) const {
    // Scaling is about the origin of the game axes: with scale (1.02, 1, 1) a vertex at x 0.50
    // goes to 0.51 and keeps its y and z. The checks are EXPECT_ because googletest's ASSERT_
    // macros need a function that returns void.
    auto exported = export_mesh_cached(sample_ctx, depot_path, {});
    EXPECT_TRUE(exported.has_value()) << exported.error().debug();
    auto mesh = load_exported_mesh(*exported);
    EXPECT_TRUE(mesh.has_value()) << mesh.error().debug();
    Shaped shaped{tree.root() / "shaped" / name, {}};
    for (const Submesh& submesh : glb_submeshes(*mesh)) {
      // The scaled copy is both written to the glTF and returned, so later checks compare against
      // the very numbers the build was given.
      shaped.positions.push_back(submesh.positions);
      for (glm::vec3& p : shaped.positions.back()) p *= scale;
    }
    auto bytes = write_glb_positions(*mesh, shaped.positions);
    EXPECT_TRUE(bytes.has_value()) << bytes.error().debug();
    tree.write(shaped.glb, std::string(bytes->begin(), bytes->end()));
    return shaped;
  }

  // The game and cache folders go in right after the subcommand: {"build", "My Body", "--install",
  // "archive"} runs as build, game, cache, "My Body", --install, archive. The list must hold at
  // least the subcommand, since front() and begin() + 1 are taken without a check.
  platform::CapturedOutput run_dev(std::vector<std::string> args) const {
    platform::ProcessCommand command;
    command.program = fs::path(CORVANE_BUILD_DIR) / "testkit/dev/corvane-dev";
    command.args = {args.front(), tree.game().string(), ctx.cache.string()};
    command.args.insert(command.args.end(), args.begin() + 1, args.end());
    command.env = {{"WOLVENKIT_CLI", standin.exe().string()}};
    auto run = platform::run_captured(command, std::chrono::minutes(5));
    EXPECT_TRUE(run.has_value());
    // A command that could not be run has already been recorded as a failure; the empty output
    // just lets the case go on to its own checks.
    return run ? *run : platform::CapturedOutput{};
  }

  GameInstall sample;
  PipelineContext sample_ctx;
};

// The files below a folder with their bytes.
std::map<std::string, std::string> tree_files(const fs::path& folder) {
  // The keys are paths relative to the folder, so two trees in different places compare equal when
  // names and bytes agree, and one EXPECT_EQ covers both.
  std::map<std::string, std::string> files;
  for (const std::string& file : files_below(folder)) files[file] = read_text(folder / file);
  return files;
}

// Checks the morphtarget's breast-size targets against the shaped bodies and its bounding box
// against all three.
void expect_morphtarget_follows(const std::string& bytes, const Shaped& base,
                                const std::vector<std::pair<std::string, const Shaped*>>& variants) {
  // A failed ASSERT_ returns from this helper alone; the calling case goes on with its next line.
  auto document = testkit::parse_resource(bytes);
  ASSERT_TRUE(document.has_value()) << document.error();
  auto targets = testkit::morphtarget_targets(*document);
  ASSERT_TRUE(targets.has_value()) << targets.error();
  for (const auto& [name, shaped] : variants) {
    SCOPED_TRACE(name);
    // Targets are found by the end of their name: the variant "breast_big" matches a target called
    // "body_breast_big".
    const auto target = std::find_if(targets->begin(), targets->end(),
                                     [&](const testkit::MorphTargetSpec& t) { return t.name.ends_with(name); });
    ASSERT_NE(target, targets->end());
    ASSERT_EQ(target->chunks.size(), base.positions.size());
    // Keeping the largest distance gives one failure with one number for the whole target, not one
    // for each vertex.
    float worst = 0.0f;
    for (std::size_t c = 0; c < base.positions.size(); ++c) {
      std::vector<glm::vec3> reached = base.positions[c];
      // The diffs are sparse, so the sum starts from the shaped base and a vertex without a diff
      // stays there. If the base has y at 0.100 and the variant at 0.097, the stored delta must be
      // about -0.003; without a diff the two must already agree within the tolerance.
      for (const testkit::ResourceMorphDiff& diff : target->chunks[c]) reached[diff.vertex] += diff.delta;
      for (std::size_t v = 0; v < reached.size(); ++v)
        worst = std::max(worst, glm::length(reached[v] - shaped->positions[c][v]));
    }
    EXPECT_LT(worst, 1e-3f);  // within the 10-bit quantisation of the target's range
  }
  // The bounds start inverted, low at the largest float and high at the most negative one, so the
  // first point replaces both.
  glm::vec3 low(std::numeric_limits<float>::max()), high(-std::numeric_limits<float>::max());
  // Reads the first two variants by index, so callers must pass at least two.
  for (const Shaped* shaped : {&base, variants[0].second, variants[1].second})
    for (const auto& chunk : shaped->positions)
      for (const glm::vec3& p : chunk) low = glm::min(low, p), high = glm::max(high, p);
  const Json* box = find_json_pointer(*document, "/Data/RootChunk/boundingBox");
  ASSERT_NE(box, nullptr);
  const glm::vec3 box_min = read_vector3((*box)["Min"]).value(), box_max = read_vector3((*box)["Max"]).value();
  for (int axis = 0; axis < 3; ++axis) {
    // The box has to contain the base and both variants but may be larger. The 1e-6 slack absorbs
    // float rounding at the edges.
    EXPECT_LE(box_min[axis], low[axis] + 1e-6f);
    EXPECT_GE(box_max[axis], high[axis] - 1e-6f);
  }
}

// The same request is built three times, with just the target changed. The first archive serves as
// the reference for the other two, which must match it byte for byte, so the order of the runs
// matters.
TEST_F(BuildCommandTest, ShapedFemaleBodyInstalledAsArchiveThenRedmodThenExported) {
  // All three bodies share the x scale of 1.02 and differ in y: 1.0, 0.97 and 1.06. The rebuilt
  // targets therefore have to carry the y differences on top of the new base.
  const Shaped base = shape(kBody, {1.02f, 1.0f, 1.0f}, "body.glb");
  const Shaped small = shape(kSmall, {1.02f, 0.97f, 1.0f}, "small.glb");
  const Shaped big = shape(kBig, {1.02f, 1.06f, 1.0f}, "big.glb");
  const Shaped tank = shape(kTank, {1.03f, 1.03f, 1.0f}, "tank.glb");
  const fs::path extra = tree.write("notes.json", "{\"notes\": true}");

  // The small and big glTF files are each passed twice: as --variant they shape a target of the
  // plain body's morphtarget, as --body they replace those bodies' own meshes. The pants have no
  // "=file" part, so nothing changes them.
  const std::vector<std::string> request = {
      "build", "My Body", "--config", kConfig,
      "--body", kBody + "=" + base.glb.string(),
      "--variant", "breast_small=" + small.glb.string(), "--variant", "breast_big=" + big.glb.string(),
      "--body", kSmall + "=" + small.glb.string(), "--body", kBig + "=" + big.glb.string(),
      "--mesh", kTank + "=" + tank.glb.string(), "--mesh", kPants,
      "--extra", kExtra + "=" + extra.string()};
  // Position 2 is just behind "build" and the mod name. Working on a copy keeps one run's target
  // out of the next run's arguments.
  auto with_target = [&](std::vector<std::string> target) {
    std::vector<std::string> args = request;
    args.insert(args.begin() + 2, target.begin(), target.end());
    return args;
  };
  // The order is part of the expectation: meshes as requested, then the extra file, with the
  // rebuilt morphtarget last. The same list gives both the printed listing and the marker's
  // "files" entry.
  const std::vector<std::string> files = {kBody, kSmall, kBig, kTank, kExtra, kMorphtarget};
  // nothing changed the pants: judged by their content, they never reach the import
  const std::string listing =
      fmt::format("file: {}\n", fmt::join(files, "\nfile: ")) + "unchanged: " + kPants + ": nothing changed it; left out\n";

  // a plain archive
  const auto installed = run_dev(with_target({"--install", "archive"}));
  ASSERT_EQ(installed.status.code, 0) << installed.err;
  // The space of "My Body" becomes an underscore in the installed file's name.
  const fs::path archive = tree.game() / "archive" / "pc" / "mod" / "My_Body.archive";
  EXPECT_EQ(installed.out, "archive: " + archive.string() + "\n" + listing);
  // Four meshes are counted, the three bodies and the tank; the pants are already out by then. The
  // status lines are matched as one block, so their order is checked too.
  EXPECT_THAT(installed.err, HasSubstr("Importing 4 morphed mesh(es) (WolvenKit import)...\n"
                                       "Updating the body morphtarget (WolvenKit convert)...\n"
                                       "Packing archive (WolvenKit pack)...\n"
                                       "Installing into the game's mod folder...\n"));
  // The marker is JSON, where each backslash of a depot path is doubled: base\characters is stored
  // as base\\characters. Building the text by hand checks the exact bytes, not just the parsed
  // values.
  std::string quoted;
  for (const std::string& file : files) {
    std::string escaped;
    for (char c : file) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    quoted += (quoted.empty() ? "\"" : ", \"") + escaped + "\"";
  }
  // The += on a path appends without a separator, giving My_Body.archive.tavrel.json, and it acts
  // on a temporary copy, so archive itself stays usable below.
  EXPECT_EQ(read_text(fs::path(archive) += ".tavrel.json"),
            "{\n  \"tool\": \"tavrel\",\n  \"config\": \"/home/v/.config/tavrel/configs/Curvy Set\",\n  \"files\": [" +
                quoted + "]\n}\n");

  // unbundled again, the archive gives the mod folder's files, the marker file among them
  const fs::path unbundled = tree.root() / "unbundled";
  ASSERT_TRUE(cli.run(unbundle_archive_args(archive, unbundled, ".*")).has_value());
  const auto packed = tree_files(unbundled);
  // My_Body appears twice because the work folder and the mod folder inside it both carry the
  // mod's name.
  EXPECT_EQ(packed, tree_files(ctx.cache / "build" / "My_Body" / "My_Body"));
  // Seven files in all: the six reported ones and the marker file, which the printed listing does
  // not mention.
  EXPECT_EQ(packed.size(), files.size() + 1);
  EXPECT_EQ(packed.at("base/tavrel/built_with_corvane.bin"),
            "Built with Corvane 0.2.0. The game does not read this file.\n");
  // With an empty root, depot_to_local_path gives the relative local path, which is the form of
  // the keys in packed.
  EXPECT_EQ(packed.count(depot_to_local_path("", kPants).string()), 0u);
  EXPECT_EQ(packed.at(depot_to_local_path("", kExtra).string()), "{\"notes\": true}");
  expect_morphtarget_follows(packed.at(depot_to_local_path("", kMorphtarget).string()), base,
                             {{"breast_small", &small}, {"breast_big", &big}});

  // the same mod as a REDmod
  const auto redmod = run_dev(with_target({"--install", "redmod"}));
  ASSERT_EQ(redmod.status.code, 0) << redmod.err;
  const fs::path redmod_archive = tree.game() / "mods" / "My_Body" / "archives" / "My_Body.archive";
  EXPECT_EQ(redmod.out, "archive: " + redmod_archive.string() + "\n" + listing);
  EXPECT_EQ(read_text(tree.game() / "mods" / "My_Body" / "info.json"),
            "{\n  \"name\": \"My_Body\",\n  \"version\": \"1.0.0\"\n}\n");
  // The layout decides where the archive lands and what lies beside it, not its bytes. This also
  // needs the pack to give the same output for the same input.
  EXPECT_EQ(read_text(redmod_archive), read_text(archive));

  // and saved to a chosen path, the game folder left alone
  const auto game_before = files_below(tree.game());
  // The chosen file name keeps its space, unlike the installed My_Body.archive, and nothing here
  // creates the exports folder beforehand.
  const fs::path chosen = tree.root() / "exports" / "my body.archive";
  const auto exported = run_dev(with_target({"--export", chosen.string()}));
  ASSERT_EQ(exported.status.code, 0) << exported.err;
  EXPECT_EQ(exported.out, "archive: " + chosen.string() + "\n" + listing);
  EXPECT_THAT(exported.err, HasSubstr("Packing archive (WolvenKit pack)...\nSaving the archive...\n"));
  EXPECT_EQ(read_text(chosen), read_text(archive));
  // An exact list, so a temporary left beside the archive would fail here.
  EXPECT_THAT(files_below(tree.root() / "exports"), ElementsAre("my body.archive"));
  EXPECT_EQ(files_below(tree.game()), game_before);
  EXPECT_TRUE(warnings().empty());
}

// Three builds tell apart the ways a body can stay as the game has it: nothing changed it, the
// import failed to take its change, or it merely carries the variants' targets. Only the second is
// an error.
TEST_F(BuildCommandTest, BodyTheImportLeftUnchangedFailsTheBuild) {
  const Shaped tank = shape(kTank, {1.03f, 1.03f, 1.0f}, "tank.glb");
  // a body nothing changed is left out as unchanged, not required to change
  const auto unchanged = run_dev({"build", "Same Body", "--install", "archive", "--mesh", kTank + "=" + tank.glb.string(),
                                  "--body", kBody});
  ASSERT_EQ(unchanged.status.code, 0) << unchanged.err;
  EXPECT_EQ(unchanged.out, "archive: " + (tree.game() / "archive/pc/mod/Same_Body.archive").string() + "\nfile: " + kTank +
                               "\nunchanged: " + kBody + ": nothing changed it; left out\n");

  // a changed body the import leaves as it was fails the build
  const Shaped base = shape(kBody, {1.02f, 1.0f, 1.0f}, "body.glb");
  testkit::WolvenKitControl control;
  control.import_unchanged = {kBody};
  standin.control(control);
  // The first build has already packed once, so the failed one is judged against this count and
  // not against zero.
  const std::size_t packs = standin.runs("pack");
  const auto failed = run_dev({"build", "My Body", "--install", "archive", "--mesh", kTank + "=" + tank.glb.string(),
                               "--body", kBody + "=" + base.glb.string()});
  EXPECT_EQ(failed.status.code, 1);
  EXPECT_THAT(failed.err, HasSubstr("WolvenKit CLI `import` failed: " + kBody + " was not modified\n"));
  EXPECT_EQ(standin.runs("pack"), packs);
  EXPECT_FALSE(fs::exists(tree.game() / "archive" / "pc" / "mod" / "My_Body.archive"));
  // The control would otherwise still hold for the next build, which uses the same body.
  standin.control(testkit::WolvenKitControl{});

  // a plain body that only carries the variants' targets is no failure
  const Shaped big = shape(kBig, {1.0f, 1.08f, 1.0f}, "big.glb");
  // The carrier is given without a glTF. Its mesh shows up neither as a packed file nor as
  // unchanged; what the archive gains from it is the morphtarget.
  const auto carried = run_dev({"build", "My Body", "--install", "archive", "--body", kBig + "=" + big.glb.string(),
                                "--carrier", kBody, "--variant", "breast_big=" + big.glb.string()});
  ASSERT_EQ(carried.status.code, 0) << carried.err;
  EXPECT_EQ(carried.out, "archive: " + (tree.game() / "archive/pc/mod/My_Body.archive").string() + "\nfile: " + kBig +
                             "\nfile: " + kMorphtarget + "\n");
}

TEST_F(BuildCommandTest, BodyExportsAsGameFilesWithAndWithoutItsMorphtarget) {
  const Shaped base = shape(kBody, {1.02f, 1.0f, 1.0f}, "body.glb");
  const Shaped small = shape(kSmall, {1.02f, 0.97f, 1.0f}, "small.glb");
  const Shaped big = shape(kBig, {1.02f, 1.06f, 1.0f}, "big.glb");
  const fs::path out = tree.root() / "export";

  const auto alone = run_dev({"export-body", kBody + "=" + base.glb.string(), (out / "alone.mesh").string()});
  ASSERT_EQ(alone.status.code, 0) << alone.err;
  EXPECT_EQ(alone.out, "wrote " + (out / "alone.mesh").string() + "\n");
  // The whole error output is compared, which shows that an export without --morphtarget runs no
  // convert step.
  EXPECT_EQ(alone.err, "Writing the morphed mesh (WolvenKit import)...\n");

  const auto both = run_dev({"export-body", kBody + "=" + base.glb.string(), (out / "body.mesh").string(),
                             "--morphtarget", "--variant", "breast_small=" + small.glb.string(), "--variant",
                             "breast_big=" + big.glb.string()});
  ASSERT_EQ(both.status.code, 0) << both.err;
  // The second name comes from the first with its extension replaced: body.mesh gives
  // body.morphtarget.
  EXPECT_EQ(both.out, "wrote " + (out / "body.mesh").string() + "\nwrote " + (out / "body.morphtarget").string() + "\n");
  // Asking for the morphtarget must not alter the mesh written beside it.
  EXPECT_EQ(read_text(out / "body.mesh"), read_text(out / "alone.mesh"));
  expect_morphtarget_follows(read_text(out / "body.morphtarget"), base, {{"breast_small", &small}, {"breast_big", &big}});
  EXPECT_THAT(files_below(out), ElementsAre("alone.mesh", "body.mesh", "body.morphtarget"));

  // a destination already ending in .morphtarget would hold both files: refused
  const auto one_file = run_dev({"export-body", kBody + "=" + base.glb.string(), (out / "x.morphtarget").string(),
                                 "--morphtarget"});
  // Exit code 1 marks a failure of the operation itself; the refused command lines in the next
  // case exit with 2 and print the usage.
  EXPECT_EQ(one_file.status.code, 1);
  EXPECT_EQ(one_file.err, "unsupported: the mesh and its morphtarget would both be written to " +
                              (out / "x.morphtarget").string() + "; choose a .mesh file name\n");
  EXPECT_THAT(files_below(out), ElementsAre("alone.mesh", "body.mesh", "body.morphtarget"));
}

TEST_F(BuildCommandTest, ExportOverAnInputOrWithoutTheArchiveExtensionIsRefusedBeforeAnythingRuns) {
  // the inputs, every one a valid glTF binary or a plain file; some named .archive
  const auto glb = testkit::build_glb(testkit::standin_test::body_scene());
  // Kept to compare with the input files at the end: a refused export must leave them byte for
  // byte as they were.
  const std::string glb_bytes(glb.begin(), glb.end());
  const fs::path mine = tree.write("inputs/mine.glb", glb_bytes);
  const fs::path body_archive = tree.write("inputs/body.archive", glb_bytes);
  const fs::path variant = tree.write("inputs/variant.archive", glb_bytes);
  const fs::path extra = tree.write("inputs/notes.archive", "{\"notes\": true}");
  // A second way to reach the same files: alias/variant.archive and inputs/variant.archive are one
  // file, which a comparison of path texts would miss.
  const fs::path alias = tree.link(tree.root() / "inputs", "alias");
  const fs::path not_yet = tree.root() / "inputs" / "set.archive";  // the slider set, not written yet
  const std::string body = kBody + "=" + mine.string();

  struct Case {
    std::string row;
    std::vector<std::string> options;
    std::string message;
  };
  // The message names the input as it was passed, not the spelling given to --export.
  const std::string input_of = ", an input of this build; choose another file\n";
  // The first five rows name an input, the last three a bad extension. mine.glb is both, and the
  // input message is the one expected. Folder x in the second row does not exist, so "./x/.." has
  // to be resolved as text. The slider set does not exist either, so just its folder can be
  // followed through the link.
  const Case cases[] = {
      {"the body's own glTF", {"--export", mine.string(), "--body", body},
       "`--export " + mine.string() + "` names " + mine.string() + input_of},
      {"a glTF named .archive, by another spelling", {"--export", (tree.root() / "inputs/./x/../body.archive").string(),
                                                      "--body", kBody + "=" + body_archive.string()},
       "names " + body_archive.string() + input_of},
      {"a variant's glTF through a linked folder", {"--body", body, "--variant", "breast_big=" + variant.string(),
                                                    "--export", (alias / "variant.archive").string()},
       "names " + variant.string() + input_of},
      {"an extra file", {"--extra", kExtra + "=" + extra.string(), "--export", extra.string()},
       "names " + extra.string() + input_of},
      {"the slider set, before either exists", {"--config", not_yet.string(), "--export", (alias / "set.archive").string()},
       "names " + not_yet.string() + input_of},
      {"a .glb name", {"--export", (tree.root() / "out/mine.glb").string(), "--body", body},
       "`--export " + (tree.root() / "out/mine.glb").string() + "` does not end in .archive: it writes a game archive\n"},
      {"the extension in capitals", {"--export", (tree.root() / "out/My.ARCHIVE").string()}, "does not end in .archive"},
      {"the extension alone", {"--export", (tree.root() / "out/.archive").string()}, "does not end in .archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    std::vector<std::string> args = {"build", "My Body"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto refused = run_dev(args);
    EXPECT_EQ(refused.status.code, 2);
    EXPECT_THAT(refused.err, HasSubstr(c.message));
    EXPECT_THAT(refused.err, HasSubstr("usage: corvane-dev build "));
    EXPECT_EQ(refused.out, "");
  }
  EXPECT_EQ(standin.runs(), 0u);
  EXPECT_EQ(read_text(mine), glb_bytes);
  EXPECT_EQ(read_text(body_archive), glb_bytes);
  EXPECT_EQ(read_text(variant), glb_bytes);
  EXPECT_EQ(read_text(extra), "{\"notes\": true}");
  EXPECT_FALSE(fs::exists(not_yet));
  // Not even the destination's folder may be created for a refused name.
  EXPECT_FALSE(fs::exists(tree.root() / "out"));
}

}  // namespace
}  // namespace tvl::red4::pipeline_test::build_command_cases
